/*
 * Drives the sample-rate converter from start to finish and checks everything it leaves behind:
 * the screen text, the converted WAV file, the scratch files and the marker file. Most tests build
 * a Work folder, write an input recording, record the two chosen paths as a finished file dialogue
 * would, and may write the batch rate answer. They then call kherz::run in this process with typed
 * keyboard lines; the KherzProgram tests start the built executable instead. read_wav decodes the
 * 46-byte header the program writes, so sample counts, rates and tone levels can be compared with
 * hand-worked numbers. Error cases expect the run to end on the program's error code line, with no
 * marker, inputs unchanged and no hidden files left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "rate/kherz.hpp"
#include "tests/support/child.hpp"
#include "tests/support/outputs.hpp"
#include "tests/support/road.hpp"
#include "tests/support/signal.hpp"
#include "tests/support/smalldisk.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// Unit number that puts Work::chosen into batch mode; interactive runs pass 5 instead. In batch
// mode the rate is read from fort.9 and the overwrite question is never shown.
constexpr int kBatchLun = 9;
// Marker file written as OK plus CRLF when a run finishes or ends on a chosen quit. The error
// cases expect it absent, except code 218, where this very name is a folder.
const std::string kMarker = "$OK$002.TMP";
// Printed once a conversion has completed; tests look for it to tell a finished conversion from a
// quit or an error stop.
const std::string kDone = "         ************* KHERZ PROCESSING DONE *************";

// Decoded view of an output file. All numbers stay zero and ch stays empty when the file is
// shorter than the 46-byte header.
struct Wav {
  int nch = 0, rate = 0, bits = 0;
  // riff_size is the RIFF length field, which is the file size minus 8 in a well-formed file.
  // data_size counts only the data chunk's bytes, without any pad byte.
  std::int64_t data_size = 0, riff_size = 0;
  std::string bytes;
  std::vector<std::vector<double>> ch;  // samples per channel
};

// Little-endian 32-bit read: it folds bytes o+3 down to o into v, so the bytes 01 02 03 04 give
// 0x04030201. The caller must keep o+3 inside b.
std::uint32_t u32at(const std::string& b, std::size_t o) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[o + static_cast<std::size_t>(i)]);
  return v;
}
// Little-endian signed 16-bit read: the cast through int16_t sign-extends, so the bytes FF FF give
// -1 and 00 80 give -32768.
int s16at(const std::string& b, std::size_t o) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(b[o]) |
                                   static_cast<unsigned char>(b[o + 1]) << 8);
}

// A file written by the program: the 46-byte header and its samples.
Wav read_wav(const std::string& path) {
  Wav w;
  w.bytes = read_file(path);
  // A file too short for the header yields the zeroed Wav, which then fails every rate, size and
  // sample check.
  if (w.bytes.size() < 46) return w;
  // The offsets follow the 46-byte layout: an 18-byte fmt chunk puts the data chunk's id at 38,
  // its size at 42 and the first sample at 46.
  w.riff_size = u32at(w.bytes, 4);
  w.nch = s16at(w.bytes, 22);
  w.rate = static_cast<int>(u32at(w.bytes, 24));
  w.bits = s16at(w.bytes, 34);
  w.data_size = u32at(w.bytes, 42);
  w.ch.resize(static_cast<std::size_t>(w.nch));
  // A frame is read only while it fits wholly within data_size, so a pad byte after odd 8-bit data
  // is never taken as a sample; with 7 data bytes, o runs 0 to 6.
  const int nbps = w.bits / 8;
  for (std::int64_t o = 0; o + nbps * w.nch <= w.data_size; o += nbps * w.nch)
    for (int c = 0; c < w.nch; ++c) {
      // Samples are interleaved. Channel c of the frame at offset o sits at 46 + o + c*nbps; for
      // stereo 16-bit, channel 1 of the second frame is at 46+4+2 = 52.
      const std::size_t at = 46 + static_cast<std::size_t>(o + c * nbps);
      // 8-bit WAV samples are unsigned around 128, so subtracting 128 centres them on zero like
      // the signed 16-bit samples.
      w.ch[static_cast<std::size_t>(c)].push_back(
          nbps == 2 ? s16at(w.bytes, at) : static_cast<unsigned char>(w.bytes[at]) - 128);
    }
  return w;
}

// The working folder as a finished file-choosing dialogue leaves it: the
// request batch file for slot 3, a directory memory without records, and
// the two chosen paths.
struct Work {
  // Folder that holds the tests' relative file names; its path is what win() prefixes.
  TempDir td;

  // Path of a file in the folder, in the form the program reads and prints. It serves both as a
  // chosen path and in the expected screen text.
  std::string win(const std::string& name) const { return td.win() + name; }

  // Records the input and output as a completed dialogue's result. KLUN chooses the mode: 5 for
  // interactive, kBatchLun for batch.
  void chosen(const std::string& in, const std::string& out, int KLUN) {
    finished_dialogue(2, KLUN, {win(in), win(out)});
  }
  // Writes the batch rate answer as one CRLF line in fort.9. Interactive runs do not read it, so
  // several tests write it whatever the mode.
  void batch_answer(const std::string& a) { write_file("fort.9", crlf({a})); }

  // One run in this process; the screen it wrote.
  std::string run(const std::string& keyboard = {}) {
    // The run must return 0 even when it stops on an error code, so failures can only be seen in
    // the screen text and the files.
    return run_with([] { EXPECT_EQ(kherz::run(), 0); }, keyboard);
  }
};

// Hidden files left in the folder (an unfinished output would be one).
std::string leftovers() {
  // Collects each name that starts with '.', each followed by a space, so an empty result means no
  // hidden file was left behind.
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string()[0] == '.') names += e.path().filename().string() + " ";
  return names;
}

}  // namespace

TEST(Kherz, MonoConversionInteractive) {
  Work w;
  write_file("in.wav", mono16(44100, tone(1000, 10000, 44100, 44100)));
  w.chosen("in.wav", "out.wav", 5);
  // Keyboard: the rate answer, then <ENTER> for the closing prompt.
  const std::string screen = w.run("48000\n\n");

  // The title box, then (interactive only) an empty line before the input.
  const std::string expected_tail =
      "___|\n\nINPUT file = " + w.win("in.wav") +
      "\n\nLength in samples =      44100"
      "\nLength in seconds =       1.00"
      "\nChannels =                   1"
      "\nBytes per sample =           2"
      "\nSample frequency =       44100"
      "\n\nOUTPUT file = " + w.win("out.wav") +
      "\n\nEnter one of the following OUTPUT sample rates:"
      "\n 8000   11025   12000   16000   22050   24000   32000   *****   48000"
      "\n\nUp/down sample progress:\n" + std::string(78, '_') + "\n" + std::string(78, '*') +
      "\n\n" + kDone + "\n\nPress <ENTER> to continue:\n";
  // Only the tail is compared, which skips the screen-clearing newlines and the title box. The
  // header figures follow from 44100 samples at 44100 Hz, which is 1.00 second.
  ASSERT_GE(screen.size(), expected_tail.size());
  EXPECT_EQ(screen.substr(screen.size() - expected_tail.size()), expected_tail);
  EXPECT_NE(screen.find("|                        KHERZ     Version 2.3"), std::string::npos);

  const Wav out = read_wav("out.wav");
  EXPECT_EQ(out.nch, 1);
  EXPECT_EQ(out.rate, 48000);
  EXPECT_EQ(out.bits, 16);
  // 44100 samples at 44100 Hz converted to 48000 Hz give 44100*48000/44100 = 48000 samples of 2
  // bytes each, so 96000 data bytes follow the 46-byte header.
  EXPECT_EQ(out.data_size, 2 * 48000);
  EXPECT_EQ(out.bytes.size(), 46u + 2 * 48000);
  EXPECT_NEAR(tone_level(out.ch[0], 1000, 48000), 10000, 15);
  // 1000*44100/48000 ≈ 918.75 Hz is where the 1000 Hz tone would land if samples were copied
  // without resampling; its level must stay below 15.
  EXPECT_LT(tone_level(out.ch[0], 1000 * 44100.0 / 48000, 48000), 15);
  {
    // Reopening the output with the program's own header reader shows that it accepts what the
    // writer produced; the Capture keeps the reader's messages out of the screen text.
    ASSERT_EQ(open_unit(1, "out.wav", FileMode::Read), 0);
    int NCH, NSR, NBPS, ISTAT;
    std::int64_t NS, NREM;
    console::Capture cap;
    WAV_RH(1, NCH, NSR, NBPS, NS, NREM, ISTAT);
    close_unit(1);
    EXPECT_EQ(ISTAT, 0);
    EXPECT_EQ(NS, 48000);
  }
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  // After a successful run the request batch file is gone, and a mono conversion between two
  // different files leaves neither scratch file.
  EXPECT_FALSE(exists("$002.BAT"));
  EXPECT_FALSE(exists("$INPUT.TMP"));
  EXPECT_FALSE(exists("$KHERZ.TMP"));
}

TEST(Kherz, StereoBatchKeepsChannelsApart) {
  Work w;
  const int frames = 9600;
  // Two tones of different pitch, one per channel, let the test detect channels being mixed or
  // swapped.
  write_file("st.wav", stereo16(48000, tone(1000, 8000, 48000, frames), tone(3000, 8000, 48000, frames)));
  w.chosen("st.wav", "st44.wav", kBatchLun);
  w.batch_answer("44100");
  const std::string screen = w.run();

  // Batch mode: no header display, captions or bars; the empty lines stay.
  const std::string tail = "___|\nINPUT file = " + w.win("st.wav") + "\n\nOUTPUT file = " +
                           w.win("st44.wav") + "\n\n\n\n\n\n" + kDone +
                           "\n\nPress <ENTER> to continue:\n";
  ASSERT_GE(screen.size(), tail.size());
  EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);

  const Wav out = read_wav("st44.wav");
  // 48000 to 44100 reduces to 147/160, so 9600 frames give 9600*147/160 = 8820 frames; at 4 bytes
  // per stereo frame that is 35280 data bytes.
  const std::size_t nsout = frames * 147 / 160;
  ASSERT_EQ(out.nch, 2);
  EXPECT_EQ(out.rate, 44100);
  ASSERT_EQ(out.ch[0].size(), nsout);
  EXPECT_EQ(out.data_size, static_cast<std::int64_t>(4 * nsout));
  // Each channel must keep its own tone at full level. The other channel's tone must stay below 2,
  // which shows the channels are converted separately.
  EXPECT_NEAR(tone_level(out.ch[0], 1000, 44100), 8000, 15);
  EXPECT_LT(tone_level(out.ch[0], 3000, 44100), 2);
  EXPECT_NEAR(tone_level(out.ch[1], 3000, 44100), 8000, 15);
  EXPECT_LT(tone_level(out.ch[1], 1000, 44100), 2);
  // The scratch file holds exactly channel 1 of the output.
  const std::string scratch = read_file("$KHERZ.TMP");
  // Channel 1's 8820 samples at 2 bytes each make 17640 bytes, and the scratch file remains after
  // a successful stereo run.
  ASSERT_EQ(scratch.size(), 2 * nsout);
  for (std::size_t k = 0; k < nsout; ++k)
    ASSERT_EQ(s16at(scratch, 2 * k), out.ch[0][k]) << k;
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
}

TEST(Kherz, LengthsPadByteAndTooShortInput) {
  {
    // 42 frames of 8-bit at 48000 give 7 at 8000: the data size says 7 and a
    // zero pad byte follows.
    Work w;
    std::string s;
    // Seven levels, 128, 138 and so on up to 188, repeated six times: 42 unsigned 8-bit frames.
    for (int i = 0; i < 42; ++i) s += static_cast<char>(128 + (i % 7) * 10);
    write_file("b.wav", pcm_wav(1, 48000, 1, s));
    w.chosen("b.wav", "b8.wav", kBatchLun);
    w.batch_answer("8000");
    w.run();
    const Wav out = read_wav("b8.wav");
    EXPECT_EQ(out.bits, 8);
    // 48000 to 8000 keeps one sample in six, so 42 frames give 7 bytes of data. That odd count
    // needs the zero pad byte, and the RIFF size is 38 header bytes after its own field plus 7
    // data bytes plus 1 pad byte, which is 46.
    EXPECT_EQ(out.data_size, 7);
    EXPECT_EQ(out.riff_size, 8 + 38);
    ASSERT_EQ(out.bytes.size(), 46u + 8);
    EXPECT_EQ(out.bytes.back(), '\0');
    EXPECT_TRUE(exists(kMarker));
  }
  // Doubling 10 frames at 8000 Hz to 16000 gives 20 samples, or 40 bytes. The test expects 9
  // frames to be refused with code 206, with no output and no marker.
  for (int frames : {10, 9}) {
    Work w;
    write_file("s.wav", mono16(8000, std::vector<int>(static_cast<std::size_t>(frames), 100)));
    w.chosen("s.wav", "s2.wav", kBatchLun);
    w.batch_answer("16000");
    const std::string screen = w.run();
    if (frames == 10) {
      EXPECT_EQ(read_wav("s2.wav").data_size, 2 * 20);
      EXPECT_TRUE(exists(kMarker));
    } else {
      EXPECT_NE(screen.find("*** KHERZ - Too few samples ***\n*** KHERZ Error, Code = 206 ***\n"),
                std::string::npos);
      EXPECT_FALSE(exists("s2.wav"));
      EXPECT_FALSE(exists(kMarker));
    }
  }
}

TEST(Kherz, RateAnswersInBothModes) {
  struct Case {
    const char* answer;
    // accepted means the answer names a rate to convert to; not_number means it is a read format
    // error rather than an incorrect rate.
    bool accepted;   // a rate to convert to
    bool not_number;  // the read-format line and code 213
  };
  // Surrounding spaces are accepted. The input's own rate, rates outside the list, 0 and an empty
  // line are refused as incorrect, while words and a decimal point fail as unreadable.
  const Case cases[] = {{"48000", true, false}, {"   8000  ", true, false},
                        {"44100", false, false}, {"96000", false, false},
                        {"0", false, false},     {"", false, false},
                        {"77777", false, false}, {"fast", false, true},
                        {"48000.0", false, true}};
  const std::string bad = "*** KHERZ - Incorrect sample rate ***";
  for (const Case& c : cases)
    for (bool batch : {false, true}) {
      SCOPED_TRACE(std::string(c.answer) + (batch ? " batch" : " interactive"));
      Work w;
      write_file("in.wav", mono16(44100, std::vector<int>(100, 7)));
      w.chosen("in.wav", "out.wav", batch ? kBatchLun : 5);
      if (batch) w.batch_answer(c.answer);
      // Interactive: after a refused rate the question comes again; Q ends.
      const std::string screen = w.run(batch ? "" : std::string(c.answer) + "\nQ\n\n");
      // Counts the rate prompts. Each search starts one character past the previous hit, so every
      // prompt is counted exactly once.
      const std::size_t prompts = [&] {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = screen.find("Enter one of the following", p)) !=
                                std::string::npos;
             ++p)
          ++n;
        return n;
      }();
      if (c.accepted) {
        EXPECT_TRUE(exists("out.wav"));
        EXPECT_TRUE(exists(kMarker));
        EXPECT_EQ(screen.find(bad), std::string::npos);
        // An accepted rate is asked for once in an interactive run and never in a batch run.
        EXPECT_EQ(prompts, batch ? 0u : 1u);
      } else if (c.not_number) {
        // Text that is not a number ends the run with code 213 in both modes, before any output is
        // created.
        EXPECT_TRUE(has_line(screen, "*** KHERZ - Read format error ***"));
        EXPECT_TRUE(has_line(screen, "*** KHERZ Error, Code = 213 ***"));
        EXPECT_FALSE(exists(kMarker));
        EXPECT_FALSE(exists("out.wav"));
      } else if (batch) {
        // A batch run cannot ask again, so a refused number stops the run with code 214.
        EXPECT_NE(screen.find(bad + "\n*** KHERZ Error, Code = 214 ***\n"), std::string::npos);
        EXPECT_FALSE(exists(kMarker));
        EXPECT_FALSE(exists("out.wav"));
      } else {
        EXPECT_TRUE(has_line(screen, bad));
        // In an interactive run a refused number brings the question back once; the Q that follows
        // ends the run without an output but with the marker.
        EXPECT_EQ(prompts, 2u);
        EXPECT_TRUE(exists(kMarker));  // Q: a chosen stop
        EXPECT_FALSE(exists("out.wav"));
        EXPECT_EQ(screen.find(kDone), std::string::npos);
      }
      // In every case the input must stay byte for byte as written, and no hidden file may remain.
      EXPECT_EQ(read_file("in.wav"), mono16(44100, std::vector<int>(100, 7)));
      EXPECT_EQ(leftovers(), "");
    }
}

TEST(Kherz, RateListMarksTheInputRate) {
  struct Case {
    int nsr;
    const char* line;
  };
  const Case cases[] = {
      {44100, " 8000   11025   12000   16000   22050   24000   32000   *****   48000"},
      {8000, " ****   11025   12000   16000   22050   24000   32000   44100   48000"},
      {48000, " 8000   11025   12000   16000   22050   24000   32000   44100   *****"}};
  for (const Case& c : cases) {
    console::Capture cap;
    // For the unlisted rate 77777 the test expects a return of 0 and the list printed with the
    // input rate shown as asterisks of its own width, so 8000 becomes four stars.
    EXPECT_EQ(kherz::RCHECK(77777, c.nsr), 0);
    EXPECT_EQ(cap.text(), std::string(c.line) + "\n");
  }
  console::Capture cap;
  // Another listed rate gives 0, while the input's own rate or an unlisted rate gives 1; none of
  // these calls prints anything.
  EXPECT_EQ(kherz::RCHECK(22050, 44100), 0);
  EXPECT_EQ(kherz::RCHECK(44100, 44100), 1);
  EXPECT_EQ(kherz::RCHECK(96000, 44100), 1);
  EXPECT_EQ(cap.text(), "");
}

TEST(Kherz, QuitOrManualLeaveTheFilesAlone) {
  const std::string input = mono16(22050, tone(440, 5000, 22050, 2000));
  // Q and q quit at the rate question and ? shows the manual. In every case the run must end
  // without kDone, keep both files and write the marker.
  for (const char* answer : {"Q", "q", "?"}) {
    SCOPED_TRACE(answer);
    Work w;
    write_file("in.wav", input);
    write_file("old.wav", "an older recording");
    w.chosen("in.wav", "old.wav", 5);
    // Y answers the overwrite question that old.wav brings up and the next line answers the rate
    // question; the empty lines cover the manual's page prompts and the closing prompt.
    const std::string screen = w.run(std::string("Y\n") + answer + "\n\n\n");
    EXPECT_EQ(read_file("old.wav"), "an older recording");
    EXPECT_EQ(read_file("in.wav"), input);
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    EXPECT_EQ(screen.find(kDone), std::string::npos);
    const bool manual = std::string(answer) == "?";
    EXPECT_EQ(screen.find(" KHERZ USER'S MANUAL") != std::string::npos, manual);
    if (manual) {
      for (const char* h : {"_______GENERAL", "_______PURPOSE", "_______INPUT", "_______OUTPUT",
                            "_______ALGORITHMS"})
        EXPECT_NE(screen.find("\n " + std::string(h)), std::string::npos) << h;
      EXPECT_TRUE(has_line(screen, " Filename:     KHERZ.EXE"));
    }
  }
}

// Paths are shown as text that cannot steer the terminal; one holding a
// control character is then refused.
TEST(Kherz, PathsShowControlCharactersAsQuestionMarks) {
  const std::string name = "a\xC2\x9B" "2Jb.wav";  // C1 CSI: clear the screen
  const struct {
    std::string in, out, label, shown;
    // The expected error code: 204 when the input path holds the character, 210 when the output
    // path does.
    int code;
  } cases[] = {
      {name, "out.wav", "INPUT file = ", "a?2Jb.wav", 204},
      {"in.wav", "out" + name, "OUTPUT file = ", "outa?2Jb.wav", 210},
  };
  for (const auto& c : cases) {
    Work w;
    write_file(c.in, mono16(22050, tone(440, 5000, 22050, 2000)));
    w.chosen(c.in, c.out, 5);
    const std::string screen = w.run("Q\n");
    // The two-byte sequence is shown as one '?', and the raw bytes must never reach the screen.
    EXPECT_TRUE(has_line(screen, c.label + w.win(c.shown))) << screen;
    EXPECT_TRUE(ends_with(screen, "*** KHERZ - path holds a character a file name cannot carry ***\n"
                                  "*** KHERZ Error, Code = " + std::to_string(c.code) + " ***\n"))
        << screen;
    // The path is refused before any conversion, so no marker is written.
    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(screen.find("\xC2\x9B"), std::string::npos);
  }
}

TEST(Kherz, ManualPagesAndTitleBox) {
  {
    // Two <ENTER>s answer the manual's page prompts; pending() being empty afterwards shows that
    // both were read.
    console::Capture cap("\n\n");
    EXPECT_EQ(kherz::MANUAL("?"), 1);
    const std::string s = cap.text();
    // Each manual page begins with 45 newlines that push earlier text off the screen, followed by
    // the centred heading and the file details.
    const std::string page1 = std::string(45, '\n') + std::string(27, ' ') +
                              "KHERZ USER'S MANUAL\n\n\n"
                              " Filename:     KHERZ.EXE\n Version:      2.3\n"
                              " Release date: 2015-01-01\n";
    EXPECT_EQ(s.substr(0, page1.size()), page1);
    EXPECT_NE(s.find("\n _______GENERAL________________________________________________________________\n\n "),
              std::string::npos);
    EXPECT_NE(s.find("\n\n\n _______PURPOSE"), std::string::npos);
    EXPECT_NE(s.find("\nPress <ENTER> to continue:\n" + std::string(45, '\n') +
                     " _______ALGORITHMS_____________________________________________________________\n\n"),
              std::string::npos);
    EXPECT_EQ(cap.pending(), "");
  }
  {
    // Entering q at the first page prompt ends the manual before the ALGORITHMS page, and MANUAL
    // still returns 1.
    console::Capture cap("q\n");  // stop after page 1
    EXPECT_EQ(kherz::MANUAL("?"), 1);
    EXPECT_EQ(cap.text().find("_______ALGORITHMS"), std::string::npos);
  }
  console::Capture cap;
  // Q or q with trailing spaces returns 1; a leading space or a rate returns 0. None of these
  // calls prints anything.
  EXPECT_EQ(kherz::MANUAL("Q   "), 1);
  EXPECT_EQ(kherz::MANUAL("q"), 1);
  EXPECT_EQ(kherz::MANUAL(" Q"), 0);
  EXPECT_EQ(kherz::MANUAL("44100"), 0);
  EXPECT_EQ(cap.text(), "");
  // TITLE clears the screen with 45 newlines and then draws a box of 8 lines, each 78 characters
  // wide; the seventh line names the quit and manual keys.
  kherz::TITLE();
  const std::string t = cap.text();
  EXPECT_EQ(t.substr(0, 45), std::string(45, '\n'));
  std::vector<std::string> lines;
  for (std::size_t p = 45, e; (e = t.find('\n', p)) != std::string::npos; p = e + 1)
    lines.push_back(t.substr(p, e - p));
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& l : lines) EXPECT_EQ(l.size(), 78u) << l;
  EXPECT_EQ(lines[6], " | Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |");
}

TEST(Kherz, OverwriteQuestionAndBatchReplacement) {
  const std::string input = mono16(16000, tone(300, 4000, 16000, 800));
  struct Case {
    int klun;
    const char* keyboard;
    bool replaced;
  };
  // Interactively, N or a bare <ENTER> keeps the old file and y followed by a rate replaces it; a
  // batch run replaces it without asking.
  const Case cases[] = {{5, "N\n", false}, {5, "\n", false}, {5, "y\n8000\n\n", true},
                        {kBatchLun, "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyboard);
    Work w;
    write_file("in.wav", input);
    write_file("out.wav", "keep me");
    // A non-default mode on the existing file lets the test see whether replacing it keeps that
    // mode.
    chmod("out.wav", 0640);
    w.chosen("in.wav", "out.wav", c.klun);
    // Written in every case, though only the batch case reads it.
    w.batch_answer("8000");
    const std::string screen = w.run(c.keyboard);
    const bool asked = has_line(
        screen, "This file already exists. Enter Y to overwrite (omit this entry in batch mode):");
    EXPECT_EQ(asked, c.klun == 5);
    EXPECT_EQ(read_file("in.wav"), input);
    EXPECT_EQ(read_file(kMarker), "OK\r\n");
    if (c.replaced) {
      // 800 frames at 16000 Hz converted to 8000 give 400 samples, which is 800 data bytes.
      EXPECT_EQ(read_wav("out.wav").data_size, 2 * 400);
      struct stat st {};
      ASSERT_EQ(stat("out.wav", &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay
    } else {
      EXPECT_EQ(read_file("out.wav"), "keep me");
    }
  }
}

TEST(Kherz, SameFileIsDecidedByIdentity) {
  const std::string input = mono16(48000, tone(1000, 6000, 48000, 4800));
  const std::string samples = input.substr(44);  // the test file's header is 44 bytes
  {
    // The input chosen as output: after Y it is converted through
    // "$INPUT.TMP" and the input's name holds the new recording.
    Work w;
    write_file("song.wav", input);
    w.chosen("song.wav", "song.wav", 5);
    // Y allows the input to be overwritten. 4800 frames at 48000 to 24000 give 2400 samples, or
    // 4800 bytes, and $INPUT.TMP remains holding the input's sample bytes.
    const std::string screen = w.run("Y\n24000\n\n");
    EXPECT_NE(screen.find(kDone), std::string::npos);
    EXPECT_EQ(read_file("$INPUT.TMP"), samples);
    const Wav out = read_wav("song.wav");
    EXPECT_EQ(out.rate, 24000);
    EXPECT_EQ(out.data_size, 2 * 2400);
    EXPECT_NEAR(tone_level(out.ch[0], 1000, 24000), 6000, 15);
  }
  {
    // A quit at the rate question after Y leaves the recording as it was.
    Work w;
    write_file("song.wav", input);
    w.chosen("song.wav", "song.wav", 5);
    // Quitting after Y must leave the recording untouched, and a quit still writes the marker.
    w.run("Y\nQ\n");
    EXPECT_EQ(read_file("song.wav"), input);
    EXPECT_TRUE(exists(kMarker));
  }
  {
    // Another name of the same file (a link) is the same file; batch mode.
    Work w;
    write_file("song.wav", input);
    // The symlink makes alias.wav a second name for song.wav, so the test expects the input to be
    // copied to $INPUT.TMP before conversion.
    ASSERT_EQ(symlink("song.wav", "alias.wav"), 0);
    w.chosen("song.wav", "alias.wav", kBatchLun);
    w.batch_answer("8000");
    w.run();
    EXPECT_EQ(read_file("$INPUT.TMP"), samples);
    EXPECT_EQ(read_wav("alias.wav").rate, 8000);
    EXPECT_TRUE(exists(kMarker));
  }
  {
    // Names equal apart from letter case are two files here.
    Work w;
    write_file("Song.wav", input);
    write_file("song.wav", "another file");
    w.chosen("Song.wav", "song.wav", kBatchLun);
    w.batch_answer("8000");
    w.run();
    // Names that differ only in case are two files here, so no input copy is made and only
    // song.wav is converted.
    EXPECT_FALSE(exists("$INPUT.TMP"));
    EXPECT_EQ(read_file("Song.wav"), input);
    EXPECT_EQ(read_wav("song.wav").rate, 8000);
  }
}

TEST(Kherz, AnOutputLinkStaysAndTheFileItLeadsToIsReplaced) {
  const std::string input = mono16(16000, tone(300, 4000, 16000, 800));
  struct Case {
    const char* what;
    const char* link;    // the output path, a symbolic link...
    const char* to;      // ...holding this
    const char* target;  // the file it leads to
  };
  // The third link's text is relative to a/, so it reaches b/old.wav from the link's own folder.
  const Case cases[] = {
      {"to another file", "out.wav", "old.wav", "old.wav"},
      {"to the input", "out.wav", "in.wav", "in.wav"},
      {"from another folder into a folder", "a/out.wav", "../b/old.wav", "b/old.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    mkdir("a", 0755);
    mkdir("b", 0755);
    write_file("in.wav", input);
    // When the link leads to the input, the input itself is the file that gets replaced, so it
    // gets no placeholder.
    if (std::string(c.target) != "in.wav") write_file(c.target, "keep me until the end");
    ASSERT_EQ(symlink(c.to, c.link), 0);
    std::string out = c.link;
    // The program takes backslash-separated paths, so a/out.wav is passed as a\out.wav.
    std::replace(out.begin(), out.end(), '/', '\\');
    w.chosen("in.wav", out, kBatchLun);
    w.batch_answer("8000");
    const std::string screen = w.run();
    EXPECT_NE(screen.find(kDone), std::string::npos) << screen;
    std::error_code ec;  // the link stays as it was
    // The link must still hold its original text rather than being replaced by a regular file.
    EXPECT_EQ(std::filesystem::read_symlink(c.link, ec), c.to);
    const Wav got = read_wav(c.target);
    EXPECT_EQ(got.rate, 8000);
    // 800 frames at 16000 to 8000 give 400 samples, which is 800 bytes, written into the file the
    // link leads to.
    EXPECT_EQ(got.data_size, 2 * 400);
    if (std::string(c.target) != "in.wav") {
      EXPECT_EQ(read_file("in.wav"), input);
    }
    // No hidden temporary file may remain in any of the three folders involved.
    for (const char* dir : {".", "a", "b"})
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
  {
    // A link that leads to no file is refused; nothing is created.
    Work w;
    write_file("in.wav", input);
    // A link to a missing file is refused with code 209.
    ASSERT_EQ(symlink("missing.wav", "out.wav"), 0);
    w.chosen("in.wav", "out.wav", kBatchLun);
    w.batch_answer("8000");
    const std::string screen = w.run();
    EXPECT_TRUE(ends_with(screen, "\\out.wav is a link to no file ***\n"
                                  "*** KHERZ Error, Code = 209 ***\n"))
        << screen;
    EXPECT_FALSE(exists(kMarker));
    // The link stays as it was, and nothing is created at the name it points to.
    EXPECT_TRUE(std::filesystem::is_symlink("out.wav"));
    EXPECT_FALSE(exists("missing.wav"));
  }
}

// An output name that can take no file is named with the reason before the
// overwrite question (it is never asked) and before the rate question.
TEST(Kherz, AnOutputThatCanTakeNoFileIsRefusedBeforeTheQuestions) {
  for (const auto& c : refused_outputs()) {
    for (const int klun : {5, kBatchLun}) {
      SCOPED_TRACE(std::string(c.what) + (klun == 5 ? ", interactive" : ", batch"));
      if (c.root_only && geteuid() != 0) continue;  // another user's file needs root
      Work w;
      write_file("in.wav", mono16(8000, tone(500, 9000, 8000, 800)));
      c.setup();
      const std::string out_posix = posix_rel(c.out);
      // An existing regular file at the output is read first, so its bytes can be compared after
      // the refusal.
      const bool file = std::filesystem::is_regular_file(out_posix);
      const std::string before = file ? read_file(out_posix) : "";
      w.chosen(c.in, c.out, klun);
      w.batch_answer("16000");
      // Cases refused at the name itself expect 209; the others, refused for the folder the name
      // lies in, expect 210.
      const int code = c.at_name ? 209 : 210;
      std::string screen;
      {
        // The read-only folder, when a case needs one, lives only inside this block, around the
        // run.
        std::unique_ptr<ReadOnlyFolder> ro;
        if (c.ordinary_user) {
          ro = std::make_unique<ReadOnlyFolder>("ro");
          if (!ro->ok()) continue;  // an ordinary user's ids cannot be taken
        }
        // Answers for both questions are typed, yet the expected screen ends on the OUTPUT line
        // and the reason, so neither question is reached.
        screen = w.run("y\n16000\n");
      }
      const std::string out = w.win(c.out);
      EXPECT_TRUE(ends_with(screen, "\nOUTPUT file = " + out + "\n*** KHERZ - " + out + " " +
                                        c.why + " ***\n" + error_code_line("KHERZ", code) +
                                        "\n"))
          << screen;
      EXPECT_FALSE(exists(kMarker));
      EXPECT_EQ(leftovers(), "");
      if (file) {
        EXPECT_EQ(read_file(out_posix), before);
      }
    }
  }
}

// The output is checked again after the overwrite question: what stands at
// its name may have changed while the question waited.
TEST(KherzProgram, TheOutputIsCheckedAgainAfterTheOverwriteQuestion) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* out;
    int code;
    const char* why;
  };
  // Between the prompt and the answer, each change replaces the existing out.wav with a folder, a
  // FIFO or a link to a missing file (209), or removes the folder it lies in (210).
  const std::vector<Case> cases = {
      {"a folder", [] { unlink("out.wav"); mkdir("out.wav", 0755); }, "out.wav", 209,
       "is a folder"},
      {"a FIFO", [] { unlink("out.wav"); mkfifo("out.wav", 0644); }, "out.wav", 209,
       "is not a regular file"},
      {"a link to no file",
       [] {
         unlink("out.wav");
         EXPECT_EQ(symlink("missing.wav", "out.wav"), 0);
       },
       "out.wav", 209, "is a link to no file"},
      {"its folder gone",
       [] {
         unlink("sub/out.wav");
         rmdir("sub");
       },
       "sub\\out.wav", 210, "is in a folder that does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    write_file("in.wav", mono16(8000, tone(500, 9000, 8000, 800)));
    mkdir("sub", 0755);
    write_file(posix_rel(c.out), "old");
    w.chosen("in.wav", c.out, 5);
    // The executable runs as a child. When the overwrite prompt appears the step's change runs
    // before y is sent, and the rate prompt receives 16000.
    const ChildResult r = converse_child(
        KHERZ_EXE, {"C:\\"}, {{"Enter Y to overwrite", c.change, "y\n"}, {"sample rates", {}, "16000\n"}});
    const std::string out = w.win(c.out);
    // The exit status stays 0 even on this error stop.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ends_with(r.out, "*** KHERZ - " + out + " " + c.why + " ***\n" +
                                     error_code_line("KHERZ", c.code) + "\n"))
        << r.out;
    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(leftovers(), "");
  }
}

TEST(Kherz, ErrorCodesStopWithoutMarkerAndLeaveFilesAlone) {
  // mono is 200 samples at 44100 Hz. stereo is 800 bytes of 0x01 as 2 channels of 2-byte samples,
  // which makes 200 frames.
  const std::string mono = mono16(44100, std::vector<int>(200, 3));
  const std::string stereo = pcm_wav(2, 44100, 2, std::string(800, '\1'));
  struct Case {
    int code;
    std::function<void(Work&)> setup;
    int klun;
    const char* keyboard;
    const char* line_before;  // the line before the code line, or ""
  };
  const char* fmt = "*** KHERZ - Read format error ***";
  // Each case breaks one thing after the common setup: $FILES.TMP, the input, an unreadable
  // keyboard or fort.9 answer, the output, a clash with a scratch file, or a marker that cannot be
  // written.
  const std::vector<Case> cases = {
      {201, [](Work&) { unlink("$FILES.TMP"); }, kBatchLun, "", ""},
      {202, [](Work&) { write_file("$FILES.TMP", ""); }, kBatchLun, "", fmt},
      {202,
       [](Work&) { write_file("$FILES.TMP", crlf({std::string(kSignatureLine)})); },
       kBatchLun, "", fmt},
      {203, [](Work& w) { write_file("$FILES.TMP", crlf({"rem fendrell^KORVANf", w.win("in.wav"), w.win("out.wav")})); },
       kBatchLun, "", ""},
      {204, [](Work&) { unlink("in.wav"); }, kBatchLun, "", ""},
      {204, [](Work&) { unlink("in.wav"); mkdir("in.wav", 0755); }, kBatchLun, "",
       "\\in.wav is a folder ***"},
      {204, [](Work&) { unlink("in.wav"); symlink("none.wav", "in.wav"); }, kBatchLun, "",
       "\\in.wav is a link to no file ***"},
      // Paths the suite cannot carry: their reason before the code line.
      {204, [](Work& w) {
         // A 140-character file name pushes the path past the 132-character limit named in the
         // message.
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win(std::string(140, 'a') + ".wav"), w.win("out.wav")}));
       }, kBatchLun, "", "*** KHERZ - path longer than 132 characters ***"},
      {210, [](Work& w) {
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("in.wav"), w.win(std::string(140, 'b') + ".wav")}));
       }, kBatchLun, "", "*** KHERZ - path longer than 132 characters ***"},
      {210, [](Work& w) {
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("in.wav"), "D:\\out.wav"}));
       }, kBatchLun, "", "*** KHERZ - no such drive ***"},
      {205, [](Work&) { write_file("in.wav", "RIFX and more bytes"); }, kBatchLun, "",
       "*** WAV_RH error, Code =   2 ***"},
      {207, [](Work&) { write_file("out.wav", "old"); }, 5, "", fmt},
      {209, [](Work&) { mkdir("out.wav", 0755); }, kBatchLun, "", "\\out.wav is a folder ***"},
      {210, [](Work& w) { write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("in.wav"), w.win("none\\out.wav")})); },
       kBatchLun, "", "\\none\\out.wav is in a folder that does not exist ***"},
      {211, [](Work&) {}, 5, "", fmt},
      {212, [](Work&) { unlink("fort.9"); }, kBatchLun, "", fmt},
      {213, [](Work& w) { w.batch_answer("fast"); }, kBatchLun, "", fmt},
      {214, [](Work& w) { w.batch_answer("44100"); }, kBatchLun, "",
       "*** KHERZ - Incorrect sample rate ***"},
      {215, [&](Work&) { write_file("in.wav", stereo); mkdir("$KHERZ.TMP", 0755); }, kBatchLun, "",
       "*** KHERZ - $KHERZ.TMP is a folder ***"},
      // The working folder's scratch files chosen as the input are never
      // overwritten by the run.
      {215, [&](Work& w) {
         write_file("$KHERZ.TMP", stereo);
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("$KHERZ.TMP"), w.win("out.wav")}));
       }, kBatchLun, "", "*** KHERZ - $KHERZ.TMP is the input, one of KHERZ's own working files ***"},
      // (through a hard link under another name: the scratch file's own
      // name is refused as an output before)
      {208, [&](Work& w) {
         write_file("$INPUT.TMP", mono);
         ASSERT_EQ(link("$INPUT.TMP", "h.wav"), 0);
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("h.wav"), w.win("h.wav")}));
       }, kBatchLun, "", "*** KHERZ - $INPUT.TMP is the input, one of KHERZ's own working files ***"},
      {209, [&](Work& w) {
         write_file("$INPUT.TMP", mono);
         write_file("$FILES.TMP", crlf({std::string(kSignatureLine), w.win("$INPUT.TMP"), w.win("$INPUT.TMP")}));
       }, kBatchLun, "", "\\$INPUT.TMP is the output, one of the suite's own working files ***"},
      {218, [](Work&) { mkdir("$OK$002.TMP", 0755); }, kBatchLun, "",
       "*** KHERZ - $OK$002.TMP is a folder ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Work w;
    write_file("in.wav", mono);
    w.chosen("in.wav", "out.wav", c.klun);
    // 22050 is a valid rate for the 44100 Hz input, so only the item each case breaks can stop the
    // run.
    w.batch_answer(c.code == 217 ? "48000" : "22050");
    c.setup(w);
    // The snapshots are taken after setup, so the comparisons cover exactly what the run itself
    // may have changed.
    const std::string in_before = read_file("in.wav"), out_before = read_file("out.wav");
    const std::string scratch_before = read_file("$KHERZ.TMP") + read_file("$INPUT.TMP");
    const bool out_existed = exists("out.wav");
    const std::string screen = w.run(c.keyboard);
    const std::string code_line = error_code_line("KHERZ", c.code);
    EXPECT_EQ(code_line, "*** KHERZ Error, Code = " + std::to_string(c.code) + " ***");
    // When line_before is set, it must be the line directly above the code line at the very end of
    // the screen.
    const std::string want = (*c.line_before ? std::string(c.line_before) + "\n" : "") + code_line + "\n";
    ASSERT_GE(screen.size(), want.size()) << screen;
    // With the marker's name taken by a folder the conversion still completes and out.wav exists,
    // so the remaining checks do not apply.
    if (c.code == 218) {
      // The conversion is complete; only the marker cannot be written.
      EXPECT_NE(screen.find(kDone), std::string::npos);
      EXPECT_EQ(screen.substr(screen.size() - want.size()), want);
      EXPECT_TRUE(exists("out.wav"));
      continue;
    }
    EXPECT_EQ(screen.substr(screen.size() - want.size()), want);
    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(read_file("in.wav"), in_before);
    // These codes concern the scratch files, so their combined contents must be as they were
    // before the run.
    if (c.code == 208 || c.code == 209 || c.code == 215) {
      EXPECT_EQ(read_file("$KHERZ.TMP") + read_file("$INPUT.TMP"), scratch_before);
    }
    EXPECT_EQ(exists("out.wav"), out_existed);
    if (out_existed) {
      EXPECT_EQ(read_file("out.wav"), out_before);
    }
    EXPECT_EQ(leftovers(), "");
  }
}

// 8-bit mono at 8000 holding 90000000 frames (a sparse file, so that it
// takes no room): six times as many at 48000 do not fit a WAV header.
TEST(Kherz, OutputLongerThanAWavFile) {
  Work w;
  // A 44-byte header declaring 90000000 data bytes of 8-bit mono at 8000 Hz, so the RIFF size is
  // 90000000 + 36.
  const std::string head = "RIFF" + le32(90000036LL) + "WAVE" +
                           chunk("fmt ", fmt16(1, 1, 8000, 8000, 1, 8)) + "data" +
                           le32(90000000LL);
  write_file("in.wav", head);
  // Extending the file to 44 + 90000000 bytes without writing them keeps it sparse.
  ASSERT_EQ(truncate("in.wav", 90000044LL), 0);
  write_file("out.wav", "old");
  w.chosen("in.wav", "out.wav", kBatchLun);
  w.batch_answer("48000");
  const std::string screen = w.run();
  // At 48000 Hz there would be 6 * 90000000 = 540000000 samples; the test expects the header
  // writer's code 5 and then the run's code 217.
  const std::string want =
      "*** WAV_WH error code =   5 ***\n" + error_code_line("KHERZ", 217) + "\n";
  ASSERT_GE(screen.size(), want.size()) << screen;
  EXPECT_EQ(screen.substr(screen.size() - want.size()), want);
  EXPECT_FALSE(exists(kMarker));
  EXPECT_EQ(std::filesystem::file_size("in.wav"), 90000044u);
  std::string first(head.size(), '\0');
  // Only the first 44 bytes are read back, to compare them with the header as written.
  std::ifstream("in.wav", std::ios::binary).read(first.data(), 44);
  EXPECT_EQ(first, head);
  // The existing output must keep its old contents.
  EXPECT_EQ(read_file("out.wav"), "old");
  EXPECT_EQ(leftovers(), "");
}

TEST(Kherz, WorkingFilesThatAreNotRegularFilesAreNamed) {
  struct Case {
    std::string name;
    int code;
    bool stereo, same;  // a stereo input; the output is the input
  };
  const std::vector<Case> cases = {
      {"$FILES.TMP", 201, false, false},
      {"$INPUT.TMP", 208, false, true},
      {"fort.9", 212, false, false},
      {"$KHERZ.TMP", 215, true, false},
  };
  for (const auto& c : cases) {
    // Each working file is put in place as every kind of file that is not regular, and the
    // expected stop names the file, the kind and the code.
    for (const auto kind : kNotRegular) {
      SCOPED_TRACE(c.name + " " + not_regular_why(kind));
      Work w;
      write_file("in.wav", c.stereo ? pcm_wav(2, 44100, 2, std::string(800, '\1'))
                                    : mono16(44100, std::vector<int>(200, 3)));
      // $INPUT.TMP comes into play only when the output is the input, and $KHERZ.TMP only for a
      // stereo input, so those two cases set that up.
      w.chosen("in.wav", c.same ? "in.wav" : "out.wav", kBatchLun);
      w.batch_answer("22050");
      put_not_regular(c.name, kind);
      const auto r = run_guarded(kherz::run);
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(ends_with(r.screen, not_regular_stop("KHERZ", c.name, kind, c.code)))
          << r.screen;
      EXPECT_FALSE(exists(kMarker));
      EXPECT_FALSE(exists("out.wav"));
    }
  }
}

TEST(Kherz, FailedWritesSayWhy) {
  // A full disk: the output, the stereo scratch file or the copy of an input
  // that is also the output cannot be written whole.
  struct Case {
    const char* what;
    int nch;
    bool same;  // the output is the input
    int code;
  };
  // A failed write of the output or of the stereo scratch file gives 217; a failed copy of an
  // input that is also the output gives 208.
  const Case cases[] = {
      {"mono output", 1, false, 217},
      {"stereo output and scratch file", 2, false, 217},
      {"copy of the input", 1, true, 208},
  };
  // A scratch file's bytes are of no use after a failed write: their space
  // is given back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    // 8000 frames at 8000 Hz doubled to 16000 give 32000 bytes per channel, far beyond the
    // 4096-byte limit.
    const std::vector<int> x = tone(500, 9000, 8000, 8000);
    write_file("in.wav", c.nch == 1 ? mono16(8000, x) : stereo16(8000, x, x));
    w.chosen("in.wav", c.same ? "in.wav" : "out.wav", kBatchLun);
    w.batch_answer("16000");
    const std::string before = read_file("in.wav");
    std::string screen;
    {
      // The write limit holds only inside this block.
      WriteLimit limit(4096);
      screen = w.run();
    }
    EXPECT_TRUE(ends_with(screen, "*** KHERZ - File write error ***\n" +
                                      error_code_line("KHERZ", c.code) + "\n"))
        << screen;
    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(read_file("in.wav"), before);
    // A failed write leaves no output file under the output name.
    EXPECT_FALSE(exists("out.wav"));
    EXPECT_EQ(leftovers(), "");
    // A scratch file may still exist, but it must hold no bytes.
    EXPECT_TRUE(holds_no_bytes("$KHERZ.TMP"));
    EXPECT_TRUE(holds_no_bytes("$INPUT.TMP"));
  }
}

// A working folder whose disk fills at either scratch file: the run stops
// on the write error and gives back the room of both, so the suite goes on
// working.  The recording is its own output: "$INPUT.TMP" holds its copy.
TEST(Kherz, AFullWorkingFolderGetsBackAllItsRoom) {
  Work w;
  // 12000 stereo frames at 8000 Hz make 48000 input bytes, enough for a full disk to stop either
  // scratch file.
  const std::vector<int> x = tone(500, 9000, 8000, 12000);
  const std::string wav = stereo16(8000, x, x);
  // The helper receives the two scratch file names, a setup step and the run.
  expect_scratch_space_given_back("KHERZ", {{"$INPUT.TMP", "$KHERZ.TMP"},
                                            [&] {
                                              write_file(w.td.path() + "/in.wav", wav);
                                              w.chosen("in.wav", "in.wav", kBatchLun);
                                              w.batch_answer("16000");
                                            },
                                            [&] { return w.run(); }});
  // The input, which is also its own output, must survive the failed runs unchanged.
  EXPECT_EQ(read_file("in.wav"), wav);
}

// Under a file-size limit the program itself (whose start sets how the
// limit's signal is taken) stops with the write error, never killed
// halfway through its output.
TEST(KherzProgram, AFileSizeLimitIsAWriteError) {
  Work w;
  write_file("in.wav", mono16(8000, tone(500, 9000, 8000, 8000)));
  w.chosen("in.wav", "out.wav", kBatchLun);
  w.batch_answer("16000");
  ChildResult r;
  {
    WriteLimit limit(4096);
    const auto old = std::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
    r = run_child(KHERZ_EXE, {"C:\\"});
    // The default action for SIGXFSZ ends the process, so the test passes only if the program's
    // start sets up its own handling; the previous handler is restored afterwards.
    std::signal(SIGXFSZ, old);
  }
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ends_with(r.out, "*** KHERZ - File write error ***\n" +
                                   error_code_line("KHERZ", 217) + "\n"))
      << r.out;
  EXPECT_FALSE(exists(kMarker));
  EXPECT_FALSE(exists("out.wav"));
  EXPECT_EQ(leftovers(), "");
}

TEST(KherzProgram, RunsAsALauncherStartsIt) {
  Work w;
  write_file("in.wav", mono16(11025, tone(500, 9000, 11025, 3000)));
  w.chosen("in.wav", "out.wav", kBatchLun);
  w.batch_answer("22050");
  // Standard input comes from /dev/null and all output goes to screen.txt, so the run gets no
  // keyboard lines and its screen text is kept in screen.txt.
  const std::string cmd = std::string("'") + KHERZ_EXE + "' C:\\ </dev/null >screen.txt 2>&1";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(read_file(kMarker), "OK\r\n");
  EXPECT_NE(read_file("screen.txt").find(kDone), std::string::npos);
  // 3000 frames at 11025 Hz doubled to 22050 give 6000 samples, which is 12000 bytes.
  EXPECT_EQ(read_wav("out.wav").data_size, 2 * 6000);
  EXPECT_FALSE(exists("$002.BAT"));

  // An error run: exit status 0, the code line, no marker.
  unlink("out.wav");
  w.chosen("in.wav", "out.wav", kBatchLun);
  // Removing $FILES.TMP after choosing makes the second run stop with code 201; its exit status
  // must still be 0.
  unlink("$FILES.TMP");
  st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(has_line(read_file("screen.txt"), "*** KHERZ Error, Code = 201 ***"));
  EXPECT_FALSE(exists(kMarker));
  EXPECT_FALSE(exists("out.wav"));
}

TEST(KherzProgram, ConvertsThroughTheLauncher) {
  // A session of the real launcher: KHERZ from the menu, the input from the
  // listing, a new output name, the rate, <ENTER> after the done line, then
  // Q at the menu.
  TempDir td;
  const std::string music = td.path() + "/music";
  ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
  const int frames = 4410;
  write_file(music + "/take.wav",
             stereo16(44100, tone(1000, 8000, 44100, frames), tone(3000, 8000, 44100, frames)));
  ASSERT_EQ(chdir(music.c_str()), 0);  // the start folder of every file slot
  const auto r =
      run_child(KORVANE_EXE, {"--workdir", td.path() + "/wdir"}, "2\n1\nnew.wav\n48000\n\nQ\n");
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  EXPECT_EQ(r.status, 0);
  const std::string in = td.win() + "music\\take.wav", out = td.win() + "music\\new.wav";
  // A stereo run shows one progress bar per channel; 4410 frames at 44100 Hz show as 0.10 seconds.
  const std::string road =
      "___|\n\nINPUT file = " + in +
      "\n\nLength in samples =       4410"
      "\nLength in seconds =       0.10"
      "\nChannels =                   2"
      "\nBytes per sample =           2"
      "\nSample frequency =       44100"
      "\n\nOUTPUT file = " + out +
      "\n\nEnter one of the following OUTPUT sample rates:"
      "\n 8000   11025   12000   16000   22050   24000   32000   *****   48000"
      "\n\nChannel 1 up/down sample progress:\n" + std::string(78, '_') + "\n" +
      std::string(78, '*') + "\n\nChannel 2 up/down sample progress:\n" + std::string(78, '_') +
      "\n" + std::string(78, '*') + "\n\n" + kDone + "\n\nPress <ENTER> to continue:\n";
  EXPECT_NE(r.out.find(road), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;

  const Wav w = read_wav(music + "/new.wav");
  ASSERT_EQ(w.nch, 2);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.bits, 16);
  // 4410 frames at 44100 converted to 48000 give 4800 frames of 4 bytes each, 19200 data bytes.
  ASSERT_EQ(w.ch[0].size(), 4800u);
  EXPECT_EQ(w.data_size, 4 * 4800);
  EXPECT_NEAR(tone_level(w.ch[0], 1000, 48000), 8000, 15);
  EXPECT_NEAR(tone_level(w.ch[1], 3000, 48000), 8000, 15);
  // The launcher's working folder must not keep the request batch file after the session.
  EXPECT_FALSE(exists(td.path() + "/wdir/$002.BAT"));
}
