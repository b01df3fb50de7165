#include "tests/support/dialogue.hpp"

#include <cstdio>

#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"

namespace korvtest {

int Dialogue::manual_calls = 0;

void test_title() { korv::console::line("[TITLE]"); }
int test_manual(std::string_view ans) {
  ++Dialogue::manual_calls;
  if (korv::answer_is(ans, "Q") || korv::answer_is(ans, "q")) return 1;
  if (korv::answer_is(ans, "?")) {
    korv::console::line("[MANUAL]");
    return 1;
  }
  return 0;
}

RunResult Dialogue::run(std::string& keyboard) {
  RunResult r;
  korv::console::Capture cap(keyboard);
  r.end = korv::FNAVI(bat_, npage_, r.MODE, r.KLUN, test_title, test_manual);
  keyboard = std::string(cap.pending());
  r.screen = cap.text();
  r.marker = korv::fs_exists(korv::ok_marker_name(bat_));
  r.batch = korv::fs_exists(bat_);
  return r;
}

bool Dialogue::launcher_step() {
  if (!korv::fs_exists(korv::ok_marker_name(bat_)) || !korv::fs_exists(bat_)) return true;
  return korv::run_batch_file(bat_, [](const std::string&) { return 0; }).ok;
}

std::vector<RunResult> Dialogue::until_done(std::string keyboard) {
  std::vector<RunResult> runs;
  for (int i = 0; i < 100; ++i) {
    runs.push_back(run(keyboard));
    const RunResult& r = runs.back();
    if (r.end == korv::FnaviEnd::Return || !r.marker || !r.batch) break;
    if (!launcher_step()) break;
  }
  return runs;
}

void write_menu_batch(int ipgm) {
  char name[16], line[64];
  std::snprintf(name, sizeof name, "$%03d.BAT", ipgm);
  std::snprintf(line, sizeof line, "rem %3d 01 01 05  =IPGM,IFILE,MODE,KLUN", ipgm);
  auto w = korv::TextWriter::create(name);
  w->line(korv::kSignatureLine);
  w->line(line);
  w->close();
}

void write_dirmem(const std::vector<Rec>& recs) {
  auto w = korv::TextWriter::create("KORVDATA.TXT");
  w->line("rem fendrell^KORVANE KORVDATA  Required signature line");
  for (const auto& r : recs) {
    w->line(korv::fmt_int(r.pgm, 3) + korv::fmt_int(r.slot, 3) + korv::fmt_int(r.io, 3) + " " +
            korv::field(r.label, 24));
    w->line(r.ext);
    w->line(r.dir);
  }
  w->line("999  0  0");
  w->close();
}

}  // namespace korvtest
