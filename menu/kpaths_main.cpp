/*
 * Records the command line, then checks the name list against argument 1.
 */
#include "common/protocol.hpp"
#include "menu/kpaths.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::menu::kpaths_run(korv::command_arg(1));
}
