// KCUT1: builds a segmentation file by trial listening.
#include "common/protocol.hpp"
#include "segment/kcut1.hpp"

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  return korv::kcut1::run();
}
