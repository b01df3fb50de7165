// KCUT1's road: first and resume runs, the new-file questions, the existing
// file's listing and begin time, trials ("$TEMP.WAV" and the request batch
// file), saves, the end of the recording, every answer rule and every error
// stop a fixture can reach; the real program as a child process and in a
// session of the real launcher, whose player lines sound through the player.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"
#include "segment/kcut1.hpp"
#include "tests/segment/kcut_testutil.hpp"
#include "tests/support/alsa_sink.hpp"
#include "tests/support/child.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;
using namespace kcuttest;

namespace {

const std::string kBat = "$008.BAT";
const std::string kMarker = "$OK$008.TMP";
const std::string kRf = "*** KCUT1 - Read format error ***\n";
const std::string kSpeedQ =
    "\nEnter the speed as a fraction of the original recording speed (e.g. .60):\n";
const std::string kPauseQ = "\nEnter the pre-play pause length in seconds (e.g. .50):\n";
const std::string kEnterQ = "\nPress <ENTER> to continue\n";
const std::string kBeginQ =
    "\nEnter the begin time of the next segment or         NTER> to begin\n"
    "at the end of last segment above:\n";
const std::string kDone =
    "\n         ************ KCUT1 - PROCESSING DONE *************\n\nPress <ENTER> to continue:\n";
const std::string kSpeedLine = "  !Speed as a fraction of the original recording speed";
const std::string kPauseLine = "     !Pause before playback in seconds";
const std::string kComments = crlf({
    "!Below are begin/end times in seconds at the original recording speed:",
    "! Begin    End     Comment",
    "!------- -------   -------",
});

const std::string kSlashRefusal =
    "*** KCUT1 - path holds a \"/\", which the player takes for a switch ***\n";
const std::string kLongRefusal = "*** KCUT1 - path longer than the player's 125 characters ***\n";

std::string code(int c) { return code_line("KCUT1", c); }
std::string run1(const std::string& input = {}) { return run_with(kcut1::run, input); }

std::string title() { return run_with(kcut1::TITLE); }
// The header display, indented by 8 blanks in the segmentation programs.
std::string header(std::int64_t NS, int NCH, int NBPS, int NSR) {
  const std::string h = run_with([&] { header_display(NS, NCH, NBPS, NSR, 8); });
  EXPECT_EQ(h.substr(0, 27), "        Length in samples =");
  return h;
}
std::string dc(int ch, const std::string& value) {
  return "        Channel " + std::to_string(ch) + " DC offset =" + value + "\n";
}
std::string contents(const std::string& seg) { return std::string(50, '\n') + seg + " file contents:\n\n"; }
std::string plain(const std::string& l) { return "    " + field(l, 74) + "\n"; }
std::string num(int n, const std::string& l) { return fmt_int(n, 3) + " " + field(l, 74) + "\n"; }
std::string length_q(int n) {
  return "\nEnter segment #" + fmt_int(n, 2) +
         " length in seconds (original recording speed), or Q to quit:\n";
}
std::string length_q_save(int n) {
  return "\nEnter segment #" + fmt_int(n, 2) +
         " length in seconds (original recording speed), or zero \nto save, or Q to quit:\n";
}
std::string new_file_listing(const std::string& speed, const std::string& pause) {
  return plain(std::string(kSignatureLine)) + plain(speed + kSpeedLine) + plain(pause + kPauseLine) +
         plain("!Below are begin/end times in seconds at the original recording speed:") +
         plain("! Begin    End     Comment") + plain("!------- -------   -------");
}
std::string batch(const std::string& resume, const std::string& folder) {
  return kSig + "rem   8  0  4  5\r\n" + resume + "\r\nZOPLAY \"" + folder +
         "$TEMP.WAV /Q /V100\"\r\n";
}

// Sample bytes whose frames differ, with a known mean per channel over any
// even run of frames: pairs of frames hold base - k and base + k.
std::string samples(int nch, int nbps, std::int64_t n, int base1 = 100, int base2 = -50) {
  std::string s;
  const int kmax = nbps == 1 ? 50 : 97;
  for (std::int64_t f = 0; f < n; ++f) {
    for (int c = 0; c < nch; ++c) {
      const int base = nbps == 1 ? 0 : (c == 0 ? base1 : base2);
      const int k = static_cast<int>(((f / 2) * (c + 1) + c) % kmax);
      const int v = base + (f % 2 ? k : -k);
      if (nbps == 1) s += static_cast<char>(v + 128);
      else s += le16(v);
    }
  }
  return s;
}

// A working folder with "in.wav" and the choice of "seg.txt" in it.
struct Folder {
  TempDir td;
  std::string wav, seg;
  explicit Folder(const std::string& wav_bytes, int KLUN = 5, const std::string& seg_name = "seg.txt")
      : wav(td.win() + "in.wav"), seg(td.win() + seg_name) {
    write_file("in.wav", wav_bytes);
    dialogue_done(8, KLUN, wav, seg);
  }
};

// A program started from a copy of its own at `name` in the current folder,
// kept running (it waits for input) while the object lives: a file that no
// one can write, whoever runs the test.
class RunningCopy {
 public:
  explicit RunningCopy(const std::string& name) {
    std::filesystem::copy_file("/bin/cat", name);
    int fds[2];
    if (pipe(fds) != 0) return;
    in_ = fds[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
    const std::string path = "./" + name;
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
  }
  ~RunningCopy() {
    if (in_ >= 0) close(in_);  // the end of its input ends it
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  int in_ = -1;
  pid_t pid_ = -1;
};

// Line n (from 1) of a text file, without its line end.
std::string file_line(const std::string& path, int n) {
  std::string_view rest;
  const std::string text = read_file(path);
  rest = text;
  std::optional<std::string> l;
  for (int i = 0; i < n; ++i) l = next_text_line(rest);
  return l.value_or("(none)");
}

bool part_files_left() {
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().find(".part") != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(Kcut1Road, NewFileTrialsSavesUntilTheEnd) {
  const std::string data = samples(1, 2, 8000);
  Folder f(pcm_wav(1, 8000, 2, data));

  // First run: the new-file questions, the listing, a trial of 0.25 s.
  std::string s = run1("0.5\n\n0.25\n");
  EXPECT_EQ(s, title() + "\nINPUT file = " + f.wav + "\n" + header(8000, 1, 2, 8000) +
                   dc(1, "  100.00") + "\nOUTPUT file = " + f.seg +
                   "\n\nOUTPUT audio file = " + f.td.win() + "$TEMP.WAV\n" + kSpeedQ + kPauseQ +
                   contents(f.seg) + new_file_listing(" 0.500000", "  0.00") + length_q(1));
  const std::string file0 = kSig + " 0.500000" + kSpeedLine + "\r\n  0.00" + kPauseLine + "\r\n" + kComments;
  EXPECT_EQ(read_file("seg.txt"), file0);
  EXPECT_EQ(read_file(kBat), batch("rem  0.00000000E+00 0.25000000E+00      4000", f.td.win()));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, 8000, 2, frames(data, 1, 2, 1, 4000)));

  // Resume run: "0" saves, the next segment begins at the saved one's end;
  // its trial reaches past the end of the recording.
  s = run1("0\n5\n");
  const std::string seg1 = "    0.00    0.25";
  EXPECT_EQ(s, length_q_save(1) + contents(f.seg) + new_file_listing(" 0.500000", "  0.00") +
                   num(1, seg1) + length_q(2));
  EXPECT_EQ(read_file("seg.txt"), file0 + seg1 + "\r\n");
  EXPECT_EQ(read_file(kBat), batch("rem  0.25000000E+00 0.50000000E+01      8000", f.td.win()));
  EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, 8000, 2, frames(data, 1, 2, 4000, 8000)));

  // Saving a segment that ends at the last frame ends the work.
  s = run1("0\n\n");
  const std::string seg2 = "    0.25    5.25";
  EXPECT_EQ(s, length_q_save(2) + contents(f.seg) + new_file_listing(" 0.500000", "  0.00") +
                   num(1, seg1) + num(2, seg2) + kDone);
  EXPECT_EQ(read_file("seg.txt"), file0 + seg1 + "\r\n" + seg2 + "\r\n");
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_FALSE(exists(kBat));
}

TEST(Kcut1Road, QuitAnswersAndEndOfInput) {
  // Existing file with one segment: "Press <ENTER>", then the begin time.
  const std::string existing = kSig + "0.5\r\n0\r\n0 1\r\n";
  struct Case {
    const char* what;
    std::string file;  // empty: the new-file road
    std::string input;
    std::string tail;
    bool second_run = false;  // quit in a resume run after a trial of 0.25 s
  };
  const std::vector<Case> cases = {
      {"end of input at the speed question", "", "", kSpeedQ},
      {"Q at the speed question", "", "Q\n", kSpeedQ},
      {"q at the pause question", "", "0.5\nq\n", kPauseQ},
      {"end of input at the pause question", "", "0.5\n", kPauseQ},
      {"Q at the length question", "", "0.5\n0\nQ  \n", length_q(1)},
      {"end of input at the length question", "", "0.5\n0\n", length_q(1)},
      {"Q at Press <ENTER>", existing, "Q\n", kEnterQ},
      {"end of input at Press <ENTER>", existing, "", kEnterQ},
      {"q at the begin time", existing, "\nq\n", kBeginQ},
      {"end of input at the begin time", existing, "\n", kBeginQ},
      {"Q in a resume run", "", "Q\n", length_q_save(1), true},
      {"end of input in a resume run", "", "", length_q_save(1), true},
  };
  for (const auto& c : cases) {
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
    if (!c.file.empty()) write_file("seg.txt", c.file);
    if (c.second_run) {
      run1("0.5\n0\n0.25\n");
      ASSERT_TRUE(exists(kBat)) << c.what;
    }
    const std::string s = run1(c.input);
    EXPECT_TRUE(ends_with(s, c.tail)) << c.what << "\n" << s;
    EXPECT_EQ(read_file(kMarker), "OK\r\n") << c.what;
    EXPECT_FALSE(exists(kBat)) << c.what;
    // The new file is created after the pause question.
    if (c.tail == kSpeedQ || c.tail == kPauseQ) {
      EXPECT_FALSE(exists("seg.txt")) << c.what;
    }
  }
}

TEST(Kcut1Road, ManualThenQuit) {
  for (const std::string& input : {std::string("?\n\n\n"), std::string("?\nQ\n")}) {
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
    const std::string s = run1(input);
    EXPECT_NE(s.find(kSpeedQ + std::string(45, '\n') + "                           KCUT1 USER'S MANUAL\n"),
              std::string::npos);
    EXPECT_NE(s.find(" _______INPUT___"), std::string::npos);
    // Q at the first page's pause ends the manual there.
    EXPECT_EQ(s.find(" _______OUTPUT___") != std::string::npos, input == "?\n\n\n") << input;
    if (input == "?\n\n\n") {
      EXPECT_NE(s.find(" rem fendrell^KORVANE  Required signature line\n  0.600000" + kSpeedLine +
                       "\n   0.50" + kPauseLine + "\n"),
                std::string::npos);
      EXPECT_NE(s.find("     0.00    0.50\n     0.50    0.90\n     0.50    1.00\n"), std::string::npos);
    }
    EXPECT_TRUE(ends_with(s, "Press <ENTER> to continue:\n"));
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    EXPECT_FALSE(exists(kBat));
  }
}

TEST(Kcut1Road, AnswerRules) {
  FastClock clock;
  struct Case {
    const char* what;
    std::string input1;  // first run
    std::string input2;  // resume run (when not empty)
    int beeps;
    std::function<void(const Folder&)> check;
  };
  const auto speed_is = [](const std::string& v) {
    return [v](const Folder&) { EXPECT_EQ(file_line("seg.txt", 2), v + kSpeedLine); };
  };
  const auto pause_is = [](const std::string& v) {
    return [v](const Folder&) { EXPECT_EQ(file_line("seg.txt", 3), v + kPauseLine); };
  };
  const auto length_is = [](const std::string& v) {
    return [v](const Folder&) { EXPECT_EQ(file_line(kBat, 3).substr(19, 15), v); };
  };
  const std::vector<Case> cases = {
      {"refused speeds", "0\n1000\nabc\n-0.5\n\n0.01\n0\n", "", 5, speed_is(" 0.010000")},
      {"speed 999 prints as asterisks", "999\n0\n", "", 0, speed_is("*********")},
      {"speed from the first 20 characters", "0.25                 9\n0\n", "", 0,
       speed_is(" 0.250000")},
      {"refused pauses", "0.5\n100.01\n-1\nx\n100\n", "", 3, pause_is("100.00")},
      {"an empty pause is 0", "0.5\n\n", "", 0, pause_is("  0.00")},
      {"nothing to save in a first run", "0.5\n0\n0\n0.000001\n10000.5\nabc\n\n10000\n", "", 5,
       length_is(" 0.10000000E+05")},
      {"the shortest length", "0.5\n0\n0.0000011\n", "", 0, length_is(" 0.11000000E-05")},
      {"only \"0\" saves", "0.5\n0\n0.5\n", "0.0\n00\n 0\n\n0\n", 4,
       [](const Folder&) { EXPECT_TRUE(ends_with(read_file("seg.txt"), "\r\n    0.00    0.50\r\n")); }},
      {"after a save \"0\" no longer saves", "1\n0\n0.5\n", "0\n0\n", 1,
       [](const Folder&) {
         EXPECT_TRUE(ends_with(read_file("seg.txt"), "-------\r\n    0.00    0.50\r\n"));
       }},
      {"another length tries again", "0.5\n0\n0.5\n", "2\n", 0,
       [](const Folder&) {
         EXPECT_EQ(file_line(kBat, 3), "rem  0.00000000E+00 0.20000000E+01      8000");
       }},
  };
  for (const auto& c : cases) {
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
    std::string s = run1(c.input1);
    if (!c.input2.empty()) s += run1(c.input2);
    EXPECT_EQ(beeps(s), c.beeps) << c.what;
    c.check(f);
  }
}

TEST(Kcut1Road, ExistingFileListingAndBeginTime) {
  const std::string file = kSig + crlf({
                                      "! my notes",
                                      " 4.0   ! a copy at four times the speed",
                                      "",
                                      "0.5",
                                      "    0.00    4.00  ! intro",
                                      "4.00,8.20",
                                      "   8.20   12.40",
                                  });
  const std::string listing = plain(std::string(kSignatureLine)) + plain("! my notes") +
                              plain(" 4.0   ! a copy at four times the speed") + plain("") +
                              plain("0.5") + num(1, "    0.00    4.00  ! intro") +
                              num(2, "4.00,8.20") + num(3, "   8.20   12.40");
  struct Case {
    std::string input;
    int beeps;
    std::string begin;
    std::int64_t n1, n2;
  };
  const std::vector<Case> cases = {
      {"\n\n1\n", 0, " 0.12400000E+02", 24800, 26800},  // the end of the last segment
      {"\nabc\n3.5\n1\n", 1, " 0.35000000E+01", 7000, 9000},
      {"\n-2\n1\n", 0, "-0.20000000E+01", 1, 1},  // both ends limited to frame 1
      {"\n100\n1\n", 0, " 0.10000000E+03", 30000, 30000},  // beyond the end: one frame
  };
  for (const auto& c : cases) {
    FastClock clock;
    const std::string data = samples(1, 2, 30000);
    Folder f(pcm_wav(1, 8000, 2, data));
    write_file("seg.txt", file);
    const std::string s = run1(c.input);
    EXPECT_EQ(beeps(s), c.beeps);
    if (c.beeps == 0) {
      EXPECT_EQ(s, title() + "\nINPUT file = " + f.wav + "\n" + header(30000, 1, 2, 8000) +
                       dc(1, "  100.00") + "\nOUTPUT file = " + f.seg +
                       "\n\nOUTPUT audio file = " + f.td.win() + "$TEMP.WAV\n" + kEnterQ +
                       contents(f.seg) + listing + kBeginQ + length_q(4));
    }
    EXPECT_EQ(file_line(kBat, 3).substr(0, 19), "rem " + c.begin) << c.input;
    EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, 8000, 2, frames(data, 1, 2, c.n1, c.n2)));
    EXPECT_EQ(read_file("seg.txt"), file);  // a trial changes nothing in the file
  }
}

TEST(Kcut1Road, ABeginFieldIsNeverRead) {
  // Only the end field of a segment line is read: a begin field that is no
  // number passes, and the next segment begins at that line's end.
  Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 30000)));
  write_file("seg.txt", kSig + "1\r\n0\r\nabc 1.5\r\n");
  const std::string s = run1("\n\n0.5\n");
  EXPECT_EQ(s.find("Error"), std::string::npos) << s;
  EXPECT_TRUE(ends_with(s, kBeginQ + length_q(2)));
  EXPECT_EQ(file_line(kBat, 3), "rem  0.15000000E+01 0.50000000E+00     16000");
}

TEST(Kcut1Road, SaveAppendsAfterEveryLine) {
  // The file ends in segment lines after an indented comment line, the last
  // without its line end: KCUT1 reads its segments up to the indented
  // comment, and the save keeps every line.
  const std::string file = kSig + "0.5\r\n0\r\n    0.00    1.00\r\n   ! indented\r\n    1.00    2.00";
  Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 40000)));
  write_file("seg.txt", file);
  std::string s = run1("\n\n0.5\n");
  EXPECT_TRUE(ends_with(s, kBeginQ + length_q(2)));
  EXPECT_EQ(file_line(kBat, 3), "rem  0.10000000E+01 0.50000000E+00     24000");
  s = run1("0\n");
  const std::string saved = file + "\r\n    1.00    1.50\r\n";
  EXPECT_EQ(read_file("seg.txt"), saved);
  EXPECT_EQ(s, length_q_save(2) + contents(f.seg) + plain(std::string(kSignatureLine)) + plain("0.5") +
                   plain("0") + num(1, "    0.00    1.00") + num(2, "   ! indented") +
                   num(3, "    1.00    2.00") + num(4, "    1.00    1.50") + length_q(5));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");  // the end of input quits
  EXPECT_FALSE(exists(kBat));
}

TEST(Kcut1Road, DcOffsets) {
  struct Case {
    int nch, nbps;
    std::string data;
    std::string lines;
  };
  // Stereo: the first 13 blocks (skipped at 8000 frames per second) and the
  // frames after the last whole block hold other values, which must not count.
  std::string st = samples(2, 2, 8000 + 10);
  for (int i = 0; i < 13 * 64 * 2; ++i) st.replace(static_cast<std::size_t>(2 * i), 2, le16(1000));
  for (int i = 8000 * 2; i < 8010 * 2; ++i) st.replace(static_cast<std::size_t>(2 * i), 2, le16(30000));
  const std::vector<Case> cases = {
      {2, 2, st, dc(1, "  100.00") + dc(2, "  -50.00")},
      {1, 1, samples(1, 1, 5000), dc(1, "    0.00")},
      {2, 1, std::string(2 * 20 * 64, '\x90'), dc(1, "   16.00") + dc(2, "   16.00")},
      {1, 2, samples(1, 2, 100), dc(1, "********")},  // no block after the skipped ones
  };
  for (const auto& c : cases) {
    Folder f(pcm_wav(c.nch, 8000, c.nbps, c.data));
    const std::string s = run1();
    const std::int64_t ns = static_cast<std::int64_t>(c.data.size()) / (c.nch * c.nbps);
    EXPECT_NE(s.find(header(ns, c.nch, c.nbps, 8000) + c.lines + "\nOUTPUT file = "), std::string::npos)
        << s;
  }
}

TEST(Kcut1Road, TrialSegmentInEveryFormat) {
  // Begin 0.01 s and length 0.0125 s at 8000 frames per second: frames 80 to
  // 180, 101 frames, an odd count.
  for (const auto& [nch, nbps] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
    const std::string data = pattern(nch, nbps, 1000);
    Folder f(pcm_wav(nch, 8000, nbps, data));
    write_file("$TEMP.WAV", std::string(100000, 'x'));  // a longer earlier trial
    write_file("seg.txt", kSig + "1\r\n0\r\n0 0.01\r\n");
    run1("\n\n0.0125\n");
    const std::string t = read_file("$TEMP.WAV");
    EXPECT_TRUE(t == suite_wav(nch, 8000, nbps, frames(data, nch, nbps, 80, 180)));
    EXPECT_EQ(t.size(), 46u + 101u * nch * nbps + (nch * nbps == 1 ? 1u : 0u));
    if (nch * nbps == 1) {
      EXPECT_EQ(t.substr(4, 4), le32(101 + 39));  // RIFF size
      EXPECT_EQ(t.substr(42, 4), le32(101));      // data bytes, then the pad byte
      EXPECT_EQ(t.back(), '\0');
    }
  }
}

// A recording whose header claims 8000 frames but which holds 100: the
// header display, the DC offsets and the trial use the 100 frames present.
TEST(Kcut1Road, RecordingCutShort) {
  struct Case {
    int nch, nbps;
    std::string seg, input;
    std::int64_t n1;  // the trial is frames n1 to 100
  };
  const std::string seg_ok = kSig + "1\r\n0\r\n";
  const std::vector<Case> cases = {
      {1, 1, seg_ok, "\n0.5\n", 1},
      {1, 2, seg_ok, "\n0.5\n", 1},
      {2, 1, seg_ok, "\n0.5\n", 1},
      {2, 2, seg_ok, "\n0.5\n", 1},
      // The segment begins after the last real frame: the last frame alone.
      {1, 2, seg_ok + "0 0.5\r\n", "\n\n1\n", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nch << " channels, " << c.nbps << " bytes, " << c.input);
    const std::string data = pattern(c.nch, c.nbps, 8000);
    Folder f(pcm_wav(c.nch, 8000, c.nbps, data).substr(0, 44 + 100 * c.nch * c.nbps));
    write_file("seg.txt", c.seg);
    const std::string s = run1(c.input);
    EXPECT_NE(s.find(header(100, c.nch, c.nbps, 8000)), std::string::npos) << s;
    EXPECT_TRUE(read_file("$TEMP.WAV") ==
                suite_wav(c.nch, 8000, c.nbps, frames(data, c.nch, c.nbps, c.n1, 100)));
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    EXPECT_NE(read_file(kBat).find("       100\r\n"), std::string::npos) << read_file(kBat);
  }
}

TEST(Kcut1Road, APathThePlayerCannotTakeIsRefusedFirst) {
  // Before any question, and before a new segmentation file is made in a
  // folder whose "$TEMP.WAV" could never be played.
  const std::string wav = pcm_wav(1, 8000, 2, samples(1, 2, 8000));
  for (const bool existing : {false, true}) {
    for (const bool slash : {true, false}) {
      SCOPED_TRACE(std::string(existing ? "existing" : "new") + (slash ? ", a \"/\"" : ", too long"));
      Folder f(wav);
      // Too long: 126 characters up to and with "$TEMP.WAV".
      const std::string dir = slash ? "a/b" : std::string(116 - f.td.win().size(), 'd');
      std::filesystem::create_directories(dir);
      const std::string posix = dir + "/s.txt";
      if (existing) write_file(posix, kSig + "1\r\n0\r\n");
      dialogue_done(8, 5, f.wav, f.td.win() + dir + "\\s.txt");
      const std::string s = run1("\n0.5\n0\n1\n");
      EXPECT_TRUE(ends_with(s, "$TEMP.WAV\n" + (slash ? kSlashRefusal : kLongRefusal) + code(821))) << s;
      EXPECT_EQ(s.find("\nEnter"), std::string::npos) << s;
      EXPECT_EQ(s.find(kEnterQ), std::string::npos) << s;
      EXPECT_EQ(exists(posix), existing);
      EXPECT_FALSE(exists(kBat));
      EXPECT_FALSE(exists(kMarker));
    }
  }
}

TEST(Kcut1Road, PathsWithControlCharactersAreRefused) {
  Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
  const std::string dir = "k\xC2\x9B" "2J";  // C1 CSI: clear the screen
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file("in.wav", dir + "/in.wav");
  write_file(dir + "/s.txt", kSig + "1\r\n0\r\n");
  dialogue_done(8, 5, f.td.win() + dir + "\\in.wav", f.td.win() + dir + "\\s.txt");
  const std::string s = run1("\nQ\n");
  EXPECT_TRUE(ends_with(s, "*** KCUT1 - path holds a character a file name cannot carry ***\n" +
                               code(809)))
      << s;
  EXPECT_FALSE(exists(kMarker));
  EXPECT_EQ(s.find("\xC2\x9B"), std::string::npos) << s;
}

TEST(Kcut1Road, AFullDiskAtATrialSaysWhy) {
  Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
  write_file("$TEMP.WAV", "old");
  std::string s;
  {
    WriteLimit limit(4096);  // the new segmentation file fits, the trial's second does not
    s = run1("0.5\n0\n1\n");
  }
  EXPECT_TRUE(ends_with(s, length_q(1) + "*** KCUT1 - File write error ***\n" + code(822))) << s;
  EXPECT_EQ(read_file("$TEMP.WAV"), "old");
  EXPECT_FALSE(part_files_left());
  EXPECT_FALSE(exists(kBat));
  EXPECT_FALSE(exists(kMarker));
}

TEST(Kcut1Road, ANewSegmentationFileThatCannotBeWrittenSaysWhy) {
  Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
  std::string s;
  {
    WriteLimit limit(60);  // not even the new file's first lines fit
    s = run1("0.5\n0\n1\n");
  }
  EXPECT_TRUE(ends_with(s, " file contents:\n\n*** KCUT1 - File write error ***\n" + code(820)))
      << s;
  EXPECT_FALSE(exists("seg.txt"));
  EXPECT_FALSE(exists(kMarker));
}

// A save into a segmentation file that cannot take the line (a full disk, a
// file-size limit): the write error line, and the file as it was.  Run
// under the limit in a child process, where the signal the limit raises
// would end the program.
TEST(Kcut1Road, ASaveThatCannotBeWrittenSaysWhy) {
  for (const int room : {0, 5}) {  // bytes the file may still grow: none, or part of the line
    SCOPED_TRACE(room);
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
    run1("0.5\n0\n0.25\n");
    ASSERT_TRUE(exists(kBat));
    std::remove(kMarker.c_str());
    const std::string before = read_file("seg.txt");
    const auto r = run_guarded(
        [&] {
          std::signal(SIGXFSZ, SIG_DFL);
          rlimit old{};
          getrlimit(RLIMIT_FSIZE, &old);
          rlimit l = old;
          l.rlim_cur = static_cast<rlim_t>(before.size() + room);
          setrlimit(RLIMIT_FSIZE, &l);
          const int status = kcut1::run();
          setrlimit(RLIMIT_FSIZE, &old);
          return status;
        },
        "0\n");
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_TRUE(ends_with(r.screen, length_q_save(1) + "*** KCUT1 - File write error ***\n" + code(812)))
        << r.screen;
    EXPECT_EQ(read_file("seg.txt"), before);
    EXPECT_FALSE(exists(kMarker));
    EXPECT_FALSE(exists(kBat));
  }
}

// A segmentation file that changed after it was chosen, while KCUT1 waited
// for the answer that saves: named with the reason.
TEST(Kcut1Road, ASegmentationFileChangedBeforeTheSaveIsNamed) {
  struct Case {
    const char* why;
    std::function<void()> change;
    bool ordinary_user = false;  // the run takes an ordinary user's ids
  };
  const std::vector<Case> cases = {
      {"is write-protected",
       [] {
         // A copy the run's user owns, made read-only.
         const std::string bytes = read_file("seg.txt");
         std::remove("seg.txt");
         write_file("seg.txt", bytes);
         chmod("seg.txt", 0444);
       },
       true},
      {"is a folder",
       [] {
         std::remove("seg.txt");
         mkdir("seg.txt", 0755);
       }},
      {"is a link to no file",
       [] {
         std::remove("seg.txt");
         symlink("none.txt", "seg.txt");
       }},
      {"no longer exists", [] { std::remove("seg.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
    run1("0.5\n0\n0.25\n");
    ASSERT_TRUE(exists(kBat));
    std::remove(kMarker.c_str());
    // The answer "x" sounds BEEP, whose wait reads the clock: the file
    // changes then, before "0" saves.
    static std::function<void()> change;
    change = c.change;
    korv::set_clock_source([] {
      if (change) std::exchange(change, nullptr)();
      return fast_clock();
    });
    std::string s;
    {
      std::unique_ptr<korvtest::OrdinaryUser> user;
      if (c.ordinary_user) user = std::make_unique<korvtest::OrdinaryUser>();
      if (user && !user->ok()) continue;
      s = run1("x\n0\n");
    }
    korv::set_clock_source(nullptr);
    EXPECT_TRUE(ends_with(s, "*** KCUT1 - " + f.seg + " " + c.why + " ***\n" + code(812))) << s;
    EXPECT_FALSE(exists(kMarker));
    EXPECT_FALSE(exists(kBat));
  }
}

// A segmentation file that can take no lines is refused as soon as it is
// chosen, before any question: a write-protected one, and a new one named
// after one of the suite's own files of the working folder.
TEST(Kcut1Road, ASegmentationFileThatCanTakeNoLinesIsRefusedWhenChosen) {
  struct Case {
    const char* what;
    const char* seg;  // in the test folder, which is also the working folder
    std::function<void()> setup;
    int code;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a write-protected file", "seg.txt",
       [] {
         write_file("seg.txt", kSig + crlf({" 0.500000", "  0.00", "    0.00    0.50"}));
         chmod("seg.txt", 0444);
       },
       812, "is write-protected"},
      {"a new file named as an OK marker", "$OK$008.TMP", [] {}, 820,
       "is the output, one of the suite's own working files"},
      {"a new file named as a request batch file", "$003.BAT", [] {}, 820,
       "is the output, one of the suite's own working files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)), 5, c.seg);
    c.setup();
    const std::string before = exists(c.seg) ? read_file(c.seg) : "";
    std::string s;
    {
      korvtest::OrdinaryUser user({c.seg});
      if (!user.ok()) continue;
      s = run1("\n0.5\n0\n");
    }
    EXPECT_TRUE(ends_with(s, "OUTPUT audio file = " + f.td.win() + "$TEMP.WAV\n*** KCUT1 - " +
                                 f.seg + " " + c.why + " ***\n" + code(c.code)))
        << s;
    EXPECT_EQ(exists(c.seg) ? read_file(c.seg) : "", before);
    EXPECT_FALSE(exists(kMarker));
    EXPECT_FALSE(exists("$TEMP.WAV"));
  }
}

// "$TEMP.WAV" is the suite's own working file: a link at its name, wherever
// it leads, is replaced by the trial and never followed.
TEST(Kcut1Road, ALinkAtTempWavIsReplacedNotFollowed) {
  for (const char* to : {"keep/mine.wav", "none.wav", "keep"}) {
    SCOPED_TRACE(to);
    Folder f(pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
    std::filesystem::create_directory("keep");
    write_file("keep/mine.wav", "mine");
    ASSERT_EQ(symlink(to, "$TEMP.WAV"), 0);
    const std::string s = run1("0.5\n0\n0.25\n");
    EXPECT_TRUE(exists(kBat)) << s;  // the trial is to be played
    EXPECT_FALSE(std::filesystem::is_symlink("$TEMP.WAV"));
    EXPECT_TRUE(std::filesystem::is_regular_file("$TEMP.WAV"));
    EXPECT_EQ(read_file("keep/mine.wav"), "mine");
    EXPECT_FALSE(exists("none.wav"));
  }
}

TEST(Kcut1Road, ErrorStops) {
  const std::string wav = pcm_wav(1, 8000, 2, samples(1, 2, 8000));
  const std::string seg_ok = kSig + "1\r\n0\r\n";
  std::unique_ptr<RunningCopy> running;
  struct Case {
    const char* what;
    std::function<void(const Folder&)> setup;
    std::string input;
    std::string tail;
    bool batch_left = false;
    std::string wav_bytes = {};
  };
  const auto seg_file = [](const std::string& text) {
    return [text](const Folder&) { write_file("seg.txt", text); };
  };
  const auto files = [](const std::string& text) {
    return [text](const Folder&) { write_file("$FILES.TMP", text); };
  };
  const std::vector<Case> cases = {
      {"801 batch mode", [](const Folder& f) { dialogue_done(8, 7, f.wav, f.seg); }, "",
       title() + code(801)},
      {"801 batch mode, resume run",
       [](const Folder&) { write_file(kBat, kSig + param_line(8, 0, 4, 7) + "\r\n"); }, "",
       code(801), true},
      {"805 no resume line",
       [](const Folder&) { write_file(kBat, kSig + param_line(8, 0, 4, 5) + "\r\n"); }, "",
       kRf + code(805), true},
      {"805 a resume field that is no number",
       [](const Folder&) { write_file(kBat, kSig + param_line(8, 0, 4, 5) + "\r\nrem  x\r\n"); },
       "", kRf + code(805), true},
      {"806 no $FILES.TMP", [](const Folder&) { fs_remove("$FILES.TMP"); }, "", code(806)},
      {"807 empty $FILES.TMP", files(""), "", kRf + code(807)},
      {"807 no WAV path", files(kSig), "", kRf + code(807)},
      {"807 no segmentation path",
       [](const Folder& f) { write_file("$FILES.TMP", kSig + f.wav + "\r\n"); }, "",
       dc(1, "  100.00") + kRf + code(807)},
      {"808 no signature", files("rem fendrell^KORVANX\r\nx\r\ny\r\n"), "", code(808)},
      {"809 no WAV file", [](const Folder&) { fs_remove("in.wav"); }, "", title() + code(809)},
      {"809 a FIFO is never opened",
       [](const Folder&) {
         fs_remove("in.wav");
         mkfifo("in.wav", 0644);
       },
       "", "\\in.wav is not a regular file ***\n" + code(809)},
      {"809 a link to no file",
       [](const Folder&) {
         fs_remove("in.wav");
         symlink("none.wav", "in.wav");
       },
       "", "\\in.wav is a link to no file ***\n" + code(809)},
      {"809 a path over 132 characters is not cut",
       [](const Folder& f) { dialogue_done(8, 5, f.td.win() + std::string(130, 'a') + ".wav", f.seg); },
       "", title() + "*** KCUT1 - path longer than 132 characters ***\n" + code(809)},
      {"810 not a WAV file", {}, "", "*** WAV_RH error, Code =   2 ***\n" + code(810), false,
       "RIFX0000WAVE"},
      {"811 nine frames", {}, "", title() + code(811), false,
       pcm_wav(1, 8000, 2, std::string(18, '\0'))},
      {"812 the segmentation path is a folder", [](const Folder&) { mkdir("seg.txt", 0755); }, "",
       "\\seg.txt is a folder ***\n" + code(812)},
      {"812 a FIFO", [](const Folder&) { mkfifo("seg.txt", 0644); }, "",
       "\\seg.txt is not a regular file ***\n" + code(812)},
      {"812 a link to nothing", [](const Folder&) { symlink("none.txt", "seg.txt"); }, "",
       "\\seg.txt is a link to no file ***\n" + code(812)},
      {"812 a file that cannot take a line (a running program)",
       [&running](const Folder& f) {
         running = std::make_unique<RunningCopy>("prog");
         ASSERT_TRUE(running->running());
         dialogue_done(8, 5, f.wav, f.td.win() + "prog");
       },
       "", "$TEMP.WAV\n" + code(812)},
      {"813 a line cannot be read",
       [](const Folder& f) { dialogue_done(8, 5, f.wav, "C:\\proc\\self\\mem"); }, "\n",
       "C:\\proc\\self\\mem file contents:\n\n" + kRf + code(813)},
      {"820 the folder does not exist",
       [](const Folder& f) { dialogue_done(8, 5, f.wav, f.td.win() + "none\\seg.txt"); },
       "0.5\n0\n",
       "\\none\\seg.txt is in a folder that does not exist ***\n" + code(820)},
      {"820 a drive that does not exist",
       [](const Folder& f) { dialogue_done(8, 5, f.wav, "D:\\music\\seg.txt"); }, "0.5\n0\n",
       "OUTPUT audio file = D:\\music\\$TEMP.WAV\n*** KCUT1 - no such drive ***\n" + code(820)},
      {"821 no backslash", [](const Folder& f) { dialogue_done(8, 5, f.wav, "seg.txt"); },
       "0.5\n0\n1\n", length_q(1) + code(821)},
      {"821 a \"/\" in the folder",
       [](const Folder& f) {
         mkdir("a", 0755);
         mkdir("a/b", 0755);
         dialogue_done(8, 5, f.wav, f.td.win() + "a/b\\seg.txt");
       },
       "0.5\n0\n1\n", "$TEMP.WAV\n" + kSlashRefusal + code(821)},
      {"821 a folder too long for the player line",
       [](const Folder& f) {
         const std::string dir(116 - f.td.win().size(), 'd');  // 126 characters to "$TEMP.WAV"
         mkdir(dir.c_str(), 0755);
         dialogue_done(8, 5, f.wav, f.td.win() + dir + "\\s.txt");
       },
       "0.5\n0\n1\n", "$TEMP.WAV\n" + kLongRefusal + code(821)},
      {"822 $TEMP.WAV is a folder",
       [](const Folder&) {
         fs_remove("$TEMP.WAV");
         mkdir("$TEMP.WAV", 0755);
       },
       "0.5\n0\n1\n",
       length_q(1) + "*** KCUT1 - $TEMP.WAV is a folder ***\n" + code(822)},
      {"823 a segment of no frames (negative speed and begin)",
       seg_file(kSig + "-1\r\n0\r\n0 0.1\r\n"), "\n-0.5\n0.25\n",
       length_q(2) + "*** WAV_WH error code =   5 ***\n" + code(823)},
      {"830 the marker cannot be written", [](const Folder&) { mkdir(kMarker.c_str(), 0755); },
       "0.5\n0\n1\n", length_q(1) + "*** KCUT1 - $OK$008.TMP is a folder ***\n" + code(830), true},
  };
  for (const auto& c : cases) {
    Folder f(c.wav_bytes.empty() ? wav : c.wav_bytes);
    write_file("$TEMP.WAV", "old");
    if (c.setup) c.setup(f);
    const bool temp_file = std::filesystem::is_regular_file("$TEMP.WAV");
    const std::string temp_before = temp_file ? read_file("$TEMP.WAV") : "";
    const std::string before =
        std::filesystem::is_regular_file("seg.txt") ? read_file("seg.txt") : "";
    const std::string s = run1(c.input);
    EXPECT_TRUE(ends_with(s, c.tail)) << c.what << "\n" << s.substr(s.size() > 2000 ? s.size() - 2000 : 0);
    EXPECT_FALSE(exists(kMarker) && !std::filesystem::is_directory(kMarker)) << c.what;
    EXPECT_EQ(exists(kBat), c.batch_left) << c.what;
    // A failed trial never leaves a half-written "$TEMP.WAV", and the user's
    // segmentation file is never changed.
    if (temp_file && c.tail.find("830") == std::string::npos) {
      EXPECT_TRUE(read_file("$TEMP.WAV") == temp_before) << c.what;
    }
    EXPECT_FALSE(part_files_left()) << c.what;
    if (std::filesystem::is_regular_file("seg.txt") && !before.empty()) {
      EXPECT_EQ(read_file("seg.txt"), before) << c.what;
    }
    running.reset();
  }
}

TEST(Kcut1Program, ChildProcess) {
  // Batch mode in a resume run: the error code line alone, the request stays.
  TempDir td;
  write_file("in.wav", pcm_wav(1, 8000, 2, samples(1, 2, 8000)));
  dialogue_done(8, 5, td.win() + "in.wav", td.win() + "seg.txt");
  write_file(kBat, kSig + param_line(8, 0, 4, 7) + "\r\n");
  auto r = run_child(KCUT1_EXE, {"C:\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "*** KCUT1 Error, Code = 801 ***\n");
  EXPECT_FALSE(exists(kMarker));
  EXPECT_TRUE(exists(kBat));

  // A first run that tries a segment.
  dialogue_done(8, 5, td.win() + "in.wav", td.win() + "seg.txt");
  r = run_child(KCUT1_EXE, {"C:\\"}, "0.5\n0\n0.5\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ends_with(r.out, length_q(1)));
  EXPECT_EQ(read_file(kBat), batch("rem  0.00000000E+00 0.50000000E+00      8000", td.win()));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
}

TEST(Kcut1Program, ThroughTheLauncher) {
  // The menu, the two file choices (the WAV file from the listing, a new
  // segmentation file by name), a first run with a trial, whose player line
  // the launcher runs, a save and a trial to the end, a save that ends the
  // work, <ENTER> at its pause, and Q at the menu.
  TempDir td;
  AlsaFileSink sink(td.path());
  const std::string music = td.path() + "/music";
  mkdir(music.c_str(), 0755);
  const std::string data = samples(1, 2, 8000);
  write_file(music + "/take.wav", pcm_wav(1, 8000, 2, data));
  ASSERT_EQ(chdir(music.c_str()), 0);
  const auto r = run_child(KORVANE_EXE, {"--workdir", td.path() + "/wdir"},
                           "8\n1\ntake.txt\n1\n0\n0.25\n0\n5\n0\n\nQ\n", sink.env());
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kDone), std::string::npos) << r.out;
  const std::string kept = crlf({" 1.000000" + kSpeedLine, "  0.00" + kPauseLine});
  EXPECT_EQ(read_file(music + "/take.txt"),
            kSig + kept + kComments + crlf({"    0.00    0.25", "    0.25    5.25"}));
  const auto streams = sink.streams();
  ASSERT_EQ(streams.size(), 2u) << r.out;
  EXPECT_TRUE(streams[0] == frames(data, 1, 2, 1, 2000));
  EXPECT_TRUE(streams[1] == frames(data, 1, 2, 2000, 8000));
  EXPECT_FALSE(exists(td.path() + "/wdir/" + kBat));
}
