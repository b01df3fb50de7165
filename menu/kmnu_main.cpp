/*
 * Records the command line, then runs the menu and returns its status.
 */
#include "common/protocol.hpp"
#include "menu/kmnu.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::menu::kmnu_run();
}
