// KBAND's road: the conversion to the analysis file, the screens of both
// modes, the end of a run (repeat or quit), the title box and manual, every
// reachable error stop; in-process, as a child process and through the
// real launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/protocol.hpp"
#include "common/uds.hpp"
#include "platform/console.hpp"
#include "spectrum/bands.hpp"
#include "spectrum/kband.hpp"
#include "tests/support/child.hpp"
#include "tests/support/road.hpp"
#include "tests/support/signal.hpp"
#include "tests/support/smalldisk.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

constexpr int kBatchLun = 9;
const std::string kMarker = "$OK$007.TMP";
const std::string kTmp = "$KBAND.TMP";
const std::string kDone = "        ************* KBAND PROCESSING DONE *************";
const std::string kRepeat = "Enter R to repeat or Q to quit:";
const std::string kHeader =
    "FREQUENCY  FRET#  NOTE   <<<<< ENERGY PLOT (After tuning correction)  >>>>>";
const std::string kRowA440 =
    "   440.00 36      A      |                                                *";
// <ENTER> at the 30 pauses of a plot, and before them at the tuning question.
const std::string kPauses(30, '\n');
const std::string kPauses31(31, '\n');

// The working folder as a finished file-choosing dialogue leaves it.
struct Work {
  TempDir td;

  std::string win(const std::string& name) const { return td.win() + name; }

  void chosen(const std::string& in, int KLUN) { finished_dialogue(7, KLUN, {win(in)}); }

  // One run in this process; the screen it wrote.
  std::string run(const std::string& keyboard = {}) {
    return run_with([] { EXPECT_EQ(kband::run(), 0); }, keyboard);
  }
};

// A bar of the plot with its star in column p (none for 0).
std::string bar(int p) {
  std::string b(50, ' ');
  b.front() = b.back() = '|';
  if (p > 0) b[static_cast<std::size_t>(p - 1)] = '*';
  return b;
}

// The analysis file's values.
std::vector<float> tmp_values() {
  const std::string b = read_file(kTmp);
  std::vector<float> v(b.size() / 4);
  kband::get_tmp_values(reinterpret_cast<const unsigned char*>(b.data()), v.size(), v.data());
  return v;
}

// The rows of the plots on a screen.
std::vector<std::string> plot_rows(const std::string& screen) {
  std::vector<std::string> rows;
  for (const auto& l : lines_of(screen))
    if (l.size() == 75 && (l[74] == '|' || l[74] == '*') && l[25] != '<') rows.push_back(l);
  return rows;
}

}  // namespace

TEST(KbandRoad, InteractiveRunRepeatsAndQuits) {
  Work w;
  write_file("tone.wav", mono16(8000, tone(440, 8000, 8000, 16000)));
  w.chosen("tone.wav", 5);
  // Keep the correction, page through the plot, two answers that ask
  // again, a repeat with its pages, then Q.
  const std::string screen = w.run(kPauses31 + "x\n\n r\nR\n" + kPauses + "Q\n");

  const std::string head =
      "\nINPUT file = " + w.win("tone.wav") +
      "\nLength in samples =      16000"
      "\nLength in seconds =       2.00"
      "\nChannels =                   1"
      "\nBytes per sample =           2"
      "\nSample frequency =        8000"
      "\n\nDown sample progress:\n" + std::string(78, '_') + "\n" + std::string(78, '*') +
      "\nSpectrum analysis progress:\n" + std::string(78, '_') + "\n" + std::string(78, '*') +
      "\n\nCalculated tuning correction in 16ths of a fret =   0"
      "\nEnter the desired tuning correction or press <ENTER> to keep this value:"
      "\n\n\n\nTuning correction in 16ths of a fret =   0\n\n" + kHeader + "\n" +
      "    55.00  0      A      ";
  const std::size_t at = screen.find("\nINPUT file = ");
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(at, head.size()), head);
  EXPECT_NE(screen.find("|                         KBAND     Version 2.3"), std::string::npos);

  // Two drawings, identical, each with its 30 pauses; the tone's row has
  // its star at the end.
  const auto rows = plot_rows(screen);
  ASSERT_EQ(rows.size(), 2u * 976);
  for (std::size_t r = 0; r < 976; ++r) ASSERT_EQ(rows[r], rows[976 + r]) << r;
  EXPECT_EQ(rows[576], kRowA440);
  EXPECT_EQ(count(screen, "Press <ENTER> to continue:"), 60u);
  EXPECT_EQ(count(screen, "Tuning correction in 16ths of a fret ="), 2u);
  EXPECT_EQ(count(screen, kHeader), 2u);
  // "x", "" and " r" ask again; R redraws; Q ends.
  EXPECT_EQ(count(screen, kRepeat), 5u);
  EXPECT_TRUE(ends_with(screen, rows.back() + "\n" + kRepeat + "\n"));
  EXPECT_EQ(screen.find(kDone), std::string::npos);
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  // 8000 analysis values: 125 blocks.
  EXPECT_EQ(read_file(kTmp).size(), 125u * 256);
  EXPECT_FALSE(exists("$007.BAT"));
}

TEST(KbandRoad, BatchRunShowsThePlotWithoutPauses) {
  Work w;
  // A tone 3/16 of a fret above A 440, 8-bit at 11025 samples per second.
  const double f = 440.0 * std::pow(2.0, 3 / 192.0);
  std::string s;
  for (int i = 0; i < 22050; ++i)
    s += static_cast<char>(128 + std::lround(100 * std::sin(2 * M_PI * f * i / 11025)));
  write_file("up.wav", pcm_wav(1, 11025, 1, s));
  w.chosen("up.wav", kBatchLun);
  const std::string screen = w.run("\n");
  const std::string head =
      "INPUT file = " + w.win("up.wav") +
      "\n\n\nCalculated tuning correction in 16ths of a fret =  -3"
      "\nEnter the desired tuning correction or press <ENTER> to keep this value:"
      "\n\n\n\nTuning correction in 16ths of a fret =  -3\n\n" + kHeader + "\n";
  const std::size_t at = screen.find("INPUT file = ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(screen.substr(at, head.size()), head);
  const auto rows = plot_rows(screen);
  ASSERT_EQ(rows.size(), 976u);
  EXPECT_EQ(rows[576], kRowA440);  // moved back onto A by the correction
  EXPECT_TRUE(ends_with(screen, rows.back() + "\n\n" + kDone + "\n"));
  EXPECT_EQ(screen.find("Press <ENTER>"), std::string::npos);
  EXPECT_EQ(screen.find("progress"), std::string::npos);
  EXPECT_EQ(screen.find("Length in samples"), std::string::npos);
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  // 22050 frames at 11025 give 8000 values.
  EXPECT_EQ(read_file(kTmp).size(), 125u * 256);
}

TEST(KbandRoad, TypedCorrectionShiftsThePlot) {
  Work w;
  write_file("tone.wav", mono16(8000, tone(440, 8000, 8000, 8000)));
  w.chosen("tone.wav", kBatchLun);
  // 8 is refused; 5 moves the tone 5 rows up; the first 5 rows have no star.
  const std::string screen = w.run("8\n+5\n");
  EXPECT_EQ(count(screen, "Calculated tuning correction in 16ths of a fret =   0"), 2u);
  EXPECT_TRUE(has_line(screen, " *** Tuning correction range is -8 through 7. ***"));
  EXPECT_TRUE(has_line(screen, "Tuning correction in 16ths of a fret =   5"));
  const auto rows = plot_rows(screen);
  ASSERT_EQ(rows.size(), 976u);
  EXPECT_EQ(rows[581].substr(25), bar(50));
  for (int r = 0; r < 5; ++r)
    EXPECT_EQ(rows[static_cast<std::size_t>(r)].find('*'), std::string::npos) << r;
  EXPECT_TRUE(exists(kMarker));
}

TEST(KbandRoad, StereoIsTheChannelSumAndBlocksAreWhole) {
  Work w;
  // 200 frames of constant 1000 and 2000 at 8000 give 100 values of their
  // sum once the filter has filled.
  std::vector<int> lr;
  for (int i = 0; i < 200; ++i) {
    lr.push_back(1000);
    lr.push_back(2000);
  }
  write_file("st.wav", pcm_wav(2, 8000, 2, s16_bytes(lr)));
  w.chosen("st.wav", kBatchLun);
  const std::string screen = w.run("\n");
  EXPECT_NE(screen.find(kDone), std::string::npos);
  const std::vector<float> v = tmp_values();
  ASSERT_EQ(v.size(), 128u);  // two whole blocks for 100 values
  for (std::size_t i = 64; i < 100; ++i) ASSERT_NEAR(v[i], 3000.0f, 1.0f) << i;
  EXPECT_LT(std::fabs(v[0]), 100.0f);  // the filter starts from silence
  // The last block's unused values are what the block held before.
  for (std::size_t i = 100; i < 128; ++i) ASSERT_EQ(v[i], v[i - 64]) << i;
}

TEST(KbandRoad, ToneAboveTheAnalysisBandDoesNotFoldIntoThePlot) {
  // At 44100 samples per second a loud 3000 Hz tone would fold onto 1000 Hz
  // at 4000; the anti-aliasing filter removes it, and a tone ten times
  // weaker at 440 Hz keeps the largest energy of the plot.
  Work w;
  std::vector<int> v = tone(3000, 20000, 44100, 88200);
  const std::vector<int> a = tone(440, 2000, 44100, 88200);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += a[i];
  write_file("mix.wav", mono16(44100, v));
  w.chosen("mix.wav", kBatchLun);
  const auto rows = plot_rows(w.run("\n"));
  ASSERT_EQ(rows.size(), 976u);
  EXPECT_EQ(rows[576], kRowA440);
  // Rows 784 to 824 (962 to 1059 Hz) around the folded frequency stay empty.
  for (std::size_t r = 784; r <= 824; ++r) ASSERT_EQ(rows[r].substr(25), bar(1)) << r;
}

TEST(KbandRoad, AnalysisFileHoldsTheFilterOutput) {
  // The values of "$KBAND.TMP" are those of the one-sample filter routine
  // fed with the recording's frames (the channel sum for stereo).
  struct Case {
    int rate, nch, nbps, frames;
  };
  for (const Case& c : {Case{44100, 1, 2, 20000}, Case{48000, 2, 1, 12345}, Case{11025, 2, 2, 7000}}) {
    SCOPED_TRACE(c.rate);
    Work w;
    std::mt19937 g(static_cast<unsigned>(c.rate));
    std::string bytes;
    std::vector<float> frames;
    for (int i = 0; i < c.frames; ++i) {
      float sum = 0;
      for (int ch = 0; ch < c.nch; ++ch) {
        if (c.nbps == 2) {
          const int v = std::uniform_int_distribution<int>(-32768, 32767)(g);
          bytes += le16(v);
          sum += static_cast<float>(v);
        } else {
          const int v = std::uniform_int_distribution<int>(0, 255)(g);
          bytes += static_cast<char>(v);
          sum += static_cast<float>(v - 128);
        }
      }
      frames.push_back(sum);
    }
    write_file("in.wav", pcm_wav(c.nch, c.rate, c.nbps, bytes));
    w.chosen("in.wav", kBatchLun);
    w.run("q\n");

    static float H[14112];
    int NUP = 0, NDN = 0;
    UDSI(14112, c.rate, 4000, NUP, NDN, H);
    ASSERT_GT(NUP, 0);
    std::vector<float> Z(768, 0.0f), want;
    int IPH = 0;
    for (float x : frames) {
      float Y[kUdsMaxOut];
      int NY = 0;
      UDS(NUP, NDN, H, Z.data(), IPH, x, NY, Y);
      want.insert(want.end(), Y, Y + NY);
    }
    ASSERT_EQ(want.size(), static_cast<std::size_t>(std::int64_t{c.frames} * NUP / NDN));
    const std::vector<float> got = tmp_values();
    ASSERT_EQ(got.size(), (want.size() + 63) / 64 * 64);
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0) << i << " " << got[i] << " " << want[i];
    EXPECT_TRUE(exists(kMarker));
  }
}

TEST(KbandRoad, ShortestInputs) {
  {
    // 10 frames at 48000 give no analysis value: an empty file, all
    // energies 0, every star in column 1.
    Work w;
    write_file("ten.wav", mono16(48000, std::vector<int>(10, 5000)));
    write_file(kTmp, "older contents");
    w.chosen("ten.wav", kBatchLun);
    const std::string screen = w.run("\n");
    EXPECT_EQ(read_file(kTmp), "");
    EXPECT_TRUE(has_line(screen, "Calculated tuning correction in 16ths of a fret =   0"));
    const auto rows = plot_rows(screen);
    ASSERT_EQ(rows.size(), 976u);
    for (const auto& r : rows) ASSERT_EQ(r.substr(25), bar(1));
    EXPECT_TRUE(exists(kMarker));
  }
  {
    // 9 frames: the code line alone.
    Work w;
    write_file("nine.wav", mono16(48000, std::vector<int>(9, 5000)));
    w.chosen("nine.wav", kBatchLun);
    const std::string screen = w.run("\n");
    EXPECT_EQ(screen.substr(screen.find("INPUT file = ")),
              "INPUT file = " + w.win("nine.wav") + "\n*** KBAND Error, Code = 706 ***\n");
    EXPECT_FALSE(exists(kMarker));
    EXPECT_FALSE(exists(kTmp));
  }
}

TEST(KbandRoad, PathsShowControlCharactersAsQuestionMarks) {
  Work w;
  const std::string name = "a\xC2\x9B" "2Jb.wav";  // C1 CSI: clear the screen
  write_file(name, mono16(16000, tone(300, 5000, 16000, 4000)));
  w.chosen(name, 5);
  const std::string screen = w.run("q\n");
  EXPECT_TRUE(has_line(screen, "INPUT file = " + w.win("a?2Jb.wav"))) << screen;
  EXPECT_EQ(screen.find("\xC2\x9B"), std::string::npos);
}

TEST(KbandRoad, QuitAnswersEndWithTheMarker) {
  struct Case {
    const char* what;
    int KLUN;
    std::string keys;
    std::size_t rows;
    bool manual;
  };
  const Case cases[] = {
      {"q at the tuning question", kBatchLun, "q\n", 0, false},
      {"? at the tuning question", 5, "?\n\n\n", 0, true},
      {"? then Q in the manual", 5, "?\nQ\n", 0, true},
      {"Q at the first pause", 5, "\nQ\n", 24, false},
      {"end of input at a pause", 5, std::string(6, '\n'), 24 + 5 * 32, false},
      {"Q at a pause of the repeat", 5, kPauses31 + "R\n\nq\n", 976 + 56, false},
      {"? at the repeat question", 5, kPauses31 + "?\n\n\n", 976, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    write_file("in.wav", mono16(16000, tone(300, 5000, 16000, 4000)));
    w.chosen("in.wav", c.KLUN);
    const std::string screen = w.run(c.keys);
    EXPECT_EQ(plot_rows(screen).size(), c.rows);
    EXPECT_EQ(screen.find("KBAND USER'S MANUAL") != std::string::npos, c.manual);
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    EXPECT_EQ(screen.find(kDone), std::string::npos);
    EXPECT_EQ(screen.find("Error"), std::string::npos);
  }
}

TEST(KbandRoad, ErrorStopsWithoutMarker) {
  const std::string wav = mono16(8000, tone(440, 3000, 8000, 800));
  const std::string fmt = "*** KBAND - Read format error ***\n";
  auto code = [](int c) { return "*** KBAND Error, Code = " + std::to_string(c) + " ***\n"; };
  struct Case {
    const char* what;
    std::function<void(Work&)> setup;
    int KLUN;
    std::string keys;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"701 no $FILES.TMP", [](Work&) { unlink("$FILES.TMP"); }, kBatchLun, "", code(701)},
      {"701 $FILES.TMP a link",
       [](Work&) {
         rename("$FILES.TMP", "files.txt");
         symlink("files.txt", "$FILES.TMP");
       },
       kBatchLun, "", code(701)},
      {"702 empty $FILES.TMP", [](Work&) { write_file("$FILES.TMP", ""); }, kBatchLun, "",
       fmt + code(702)},
      {"702 no line 2", [](Work&) { write_file("$FILES.TMP", crlf({std::string(kSignatureLine)})); },
       kBatchLun, "", fmt + code(702)},
      {"703 signature",
       [](Work& w) { write_file("$FILES.TMP", crlf({"rem fendrell^KORVANX", w.win("in.wav")})); },
       kBatchLun, "", code(703)},
      {"704 missing input", [](Work&) { unlink("in.wav"); }, kBatchLun, "", code(704)},
      {"704 a folder", [](Work&) { unlink("in.wav"); mkdir("in.wav", 0755); }, kBatchLun, "",
       "\\in.wav is a folder ***\n" + code(704)},
      {"704 a FIFO", [](Work&) { unlink("in.wav"); mkfifo("in.wav", 0644); }, kBatchLun, "",
       "\\in.wav is not a regular file ***\n" + code(704)},
      {"704 a link to no file", [](Work&) { unlink("in.wav"); symlink("none.wav", "in.wav"); },
       kBatchLun, "", "\\in.wav is a link to no file ***\n" + code(704)},
      {"704 a path over 132 characters",
       [](Work& w) {
         write_file("$FILES.TMP",
                    crlf({std::string(kSignatureLine), w.win(std::string(140, 'a') + ".wav")}));
       },
       kBatchLun, "", "*** KBAND - path longer than 132 characters ***\n" + code(704)},
      {"704 a drive that does not exist",
       [](Work&) {
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), "D:\\music\\in.wav"}));
       },
       kBatchLun, "", "INPUT file = D:\\music\\in.wav\n*** KBAND - no such drive ***\n" + code(704)},
      {"705 not a WAV file", [](Work&) { write_file("in.wav", "RIFX and more bytes"); },
       kBatchLun, "", "*** WAV_RH error, Code =   2 ***\n" + code(705)},
      {"708 $KBAND.TMP a folder", [](Work&) { mkdir(kTmp.c_str(), 0755); }, kBatchLun, "",
       code(708)},
      {"708 $KBAND.TMP a link",
       [](Work&) { symlink("elsewhere.bin", kTmp.c_str()); }, kBatchLun, "", code(708)},
      {"708 the input is $KBAND.TMP",
       [&](Work& w) {
         write_file(kTmp, wav);
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win(kTmp)}));
       },
       kBatchLun, "",
       "*** KBAND - $KBAND.TMP is the input, one of KBAND's own working files ***\n" + code(708)},
      {"708 no answer to the tuning question", [](Work&) {}, kBatchLun, "",
       "keep this value:\n" + fmt + code(708)},
      {"708 no answer to the repeat question", [](Work&) {}, 5, kPauses31,
       kRepeat + "\n" + fmt + code(708)},
      {"709 marker cannot be written", [](Work&) { mkdir(kMarker.c_str(), 0755); }, kBatchLun,
       "\n", kDone + "\n*** KBAND - $OK$007.TMP is a folder ***\n" + code(709)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    write_file("in.wav", wav);
    w.chosen("in.wav", c.KLUN);
    c.setup(w);
    const std::string tmp_before = exists(kTmp) ? read_file(kTmp) : "";
    const std::string screen = w.run(c.keys);
    EXPECT_TRUE(ends_with(screen, c.tail)) << screen.substr(screen.size() > 400 ? screen.size() - 400 : 0);
    EXPECT_FALSE(exists(kMarker) && !std::filesystem::is_directory(kMarker));
    if (std::string(c.what) == "708 the input is $KBAND.TMP") {
      EXPECT_EQ(read_file(kTmp), tmp_before);
    }
    if (std::string(c.what) == "708 $KBAND.TMP a link") {
      EXPECT_FALSE(exists("elsewhere.bin"));
    }
  }
}

TEST(KbandRoad, WorkingFilesThatAreNotRegularFilesAreNamed) {
  const std::vector<std::pair<std::string, int>> cases = {{"$FILES.TMP", 701}, {kTmp, 708}};
  for (const auto& [name, code] : cases) {
    for (const auto kind : kNotRegular) {
      SCOPED_TRACE(name + " " + not_regular_why(kind));
      Work w;
      write_file("in.wav", mono16(8000, tone(440, 3000, 8000, 800)));
      w.chosen("in.wav", kBatchLun);
      put_not_regular(name, kind);
      const auto r = run_guarded(kband::run, "\n");
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(ends_with(r.screen, not_regular_stop("KBAND", name, kind, code)))
          << r.screen;
      EXPECT_FALSE(exists(kMarker));
    }
  }
}

// A full working folder: "$KBAND.TMP" cannot be written whole.  The write
// error line stands on its own line before the code line, in both modes.
TEST(KbandRoad, AFullWorkingFolderSaysWhy) {
  struct Case {
    const char* what;
    int KLUN;
    std::uint64_t room;  // bytes any file may hold
  };
  const Case cases[] = {
      {"batch, no room", kBatchLun, 0},
      {"batch, room for a few blocks", kBatchLun, 4096},
      {"interactive, room for a few blocks", 5, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    write_file("in.wav", mono16(8000, tone(440, 3000, 8000, 16000)));
    w.chosen("in.wav", c.KLUN);
    std::string screen;
    {
      WriteLimit limit(c.room);
      screen = w.run("\n");
    }
    EXPECT_TRUE(ends_with(screen, "\n*** KBAND - File write error ***\n"
                                  "*** KBAND Error, Code = 708 ***\n"))
        << screen.substr(screen.size() > 400 ? screen.size() - 400 : 0);
    EXPECT_FALSE(exists(kMarker));
    // The bytes it could take are of no use: their space is given back.
    EXPECT_TRUE(korvtest::holds_no_bytes("$KBAND.TMP"));
  }
}

// A working folder whose disk is full at "$KBAND.TMP"'s first bytes or
// halfway through them: the run gives back all the room it took.
TEST(KbandRoad, AFullWorkingFolderGetsBackAllItsRoom) {
  Work w;
  write_file("in.wav", mono16(8000, tone(440, 3000, 8000, 40000)));
  expect_scratch_space_given_back("KBAND", {{"$KBAND.TMP"},
                                            [&] { w.chosen("in.wav", kBatchLun); },
                                            [&] { return w.run("\n"); }});
}

TEST(KbandRoad, TitleBoxAndManual) {
  console::Capture cap;
  kband::TITLE();
  const std::string t = cap.text();
  EXPECT_EQ(t.substr(0, 45), std::string(45, '\n'));
  const auto l = lines_of(t.substr(45));
  ASSERT_EQ(l.size(), 8u);
  for (const auto& s : l) EXPECT_EQ(s.size(), 78u) << s;
  EXPECT_EQ(l[0], "  " + std::string(75, '_') + " ");
  EXPECT_EQ(l[1], " |                         KBAND     Version 2.3                             |");
  EXPECT_EQ(l[3], " | KBAND analyses a WAV audio file and displays the frequency spectrum.      |");
  EXPECT_EQ(l[4], " | The input is a WAV audio file in PCM format, mono or stereo, 8 or 16 bit. |");
  EXPECT_EQ(l[6], " | Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |");
  EXPECT_EQ(l[7], " |" + std::string(75, '_') + "|");
  cap.clear();
  EXPECT_EQ(kband::MANUAL("Q   "), 1);
  EXPECT_EQ(kband::MANUAL("q"), 1);
  EXPECT_EQ(kband::MANUAL(" Q"), 0);
  EXPECT_EQ(kband::MANUAL("R"), 0);
  EXPECT_EQ(cap.text(), "");
  {
    console::Capture pages("\n\n");
    EXPECT_EQ(kband::MANUAL("?"), 1);
    const std::string s = pages.text();
    const std::string page1 = std::string(45, '\n') + std::string(28, ' ') +
                              "KBAND USER'S MANUAL\n\n\n"
                              " Filename:     KBAND.EXE\n Version:      2.3\n"
                              " Release date: 2015-01-01\n";
    EXPECT_EQ(s.substr(0, page1.size()), page1);
    std::size_t prev = 0;
    for (const char* h : {"_______GENERAL", "_______PURPOSE", "_______INPUT", "_______OUTPUT",
                          "_______ALGORITHMS"}) {
      const std::size_t p = s.find("\n " + std::string(h) + std::string(78 - std::string(h).size(), '_') + "\n\n ");
      EXPECT_NE(p, std::string::npos) << h;
      EXPECT_GT(p, prev) << h;
      prev = p;
    }
    EXPECT_NE(s.find("\n\n\n _______PURPOSE"), std::string::npos);
    EXPECT_NE(s.find("\nPress <ENTER> to continue:\n" + std::string(45, '\n') + " _______ALGORITHMS"),
              std::string::npos);
    EXPECT_TRUE(ends_with(s, "\n\nPress <ENTER> to continue:\n"));
    EXPECT_EQ(pages.pending(), "");
  }
  console::Capture stop("q\n");  // no second page
  EXPECT_EQ(kband::MANUAL("?"), 1);
  EXPECT_EQ(stop.text().find("_______ALGORITHMS"), std::string::npos);
}

TEST(KbandProgram, RunsAsAChildProcess) {
  Work w;
  write_file("in.wav", mono16(22050, tone(440, 9000, 22050, 11025)));
  w.chosen("in.wav", kBatchLun);
  auto r = run_child(KBAND_EXE, {"C:\\"}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r.out, kRowA440)) << r.out;
  EXPECT_TRUE(ends_with(r.out, "\n" + kDone + "\n"));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_FALSE(exists("$007.BAT"));

  // The end of the keyboard input at the tuning question: an error stop,
  // still exit status 0.
  unlink(kMarker.c_str());
  w.chosen("in.wav", kBatchLun);
  r = run_child(KBAND_EXE, {"C:\\"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ends_with(r.out, "*** KBAND - Read format error ***\n*** KBAND Error, Code = 708 ***\n"))
      << r.out;
  EXPECT_FALSE(exists(kMarker));
}

TEST(KbandProgram, ThroughTheLauncher) {
  // A session of the real launcher: the menu, the file choice, KBAND's
  // analysis with its pages, Q at the repeat question, Q at the menu.
  TempDir td;
  const std::string music = td.path() + "/music";
  mkdir(music.c_str(), 0755);
  write_file(music + "/a440.wav", pcm_wav(2, 44100, 2, [] {
               std::vector<int> lr;
               for (int v : tone(440, 6000, 44100, 44100)) {
                 lr.push_back(v);
                 lr.push_back(v / 2);
               }
               return s16_bytes(lr);
             }()));
  ASSERT_EQ(chdir(music.c_str()), 0);  // the start folder of every file slot
  const auto r = run_child(KORVANE_EXE, {"--workdir", td.path() + "/wdir"},
                           "7\n1\n" + kPauses31 + "Q\nQ\n",
                           {{"XDG_STATE_HOME", td.path() + "/state"}});
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  EXPECT_EQ(r.status, 0);
  const std::string path = td.win() + "music\\a440.wav";
  EXPECT_NE(r.out.find("\nINPUT file = " + path + "\nLength in samples =      44100\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(has_line(r.out, "Calculated tuning correction in 16ths of a fret =   0"));
  EXPECT_TRUE(has_line(r.out, kRowA440));
  EXPECT_EQ(count(r.out, kRepeat), 1u);
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(td.path() + "/wdir/" + kTmp).size(), 63u * 256);  // 4000 values
}
