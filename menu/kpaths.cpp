#include "menu/kpaths.hpp"

#include <string>

#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv::menu {

int kpaths_run(std::string_view arg1) {
  constexpr std::string_view kList = "$DIR$.TXT";
  const std::string name = first_chars(arg1, 8);
  auto r = TextReader::open(kList, work_file_flags());
  if (!r) {
    console::line("*** KPATHS - The file $DIR$.TXT cannot be opened ***");
    return 1;
  }
  // A line is compared whole (trailing blanks ignored): a long line is never
  // taken for the name by its first characters alone.
  while (auto l = r->line()) {
    const std::string_view t = rtrim(*l);
    if (t != rtrim(name) && t != kList) {
      r->close();
      fs_remove(kList);
      return 0;
    }
  }
  const bool failed = r->failed();
  r->close();
  if (failed) {
    // A list that cannot be read to its end tells nothing: it goes.
    fs_remove(kList);
    console::line("*** KPATHS - The file $DIR$.TXT cannot be read ***");
    return 1;
  }
  return 0;
}

}  // namespace korv::menu
