// KCUT2's road: the listing passes, the segment question, the repeat count,
// the segment play ("$TEMP.WAV" with its pre-play silence, the request batch
// file with its resume lines), resume runs, every error stop a fixture can
// reach; a segmentation file written by KCUT1; the real program as a child
// process and in a session of the real launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "segment/kcut1.hpp"
#include "segment/kcut2.hpp"
#include "tests/segment/kcut_testutil.hpp"
#include "tests/support/alsa_sink.hpp"
#include "tests/support/child.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;
using namespace kcuttest;

namespace {

// The request batch file and the marker the program leaves. After a normal end the marker holds
// "OK\r\n". After an error stop the marker is never left as a file. The batch file is left only
// where an ErrorStops case sets batch_left.
const std::string kBat = "$009.BAT";
const std::string kMarker = "$OK$009.TMP";
// The read format error line. It comes before the code line in every 906, 908, 914 read and 921
// stop below.
const std::string kRf = "*** KCUT2 - Read format error ***\n";
// This question is shown while nothing has been played yet. Once a last segment exists, kQ2
// replaces it and allows an empty answer.
const std::string kQ1 = "Enter a Segment #, or minus the number of Repeats, or Q to quit:\n";
const std::string kQ2 =
    "Enter a Segment #, or press <ENTER> to repeat the last segment, or\n"
    "enter minus the number of Repeats, or enter Q to quit:\n";

// code builds the closing error line; run2 runs kcut2::run on the given keyboard input and returns
// everything the screen received.
std::string code(int c) { return code_line("KCUT2", c); }
std::string run2(const std::string& input = {}) { return run_with(kcut2::run, input); }
// Unnumbered listing lines get four spaces. Numbered ones get the number in width 3 and one space.
// Both are then padded to a 74-column field.
std::string plain(const std::string& l) { return "    " + field(l, 74) + "\n"; }
std::string num(int n, const std::string& l) { return fmt_int(n, 3) + " " + field(l, 74) + "\n"; }

// The segmentation file of most tests and its listing.
const std::vector<std::string> kLines = {
    std::string(kSignatureLine),
    "0.5       ! speed",
    "0.25      ! pause",
    "! segments",
    "    0.00    0.50",
    "    0.50    1.00   ! second",
    "",
    "    1.00    9.00",
};
// Every line, the blank one too, ends in CR LF.
std::string seg_text() {
  std::string s;
  for (const auto& l : kLines) s += l + "\r\n";
  return s;
}
// The three segment lines are numbered 1 to 3 in file order. The three leading lines, the comment
// line and the blank line are printed without a number.
std::string listing(const std::string& seg) {
  return "\n" + seg + " file contents:\n" + plain(kLines[0]) + plain(kLines[1]) + plain(kLines[2]) +
         plain(kLines[3]) + num(1, kLines[4]) + num(2, kLines[5]) + plain(kLines[6]) +
         num(3, kLines[7]);
}
// "Last played" appears only when last is nonzero, and it also picks the longer question. For
// example, repeats(3, 2) gives "\nRepeats=   3\nLast played =   2\n\n" followed by kQ2.
std::string repeats(int nrep, int last) {
  return "\nRepeats=" + fmt_int(nrep, 4) + "\n" +
         (last ? "Last played =" + fmt_int(last, 4) + "\n" : std::string()) + "\n" +
         (last ? kQ2 : kQ1);
}
// The expected batch file: the signature, a fixed rem line, the repeat count and last segment in
// width 6, then the player line. In that line the /R switch repeats the count unpadded, so
// batch(25, 3, f) ends in "/R25\"".
std::string batch(int nrep, int last, const std::string& folder) {
  std::string count = std::to_string(nrep);
  return kSig + "rem   9  0  4  5\r\nrem " + fmt_int(nrep, 6) + "\r\nrem " + fmt_int(last, 6) +
         "\r\nZOPLAY \"" + folder + "$TEMP.WAV /Q /V100 /R" + count + "\"\r\n";
}

// A working folder with "in.wav" and "seg.txt", both chosen.
struct Folder {
  // Declared before wav and seg, so it is built first and td.win() is ready for their
  // initializers. Files are written by bare name while the program gets td.win() paths, so both
  // must name the same folder.
  TempDir td;
  std::string wav, seg;
  // KLUN defaults to 5. The value 7 leads to stop 901 in ErrorStops. The 9 is the program number
  // that also appears in "$009.BAT" and "$OK$009.TMP".
  explicit Folder(const std::string& wav_bytes, const std::string& seg_bytes = seg_text(),
                  int KLUN = 5)
      : wav(td.win() + "in.wav"), seg(td.win() + "seg.txt") {
    write_file("in.wav", wav_bytes);
    write_file("seg.txt", seg_bytes);
    // Records both paths as chosen in $FILES.TMP. The 907 and 908 cases delete or overwrite that
    // file afterwards.
    dialogue_done(9, KLUN, wav, seg);
  }
};

}  // namespace

TEST(Kcut2Road, TitleBoxesAndHeaderDisplayAsWritten) {
  // Both programs: 45 empty lines, then nine lines of 77 characters after
  // one blank.
  const auto box = [](const std::string& l2, const std::string& l4, const std::string& l5,
                      const std::string& l6) {
    // The inner blank row of the box, 75 spaces between the bars.
    const std::string empty = " |                                                                           |\n";
    return std::string(45, '\n') +
           "  ___________________________________________________________________________ \n" + l2 +
           empty + l4 + l5 + l6 + empty +
           " | Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |\n"
           " |___________________________________________________________________________|\n";
  };
  EXPECT_EQ(run_with(kcut1::TITLE),
            box(" |                          KCUT1     Version 2.3                            |\n",
                " | KCUT1 segments a WAV audio file. The input is a WAV audio file in PCM     |\n",
                " | format, mono or stereo, 8 or 16 bit. Segmentation data is saved in a TXT  |\n",
                " | file.                                                                     |\n"));
  EXPECT_EQ(run_with(kcut2::TITLE),
            box(" |                          KCUT2     Version 2.3                            |\n",
                " | KCUT2 uses the TXT segmentation file created by KCUT1 to play back        |\n",
                " | segments of a WAV file. The input WAV file is PCM format, mono or stereo, |\n",
                " | 8 or 16 bit.                                                              |\n"));

  // The header display of a first run, each line after 8 blanks.
  Folder f(pcm_wav(2, 11025, 1, pattern(2, 1, 16537)));
  // Q quits at the first question, after the header display has been printed. 16537 frames at
  // 11025 per second is 1.49995 s, which is shown rounded as 1.50.
  const std::string s = run2("Q\n");
  EXPECT_NE(s.find("\nINPUT file = " + f.wav + "\n"
                   "        Length in samples =      16537\n"
                   "        Length in seconds =       1.50\n"
                   "        Channels =                   2\n"
                   "        Bytes per sample =           1\n"
                   "        Sample frequency =       11025\n"
                   "\nINPUT file = " + f.seg + "\n"),
            std::string::npos)
      << s;
}

TEST(Kcut2Road, FirstRunThenResumeRuns) {
  const std::string data = pattern(1, 2, 16000);
  Folder f(pcm_wav(1, 8000, 2, data));
  const std::string title = run_with(kcut2::TITLE);
  // The expected header for 16000 frames of 16-bit mono at 8000 per second is built by the same
  // routine the program uses.
  const std::string header = run_with([] { header_display(16000, 1, 2, 8000, 8); });
  // 0.25 s times 8000 gives 2000 frames.
  const std::string pause = silence(1, 2, 2000);  // 0.25 s at 8000 frames per second

  // First run: names, header display, one pass, segment 2.
  std::string s = run2("2\n");
  // The first run shows the title, both input names, the header, the output file name, the
  // listing, and then the question with no last segment.
  EXPECT_EQ(s, title + "\nINPUT file = " + f.wav + "\n" + header + "\nINPUT file = " + f.seg +
                   "\n\nOUTPUT audio file = " + f.td.win() + "$TEMP.WAV\n" + listing(f.seg) +
                   repeats(1, 0));
  // The batch file records count 1 and segment 2.
  EXPECT_EQ(read_file(kBat), batch(1, 2, f.td.win()));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  // Times 0.50 to 1.00 at speed 0.5: frames 8001 to 16001, the last limited.
  EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, 8000, 2, pause + frames(data, 1, 2, 8001, 16000)));

  // Resume run: a new repeat count, then <ENTER> plays the last segment again.
  s = run2("-3\n\n");
  // A resume run: the existing batch file supplies count 1 and last segment 2. Each prompt follows
  // 50 blank lines. After -3 the prompt shows count 3, and the empty answer then replays segment
  // 2.
  EXPECT_EQ(s, std::string(50, '\n') + listing(f.seg) + repeats(1, 2) + std::string(50, '\n') +
                   listing(f.seg) + repeats(3, 2));
  EXPECT_EQ(read_file(kBat), batch(3, 2, f.td.win()));

  // Another segment: the first one, from frame 1.
  s = run2("1\n");
  EXPECT_EQ(read_file(kBat), batch(3, 1, f.td.win()));
  EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, 8000, 2, pause + frames(data, 1, 2, 1, 8001)));

  // Q ends the series: the marker, no request.
  s = run2("Q\n");
  // Only one prompt appears: Q at the first question removes the batch file, so no play is
  // requested.
  EXPECT_EQ(s, std::string(50, '\n') + listing(f.seg) + repeats(3, 1));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_FALSE(exists(kBat));
}

TEST(Kcut2Road, AnswersThatPlayNothing) {
  FastClock clock;
  struct Case {
    std::string input;
    int beeps;
    std::string shown;  // text the screen must hold
  };
  // The first case gives six refused answers before the lowercase q, one beep each. A count of
  // -20000 or -2147483648 is capped and shown as 9999. Spaces around "-2" are dropped.
  const std::vector<Case> cases = {
      // An empty answer with nothing played yet, 0, a number past the last
      // segment, words (QUIT is no quit), a number that is no integer.
      {"\n0\n4\nabc\nQUIT\n1.5\nq\n", 6, repeats(1, 0)},
      {"-20000\nQ\n", 0, "\nRepeats=9999\n"},
      {"-2147483648\nQ\n", 0, "\nRepeats=9999\n"},
      {"  -2 \nQ\n", 0, "\nRepeats=   2\n"},
  };
  // Each case gets a new folder, so no batch file from an earlier case turns the run into a resume
  // run.
  for (const auto& c : cases) {
    Folder f(pcm_wav(1, 8000, 2, pattern(1, 2, 16000)));
    const std::string s = run2(c.input);
    EXPECT_EQ(beeps(s), c.beeps) << c.input;
    EXPECT_NE(s.find(c.shown), std::string::npos) << c.input;
    EXPECT_EQ(read_file(kMarker), "OK\r\n") << c.input;
    EXPECT_FALSE(exists(kBat)) << c.input;
    EXPECT_FALSE(exists("$TEMP.WAV")) << c.input;
  }
}

TEST(Kcut2Road, ManualThenQuit) {
  for (const std::string& input : {std::string("?\n\n\n\n"), std::string("?\n\nq\n"), std::string("?")}) {
    Folder f(pcm_wav(1, 8000, 2, pattern(1, 2, 16000)));
    const std::string s = run2(input);
    // The manual opens after 45 blank lines that follow the question.
    EXPECT_NE(s.find(kQ1 + std::string(45, '\n') + "                           KCUT2 USER'S MANUAL\n"),
              std::string::npos);
    // The nine rates on one line of page 1.
    EXPECT_NE(s.find("\n 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 samples/second,\n"),
              std::string::npos);
    // Page 2 is shown once any answer follows "?". Page 3 is shown only after three <ENTER>s, so
    // "?\n\nq\n" stops after page 2. "?" with no further input still ends with the marker.
    const bool page2 = input != "?", page3 = input == "?\n\n\n\n";
    EXPECT_EQ(s.find(" _______EXAMPLE___") != std::string::npos, page2) << input;
    EXPECT_EQ(s.find("      1.80   23.70") != std::string::npos, page3) << input;
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    EXPECT_FALSE(exists(kBat));
  }
}

TEST(Kcut2Road, RepeatCountsInThePlayerLine) {
  // Counts from 1 to 9999 reach the player line's /R switch unpadded.
  for (const int n : {1, 25, 400, 9999}) {
    Folder f(pcm_wav(1, 8000, 2, pattern(1, 2, 16000)));
    std::string input = std::to_string(-n);
    run2(input.append("\n3\n"));
    EXPECT_EQ(read_file(kBat), batch(n, 3, f.td.win())) << n;
  }
}

TEST(Kcut2Road, SegmentInEveryFormat) {
  // Times 0.01 to 0.0225 at speed 1 and 8000 frames per second: frames 81 to
  // 181; a pause of 0.001 s: 8 frames of silence; 109 frames in all.
  const std::string seg = kSig + "1\r\n0.001\r\n0.01 0.0225\r\n";
  for (const auto& [nch, nbps] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
    const std::string data = pattern(nch, nbps, 400);
    Folder f(pcm_wav(nch, 8000, nbps, data), seg);
    run2("1\n");
    const std::string t = read_file("$TEMP.WAV");
    EXPECT_TRUE(t == suite_wav(nch, 8000, nbps, silence(nch, nbps, 8) + frames(data, nch, nbps, 81, 181)));
    // The four bytes at offset 42 hold the data length, 109 × nch × nbps, little-endian.
    EXPECT_EQ(t.substr(40 + 2, 4), le32(109 * nch * nbps));
    // With one-byte frames, 109 data bytes is odd, so one pad byte follows the data, as RIFF
    // chunks require.
    EXPECT_EQ(t.size(), 46u + 109u * nch * nbps + (nch * nbps == 1 ? 1u : 0u));
    if (nbps == 1) {
      // 8-bit PCM silence is 0x80, the midpoint of its unsigned range.
      EXPECT_EQ(t.substr(46, 8 * nch), std::string(8 * nch, '\x80'));
    }
  }
}

TEST(Kcut2Road, PauseAndSpeedRules) {
  struct Case {
    int rate;
    std::string seg;
    std::int64_t ns, npause, n1, n2;
  };
  // Case 1: the end 0.01 s at 44100 is frame 441, so the segment ends at frame 442. Case 2: the
  // end 1.01 s at speed 0.5 is 2.02 s, which is 16160 frames, so it ends at 16161. Case 3: begin
  // 0.1 s is frame 801. Case 4: "0 0" plays the single frame 1.
  const std::vector<Case> cases = {
      // Half a second of pause at 44100 frames per second: 22050 frames.
      {44100, kSig + "1\r\n0.50\r\n0.00 0.01\r\n", 1000, 22050, 1, 442},
      // Speed 0.5, begin 1.00 at 8000 frames per second: frame 16001.
      {8000, kSig + "0.5\r\n0\r\n1.00 1.01\r\n", 20000, 0, 16001, 16161},
      // An end beyond the recording ends at its last frame.
      {8000, kSig + "1\r\n0\r\n0.1 99\r\n", 1000, 0, 801, 1000},
      // A negative pause plays no silence.
      {8000, kSig + "1\r\n-2\r\n0 0\r\n", 1000, 0, 1, 1},
  };
  for (const auto& c : cases) {
    const std::string data = pattern(1, 2, c.ns);
    Folder f(pcm_wav(1, c.rate, 2, data), c.seg);
    run2("1\n");
    EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, c.rate, 2, silence(1, 2, c.npause) + frames(data, 1, 2, c.n1, c.n2)))
        << c.seg;
  }
}

// A recording whose header claims more frames than it holds: the segment
// stops at the last real frame.
TEST(Kcut2Road, RecordingCutShort) {
  struct Case {
    const char* what;
    int nch, nbps;
    std::int64_t claimed;  // bytes the data chunk claims; 100 frames are present
    std::string stray;     // bytes of a partial last frame
    std::string segment;
    std::int64_t n1;       // the segment is frames n1 to 100
  };
  // Case 1 begins past the 100 real frames and is held to frame 100. In case 2, the two stray
  // bytes are less than one 4-byte frame and are dropped, and 0.005 s at 8000 gives frame 41.
  const std::vector<Case> cases = {
      {"16-bit mono, 16000 frames claimed, segment after the end", 1, 2, 32000, "", "1 2", 100},
      {"16-bit stereo, 0xFFFFFF00 bytes claimed", 2, 2, 0xFFFFFF00LL, "ab", "0.005 99", 41},
      {"8-bit mono, 0xFFFFFF00 bytes claimed", 1, 1, 0xFFFFFF00LL, "", "0 1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = pattern(c.nch, c.nbps, 100);
    Folder f(pcm_wav_claiming(c.nch, 8000, c.nbps, c.claimed, data + c.stray),
             kSig + "1\r\n0\r\n" + c.segment + "\r\n");
    const std::string s = run2("1\n");
    // The header counts only the frames present, not the frames the header claims.
    EXPECT_NE(s.find("        Length in samples =        100\n"), std::string::npos) << s;
    EXPECT_TRUE(read_file("$TEMP.WAV") ==
                suite_wav(c.nch, 8000, c.nbps, frames(data, c.nch, c.nbps, c.n1, 100)));
    EXPECT_EQ(read_file(kBat), batch(1, 1, f.td.win()));
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
  }
}

TEST(Kcut2Road, PathsShowControlCharactersAsQuestionMarks) {
  Folder f(pcm_wav(1, 8000, 2, pattern(1, 2, 8000)));
  // The folder name holds the two-byte UTF-8 form of a C1 control character.
  const std::string dir = "k\xC2\x9B" "2J";  // C1 CSI: clear the screen
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file("in.wav", dir + "/in.wav");
  std::filesystem::copy_file("seg.txt", dir + "/seg.txt");
  dialogue_done(9, 5, f.td.win() + dir + "\\in.wav", f.td.win() + dir + "\\seg.txt");
  const std::string s = run2("Q\n");
  // Shown, then refused: a name holding a control character cannot be opened.
  const std::string shown = f.td.win() + "k?2J\\";
  EXPECT_TRUE(ends_with(s, "\nINPUT file = " + shown + "in.wav\n"
                           "*** KCUT2 - path holds a character a file name cannot carry ***\n" +
                           code(910)))
      << s;
  EXPECT_FALSE(exists(kMarker));
  EXPECT_EQ(s.find("\xC2\x9B"), std::string::npos) << s;
}

TEST(Kcut2Road, AFullDiskAtAPlaySaysWhy) {
  Folder f(pcm_wav(1, 8000, 2, pattern(1, 2, 8000)), kSig + "1\r\n0\r\n0 1\r\n");
  write_file("$TEMP.WAV", "old");
  std::string s;
  {
    // The limit lasts only for this block. One second of 16-bit mono is 16000 bytes, which is more
    // than 4096.
    WriteLimit limit(4096);  // a second of 16-bit samples does not fit
    s = run2("1\n");
  }
  EXPECT_TRUE(ends_with(s, "*** KCUT2 - File write error ***\n" + code(926))) << s;
  // The old "$TEMP.WAV" still holds "old", so the failed write left it untouched. No batch file
  // and no marker remain.
  EXPECT_EQ(read_file("$TEMP.WAV"), "old");
  EXPECT_FALSE(exists(kBat));
  EXPECT_FALSE(exists(kMarker));
}

// "$TEMP.WAV" is the suite's own working file: a link at its name, wherever
// it leads, is replaced by the new segment and never followed.
TEST(Kcut2Road, ALinkAtTempWavIsReplacedNotFollowed) {
  struct Case {
    const char* what;
    const char* to;
  };
  const Case cases[] = {
      {"a link to a file", "keep/mine.wav"}, {"a link to no file", "none.wav"},
      {"a link to a folder", "keep"},        {"a link to the segmentation file", "seg.txt"},
      {"a link to the recording", "in.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = pattern(1, 2, 16000);
    Folder f(pcm_wav(1, 8000, 2, data));
    std::filesystem::create_directory("keep");
    write_file("keep/mine.wav", "mine");
    const std::string seg = read_file("seg.txt");
    // Each case puts a symbolic link, not a file, at "$TEMP.WAV".
    ASSERT_EQ(symlink(c.to, "$TEMP.WAV"), 0);
    const std::string s = run2("2\n");
    EXPECT_EQ(read_file(kMarker), "OK\r\n") << s;
    // After the run a regular file holds segment 2. Each possible link target keeps its bytes, and
    // the dangling target "none.wav" is never created.
    EXPECT_FALSE(std::filesystem::is_symlink("$TEMP.WAV"));
    EXPECT_TRUE(read_file("$TEMP.WAV") ==
                suite_wav(1, 8000, 2, silence(1, 2, 2000) + frames(data, 1, 2, 8001, 16000)));
    EXPECT_EQ(read_file("keep/mine.wav"), "mine");
    EXPECT_EQ(read_file("seg.txt"), seg);
    EXPECT_EQ(read_file("in.wav"), pcm_wav(1, 8000, 2, data));
    EXPECT_FALSE(exists("none.wav"));
  }
}

TEST(Kcut2Road, PlaysWhatKcut1Saved) {
  // KCUT1 builds the file: speed 0.5, segments 0.00-0.25 and 0.25-5.25.
  const std::string data = pattern(2, 2, 8000);
  TempDir td;
  write_file("in.wav", pcm_wav(2, 8000, 2, data));
  dialogue_done(8, 5, td.win() + "in.wav", td.win() + "seg.txt");
  run_with(kcut1::run, "0.5\n0.5\n0.25\n");
  run_with(kcut1::run, "0\n5\n");
  run_with(kcut1::run, "0\n\n");
  // KCUT1's trials leave no request batch file of its own.
  ASSERT_FALSE(exists("$008.BAT"));
  const std::string kcut1_trial = read_file("$TEMP.WAV");
  // KCUT1's trial plays frames 4000 to 8000 with no silence before them.
  EXPECT_TRUE(kcut1_trial == suite_wav(2, 8000, 2, frames(data, 2, 2, 4000, 8000)));

  // KCUT2 lists it with the two segments numbered and plays the second one
  // frame later than KCUT1 tried it, after half a second of silence.
  dialogue_done(9, 5, td.win() + "in.wav", td.win() + "seg.txt");
  const std::string s = run_with(kcut2::run, "2\n");
  // The two segment lines are numbered, each padded to the 74-column field.
  EXPECT_NE(s.find("  1     0.00    0.25" + std::string(58, ' ') + "\n  2     0.25    5.25"),
            std::string::npos);
  // The begin 0.25 s at speed 0.5 is 0.5 s, which is 4000 frames, so the segment starts at frame
  // 4001. The pause of 0.5 s gives 4000 frames of stereo silence.
  EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(2, 8000, 2, silence(2, 2, 4000) + frames(data, 2, 2, 4001, 8000)));
  EXPECT_EQ(read_file(kBat), batch(1, 2, td.win()));
}

TEST(Kcut2Road, ErrorStops) {
  const std::string wav = pcm_wav(1, 8000, 2, pattern(1, 2, 16000));
  // The signature, speed and pause lines with no segment lines, for cases that append their own.
  const std::string ok3 = kSig + "1\r\n0\r\n";
  // setup changes the folder after it is built. tail must end the screen. batch_left says whether
  // the batch file remains. wav_bytes, when not empty, replaces the default recording.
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
  // Writes a batch file, which makes the run a resume run. The rem lines that follow carry the
  // count and last segment. The cases show that count 0 or 10000, a missing line, a non-number or
  // a negative segment each give 906.
  const auto resume = [](const std::string& lines) {
    return [lines](const Folder&) { write_file(kBat, kSig + param_line(9, 0, 4, 5) + "\r\n" + lines); };
  };
  const std::string no_segments = "\n*** The segmentation file has no segments listed ***\n";
  const std::vector<Case> cases = {
      {"901 batch mode", [](const Folder& f) { dialogue_done(9, 7, f.wav, f.seg); }, "",
       run_with(kcut2::TITLE) + code(901)},
      {"901 batch mode, resume run",
       [](const Folder&) { write_file(kBat, kSig + param_line(9, 0, 4, 7) + "\r\n"); }, "",
       code(901), true},
      {"906 no resume lines", resume(""), "", kRf + code(906), true},
      {"906 resume line 2 missing", resume("rem      2\r\n"), "", kRf + code(906), true},
      {"906 no number", resume("rem   abc\r\nrem      2\r\n"), "", kRf + code(906), true},
      {"906 repeat count 0", resume("rem      0\r\nrem      2\r\n"), "", kRf + code(906), true},
      {"906 repeat count 10000", resume("rem  10000\r\nrem      2\r\n"), "", kRf + code(906), true},
      {"906 a negative last segment", resume("rem      1\r\nrem     -1\r\n"), "", kRf + code(906), true},
      {"907 no $FILES.TMP", [](const Folder&) { fs_remove("$FILES.TMP"); }, "", code(907)},
      {"908 empty $FILES.TMP", files(""), "", kRf + code(908)},
      {"908 no WAV path", files(kSig), "", kRf + code(908)},
      {"908 no segmentation path",
       [](const Folder& f) { write_file("$FILES.TMP", kSig + f.wav + "\r\n"); }, "",
       "Sample frequency =        8000\n" + kRf + code(908)},
      {"909 no signature", files("rem fendrell^KORVANX\r\nx\r\ny\r\n"), "", code(909)},
      {"910 no WAV file", [](const Folder&) { fs_remove("in.wav"); }, "", "in.wav\n" + code(910)},
      {"910 a path over 132 characters is not cut",
       [](const Folder& f) { dialogue_done(9, 5, f.td.win() + std::string(130, 'a') + ".wav", f.seg); },
       "", "a.wav\n*** KCUT2 - path longer than 132 characters ***\n" + code(910)},
      {"910 a FIFO is never opened",
       [](const Folder&) {
         // A FIFO in place of the WAV. Opening it to read would block with no writer, so the stop
         // must come before any open.
         fs_remove("in.wav");
         mkfifo("in.wav", 0644);
       },
       "", "in.wav is not a regular file ***\n" + code(910)},
      {"910 a link to no file",
       [](const Folder&) {
         // A dangling link in place of the WAV.
         fs_remove("in.wav");
         symlink("none.wav", "in.wav");
       },
       "", "in.wav is a link to no file ***\n" + code(910)},
      {"911 not a WAV file", {}, "", "*** WAV_RH error, Code =   2 ***\n" + code(911), false,
       "RIFX0000WAVE"},
      {"912 nine frames", {}, "", "in.wav\n" + code(912), false,
       pcm_wav(1, 8000, 2, std::string(18, '\0'))},
      {"913 no backslash", [](const Folder& f) { dialogue_done(9, 5, f.wav, "seg.txt"); }, "",
       "\nINPUT file = seg.txt\n" + code(913)},
      {"913 a \"/\" in the folder",
       [](const Folder& f) { dialogue_done(9, 5, f.wav, f.td.win() + "a/b\\seg.txt"); }, "",
       "a/b\\seg.txt\n*** KCUT2 - path holds a \"/\", which the player takes for a switch ***\n" + code(913)},
      {"913 a folder too long for the player line",
       [](const Folder& f) {
         // The folder is win() plus d's, 116 characters before its backslash. Folder, backslash
         // and "$TEMP.WAV" together make 126 characters, one past the 125 the message names.
         dialogue_done(9, 5, f.wav, f.td.win() + std::string(116 - f.td.win().size(), 'd') + "\\s.txt");
       },
       "", "\\s.txt\n*** KCUT2 - path longer than the player's 125 characters ***\n" + code(913)},
      {"914 no segmentation file", [](const Folder&) { fs_remove("seg.txt"); }, "",
       "$TEMP.WAV\n" + code(914)},
      {"914 a drive that does not exist",
       [](const Folder& f) { dialogue_done(9, 5, f.wav, "D:\\music\\seg.txt"); }, "",
       "D:\\music\\$TEMP.WAV\n*** KCUT2 - no such drive ***\n" + code(914)},
      {"914 a FIFO",
       [](const Folder&) {
         // A FIFO in place of the segmentation file.
         fs_remove("seg.txt");
         mkfifo("seg.txt", 0644);
       },
       "", "\\seg.txt is not a regular file ***\n" + code(914)},
      {"914 a line cannot be read",
       [](const Folder& f) { dialogue_done(9, 5, f.wav, "C:\\proc\\self\\mem"); }, "",
       "C:\\proc\\self\\mem file contents:\n" + kRf + code(914)},
      {"916 no segment line", seg_file(ok3 + "! none\r\n"), "",
       plain("! none") + no_segments + code(916)},
      {"921 end of input at the question", {}, "", kQ1 + kRf + code(921)},
      {"926 $TEMP.WAV is a folder",
       [](const Folder&) {
         // A folder at "$TEMP.WAV", so the write after answer 1 fails.
         fs_remove("$TEMP.WAV");
         mkdir("$TEMP.WAV", 0755);
       },
       "1\n", kQ1 + "*** KCUT2 - $TEMP.WAV is a folder ***\n" + code(926)},
      {"927 an end before the begin", seg_file(ok3 + "0.5 0.2\r\n"), "1\n",
       kQ1 + "*** WAV_WH error code =   5 ***\n" + code(927)},
      {"927 a pause too long for any WAV file", seg_file(kSig + "1\r\n1e30\r\n0 1\r\n"), "1\n",
       kQ1 + "*** WAV_WH error code =   5 ***\n" + code(927)},
      {"929 the marker cannot be written", [](const Folder&) { mkdir(kMarker.c_str(), 0755); }, "1\n",
       kQ1 + "*** KCUT2 - $OK$009.TMP is a folder ***\n" + code(929), true},
  };
  // "old" is written before setup so a case may replace it. The snapshot is taken after setup, so
  // only cases that leave a regular file are compared.
  for (const auto& c : cases) {
    Folder f(c.wav_bytes.empty() ? wav : c.wav_bytes);
    write_file("$TEMP.WAV", "old");
    if (c.setup) c.setup(f);
    const bool temp_file = std::filesystem::is_regular_file("$TEMP.WAV");
    const std::string temp_before = temp_file ? read_file("$TEMP.WAV") : "";
    const std::string s = run2(c.input);
    EXPECT_TRUE(ends_with(s, c.tail)) << c.what << "\n" << s.substr(s.size() > 2000 ? s.size() - 2000 : 0);
    // The 929 case makes the marker a folder, so a folder there is allowed; a marker file never
    // is.
    EXPECT_FALSE(exists(kMarker) && !std::filesystem::is_directory(kMarker)) << c.what;
    EXPECT_EQ(exists(kBat), c.batch_left) << c.what;
    // The 929 stop comes after answer 1 has been handled, so "$TEMP.WAV" is not compared for that
    // case.
    if (temp_file && c.tail.find("929") == std::string::npos) {
      EXPECT_TRUE(read_file("$TEMP.WAV") == temp_before) << c.what;
    }
    // No file whose name holds ".part" may remain in the folder after any stop.
    for (const auto& e : std::filesystem::directory_iterator("."))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << c.what;
  }
}

TEST(KcutRoads, WorkingFilesThatAreNotRegularFilesAreNamed) {
  struct Case {
    const char* program;
    int ipgm;
    int (*run)();
    int code;
  };
  // The program number also gives the marker name checked below, "$OK$008.TMP" or "$OK$009.TMP".
  const Case cases[] = {{"KCUT1", 8, kcut1::run, 806}, {"KCUT2", 9, kcut2::run, 907}};
  for (const auto& c : cases) {
    for (const auto kind : kNotRegular) {
      SCOPED_TRACE(std::string(c.program) + " $FILES.TMP " + not_regular_why(kind));
      TempDir td;
      write_file("in.wav", pcm_wav(1, 8000, 2, pattern(1, 2, 800)));
      dialogue_done(c.ipgm, 5, td.win() + "in.wav", td.win() + "seg.txt");
      put_not_regular("$FILES.TMP", kind);
      // The run must end normally with status 0. Its screen must end in the named stop, and no
      // marker may be left.
      const auto r = run_guarded(c.run);
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(ends_with(r.screen, not_regular_stop(c.program, "$FILES.TMP", kind, c.code)))
          << r.screen;
      EXPECT_FALSE(exists("$OK$00" + std::to_string(c.ipgm) + ".TMP"));
    }
  }
}

TEST(Kcut2Program, ChildProcess) {
  TempDir td;
  write_file("in.wav", pcm_wav(1, 8000, 2, pattern(1, 2, 16000)));
  write_file("seg.txt", seg_text());
  dialogue_done(9, 5, td.win() + "in.wav", td.win() + "seg.txt");
  // A batch file whose parameter line ends in 7 makes this run a batch-mode resume run. It stops
  // with 901 and leaves the file in place.
  write_file(kBat, kSig + param_line(9, 0, 4, 7) + "\r\n");
  auto r = run_child(KCUT2_EXE, {"C:\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "*** KCUT2 Error, Code = 901 ***\n");
  EXPECT_FALSE(exists(kMarker));
  EXPECT_TRUE(exists(kBat));

  dialogue_done(9, 5, td.win() + "in.wav", td.win() + "seg.txt");
  // After the dialogue is redone, the run takes count 2 and then segment 3, and writes batch(2, 3,
  // …).
  r = run_child(KCUT2_EXE, {"C:\\"}, "-2\n3\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(kBat), batch(2, 3, td.win()));
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
}

TEST(Kcut2Program, ThroughTheLauncher) {
  // The menu, the WAV file and the segmentation file from their listings, a
  // repeat count of 2 and segment 1, played twice by the launcher's player
  // line; then <ENTER> (segment 1 again, twice), segment 2 (twice), Q, and
  // Q at the menu.
  TempDir td;
  // sink.env() is passed to the launcher. streams() returns, in order, each stream the player
  // sent.
  AlsaFileSink sink(td.path());
  const std::string music = td.path() + "/music";
  mkdir(music.c_str(), 0755);
  const std::string data = pattern(2, 2, 4000);
  write_file(music + "/take.wav", pcm_wav(2, 8000, 2, data));
  // The pause of 0.01 s is 80 frames. Segment 1, 0 to 0.1 s, is frames 1 to 801. Segment 2,
  // written with a comma, runs from 0.1 to 0.25 s, frames 801 to 2001.
  write_file(music + "/take.txt", kSig + "1\r\n0.01\r\n0 0.1\r\n0.1,0.25 ! two\r\n");
  // The launcher starts in the music folder. The test changes back to the temp folder before
  // checking.
  ASSERT_EQ(chdir(music.c_str()), 0);
  const auto r = run_child(KORVANE_EXE, {"--workdir", td.path() + "/wdir"},
                           "9\n1\n1\n-2\n1\n\n2\nQ\nQ\n", sink.env());
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  // After segment 2 the last prompt shows count 2 and last segment 2.
  EXPECT_NE(r.out.find("Repeats=   2\nLast played =   2\n"), std::string::npos) << r.out;
  const std::string pause = silence(2, 2, 80);
  const std::string seg1 = pause + frames(data, 2, 2, 1, 801);
  const std::string seg2 = pause + frames(data, 2, 2, 801, 2001);
  const auto streams = sink.streams();
  // Count 2 plays each request twice. Segment 1, the <ENTER> replay and segment 2 make six
  // streams: four of segment 1 and two of segment 2.
  ASSERT_EQ(streams.size(), 6u) << r.out;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(streams[static_cast<std::size_t>(i)] == seg1) << i;
  for (int i = 4; i < 6; ++i) EXPECT_TRUE(streams[static_cast<std::size_t>(i)] == seg2) << i;
  // Q at the question leaves no batch file in the launcher's working folder.
  EXPECT_FALSE(exists(td.path() + "/wdir/" + kBat));
}
