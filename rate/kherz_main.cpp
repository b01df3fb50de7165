/*
 * Records the command line, then returns the status of one KHERZ run.
 */
#include "common/protocol.hpp"
#include "rate/kherz.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::kherz::run();
}
