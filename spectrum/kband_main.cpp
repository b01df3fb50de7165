/*
 * Program entry that records the command line, then runs KBAND and returns its status, which is
 * always 0.
 */
#include "common/protocol.hpp"
#include "spectrum/kband.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::kband::run();
}
