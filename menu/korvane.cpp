#include "common/protocol.hpp"
#include "menu/launcher.hpp"

int main(int argc, char** argv) {
  // A file-size limit fails the launcher's writes (which say so) instead of
  // ending it halfway through a file.
  korv::set_command_line(argc, argv);
  return korv::launcher::korvane_main(argc, argv);
}
