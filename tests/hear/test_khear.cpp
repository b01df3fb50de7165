// KHEAR's road: first and resume runs, the request batch file with its
// player line, the resume question, and every error stop; in-process, and in
// sessions of the real launcher, whose player lines sound through the player.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/protocol.hpp"
#include "hear/khear.hpp"
#include "platform/console.hpp"
#include "tests/support/alsa_sink.hpp"
#include "tests/support/child.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// The signature line with its CRLF ending, which begins both the batch file KHEAR writes and the
// $FILES.TMP the tests write, so expected files compare byte for byte.
const std::string kSig = std::string(kSignatureLine) + "\r\n";
// The request batch file: it exists after a run only when KHEAR asks for another play, so its
// absence after a resume means the user quit.
const std::string kBat = "$006.BAT";
// Holds "OK\r\n" after a run that ended without an error stop; the error cases check it is absent
// afterwards.
const std::string kMarker = "$OK$006.TMP";

// The working folder as a finished dialogue leaves it for KHEAR.
void dialogue_done(int KLUN, const std::string& chosen) { finished_dialogue(6, KLUN, {chosen}); }

using KhearRun = StatusRun;

// Runs khear::run in process through run_status, with input as the text the run reads; by default
// that is none, as in first runs and batch-mode runs.
KhearRun khear_run(const std::string& input = {}) { return run_status(khear::run, input); }

// The screen clear and the title box, each line after one blank.
const std::string kTitle =
    std::string(45, '\n') +
    "  ___________________________________________________________________________ \n"
    " |                          KHEAR     Version 2.3                            |\n"
    " |                                                                           |\n"
    " | KHEAR plays a WAV audio file. The input is a WAV audio file in PCM        |\n"
    " | format, mono or stereo, 8 or 16 bit.                                      |\n"
    " |                                                                           |\n"
    " | Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |\n"
    " |___________________________________________________________________________|\n";

// The number fields come in already padded, e.g. ns = "      12000" and nsr = "       8000", so
// each caller fixes the widths the screen must show.
std::string format_lines(const std::string& path, const std::string& ns, const std::string& secs,
                         int nch, int nbps, const std::string& nsr) {
  return "\nINPUT file = " + path + "\n" + "Length in samples =" + ns + "\n" +
         "Length in seconds =" + secs + "\n" + "Channels =                   " +
         std::to_string(nch) + "\n" + "Bytes per sample =           " + std::to_string(nbps) +
         "\n" + "Sample frequency = " + nsr + "\n";
}

// The expected batch file: the signature, a parameter line ending in 5 (interactive) or 7 (batch),
// then the player line with the path and its /Q /V100 switches inside one pair of quotes.
std::string batch_file(int KLUN, const std::string& path, int nread = -1) {
  std::string s = kSig + "rem   6  0  4" + (KLUN == 5 ? "  5" : "  7") + "\r\n";
  // Batch mode only: after five blanks, the count of answers read so far, unpadded, so
  // batch_file(7, path, 0) gives "rem      0  =answers read".
  if (nread >= 0) s += "rem " + std::string(5, ' ') + std::to_string(nread) + "  =answers read\r\n";
  return s + "ZOPLAY \"" + path + " /Q /V100\"\r\n";
}

const std::string kQuestion =
    "\nEnter Q quit or         NTER> to play again:\n(Omit this entry in batch mode)\n";
const std::string kEscLine = "\nPress <ESC> to stop the playback\n";
const std::string kDone = "\n        ************* KHEAR PROCESSING DONE *************\n\n";

}  // namespace

// Checks the exact title box and the layout of the manual page, leaving the wording of its
// sections free.
TEST(KhearScreens, TitleBoxAndManualPage) {
  {
    // A capture with no input only records what TITLE prints.
    console::Capture cap;
    khear::TITLE();
    EXPECT_EQ(cap.text(), kTitle);
  }
  // The manual: a screen clear, the head, four sections, then the continue
  // prompt.  The section texts are free; their rules and spacing are fixed.
  console::Capture cap("\n");
  EXPECT_EQ(khear::MANUAL("?"), 1);
  const std::string page = cap.text();
  // The first 45 characters are the screen clear; splitting starts after them, so l[0] is the
  // manual's head line.
  ASSERT_EQ(page.substr(0, 45), std::string(45, '\n'));
  std::vector<std::string> l;
  for (std::size_t at = 45; at < page.size();) {
    const std::size_t nl = page.find('\n', at);
    l.push_back(page.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_GE(l.size(), 12u);
  EXPECT_EQ(l[0], "                           KHEAR USER'S MANUAL");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], " Filename:     KHEAR.EXE");
  EXPECT_EQ(l[4], " Version:      2.3");
  EXPECT_EQ(l[5], " Release date: 2015-01-01");
  // Each of these four lines starts with exactly one blank and then text; their content is not
  // fixed.
  for (std::size_t m = 6; m < 10; ++m)  // the maker's four lines
    EXPECT_TRUE(l[m].size() > 1 && l[m][0] == ' ' && l[m][1] != ' ') << l[m];
  EXPECT_EQ(l[10], "");
  EXPECT_EQ(l[11], "");
  const std::vector<std::string> rules = {
      " _______GENERAL________________________________________________________________",
      " _______PURPOSE________________________________________________________________",
      " _______INPUT__________________________________________________________________",
      " _______OUTPUT_________________________________________________________________"};
  // i walks the section layout: a rule, one blank line, at least one text line up to the next
  // blank line, then two blank lines before the next rule; after the last section only the prompt
  // may follow.
  std::size_t i = 12;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    ASSERT_LT(i + 2, l.size());
    EXPECT_EQ(l[i], rules[r]);
    EXPECT_EQ(l[i + 1], "");
    i += 2;
    const std::size_t text = i;
    while (i < l.size() && !l[i].empty()) ++i;
    EXPECT_GT(i, text) << rules[r];  // the section has text
    if (r + 1 < rules.size()) {
      ASSERT_LT(i + 1, l.size());
      EXPECT_EQ(l[i], "");
      EXPECT_EQ(l[i + 1], "");
      i += 2;
    }
  }
  // The PURPOSE text is fixed in full: one line, then the two blank lines that close the section.
  EXPECT_NE(page.find("\n _______PURPOSE_"
                      "_______________________________________________________________\n\n"
                      " KHEAR plays a WAV audio file.\n\n\n"),
            std::string::npos);
  // After the OUTPUT text: an empty line and the continue prompt, nothing else.
  ASSERT_EQ(l.size(), i + 2);
  EXPECT_EQ(l[i], "");
  EXPECT_EQ(l[i + 1], "Press <ENTER> to continue:");
}

TEST(KhearRoad, FirstRunInteractive) {
  TempDir td;
  const std::string path = td.win() + "my song.wav";  // blanks stay inside the quotes
  write_file("my song.wav", pcm_wav(1, 8000, 2, std::string(2 * 12000, '\1')));
  dialogue_done(5, path + "   ");  // trailing blanks are not part of the path
  const KhearRun r = khear_run();
  EXPECT_EQ(r.status, 0);
  // An interactive first run ends with the <ESC> line and never prints the done banner.
  EXPECT_EQ(r.screen, kTitle +
                          format_lines(path, "      12000", "       1.50", 1, 2, "       8000") +
                          kEscLine);
  // Interactive mode writes no answers-read line, and the path keeps its inner blank but loses the
  // trailing ones.
  EXPECT_EQ(read_file(kBat), batch_file(5, path));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
}

// The name holds a two-byte control sequence: the run stops at 605 before writing any batch file,
// and those bytes never reach the screen.
TEST(KhearRoad, PathsWithControlCharactersAreRefused) {
  TempDir td;
  const std::string name = "a\xC2\x9B" "2Jb.wav";  // C1 CSI: clear the screen
  write_file(name, pcm_wav(1, 8000, 2, std::string(2 * 800, '\1')));
  dialogue_done(5, td.win() + name);
  const KhearRun r = khear_run();
  EXPECT_TRUE(ends_with(r.screen, "*** KHEAR - path holds a character a file name cannot carry ***\n"
                                  "*** KHEAR Error, Code = 605 ***\n"))
      << r.screen;
  EXPECT_FALSE(exists(kBat));
  EXPECT_EQ(r.screen.find("\xC2\x9B"), std::string::npos);
}

TEST(KhearRoad, LongestPathInAPlayerLine) {
  // 125 characters: with its two double quotes the player's 127-character name.
  TempDir td;
  // Four characters go to ".wav" and the rest pads the path to exactly 125, the longest the player
  // line accepts; one more gives the 609 case below.
  const std::string name = std::string(125 - td.win().size() - 4, 'b') + ".wav";
  const std::string path = td.win() + name;
  ASSERT_EQ(path.size(), 125u);
  write_file(name, pcm_wav(1, 8000, 2, std::string(40, '\0')));
  dialogue_done(5, path);
  const KhearRun r = khear_run();
  EXPECT_TRUE(ends_with(r.screen, kEscLine)) << r.screen;
  EXPECT_EQ(read_file(kBat), batch_file(5, path));
}

// 200 bytes of stereo 8-bit audio are 100 frames; 100 / 44100 seconds rounds to 0.00.
TEST(KhearRoad, FirstRunBatchMode) {
  TempDir td;
  const std::string path = td.win() + "st.wav";
  write_file("st.wav", pcm_wav(2, 44100, 1, std::string(2 * 100, '\x80')));
  dialogue_done(7, path);
  const KhearRun r = khear_run();
  EXPECT_EQ(r.status, 0);
  // The format lines are shown in batch mode too.
  EXPECT_EQ(r.screen, kTitle +
                          format_lines(path, "        100", "       0.00", 2, 1, "      44100") +
                          kDone);
  // Batch mode ends with the done banner instead of the <ESC> line, and the batch file records
  // that 0 answers were read.
  EXPECT_EQ(read_file(kBat), batch_file(7, path, 0));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
}

// Each case makes a first run and then a resume with one answer: Q or q, even with trailing blanks
// or later text, quits; an empty line or other text plays again; ? shows the manual and quits
// after its <ENTER>.
TEST(KhearRoad, ResumeAnswers) {
  struct Case {
    std::string input;
    bool again;
  };
  const std::vector<Case> cases = {{"Q\n", false},      {"q   \n", false},
                                   {"\n", true},        {"again\n", true},
                                   {"?\n\n", false},    {std::string("Q").append(25, ' ').append("x\n"), false}};
  for (const auto& c : cases) {
    TempDir td;
    const std::string path = td.win() + "a.wav";
    write_file("a.wav", pcm_wav(1, 8000, 2, std::string(40, '\0')));
    dialogue_done(5, path);
    khear_run();
    ASSERT_EQ(read_file(kBat), batch_file(5, path));
    const KhearRun r = khear_run(c.input);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(read_file(kMarker), "OK\r\n") << c.input;
    if (c.again) {
      // No format lines; the same three batch lines as in the first run.
      EXPECT_EQ(r.screen, kQuestion + kEscLine) << c.input;
      EXPECT_EQ(read_file(kBat), batch_file(5, path)) << c.input;
    } else {
      EXPECT_FALSE(exists(kBat)) << c.input;
      // The screen starts with the question and then holds the whole manual, ending at its
      // continue prompt.
      if (c.input[0] == '?') {
        EXPECT_EQ(r.screen.substr(0, kQuestion.size()), kQuestion);
        EXPECT_NE(r.screen.find(" _______OUTPUT___"), std::string::npos);
        EXPECT_NE(r.screen.find("                           KHEAR USER'S MANUAL\n"),
                  std::string::npos);
        EXPECT_TRUE(ends_with(r.screen, "\nPress <ENTER> to continue:\n"));
      } else {
        EXPECT_EQ(r.screen, kQuestion) << c.input;
      }
    }
  }
}

// fort.7 gives a blank line and "again" (both play again) and then Q, so exactly three resumes
// run; the loop bound of 10 stops the test if the answers are never used up.
TEST(KhearRoad, BatchModeReadsEachAnswerOnce) {
  TempDir td;
  const std::string path = td.win() + "a.wav";
  write_file("a.wav", pcm_wav(1, 8000, 2, std::string(40, '\0')));
  dialogue_done(7, path);
  write_file("fort.7", "\r\nagain\r\nQ\r\n");
  khear_run();
  int resumes = 0;
  while (exists(kBat) && resumes < 10) {
    const KhearRun r = khear_run();
    ++resumes;
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    if (exists(kBat)) {
      EXPECT_EQ(r.screen, kQuestion + kDone);
      // Each play-again resume rewrites the batch file with the answers read so far: 1, then 2.
      EXPECT_EQ(read_file(kBat), batch_file(7, path, resumes));
    } else {
      EXPECT_EQ(r.screen, kQuestion);
    }
  }
  EXPECT_EQ(resumes, 3);  // two plays again, then Q

  // Answers run out: the read fails at step 608.
  dialogue_done(7, path);
  write_file("fort.7", "\r\n");
  khear_run();
  EXPECT_EQ(khear_run().screen, kQuestion + kDone);
  const KhearRun r = khear_run();
  // The failed read stops at 608 with no marker left and no batch file to play again.
  EXPECT_EQ(r.screen, kQuestion + "*** KHEAR - Read format error ***\n" +
                          "*** KHEAR Error, Code = 608 ***\n");
  EXPECT_FALSE(exists(kMarker));
  EXPECT_FALSE(exists(kBat));
}

// Each case prepares a fresh folder, runs once, and checks the screen's tail. The exit status
// stays 0 even on an error stop, and only the 610 case leaves a batch file.
TEST(KhearRoad, ErrorStops) {
  const std::string rf = "*** KHEAR - Read format error ***\n";
  const auto code = [](int c) { return "*** KHEAR Error, Code = " + std::to_string(c) + " ***\n"; };
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::string input;
    std::string tail;
    bool batch_left;
  };
  const std::string wav = pcm_wav(1, 8000, 2, std::string(40, '\0'));
  // Empty bytes write no file, so the chosen name is missing or is whatever the setup placed
  // there.
  const auto chosen = [&](const TempDir& td, const std::string& name, const std::string& bytes) {
    if (!bytes.empty()) write_file(name, bytes);
    dialogue_done(5, td.win() + name);
  };
  // A completed first run, so the case's own run is a resume; with no input it finds no answer,
  // giving 608.
  const auto resume = [&](const TempDir& td) {
    chosen(td, "a.wav", wav);
    khear_run();
  };
  const std::vector<Case> cases = {
      {"601 batch-mode resume line missing",
       [&](const TempDir& td) {
         chosen(td, "a.wav", wav);
         // Replaces the batch file with one that has a batch-mode parameter line but no
         // answers-read line, which stops the resume at 601.
         write_file(kBat, kSig + param_line(6, 0, 4, 7) + "\r\nZOPLAY \"x /Q /V100\"\r\n");
       },
       "", code(601), false},
      {"602 no $FILES.TMP", [&](const TempDir& td) { chosen(td, "a.wav", wav); fs_remove("$FILES.TMP"); },
       "", code(602), false},
      {"603 empty $FILES.TMP",
       [&](const TempDir& td) { chosen(td, "a.wav", wav); write_file("$FILES.TMP", ""); }, "",
       rf + code(603), false},
      {"603 no line 2",
       [&](const TempDir& td) { chosen(td, "a.wav", wav); write_file("$FILES.TMP", kSig); }, "",
       rf + code(603), false},
      {"604 bad signature",
       [&](const TempDir& td) {
         chosen(td, "a.wav", wav);
         // A first line that is not kSig must stop at 604 without a message.
         write_file("$FILES.TMP", "rem fendrell^KORVANX\r\n" + td.win() + "a.wav\r\n");
       },
       "", code(604), false},
      {"605 missing input: no message", [&](const TempDir& td) { chosen(td, "none.wav", ""); },
       "", kTitle.substr(kTitle.size() - 79) + code(605), false},
      {"605 a FIFO is never opened",
       [&](const TempDir& td) {
         // A FIFO as the input: the stop names it as not a regular file, so the run never blocks
         // opening it.
         mkfifo("f.wav", 0644);
         chosen(td, "f.wav", "");
       },
       "", "\\f.wav is not a regular file ***\n" + code(605), false},
      {"605 a link to no file",
       [&](const TempDir& td) {
         // A link whose target does not exist, reported as a link to no file rather than as
         // missing.
         symlink("none.wav", "l.wav");
         chosen(td, "l.wav", "");
       },
       "", "\\l.wav is a link to no file ***\n" + code(605), false},
      {"605 a path over 132 characters is not cut",
       [&](const TempDir& td) { chosen(td, std::string(140, 'a') + ".wav", ""); }, "",
       "*** KHEAR - path longer than 132 characters ***\n" + code(605), false},
      {"605 a double quote in the path", [&](const TempDir& td) { chosen(td, "a\".wav", wav); },
       "", "*** KHEAR - path holds a character a file name cannot carry ***\n" + code(605), false},
      {"605 another drive", [&](const TempDir&) { dialogue_done(5, "D:\\a.wav"); }, "",
       "*** KHEAR - no such drive ***\n" + code(605), false},
      {"606 not a WAV file", [&](const TempDir& td) { chosen(td, "t.wav", "RIFX0000WAVE"); }, "",
       "*** WAV_RH error, Code =   2 ***\n" + code(606), false},
      {"607 nine frames",
       [&](const TempDir& td) { chosen(td, "n.wav", pcm_wav(1, 8000, 2, std::string(18, '\0'))); },
       "", "Sample frequency =        8000\n*** KHEAR - Too few samples ***\n" + code(607), false},
      {"608 no answer", resume, "", kQuestion + rf + code(608), false},
      {"609 a path the player would cut at its \"/\"",
       [&](const TempDir& td) {
         // The file is reachable through a path with "/", which passes the header read (the format
         // lines are printed) but would split the player line, so the stop is 609.
         mkdir("d", 0755);
         write_file("d/b.wav", wav);
         dialogue_done(5, td.win() + "d/b.wav");
       },
       "",
       "Sample frequency =        8000\n"
       "*** KHEAR - path holds a \"/\", which the player takes for a switch ***\n" + code(609),
       false},
      {"609 a path the player would cut at 127 characters",
       [&](const TempDir& td) {
         // 126 - win - 4 "a"s plus ".wav" make a 126-character path, one over the 125 accepted in
         // LongestPathInAPlayerLine.
         const std::size_t room = 126 - td.win().size() - 4;  // 126 characters in all
         chosen(td, std::string(room, 'a') + ".wav", wav);
       },
       "",
       "Sample frequency =        8000\n"
       "*** KHEAR - path longer than the player's 125 characters ***\n" + code(609),
       false},
      {"610 marker cannot be written",
       [&](const TempDir& td) {
         chosen(td, "a.wav", wav);
         // A folder in place of the marker: playback has already been requested, so the stop is
         // 610 after the <ESC> line and the batch file stays.
         mkdir(kMarker.c_str(), 0755);
       },
       "", kEscLine + "*** KHEAR - $OK$006.TMP is a folder ***\n" + code(610), true},
  };
  for (const auto& c : cases) {
    TempDir td;
    c.setup(td);
    const KhearRun r = khear_run(c.input);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(ends_with(r.screen, c.tail)) << c.what << "\n" << r.screen;
    // The marker may remain only as the folder of the 610 case.
    EXPECT_FALSE(exists(kMarker) && !std::filesystem::is_directory(kMarker)) << c.what;
    EXPECT_EQ(exists(kBat), c.batch_left) << c.what;
  }
}

TEST(KhearRoad, WorkingFilesThatAreNotRegularFilesAreNamed) {
  const std::string wav = pcm_wav(1, 8000, 2, std::string(40, '\0'));
  // $FILES.TMP is read on the first run (602); fort.7 holds the batch answers, read only on
  // resuming (608).
  const std::vector<std::pair<std::string, int>> cases = {{"$FILES.TMP", 602}, {"fort.7", 608}};
  for (const auto& [name, code] : cases) {
    for (const auto kind : kNotRegular) {
      SCOPED_TRACE(name + " " + not_regular_why(kind));
      TempDir td;
      write_file("a.wav", wav);
      dialogue_done(7, td.win() + "a.wav");
      write_file("fort.7", "\r\n");
      if (code == 608) {  // the answers are read on resuming
        // The first run must pass so that the next run resumes and reads fort.7.
        ASSERT_EQ(khear_run().status, 0);
      }
      put_not_regular(name, kind);
      const auto r = run_guarded(khear::run);
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(ends_with(r.screen, not_regular_stop("KHEAR", name, kind, code)))
          << r.screen;
      EXPECT_FALSE(exists(kMarker));
    }
  }
}

// 5000 16-bit stereo values are 2500 frames; at 48000 Hz that is 0.05 seconds. The number of
// streams the sink records must equal the plays: 2 when <ENTER> plays again, 1 when Q comes at
// once.
TEST(KhearRoad, ThroughTheLauncher) {
  // A session of the real launcher: the menu, the file choice, KHEAR's first
  // run, its player line run by the launcher, then a resume with <ENTER>
  // (play again) and with Q; then the same with Q at the first resume.
  struct Case {
    std::string keys;
    std::size_t plays;
  };
  for (const Case& c : {Case{"6\n1\n\nQ\nQ\n", 2}, Case{"6\n1\nQ\nQ\n", 1}}) {
    TempDir td;
    // The sink records in td each stream the player sends; its environment is handed to the
    // launcher's process.
    AlsaFileSink sink(td.path());
    const std::string music = td.path() + "/music";
    mkdir(music.c_str(), 0755);
    const std::string data = s16_bytes(std::vector<int>(5000, -3210));
    write_file(music + "/take one.wav", pcm_wav(2, 48000, 2, data));
    // A low stored volume, which the player line's /V100 replaces.
    std::filesystem::create_directories(td.path() + "/state/korvane");
    write_file(td.path() + "/state/korvane/volume", "5\n");
    // The file choice starts in the current folder, so the launcher runs from music, and the test
    // returns to td afterwards.
    ASSERT_EQ(chdir(music.c_str()), 0);  // the start folder of every file slot
    const auto r = run_child(KORVANE_EXE, {"--workdir", td.path() + "/wdir"}, c.keys, sink.env());
    ASSERT_EQ(chdir(td.path().c_str()), 0);
    EXPECT_EQ(r.status, 0);
    // The path as KHEAR shows it: the Windows-style temp folder with backslash separators and the
    // inner blank kept.
    const std::string path = td.win() + "music\\take one.wav";
    EXPECT_NE(r.out.find(format_lines(path, "       2500", "       0.05", 2, 2, "      48000") +
                         kEscLine + kQuestion),
              std::string::npos)
        << r.out;
    // No error stop of any kind may appear in the session.
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    const auto streams = sink.streams();
    ASSERT_EQ(streams.size(), c.plays) << r.out;
    // Each play must send the WAV's data bytes unchanged.
    for (const auto& s : streams) EXPECT_TRUE(s == data);
    EXPECT_FALSE(exists(td.path() + "/wdir/" + kBat));
    // The player line's volume switch has replaced the stored 5; the file afterwards holds exactly
    // this value.
    EXPECT_EQ(read_file(td.path() + "/state/korvane/volume"), "4294967295\n");
  }
}
