// ZOPLAY: plays a WAV file once, several times or until Esc.
#include "player/zoplay.hpp"

int main(int argc, char** argv) {
  return korv::zoplay_run(korv::zoplay_command_text(argc, argv), korv::system_audio());
}
