// Drives the file-choosing dialogue in-process as the launcher would: one
// FNAVI call per run, the request batch file run between runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/fnavi.hpp"

namespace korvtest {

// TITLE and MANUAL of the tests' utility: "[TITLE]"; Q/q quit, "?" shows
// "[MANUAL]" and quits.
void test_title();
int test_manual(std::string_view ans);

struct RunResult {
  korv::FnaviEnd end;
  int MODE = 0, KLUN = 0;
  std::string screen;
  bool marker = false;  // the OK marker exists after the run
  bool batch = false;   // the request batch file exists after the run
};

class Dialogue {
 public:
  explicit Dialogue(std::string bat, int npage = 30) : bat_(std::move(bat)), npage_(npage) {}
  // One run of FNAVI with the given keyboard input; consumed input is removed.
  RunResult run(std::string& keyboard);
  // The launcher's step after a run: runs the batch file when the OK marker
  // and the batch file exist.  False when the batch file was refused.
  bool launcher_step();
  // Runs and launcher steps until FNAVI returns or a run ends without both
  // marker and batch file; returns every run.
  std::vector<RunResult> until_done(std::string keyboard);

  static int manual_calls;

 private:
  std::string bat_;
  int npage_;
};

// The menu's first request batch file for program ipgm.
void write_menu_batch(int ipgm);
// A directory memory file: header, the given record lines, end line.
struct Rec {
  int pgm, slot, io;
  std::string label, ext, dir;
};
void write_dirmem(const std::vector<Rec>& recs);

}  // namespace korvtest
