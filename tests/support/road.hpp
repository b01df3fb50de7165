// Helpers of the tests that run a program's road: the working folder as a
// finished file-choosing dialogue leaves it, runs with the screen captured,
// and searches of the screen text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.hpp"

namespace korvtest {

// Lines joined with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

// The working folder after the last file choice of program IPGM: its
// request batch file "$00N.BAT" (the signature line and the parameter line
// for the slot after the last, MODE 1 and KLUN), a directory memory without
// records (so the dialogue returns at once), and "$FILES.TMP" with the
// signature line and the chosen paths.
void finished_dialogue(int IPGM, int KLUN, const std::vector<std::string>& paths);

// One run of a program's road (any callable) with the given keyboard input;
// the screen it wrote.
template <class Run>
std::string run_with(Run&& run, const std::string& input = {}) {
  korv::console::Capture cap(input);
  run();
  return cap.text();
}

// A run whose function returns an exit status: the status and the screen.
struct StatusRun {
  int status = -1;
  std::string screen;
};
template <class Run>
StatusRun run_status(Run&& run, const std::string& input = {}) {
  korv::console::Capture cap(input);
  const int status = run();
  return {status, cap.text()};
}

// run_status in a child process under a watchdog: a run still going after
// `seconds` is killed and gives status -1, so a run that would block for
// good fails its test instead of hanging it.
StatusRun run_guarded(const std::function<int()>& run, const std::string& input = {},
                      unsigned seconds = 60);

// Something other than a regular file put at a working file's name, in
// place of what stood there: a FIFO, a folder, or a symbolic link to a
// regular file (the old file, moved beside it, or an empty one).
enum class NotRegular { Fifo, Folder, Link };
inline constexpr NotRegular kNotRegular[] = {NotRegular::Fifo, NotRegular::Folder,
                                             NotRegular::Link};
void put_not_regular(const std::string& name, NotRegular kind);
// The reason a program gives for it, after the name.
std::string not_regular_why(NotRegular kind);
// The last lines of a program's stop at such a file: the line naming it,
// then the code line, e.g. "*** KBAND - $KBAND.TMP is a folder ***\n*** KBAND
// Error, Code = 708 ***\n".
std::string not_regular_stop(const std::string& program, const std::string& name,
                             NotRegular kind, int code);

// True when the screen holds line as a whole line.
bool has_line(const std::string& screen, const std::string& line);
bool ends_with(const std::string& s, const std::string& tail);
// How often what stands in s (overlapping places counted).
std::size_t count(const std::string& s, const std::string& what);
// The lines of s that end with a line feed, without it.
std::vector<std::string> lines_of(const std::string& s);

}  // namespace korvtest
