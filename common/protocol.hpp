// The hand-over between the launcher and the programs: signature, request
// batch files, parameter lines, OK markers, error code lines, arguments.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/textfile.hpp"

namespace korv {

// The 20-character signature and the signature line that heads every
// request batch file, "$FILES.TMP" and every segmentation file.
inline constexpr std::string_view signature = "rem fendrell^KORVANE";
inline constexpr std::string_view kSignatureLine = "rem fendrell^KORVANE  Required signature line";

// True when the first 20 characters of line are the signature.
bool has_signature(std::string_view line);

// Opening a text file headed by the signature line ("$FILES.TMP", a request
// batch file read back) is three steps, each with its error code: the file
// opens, its first line reads, that line holds the signature.
struct SignedSteps {
  int open, read, signature;
};
struct SignedFile {
  std::unique_ptr<TextReader> reader;  // null when a step failed
  int code = 0;                        // the failed step's code, else the signature step's
  bool unreadable = false;             // the failed step is the read of the first line
};
SignedFile open_signed(std::string_view name, OpenFlags flags, SignedSteps steps);

// The next path of "$FILES.TMP": its line without the trailing blanks, never
// cut (a cut path can name another file).  nullopt when no line can be read.
std::optional<std::string> next_path(TextReader& files);

// "$OK" + the first five characters of BAT + "TMP" ("$OK$004.TMP").
std::string ok_marker_name(std::string_view BAT);
// Writes the OK marker (one line "OK"); false when it cannot be written, and
// then no marker is left (*err as for write_work_file).
bool write_ok_marker(std::string_view BAT, int* err = nullptr);

// True for the name of one of the suite's own files in the working folder:
// "KORVDATA.TXT", a request batch file "$NNN.BAT" and its OK marker
// "$OK$NNN.TMP", "$FILES.TMP", "$DIR.TMP", "$DATA.TMP", "$DIR$.TXT", the
// utilities' scratch files and the answer files "fort.N".
bool is_suite_work_file(std::string_view name);

// "rem " and the four values right-aligned in 3 columns.
std::string param_line(int IPGM, int IFILE, int MODE, int KLUN);
// Skips 4 columns and reads four 3-column integers (blanks ignored, a short
// line read as if filled with blanks).  False when a field is no integer.
bool read_param_line(std::string_view line, int& IPGM, int& IFILE, int& MODE, int& KLUN);

// "*** <program> Error, Code =" + code in 4 columns + " ***".
std::string error_code_line(std::string_view program, int code);

// Command-line arguments, kept for the routines that need them (argument 1,
// the base directory, is read by the file-choosing dialogue).  Called first
// by every program: a file-size limit then fails a write instead of ending
// the program.
void set_command_line(int argc, char** argv);
// Argument n (1 = first after the program name); empty when absent.
std::string command_arg(int n);

// Longest path a player line can carry: the player cuts its double-quoted
// name at 127 characters, the two double quotes included.
inline constexpr std::size_t kMaxPlayerPath = 125;
// Why a path cannot stand in a player line, as the text of a message (empty
// when it can): a double quote, a control character, a "/" (the player's
// switch mark) or more than kMaxPlayerPath characters would make the player
// misread it.
std::string_view player_path_fault(std::string_view path);
inline bool player_path_ok(std::string_view path) { return player_path_fault(path).empty(); }
// The player line: ZOPLAY "<path> /Q /V100<more>" (the switches inside the
// double quotes, as the player expects them).
std::string player_line(std::string_view path, std::string_view more = {});

// Writes a file of the working folder (never through a link) holding the
// given lines.  False when it cannot be created, or cannot be written whole,
// and then removed again: a half-written request or marker must never stand.
// On failure *err gets the system's errno value (ENOSPC: a full disk).
bool write_work_file(std::string_view name, const std::vector<std::string>& lines,
                     int* err = nullptr);

// Open flags for the suite's own files in the working folder: a symbolic
// link is never followed, and only a regular file opens (a FIFO never
// blocks the open).
OpenFlags work_file_flags();

}  // namespace korv
