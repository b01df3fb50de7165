// A minimal utility for the dialogue's tests: one FNAVI call per run.
#include <cstdio>
#include <string_view>

#include "common/fnavi.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"
#include "tests/support/dialogue.hpp"


int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  int MODE = 0, KLUN = 0;
  if (korv::FNAVI("$004.BAT", 30, MODE, KLUN, korvtest::test_title, korvtest::test_manual) == korv::FnaviEnd::Stop) return 0;
  korv::console::line("returned MODE " + std::to_string(MODE) + " KLUN " + std::to_string(KLUN));
  return 0;
}
