// KCUT2: replays the segments of a segmentation file.
#include "common/protocol.hpp"
#include "segment/kcut2.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::kcut2::run();
}
