// A stand-in utility for the launcher tests.  It acts by the name it is
// started under:
//   kherz, ksur, ... : a utility of that program number whose runs follow
//                      "script.txt" in the working folder, one action per
//                      run (the run count is kept in "runs.txt"):
//        fnavi        call FNAVI; once it returns, show "$FILES.TMP", end OK
//        done         end OK (OK marker, no request batch file)
//        error        error stop (an error line, no OK marker)
//        markfail     OK marker, then exit status 3
//        play TEXT    OK marker and a request batch file whose player line
//                     is "ZOPLAY TEXT"
//        batch LINE   OK marker and a request batch file holding LINE
//        keyboard     read one keyboard line, show it, OK marker and a
//                     request batch file of remarks only
//        keydone      read one keyboard line, show it, end OK
//   zoplay           : appends its argument count and argument 1 to
//                      "played.txt"
//   kmnu1            : deletes "$173.BAT" and exits with status 3
// Every utility run shows its argument 1 as "ARG1=...".
#include <cstdio>
#include <string>
#include <vector>

#include "common/fnavi.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"

using namespace korv;

namespace {

std::string base_name(const char* argv0) {
  std::string s = argv0;
  const auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

int program_number(const std::string& name) {
  static const struct { const char* n; int p; } table[] = {
      {"kherz", 2}, {"ksur", 3}, {"kshift", 4}, {"khear", 6},
      {"kband", 7}, {"kcut1", 8}, {"kcut2", 9},
  };
  for (const auto& t : table)
    if (name == t.n) return t.p;
  return 0;
}

void TITLE() {
  console::blank_lines(3);
  console::line(" TEST UTILITY TITLE");
}

int MANUAL(std::string_view ANS) {
  const std::string a(ANS.substr(0, ANS.find_last_not_of(' ') + 1));
  if (a == "Q" || a == "q") return 1;
  if (a == "?") {
    console::line(" TEST UTILITY MANUAL");
    return 1;
  }
  return 0;
}

std::string bat_name(int pgm) {
  char b[16];
  std::snprintf(b, sizeof b, "$%03d.BAT", pgm);
  return b;
}

void write_lines(const std::string& name, const std::vector<std::string>& lines) {
  auto w = TextWriter::create(name);
  for (const auto& l : lines) w->line(l);
  w->close();
}

std::string action_for_this_run() {
  int runs = 0;
  if (auto r = TextReader::open("runs.txt"))
    if (auto l = r->line()) runs = std::stoi(*l);
  ++runs;
  write_lines("runs.txt", {std::to_string(runs)});
  std::vector<std::string> script;
  if (auto r = TextReader::open("script.txt"))
    while (auto l = r->line()) script.push_back(*l);
  if (script.empty()) return "fnavi";
  return runs <= static_cast<int>(script.size()) ? script[runs - 1] : "done";
}

}  // namespace

int main(int argc, char** argv) {
  set_command_line(argc, argv);
  const std::string name = base_name(argv[0]);
  if (name == "zoplay") {
    std::string prev;
    if (auto r = TextReader::open("played.txt"))
      while (auto l = r->line()) prev += *l + "\n";
    auto w = TextWriter::create("played.txt");
    std::string_view rest = prev;
    while (auto l = next_text_line(rest)) w->line(*l);
    w->line("argc=" + std::to_string(argc) + " arg1=" + command_arg(1));
    w->close();
    return 0;
  }
  if (name == "kmnu1") {
    fs_remove("$173.BAT");
    return 3;
  }
  const int pgm = program_number(name);
  if (pgm == 0) return 2;
  const std::string bat = bat_name(pgm);
  console::line("ARG1=" + command_arg(1));
  const std::string action = action_for_this_run();
  const std::string verb = action.substr(0, action.find(' '));
  const std::string arg = action.find(' ') == std::string::npos ? "" : action.substr(action.find(' ') + 1);

  if (verb == "fnavi") {
    int MODE = 0, KLUN = 0;
    if (FNAVI(bat, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
    if (auto r = TextReader::open("$FILES.TMP")) {
      int n = 0;
      while (auto l = r->line()) console::line("FILES " + std::to_string(n++) + ": " + *l);
    } else {
      console::line("FILES none");
    }
    write_ok_marker(bat);
    return 0;
  }
  fs_remove(ok_marker_name(bat));
  fs_remove(bat);
  if (verb == "done") {
    write_ok_marker(bat);
  } else if (verb == "error") {
    console::line("*** KTEST Error, Code = 201 ***");
  } else if (verb == "markfail") {
    write_ok_marker(bat);
    return 3;
  } else if (verb == "play") {
    write_lines(bat, {std::string(kSignatureLine), param_line(pgm, 0, 4, 5), "rem resume line",
                      "ZOPLAY " + arg});
    write_ok_marker(bat);
  } else if (verb == "batch") {
    write_lines(bat, {std::string(kSignatureLine), param_line(pgm, 1, 2, 5), arg});
    write_ok_marker(bat);
  } else if (verb == "keyboard" || verb == "keydone") {
    const auto l = console::read_line();
    console::line("READ " + (l ? *l : std::string("<end>")));
    if (verb == "keyboard")
      write_lines(bat, {std::string(kSignatureLine), param_line(pgm, 0, 4, 5), "rem more"});
    write_ok_marker(bat);
  }
  return 0;
}
