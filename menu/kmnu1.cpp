#include "menu/kmnu1.hpp"

#include <string>

#include "common/fields.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"

namespace korv::menu {

int kmnu1_run() {
  console::line();
  console::line("To UNINSTALL KORVANE enter U:");
  console::line("To CANCEL, press <ENTER>:");
  console::line();
  const auto typed = console::read_line();
  if (!typed) {
    console::line("*** KMNU1 - End of keyboard input ***");
    return 1;
  }
  // The whole typed line counts: "U" with anything but blanks after it,
  // however far along the line, is no confirmation.
  if (!answer_is(*typed, "U") && !answer_is(*typed, "u")) return 0;
  constexpr const char* kRequest = "$173.BAT";
  if (!fs_exists(kRequest)) {
    console::line("*** KMNU1 - The file $173.BAT does not exist ***");
    return 1;
  }
  if (!fs_remove(kRequest)) {
    console::line("*** KMNU1 - The file $173.BAT cannot be deleted ***");
    return 1;
  }
  return 0;
}

}  // namespace korv::menu
