// KHEAR: plays a chosen WAV file through the launcher's player line.
#include "common/protocol.hpp"
#include "hear/khear.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::khear::run();
}
