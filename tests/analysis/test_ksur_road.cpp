// KSUR's road: the screens of a run in both modes, the answers, the error
// stops, the temporary files, the real program as a child and through the
// launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "common/uds.hpp"
#include "common/wav.hpp"
#include "tests/analysis/ksur_testutil.hpp"
#include "tests/support/child.hpp"
#include "tests/support/smalldisk.hpp"

using namespace korv;
using namespace ksurtest;
using korvtest::exists;
using korvtest::read_file;
using korvtest::write_file;

namespace {

// Runs KSUR end to end and checks what each run leaves behind. Each test gives Work a WAV input
// and a logical unit through Work::chosen, runs KSUR with typed answers, and compares the captured
// screen, the OK marker and the $KPIT temporary files with the expected results. The expected
// screens are put together from the shared fragments defined below: the title box, the level
// report, the progress bars and the results screen. A change in KSUR's wording therefore fails
// every test that uses them. Unit kBatchLun gives batch mode and unit 5 gives the interactive
// dialogue. The last two tests start the real executable directly and through the launcher.
constexpr int kBatchLun = 9;
// Written as "OK\r\n" only when a run ends by choice or completes; the error cases expect it
// absent, or still a folder in the case that made it one.
const std::string kMarker = "$OK$003.TMP";
// The last line of every results screen; counting it gives the number of results screens shown.
const std::string kDone = "         ************* KSUR PROCESSING DONE *************";
// Interactive runs show this after each results screen; the batch screen never contains it.
const std::string kDetailPrompt =
    "Enter D for detailed results or Q to quit:\n(Omit this entry in batch mode)\n";
// Asked after each level report in interactive mode; a stereo input follows it with the channel 2
// question when channel 1 got a number.
const std::string kReplot =
    "\nTo re-plot with gain enter the channel 1 gain in dB,\nor press <ENTER> to continue:\n";
// Comes before the code line when an answer is unusable or missing (codes 307, 308, 309, 321) and
// when $FILES.TMP is empty or holds no path.
const std::string kFormat = "*** KSUR - Read format error ***";

// The code is not padded: 304 gives "*** KSUR Error, Code = 304 ***", unlike the WAV_RH line,
// whose code is right-aligned ("Code =   2").
std::string code_line(int code) { return "*** KSUR Error, Code = " + std::to_string(code) + " ***"; }

// One channel, 8000 samples a second, one byte a sample, as the header screen reports. 0x80 is the
// midpoint of unsigned 8-bit PCM, so every level reads zero.
std::string silent8(int frames) {
  return korvtest::pcm_wav(1, 8000, 1, std::string(static_cast<std::size_t>(frames), '\x80'));
}

// Reads the file's bytes as native 4-byte floats. A partial value at the end is dropped by the
// division: 7 bytes give one value.
std::vector<float> values(const std::string& name) {
  const std::string b = read_file(name);
  std::vector<float> v(b.size() / 4);
  std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

// The results screen of a silent recording, from its first line.
std::string silent_results(const std::string& input_line, const std::string& adjust) {
  // input_line is empty in batch mode and the blank-framed INPUT line in interactive mode. adjust
  // holds one 6-wide dB field per channel. With silence, every note has zero energy and no scale
  // fits, so each plot star sits at the left edge.
  std::string s = "\n" + input_line + "Energy histogram adjustment(s) in dB =" + adjust +
                  "\n\nCorrection for standard tuning: RAISE the music pitch by 0.00 fret.\n\n"
                  "           ENERGY PER NOTE OVER ONE OCTAVE (After tuning correction)\n\n"
                  "NOTE  ENERGY   ENERGY PLOT (linear)\n";
  // The octave starts at E, the same order the detailed results and the tuning test's note index
  // use.
  for (const char* n : {"E  ", "F  ", "F# ", "G  ", "G# ", "A  ", "A# ", "B  ", "C  ", "C# ", "D  ", "D# "})
    s += std::string(n) + "   0.0000   *                       |\n";
  s += "\n             SCALE FIT VALUES (After tuning correction)\n\n"
       "SCALE                              FIT\n" +
       std::string(25, ' ') + "*** NONE ***\n\n" + kDone + "\n";
  return s;
}

// The level report of a channel that holds only zeros. A stereo run prints it once per channel,
// each time under its CHANNEL heading.
const std::string kSilentLevels =
    "Average          =        0.00\n"
    "Peak-to-peak     =        0.00\n"
    "RMS              =      0.0000\n"
    "Clipped samples  =           0\n"
    "\n"
    "Histogram of Frame Energy (1.0 dB/step):                             .       L\n"
    "                                                                     .       I\n"
    "                                                                     .       M\n"
    "                                                                     .       I\n"
    "                                                                     .       T\n"
    "2                                                                    .        \n"
    "------------------------------------------------------------------------------\n";

// The screen clear and the title box, which the dialogue shows before it
// returns.
const std::string kTitleScreen =
    std::string(45, '\n') +
    "  ___________________________________________________________________________ \n"
    " |                          KSUR     Version 2.3                             |\n"
    " |                                                                           |\n"
    " | KSUR analyses a music file to find the energy profile, pitch, and scale.  |\n"
    " | The input is a WAV audio file in PCM format, mono or stereo, 8 or 16 bit. |\n"
    " |                                                                           |\n"
    " | Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |\n"
    " |___________________________________________________________________________|\n";

// A caption followed by 78 underscores and then 78 asterisks. Only interactive runs draw these
// bars; the batch test counts no "progress:" at all.
std::string bar(const std::string& caption) {
  return "\n" + caption + "\n" + std::string(78, '_') + "\n" + std::string(78, '*') + "\n";
}

}  // namespace

// At 8000 a second, 100 frames make the 0.01 s shown on the header screen.
TEST(KsurRoad, ScreenOfASmallFileInteractive) {
  Work w;
  write_file("s.wav", silent8(100));
  w.chosen("s.wav", 5);
  // ENTER takes no gain at the re-plot question, the analysis runs, and Q at the detail prompt
  // ends the run by choice.
  const std::string screen = w.run("\nQ\n");
  const std::string in = "INPUT file = " + w.win("s.wav") + "\n";
  const std::string want =
      kTitleScreen + "\n" + in +
      "Length in samples =        100\n"
      "Length in seconds =       0.01\n"
      "Channels =                   1\n"
      "Bytes per sample =           1\n"
      "Sample frequency =        8000\n"
      "\n" + kSilentLevels + kReplot +
      bar("Down sample to 8000 s/sec progress:") +
      bar("Further down sample for analysis progress:") + bar("Spectral analysis progress:") +
      silent_results("\n" + in + "\n", "   0.0") + kDetailPrompt;
  EXPECT_EQ(screen, want);
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  // A successful run must not leave this batch file behind.
  EXPECT_FALSE(exists("$003.BAT"));
  // The temporary files stay: 100 values and the zero tail, and the stages.
  EXPECT_EQ(values("$KPIT0.TMP"), std::vector<float>(1813, 0.0f));
  // The stage files shrink by fixed divisors: 1813 values / 21 = 86.33, and the integer division
  // keeps 86.
  EXPECT_EQ(values("$KPIT6.TMP").size(), 86u);
}

// The two bytes C2 9B encode one C1 control character, and the screen shows them as a single '?'.
TEST(KsurRoad, PathsShowControlCharactersAsQuestionMarks) {
  Work w;
  const std::string name = "a\xC2\x9B" "2Jb.wav";  // C1 CSI: clear the screen
  write_file(name, silent8(100));
  w.chosen(name, 5);
  const std::string screen = w.run("\nQ\n");
  // Shown, then refused: a name holding a control character cannot be opened.
  EXPECT_NE(screen.find("\nINPUT file = " + w.win("a?2Jb.wav") + "\n"
                        "*** KSUR - path holds a character a file name cannot carry ***\n" +
                        code_line(304) + "\n"),
            std::string::npos)
      << screen;
  EXPECT_FALSE(exists(kMarker));
  // The raw bytes never reach the screen, so the terminal cannot act on them.
  EXPECT_EQ(screen.find("\xC2\x9B"), std::string::npos);
}

// 1000 dB is a factor far beyond float's largest value (about 3.4e38). Multiplying zero samples by
// it must still give zero, not an undefined value, in every plot.
TEST(KsurRoad, HugeReplotGainLeavesSilenceInTheFirstBin) {
  // A gain whose factor exceeds single precision: silence is still silence.
  Work w;
  write_file("s.wav", silent8(100));
  w.chosen("s.wav", 5);
  // The gain 1000, then ENTER at the second re-plot question, then Q at the detail prompt. This
  // shows the level report twice, both times all zeros.
  const std::string screen = w.run("1000\n\nQ\n");
  // The adjustment field is six wide, so "1000.0" fills it with no leading spaces.
  EXPECT_EQ(count(screen, kSilentLevels), 2u) << screen;
  EXPECT_EQ(line_with(screen, "Energy histogram adjustment(s) in dB ="),
            "Energy histogram adjustment(s) in dB =1000.0");
}

TEST(KsurRoad, StereoReplotsAndDetailedResultsScreen) {
  // A silent stereo recording re-plotted twice (the second time with an
  // empty channel 2 answer, which is 0 dB again), then the detailed results
  // up to their last pause, where q ends the run.
  Work w;
  write_file("s.wav", korvtest::pcm_wav(2, 8000, 1, std::string(200, '\x80')));
  w.chosen("s.wav", 5);
  // Channel 1 gets 1 and channel 2 gets 2; then channel 1 gets 1.5 and channel 2 is left empty;
  // then ENTER continues. After D, six ENTERs pass the six octave pauses, and q answers the last
  // pause, which comes after the fret profile.
  const std::string screen = w.run("1\n2\n1.5\n\n\nD\n\n\n\n\n\n\nq\n");
  const std::string in = "INPUT file = " + w.win("s.wav") + "\n";
  const std::string both = "\n********** CHANNEL 1 **********\n" + kSilentLevels +
                           "\n********** CHANNEL 2 **********\n" + kSilentLevels;
  const std::string ch2 = "Enter the channel 2 gain in dB:\n";
  // The adjustment line shows only the last re-plot's gains.
  std::string results = silent_results("\n" + in + "\n", "   1.5   0.0");
  const std::string want =
      kTitleScreen + "\n" + in +
      "Length in samples =        100\n"
      "Length in seconds =       0.01\n"
      "Channels =                   2\n"
      "Bytes per sample =           1\n"
      "Sample frequency =        8000\n" +
      both + kReplot + ch2 + "\n\n" + both + kReplot + ch2 + "\n\n" + both + kReplot +
      bar("Down sample to 8000 s/sec progress:") +
      bar("Further down sample for analysis progress:") + bar("Spectral analysis progress:") +
      results + kDetailPrompt;
  // ASSERT, because everything that follows is read from want.size() onward.
  ASSERT_EQ(screen.substr(0, want.size()), want);
  EXPECT_EQ(read_file(kMarker), "OK\r\n");

  // The detailed results: the octave rows with their frequency columns
  // masked (a few of them checked whole), an empty line after each even
  // note and a pause after each odd one, then the fret profile.
  const std::string bar0 = "*                       |";
  std::vector<std::string> got;
  // Splits the rest of the screen into lines. Any text after the last newline is dropped, and the
  // final pause ends with a newline, so it is kept.
  for (std::size_t p = want.size(), e; (e = screen.find('\n', p)) != std::string::npos; p = e + 1)
    got.push_back(screen.substr(p, e - p));
  // Each row lists five frequencies, each one about double the last (82.41 → 164.81 → 329.63).
  // Rounding to two decimals explains small differences, such as 164.81 where exact doubling gives
  // 164.82.
  const std::vector<std::string> whole = {
      "E    0       82.41 164.81 329.63  659.26 1318.51    " + bar0,
      "A    0      110.00 220.00 440.00  880.00 1760.00    " + bar0,
      "    15      164.22 328.44 656.88 1313.76 2627.52    " + bar0};
  std::size_t found = 0;
  for (std::string& l : got) {
    // Only the octave rows are 77 characters long; any other line is left as it is.
    if (l.size() != 77) continue;
    for (const auto& x : whole) found += l == x;
    // The 37 characters from column 11 hold the frequencies and are reduced to "#", so the
    // expected rows below need no frequency values.
    l.replace(11, 37, "#");
  }
  // Each whole row must appear exactly once; a duplicate would raise the count above 3.
  EXPECT_EQ(found, 3u);
  const char* names[12] = {"E  ", "F  ", "F# ", "G  ", "G# ", "A  ", "A# ", "B  ", "C  ", "C# ", "D  ", "D# "};
  const char* subs[16] = {"  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7",
                          "  8", "  9", " 10", " 11", " 12", " 13", " 14", " 15"};
  std::vector<std::string> expect = {
      "", "           SPECTRUM OVER ONE OCTAVE  (Before tuning correction)", "",
      "NOTE +FRETS  FREQUENCIES                            ENERGY PLOT (linear)"};
  // 12 notes × 16 sub-fret rows. A pause follows each of F, G, A, B, C# and D#, six in all.
  for (int n = 0; n < 12; ++n) {
    for (int s = 0; s < 16; ++s)
      expect.push_back((s == 0 ? std::string(names[n]) : "   ") + subs[s] + "     #    " + bar0);
    expect.push_back("");
    if (n % 2 == 1) expect.push_back("Press <ENTER> to continue:");
  }
  expect.insert(expect.end(), {"", "           SPECTRUM OVER ONE FRET (Before tuning correction)", "",
                               "Sub-fret  Energy"});
  // subs[s] + 1 drops the first column, leaving the sub-fret number two characters wide.
  for (int s = 0; s < 16; ++s) expect.push_back(std::string(subs[s] + 1) + "        0.0000    " + bar0);
  expect.insert(expect.end(), {"", "Press <ENTER> to continue:"});
  EXPECT_EQ(got, expect);
}

TEST(KsurRoad, BatchModeAsksNothing) {
  Work w;
  write_file("s.wav", silent8(100));
  w.chosen("s.wav", kBatchLun);
  write_file("fort.9", "3\r\nD\r\n");  // never read
  // No answers at all: batch mode reads no keyboard input and no unit-9 file.
  const std::string screen = w.run();
  const std::string in = "INPUT file = " + w.win("s.wav") + "\n";
  const std::string want = in +
                           "Length in samples =        100\n"
                           "Length in seconds =       0.01\n"
                           "Channels =                   1\n"
                           "Bytes per sample =           1\n"
                           "Sample frequency =        8000\n"
                           "\n" + kSilentLevels + "\n\n\n" + silent_results("", "   0.0");
  // The title screen still comes first in batch mode.
  EXPECT_EQ(screen, kTitleScreen + want);
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_EQ(count(screen, "progress:"), 0u);
}

TEST(KsurRoad, AnswersInteractive) {
  // A stereo recording of a tone on channel 1 and silence on channel 2.
  const std::string stereo = stereo16(8000, tones({440}, 8000, 8000, 4000), std::vector<int>(4000, 0));
  const std::string mono = mono16(8000, tones({440}, 8000, 8000, 4000));
  struct Case {
    const char* keys;
    bool is_stereo;
    int code;            // 0: a chosen stop with the OK marker
    int reports;         // level reports shown
    int ch2;             // channel 2 questions
    const char* adjust;  // the adjustment line's values, "" when no results
    int values;          // values per scale row
    int results;         // results screens shown
    int frets;           // detailed results shown to their end
    int prompts;         // detail prompts shown
  };
  // Gain answers are trimmed and rounded to one decimal: "  12.26  " prints as 12.3. DIAG, even
  // with trailing spaces, gives three values per scale row. Lowercase "diag" and "abc" are refused
  // with 308. A missing or unusable channel 2 answer gives 309. Input that ends at the first
  // question gives 307, and input that ends after the analysis gives 321. An unknown answer at the
  // detail prompt shows the prompt again: "x", ENTER and "D d" make four prompts. Q at either gain
  // question quits before the analysis.
  const Case cases[] = {
      {"\nQ\n", true, 0, 1, 0, "   0.0   0.0", 1, 1, 0, 1},
      {"\nq\n", false, 0, 1, 0, "   0.0", 1, 1, 0, 1},
      {"DIAG\nQ\n", true, 0, 1, 0, "   0.0   0.0", 3, 1, 0, 1},
      {"3\n-1.5\n\nQ\n", true, 0, 2, 1, "   3.0  -1.5", 1, 1, 0, 1},
      {"2.5\n\n-4\n7\nDIAG   \nQ\n", true, 0, 3, 2, "  -4.0   7.0", 3, 1, 0, 1},
      {"3\n\nQ\n", false, 0, 2, 0, "   3.0", 1, 1, 0, 1},
      {"  12.26  \n\nQ\n", false, 0, 2, 0, "  12.3", 1, 1, 0, 1},
      {"\nx\n\nD d\nQ\n", true, 0, 1, 0, "   0.0   0.0", 1, 1, 0, 4},
      {"\nD\n\n\n\n\n\n\n\nQ\n", true, 0, 1, 0, "   0.0   0.0", 1, 2, 1, 2},
      {"\nd\n\n\n\n\n\n\n\nd\n\nQ\n", false, 0, 1, 0, "   0.0", 1, 2, 1, 2},
      {"\nd\n\nq\n", true, 0, 1, 0, "   0.0   0.0", 1, 1, 0, 1},
      {"Q\n", true, 0, 1, 0, "", 0, 0, 0, 0},
      {"1\nQ\n", true, 0, 1, 1, "", 0, 0, 0, 0},
      {"diag\n", true, 308, 1, 0, "", 0, 0, 0, 0},
      {"abc\n", false, 308, 1, 0, "", 0, 0, 0, 0},
      {"1\nx\n", true, 309, 1, 1, "", 0, 0, 0, 0},
      {"1\n", true, 309, 1, 1, "", 0, 0, 0, 0},
      {"", true, 307, 1, 0, "", 0, 0, 0, 0},
      {"\n", true, 321, 1, 0, "   0.0   0.0", 1, 1, 0, 1},
      {"\nD\n\n\n\n\n\n\n\n", true, 321, 1, 0, "   0.0   0.0", 1, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Work w;
    write_file("in.wav", c.is_stereo ? stereo : mono);
    w.chosen("in.wav", 5);
    const std::string screen = w.run(c.keys);
    EXPECT_EQ(exists(kMarker), c.code == 0);
    if (c.code != 0) {
      // A stop must end the screen with the format line and then its code, with nothing after
      // them.
      EXPECT_TRUE(ends_with(screen, kFormat + "\n" + code_line(c.code) + "\n")) << screen;
    }
    // Every level report prints one "Clipped samples" line per channel.
    EXPECT_EQ(count(screen, "Clipped samples"), static_cast<std::size_t>(c.reports * (c.is_stereo ? 2 : 1)));
    EXPECT_EQ(count(screen, "Enter the channel 2 gain in dB:"), static_cast<std::size_t>(c.ch2));
    const std::string adjust = line_with(screen, "Energy histogram adjustment(s) in dB =");
    // The label is exactly 38 characters, so substr(38) leaves only the gain fields.
    EXPECT_EQ(adjust.empty() ? "" : adjust.substr(38), c.adjust);
    EXPECT_EQ(count(screen, kDone), static_cast<std::size_t>(c.results));
    EXPECT_EQ(count(screen, "SPECTRUM OVER ONE FRET"), static_cast<std::size_t>(c.frets));
    EXPECT_EQ(count(screen, kDetailPrompt), static_cast<std::size_t>(c.prompts));
    if (*c.adjust) {
      const auto rows = lines_after(screen, "SCALE                              FIT", 1);
      ASSERT_EQ(rows.size(), 1u);
      // A 34-character scale name column plus 6 characters per value: 40 for one value, 52 with
      // DIAG's three.
      EXPECT_EQ(rows[0].size(), 34u + 6u * static_cast<std::size_t>(c.values)) << rows[0];
    }
    // A quit before the analysis leaves no temporary files.
    EXPECT_EQ(exists("$KPIT0.TMP"), *c.adjust != 0);
  }
}

TEST(KsurRoad, ManualFromTheQuestions) {
  const std::string wav = mono16(8000, tones({220}, 5000, 8000, 1000));
  // "?" at the re-plot question, and "?" at the detail prompt followed by q at its second pause,
  // each open the manual. Leaving the manual ends the run by choice.
  for (const char* keys : {"?\n\n\n\n", "\n?\n\nq\n"}) {
    SCOPED_TRACE(keys);
    Work w;
    write_file("in.wav", wav);
    w.chosen("in.wav", 5);
    const std::string screen = w.run(keys);
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    // The run writes the marker, and the screen stops on the manual's pause line.
    EXPECT_TRUE(has_line(screen, "                             KSUR USER'S MANUAL"));
    EXPECT_TRUE(ends_with(screen, "Press <ENTER> to continue:\n")) << screen;
  }
}

TEST(KsurRoad, ManualPagesAndTitleBox) {
  // Three ENTERs, one for each of the manual's three pauses; pending() being empty shows that all
  // three were read.
  console::Capture cap("\n\n\n");
  EXPECT_EQ(ksur::MANUAL("?"), 1);
  EXPECT_EQ(cap.pending(), "");
  const std::string s = cap.text();
  std::vector<std::string> lines;
  for (std::size_t p = 0, e; (e = s.find('\n', p)) != std::string::npos; p = e + 1)
    lines.push_back(s.substr(p, e - p));
  for (const auto& l : lines) {
    if (l.empty() || l == "Press <ENTER> to continue:") continue;
    EXPECT_EQ(l[0], ' ') << l;  // free-form lines
    // The section rules are 78 characters, the text no wider.
    EXPECT_EQ(l.rfind(" _______", 0) == 0 ? 79u : std::min<std::size_t>(l.size(), 78u), l.size()) << l;
  }
  const std::string page1 = std::string(45, '\n') + std::string(29, ' ') +
                            "KSUR USER'S MANUAL\n\n\n Filename:     KSUR.EXE\n Version:      2.3\n"
                            " Release date: 2015-01-01\n\n\n"
                            " _______GENERAL________________________________________________________________\n\n ";
  EXPECT_EQ(s.substr(0, page1.size()), page1);
  EXPECT_NE(s.find("\n\n\n _______PURPOSE______"), std::string::npos);
  EXPECT_NE(s.find("Press <ENTER> to continue:\n" + std::string(45, '\n') +
                   " _______INPUT__________________________________________________________________\n\n "),
            std::string::npos);
  EXPECT_NE(s.find("\n\n\n _______OUTPUT____"), std::string::npos);
  EXPECT_NE(s.find("\n\n\n _______ALGORITHMS_____________________________________________________________\n\n "),
            std::string::npos);
  EXPECT_NE(s.find("FIT = (XS**2/(XE*D)) * ((XE-5*YE)/(XE+5*YE))"), std::string::npos);
  EXPECT_EQ(count(s, "Press <ENTER> to continue:"), 3u);
  {
    // Q at the first pause leaves the manual before its INPUT page and still returns 1.
    console::Capture q("Q\n");
    EXPECT_EQ(ksur::MANUAL("?"), 1);
    EXPECT_EQ(q.text().find("_______INPUT"), std::string::npos);
  }
  console::Capture c;
  // Q or q, with trailing spaces ignored, returns 1 and prints nothing; D and an empty answer
  // return 0.
  EXPECT_EQ(ksur::MANUAL("Q"), 1);
  EXPECT_EQ(ksur::MANUAL("q   "), 1);
  EXPECT_EQ(ksur::MANUAL("D"), 0);
  EXPECT_EQ(ksur::MANUAL(""), 0);
  EXPECT_EQ(c.text(), "");
  ksur::TITLE();
  const std::string t = c.text();
  EXPECT_EQ(t.substr(0, 45), std::string(45, '\n'));
  // 45 newlines clear the screen, followed by the eight lines of the title box.
  EXPECT_EQ(count(t, "\n"), 45u + 8u);
}

TEST(KsurRoad, TuningOfDetunedTones) {
  // Tones detuned by known fractions of a fret, in several octaves and at
  // several rates: the correction line and all the energy on the tone's note.
  struct Case {
    double f;
    int rate;
    const char* line;
    int note;  // index in E, F, F#, ...
  };
  // Detuning is given in sixteenths of a fret. For example, 3/16 of a fret sharp prints as "LOWER
  // ... 0.19" (0.1875 rounded), and a flat tone prints as RAISE.
  const double A = 440, fret = std::pow(2.0, 1.0 / 12);
  const Case cases[] = {
      {A, 44100, "RAISE the music pitch by 0.00 fret.", 5},
      {A * std::pow(fret, 3.0 / 16), 44100, "LOWER the music pitch by 0.19 fret.", 5},
      {A * std::pow(fret, -5.0 / 16), 48000, "RAISE the music pitch by 0.31 fret.", 5},
      {A / 2 * std::pow(fret, 4.0 / 16), 22050, "LOWER the music pitch by 0.25 fret.", 5},
      {A * 2 * std::pow(fret, -3.0 / 16), 8000, "RAISE the music pitch by 0.19 fret.", 5},
      {A * fret * fret * std::pow(fret, 7.0 / 16), 11025, "LOWER the music pitch by 0.44 fret.", 7},
      {A / 4 * std::pow(fret, -1.0 / 16), 16000, "RAISE the music pitch by 0.06 fret.", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    Work w;
    // Amplitude 10000, with c.rate * 3 / 2 samples, which is one and a half seconds at any rate.
    write_file("in.wav", mono16(c.rate, tones({c.f}, 10000, c.rate, c.rate * 3 / 2)));
    w.chosen("in.wav", kBatchLun);
    const std::string screen = w.run();
    EXPECT_TRUE(has_line(screen, std::string("Correction for standard tuning: ") + c.line)) << screen;
    const auto rows = lines_after(screen, "NOTE  ENERGY   ENERGY PLOT (linear)", 12);
    ASSERT_EQ(rows.size(), 12u);
    for (int n = 0; n < 12; ++n) {
      // Columns 3 to 11 hold the energy field; stod skips its leading spaces.
      const double r = std::stod(rows[static_cast<std::size_t>(n)].substr(3, 9));
      if (n == c.note) {
        // After the correction, the tone's note holds all the energy, 1.0000, with its star at the
        // right end of the plot.
        EXPECT_EQ(rows[static_cast<std::size_t>(n)].substr(3), "   1.0000   |                       *");
      } else {
        EXPECT_LT(r, 0.03) << rows[static_cast<std::size_t>(n)];
      }
    }
  }
  // Between two sixteenths the parabola refines the offset.
  Work w;
  // 2.5/16 = 0.15625 lies between 2/16 = 0.125 and 3/16 = 0.1875. The 0.012 tolerance rejects both
  // neighbouring sixteenths, so only a refined value passes.
  write_file("in.wav", mono16(8000, tones({A * std::pow(fret, 2.5 / 16)}, 10000, 8000, 12000)));
  w.chosen("in.wav", kBatchLun);
  const std::string l = line_with(w.run(), "Correction for standard tuning: LOWER");
  ASSERT_FALSE(l.empty());
  // Index 56 is the space before the number, which starts at 57; stod skips that space.
  EXPECT_NEAR(std::stod(l.substr(56, 5)), 2.5 / 16, 0.012) << l;
}

TEST(KsurRoad, ChordProgressionRanksItsMajorScaleFirst) {
  // C, F, G and C again on the two channels of a stereo recording (the
  // analysis takes their sum), at equal loudness: C major and A minor hold
  // the same notes; the pattern order puts the major scale first.
  const int rate = 22050, len = rate;
  // The chords C, F, G and C again. Each is one second long (len = rate), and the chords follow
  // one another.
  const std::vector<std::vector<double>> chords = {
      {261.63, 329.63, 392.00}, {349.23, 440.00, 523.25}, {196.00, 246.94, 293.66}, {261.63, 329.63, 392.00}};
  std::vector<int> c1, c2;
  for (std::size_t k = 0; k < chords.size(); ++k) {
    const auto& ch = chords[k];
    // The first two notes of each chord go to channel 1 and the third to channel 2. The fifth
    // argument is k * len, matching the chord's position in the sequence.
    const auto a = tones({ch[0], ch[1]}, 4000, rate, len, static_cast<int>(k) * len);
    const auto b = tones({ch[2]}, 4000, rate, len, static_cast<int>(k) * len);
    c1.insert(c1.end(), a.begin(), a.end());
    c2.insert(c2.end(), b.begin(), b.end());
  }
  Work w;
  write_file("prog.wav", stereo16(rate, c1, c2));
  w.chosen("prog.wav", kBatchLun);
  const std::string screen = w.run();
  const auto rows = lines_after(screen, "SCALE                              FIT", 2);
  ASSERT_EQ(rows.size(), 2u) << screen;
  EXPECT_EQ(rows[0].substr(0, 34), "C  Major " + std::string(25, ' '));
  EXPECT_EQ(rows[1].substr(0, 34), "A  minor " + std::string(25, ' '));
  // C major and A minor hold the same seven notes, so their fit values must be equal; only the
  // order decides which comes first.
  EXPECT_EQ(rows[0].substr(34), rows[1].substr(34));
  EXPECT_GT(std::stod(rows[0].substr(34)), 0.8);
  EXPECT_TRUE(has_line(screen, "Correction for standard tuning: RAISE the music pitch by 0.00 fret.") ||
              has_line(screen, "Correction for standard tuning: LOWER the music pitch by 0.00 fret."));
  EXPECT_EQ(count(screen, "********** CHANNEL "), 2u);
}

TEST(KsurRoad, AnalysisSignalsAndTheirLengths) {
  struct Case {
    int rate, frames, nch;
    std::int64_t nsamp;
  };
  // nsamp is the input's length after conversion to 8000 a second, plus a 1713-value zero tail.
  // For example, 4410 frames at 44100 last 0.1 s, which is 800 values, and 1000 frames at 11025
  // give 1000 * 320 / 441 = 725.
  const Case cases[] = {{8000, 1100, 1, 2813}, {8000, 100, 2, 1813}, {44100, 4410, 1, 800 + 1713},
                        {48000, 4800, 2, 800 + 1713}, {11025, 1000, 1, 1000 * 320 / 441 + 1713},
                        {44100, 101, 1, 101 * 80 / 441 + 1713}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Work w;
    const auto a = tones({300, 1234}, 9000, c.rate, c.frames), b = tones({555}, 30000, c.rate, c.frames);
    write_file("in.wav", c.nch == 1 ? mono16(c.rate, a) : stereo16(c.rate, a, b));
    w.chosen("in.wav", kBatchLun);
    w.run();
    ASSERT_TRUE(exists(kMarker));
    // Stage n keeps nsamp / nout[n] values: 2813 values give 2813 / 21 = 133 in $KPIT6.TMP.
    const int nout[7] = {1, 1, 2, 3, 6, 12, 21};
    for (int n = 0; n <= 6; ++n)
      EXPECT_EQ(values("$KPIT" + std::to_string(n) + ".TMP").size(), static_cast<std::size_t>(c.nsamp / nout[n])) << n;
    // "$KPIT0.TMP": the channel sum (not halved) as one-sample conversion
    // steps make it, then the zero tail.
    std::vector<float> want;
    // At 8000 a second no conversion takes place, so the values are the plain channel sum.
    if (c.rate == 8000) {
      for (int i = 0; i < c.frames; ++i)
        want.push_back(static_cast<float>(a[static_cast<std::size_t>(i)] + (c.nch == 2 ? b[static_cast<std::size_t>(i)] : 0)));
    } else {
      static float H[ksur::kUdsCapacity];
      int NUP = 0, NDN = 0;
      // Catches anything UDSI prints, so that it stays out of the test output.
      console::Capture cap;
      // At other rates the test builds the expected values by running the same UDSI set-up and
      // calling UDS once per summed input value. It appends whatever each call returns.
      UDSI(ksur::kUdsCapacity, c.rate, 8000, NUP, NDN, H);
      std::vector<float> Z(kUdsMaxDelay, 0.0f);
      int IPH = 0;
      for (int i = 0; i < c.frames; ++i) {
        float X = static_cast<float>(a[static_cast<std::size_t>(i)] + (c.nch == 2 ? b[static_cast<std::size_t>(i)] : 0));
        float Y[kUdsMaxOut];
        int NY = 0;
        UDS(NUP, NDN, H, Z.data(), IPH, X, NY, Y);
        want.insert(want.end(), Y, Y + NY);
      }
    }
    // Pads the reference with the zero tail up to nsamp values.
    want.resize(static_cast<std::size_t>(c.nsamp), 0.0f);
    EXPECT_EQ(values("$KPIT0.TMP"), want);
  }
}

TEST(KsurRoad, ErrorStops) {
  const std::string wav = mono16(8000, tones({440}, 3000, 8000, 1000));
  const std::string fmt = kFormat + "\n";
  struct Case {
    const char* what;
    int code;
    std::function<void(Work&)> setup;
    const char* before;  // lines before the code line
    bool results;        // the failure comes after the analysis
  };
  // Each setup runs after w.chosen, so it replaces or damages what the normal choice wrote. before
  // is the text that must come just before the code line.
  const std::vector<Case> cases = {
      {"no $FILES.TMP", 301, [](Work&) { unlink("$FILES.TMP"); }, "", false},
      {"$FILES.TMP a folder", 301, [](Work&) { unlink("$FILES.TMP"); mkdir("$FILES.TMP", 0755); }, "", false},
      {"empty $FILES.TMP", 302, [](Work&) { write_file("$FILES.TMP", ""); }, "*** KSUR - Read format error ***\n", false},
      {"no path", 302, [](Work&) { write_file("$FILES.TMP", crlf({std::string(kSignatureLine)})); },
       "*** KSUR - Read format error ***\n", false},
      {"signature", 303,
       [](Work& w) { write_file("$FILES.TMP", crlf({"rem fendrell^KORVANf  Required", w.win("in.wav")})); }, "", false},
      {"no input", 304, [](Work&) { unlink("in.wav"); }, "", false},
      {"input a folder", 304, [](Work&) { unlink("in.wav"); mkdir("in.wav", 0755); },
       "\\in.wav is a folder ***\n", false},
      {"input a link to no file", 304, [](Work&) { unlink("in.wav"); symlink("none.wav", "in.wav"); },
       "\\in.wav is a link to no file ***\n", false},
      {"path too long", 304,
       [](Work&) {
         // "C:\" + 140 characters + ".wav" is 147 characters, beyond the 132 limit.
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), "C:\\" + std::string(140, 'a') + ".wav"}));
       },
       "*** KSUR - path longer than 132 characters ***\n", false},
      {"not RIFF", 305, [](Work&) { write_file("in.wav", "RIFX and more bytes"); }, "*** WAV_RH error, Code =   2 ***\n",
       false},
      {"99 frames", 306, [](Work&) { write_file("in.wav", silent8(99)); }, "*** KSUR - Too few samples ***\n", false},
      {"no frames", 306, [](Work&) { write_file("in.wav", silent8(0)); }, "*** KSUR - Too few samples ***\n", false},
      {"$KPIT0.TMP a folder", 310, [](Work&) { mkdir("$KPIT0.TMP", 0755); }, "", false},
      {"$KPIT1.TMP a link", 311, [](Work&) { symlink("elsewhere.tmp", "$KPIT1.TMP"); }, "", false},
      {"$KPIT2.TMP a folder", 312, [](Work&) { mkdir("$KPIT2.TMP", 0755); }, "", false},
      {"$KPIT3.TMP a folder", 313, [](Work&) { mkdir("$KPIT3.TMP", 0755); }, "", false},
      {"$KPIT4.TMP a folder", 314, [](Work&) { mkdir("$KPIT4.TMP", 0755); }, "", false},
      {"$KPIT5.TMP a folder", 315, [](Work&) { mkdir("$KPIT5.TMP", 0755); }, "", false},
      {"input is $KPIT6.TMP", 316,
       [&](Work& w) {
         write_file("$KPIT6.TMP", wav);
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("$KPIT6.TMP")}));
       },
       "*** KSUR - $KPIT6.TMP is the input, one of KSUR's own working files ***\n", false},
      {"marker a folder", 322, [](Work&) { mkdir("$OK$003.TMP", 0755); },
       "*** KSUR - $OK$003.TMP is a folder ***\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    write_file("in.wav", wav);
    w.chosen("in.wav", kBatchLun);
    c.setup(w);
    // Kept so that the 316 case can show the run never wrote to its own input.
    const std::string before = read_file("$KPIT6.TMP");
    const std::string screen = w.run();
    EXPECT_TRUE(ends_with(screen, std::string(c.before) + code_line(c.code) + "\n")) << screen;
    // The marker may exist only as the folder that the 322 case made.
    EXPECT_FALSE(exists(kMarker) && !std::filesystem::is_directory(kMarker));
    // Only the marker failure happens after the analysis, so only that case shows the results
    // screen.
    EXPECT_EQ(screen.find(kDone) != std::string::npos, c.results);
    if (c.code == 316) {
      EXPECT_EQ(read_file("$KPIT6.TMP"), before);
    }
    if (c.code == 311) {
      // The run must not create the file that the link points to.
      EXPECT_FALSE(exists("elsewhere.tmp"));
    }
  }
  // The interactive header display comes before a too-short input's stop.
  Work w;
  write_file("in.wav", silent8(99));
  w.chosen("in.wav", 5);
  EXPECT_TRUE(ends_with(w.run(), "Sample frequency =        8000\n*** KSUR - Too few samples ***\n" + code_line(306) + "\n"));
}

TEST(KsurRoad, WorkingFilesThatAreNotRegularFilesAreNamed) {
  const std::string wav = mono16(8000, tones({440}, 3000, 8000, 1000));
  const std::vector<std::pair<std::string, int>> cases = {
      {"$FILES.TMP", 301}, {"$KPIT0.TMP", 310}, {"$KPIT1.TMP", 311}, {"$KPIT2.TMP", 312},
      {"$KPIT3.TMP", 313}, {"$KPIT4.TMP", 314}, {"$KPIT5.TMP", 315}, {"$KPIT6.TMP", 316},
  };
  for (const auto& [name, code] : cases) {
    for (const auto kind : korvtest::kNotRegular) {
      SCOPED_TRACE(name + " " + korvtest::not_regular_why(kind));
      Work w;
      write_file("in.wav", wav);
      w.chosen("in.wav", kBatchLun);
      korvtest::put_not_regular(name, kind);
      // Each working file, in each non-regular form, must stop the run with that file's own code.
      // The program still returns 0.
      const auto r = korvtest::run_guarded([] { return ksur::run(0, nullptr); });
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(ends_with(r.screen, korvtest::not_regular_stop("KSUR", name, kind, code)))
          << r.screen;
      EXPECT_FALSE(exists(kMarker));
    }
  }
}

TEST(KsurRoad, FailedWriteOfATemporaryFileStops) {
  // The files may not grow beyond 64 KiB: "$KPIT0.TMP" (4 bytes a value)
  // cannot be completed, and the run stops with the conversion's code.
  Work w;
  // 20000 samples at 8000 need no conversion, so $KPIT0.TMP needs (20000 + 1713) × 4 = 86852
  // bytes, more than the 65536 allowed.
  write_file("in.wav", mono16(8000, tones({440}, 3000, 8000, 20000)));
  w.chosen("in.wav", 5);
  std::string screen;
  {
    // The limit applies only inside this block, so the file checks below are not restricted.
    korvtest::WriteLimit limit(65536);
    // ENTER at the re-plot question starts the analysis, which fails while writing $KPIT0.TMP.
    screen = w.run("\n");
  }
  const std::string tail = "*** KSUR - File write error ***\n" + code_line(317) + "\n";
  EXPECT_TRUE(ends_with(screen, "\n" + tail)) << screen;
  EXPECT_FALSE(exists(kMarker));
  // The bytes it could take are of no use: their space is given back.
  EXPECT_TRUE(korvtest::holds_no_bytes("$KPIT0.TMP"));
  EXPECT_EQ(screen.find(kDone), std::string::npos);
}

// A working folder whose disk fills at any of the seven stage files: the
// run stops on the write error and gives back the room of all of them, so
// the suite goes on working.
TEST(KsurRoad, AFullWorkingFolderGetsBackAllItsRoom) {
  Work w;
  // 24000 samples a channel make $KPIT0.TMP hold 25713 values, about 100 KB, so a full disk can
  // hit any of the seven stage files.
  write_file("in.wav", stereo16(8000, tones({440}, 3000, 8000, 24000), tones({660}, 3000, 8000, 24000)));
  korvtest::expect_scratch_space_given_back(
      "KSUR", {{"$KPIT0.TMP", "$KPIT1.TMP", "$KPIT2.TMP", "$KPIT3.TMP", "$KPIT4.TMP", "$KPIT5.TMP",
                "$KPIT6.TMP"},
               [&] { w.chosen("in.wav", 5); },
               [&] { return w.run("\nQ\n"); }});
}

TEST(KsurProgram, RunsAsTheLauncherStartsIt) {
  Work w;
  write_file("in.wav", mono16(11025, tones({440}, 9000, 11025, 5000)));
  w.chosen("in.wav", kBatchLun);
  // The same "C:\" argument the launcher passes; no keyboard input is given.
  auto r = korvtest::run_child(KSUR_EXE, {"C:\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(kDone), std::string::npos) << r.out;
  EXPECT_TRUE(has_line(r.out, "Correction for standard tuning: RAISE the music pitch by 0.00 fret."));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_FALSE(exists("$003.BAT"));
  // Interactive, with the end of the input at the first question.
  unlink(kMarker.c_str());
  w.chosen("in.wav", 5);
  r = korvtest::run_child(KSUR_EXE, {"C:\\"});
  EXPECT_EQ(r.status, 0);
  // With no input, the run stops at the first question with 307.
  EXPECT_TRUE(ends_with(r.out, kReplot + kFormat + "\n" + code_line(307) + "\n")) << r.out;
  EXPECT_FALSE(exists(kMarker));
}

TEST(KsurProgram, ThroughTheLauncher) {
  // A session of the real launcher: the menu, the file choice, KSUR with
  // <ENTER> at the re-plot question, D and the pauses of the detailed
  // results, Q; then Q at the menu.
  korvtest::TempDir td;
  const std::string music = td.path() + "/music";
  mkdir(music.c_str(), 0755);
  write_file(music + "/a440.wav", mono16(44100, tones({440}, 12000, 44100, 44100)));
  ASSERT_EQ(chdir(music.c_str()), 0);
  // Menu choice 3, file 1, ENTER at the re-plot question, D, then seven ENTERs: six octave pauses
  // and the fret-profile pause. Q at the second detail prompt ends KSUR, and Q at the menu ends
  // the launcher. XDG_STATE_HOME is pointed inside the temporary folder.
  const auto r = korvtest::run_child(KORVANE_EXE, {"--workdir", td.path() + "/wdir"},
                                     "3\n1\n\nD\n\n\n\n\n\n\n\nQ\nQ\n",
                                     {{"XDG_STATE_HOME", td.path() + "/state"}});
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("INPUT file = " + td.win() + "music\\a440.wav\n"), std::string::npos) << r.out;
  // Leaving the detailed results shows the results screen a second time.
  EXPECT_EQ(count(r.out, kDone), 2u) << r.out;
  EXPECT_EQ(count(r.out, "SPECTRUM OVER ONE OCTAVE"), 1u);
  EXPECT_NE(r.out.find("A     1.0000   |                       *\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  // The working files are written in the folder named by --workdir.
  EXPECT_TRUE(exists(td.path() + "/wdir/$KPIT6.TMP"));
  EXPECT_FALSE(exists(td.path() + "/wdir/$003.BAT"));
}
