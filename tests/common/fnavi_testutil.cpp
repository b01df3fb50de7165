// A minimal utility for the dialogue's tests: one FNAVI call per run.
#include <cstdio>
#include <string_view>

#include "common/fields.hpp"
#include "common/fnavi.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"

namespace {
void TITLE() { korv::console::line("[TITLE]"); }
int MANUAL(std::string_view ans) {
  if (korv::answer_is(ans, "Q") || korv::answer_is(ans, "q")) return 1;
  if (korv::answer_is(ans, "?")) {
    korv::console::line("[MANUAL]");
    return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  korv::set_command_line(argc, argv);
  int MODE = 0, KLUN = 0;
  if (korv::FNAVI("$004.BAT", 30, MODE, KLUN, TITLE, MANUAL) == korv::FnaviEnd::Stop) return 0;
  korv::console::line("returned MODE " + std::to_string(MODE) + " KLUN " + std::to_string(KLUN));
  return 0;
}
