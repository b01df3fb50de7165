// The launcher: runs the menu, then the chosen utility run after run as its
// OK marker and request batch file ask, and interprets the batch files
// itself (never through a shell).  Every program is found beside the
// launcher; none is looked up in PATH or in the working folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::launcher {

struct Config {
  std::string workdir;        // POSIX, absolute: the working folder
  std::string bin_dir;        // POSIX: the folder holding the programs
  std::string start_dir_win;  // Windows form, ending in a backslash: first folder of every slot
  std::string state_dir;      // POSIX: the folder of the player's volume file
};

// ${XDG_STATE_HOME:-$HOME/.local/state}/korvane (a relative XDG_STATE_HOME
// is ignored); nullopt when no home folder is known.
std::optional<std::string> default_state_dir();

// The folder of the running executable (from /proc/self/exe).
std::optional<std::string> executable_dir();

// The folder a launch started from, in Windows form ending in a backslash;
// when it cannot be carried (too long, a name the Windows form cannot hold)
// the home folder, else "C:\".
std::string start_folder_win(std::string_view cwd_posix, std::string_view home_posix);

// The lines of a first "KORVDATA.TXT": the header, one record per file slot
// of every utility with its folder set to dir_win, and the end line.
std::vector<std::string> first_korvdata_lines(std::string_view dir_win);

// Writes the first "KORVDATA.TXT" into the current folder unless anything of
// that name exists there.  False when it cannot be written (a full disk, a
// file-size limit), and then no part of it is left; *err gets the system's
// errno value.
bool ensure_korvdata(std::string_view dir_win, int* err = nullptr);

// Names of the suite's menu entries and programs.
struct Entry {
  int number;
  const char* name;     // as the menu shows it ("KHERZ")
  const char* program;  // executable name, or null for an entry outside the suite
};
const Entry* find_entry(int number);

// The files the suite creates in its working folder, by name.
std::vector<std::string> suite_work_files();

// Runs the launcher with the working folder already created.  Returns the
// exit status: 0 after Q (or ? at the menu) and after an uninstall; 1 when
// the suite stopped on an error (the menu could not write its request file,
// the keyboard input ended before Q, the working folder is unusable).
int run_launcher(const Config& cfg);

// The command line: korvane [--workdir DIR].
int korvane_main(int argc, char** argv);

}  // namespace korv::launcher
