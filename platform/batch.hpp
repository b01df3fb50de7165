// Request batch files: the command lines the programs write, and the
// interpreter that runs them.  Batch files are never given to a shell; only
// the line forms below are accepted and nothing in them is expanded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korv {

// "ECHO OFF >$DIR.TMP": creates or empties "$DIR.TMP".
inline constexpr std::string_view kEchoOffLine = "ECHO OFF >$DIR.TMP";

// IF EXIST "<dir>*.<ext>" DIR "<dir>*.<ext>" >$DIR.TMP
std::string file_listing_command(std::string_view dir, std::string_view ext);
// IF EXIST "<dir>" DIR /AD "<dir>" >$DIR.TMP
std::string folder_listing_command(std::string_view dir);

struct BatchLine {
  enum Kind { Remark, EchoOff, FileListing, FolderListing, Player, Refused } kind = Refused;
  std::string dir;   // listings: the folder (Windows form)
  std::string ext;   // file listing: the extension
  std::string rest;  // player: the text after "ZOPLAY "
};

// Classifies one line (without its line end); a line holding a NUL is refused.
BatchLine parse_batch_line(std::string_view line);

struct BatchOutcome {
  bool ok = true;
  std::string message;  // why the run stopped, when !ok
  // A working file that could not be written ("$DIR.TMP"; none is left
  // half-written), with the system's errno value; empty when the run
  // stopped for another reason.
  std::string unwritten;
  int err = 0;
};

// Runs a batch file in the current (working) folder.  Listing lines write
// "$DIR.TMP"; player lines call play(rest), whose result is the player's
// exit status.  A refused line stops the run.
BatchOutcome run_batch_file(std::string_view bat,
                            const std::function<int(const std::string&)>& play);

}  // namespace korv
