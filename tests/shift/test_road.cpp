// KSHIFT's road: answers, paths, screen lines, error codes and the safety of
// the user's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "common/fields.hpp"
#include "platform/console.hpp"
#include "shift/kshift.hpp"
#include "tests/shift/kshift_testutil.hpp"
#include "tests/support/outputs.hpp"
#include "tests/support/road.hpp"
#include "tests/support/smalldisk.hpp"
#include "tests/support/testutil.hpp"

using namespace kshifttest;
using korvtest::exists;
using korvtest::read_file;
using korvtest::TempDir;
using korvtest::write_file;

namespace {

// Batch runs read their answers from "fort.7". Channel 5 is used by the interactive runs, whose
// answers come from the keyboard input.
constexpr int kBatch = 7;
// The exact line printed once processing completes. Tests use its presence or absence to tell
// whether an output was written.
const std::string kDoneLine = "         ************* KSHIFT PROCESSING DONE *************";

// The two channels carry different frequencies (997 and 1511 Hz), so a swap or mix of channels
// shows. Amplitude 9000 for 16-bit and 60 for 8-bit keeps the 0.7-scaled channel 2 in range too.
Pcm stereo_tone(std::int64_t n, int nbps = 2, int rate = 48000) {
  Pcm p;
  p.nch = 2;
  p.nbps = nbps;
  p.rate = rate;
  const double a = nbps == 2 ? 9000 : 60;
  p.ch = {sine(n, rate, 997, a), sine(n, rate, 1511, a * 0.7)};
  return p;
}

// A recording of independent noise on each channel.
Pcm noise_pcm(int nch, int nbps, int rate, std::int64_t n, double amplitude, unsigned seed) {
  // Channel ch is seeded with seed + ch, so the channels differ but each run repeats the same
  // samples.
  Pcm p;
  p.nch = nch;
  p.nbps = nbps;
  p.rate = rate;
  for (int ch = 0; ch < nch; ++ch)
    p.ch.push_back(noise(n, amplitude, seed + static_cast<unsigned>(ch)));
  return p;
}

// Expected file bytes of the gain-only path, computed independently: every
// sample times its channel's single-precision gain, rounded half away from
// zero, limited, under the suite's 46-byte header, with a pad byte.
std::string expected_gain_only(const Pcm& in, float g1, float g2) {
  // Each product is formed in float, matching a single-precision gain. std::round then rounds
  // halves away from zero, and the result is clamped to the sample range. 8-bit results are stored
  // offset by 128.
  std::string data;
  for (std::int64_t i = 0; i < in.frames(); ++i)
    for (int c = 0; c < in.nch; ++c) {
      const int v = in.ch[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
      const float x = static_cast<float>(v) * (c == 0 ? g1 : g2);
      double r = std::round(static_cast<double>(x));
      if (in.nbps == 2) {
        r = std::clamp(r, -32768.0, 32767.0);
        data += korvtest::le16(static_cast<int>(r));
      } else {
        r = std::clamp(r, -128.0, 127.0);
        data += static_cast<char>(static_cast<int>(r) + 128);
      }
    }
  // D excludes the pad byte, but the RIFF size includes it. For example, 8-bit mono with 131
  // frames gives D = 131, one pad byte and a RIFF size of 132 + 38 = 170.
  const std::int64_t D = static_cast<std::int64_t>(data.size());
  if (D & 1) data += '\0';
  const int align = in.nch * in.nbps;
  // The suite's 18-byte fmt chunk: tag 1, channels, rate, byte rate (rate * align), align, bits,
  // and a trailing 16-bit zero.
  return "RIFF" + korvtest::le32(D + (D & 1) + 38) + "WAVEfmt " + korvtest::le32(18) +
         korvtest::le16(1) + korvtest::le16(in.nch) + korvtest::le32(in.rate) +
         korvtest::le32(static_cast<std::int64_t>(in.rate) * align) + korvtest::le16(align) +
         korvtest::le16(8 * in.nbps) + korvtest::le16(0) + "data" + korvtest::le32(D) + data;
}

// A blank field means 0 dB, a factor of 1. Otherwise the factor is 10^(dB/20) in float. For
// example, "6" gives about 1.995 and "-6" about 0.501.
float gain_of(const std::string& answer) {
  const std::string f = korv::field(answer, 10);
  if (korv::is_blank(f)) return 1.0f;
  return std::pow(10.0f, 0.05f * std::stof(f));
}

// wav_bytes writes a 44-byte header, so this leaves the samples plus any pad byte.
std::string data_bytes(const std::string& wav) { return wav.substr(44); }

// Screen lines after the title box.
std::vector<std::string> screen_lines(const std::string& s) {
  // Splits the whole text at LF. A final LF adds no empty last line, while an empty line between
  // two LFs is kept. For example, "a\n\nb\n" gives "a", "", "b".
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t e = s.find('\n', at);
    v.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- gain only

struct GainCase {
  // Case label shown by SCOPED_TRACE.
  const char* what;
  int nch, nbps;
  // Frames per channel.
  std::int64_t ns;
  // The channel 1 and channel 2 gain answers in dB. Blank means no gain.
  std::string d1, d2;
  bool same;  // the output is the input
};

// Near-full-scale noise at 22050 Hz is scaled by the typed gains. The output file must equal, byte
// for byte, the file expected_gain_only builds.
TEST(KshiftGainOnly, ByteExactAgainstIndependentFormula) {
  const std::vector<GainCase> cases = {
      {"16-bit mono, whole blocks", 1, 2, 128, "6", "", false},
      {"16-bit stereo, odd remainder, clipping", 2, 2, 131, "20", "-7.5", false},
      {"8-bit mono, odd length: pad byte", 1, 1, 131, "3.5", "", false},
      {"8-bit stereo, all blank: a copy", 2, 1, 128, "", "", false},
      {"8-bit stereo, blank channel 2 gain is 0 dB", 2, 1, 193, "-3", "", false},
      {"8-bit mono, clipping, odd, same file", 1, 1, 77, "12", "", true},
      {"16-bit stereo, same file", 2, 2, 131, "1", "2.25", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    // Noise amplitude just under full scale makes large gains clip and small ones round.
    const double full = c.nbps == 2 ? 32768 : 128;
    Pcm in = noise_pcm(c.nch, c.nbps, 22050, c.ns, full - 1, 11u);
    for (auto& v : in.ch) {
      v[0] = c.nbps == 2 ? 32767 : 127;  // extremes, and values whose products round at .5
      v[1] = c.nbps == 2 ? -32768 : -128;
    }
    const std::string wav = wav_bytes(in);
    write_file("in.wav", wav);
    const std::string out = c.same ? "in.wav" : "out.wav";
    setup_workdir(kBatch, td.win() + "in.wav", td.win() + out);
    std::vector<std::string> ans = {c.d1};
    if (c.nch == 2 && !korv::is_blank(c.d1)) ans.push_back(c.d2);
    // The two blanks answer the speed and pitch questions, which keeps the run on the gain-only
    // path.
    ans.insert(ans.end(), {"", ""});
    write_answers(kBatch, ans);

    const Outcome o = run_kshift();
    EXPECT_EQ(o.code, 0) << o.screen;
    EXPECT_TRUE(o.ok_marker);
    const float g1 = gain_of(c.d1), g2 = korv::is_blank(c.d1) ? 1.0f : gain_of(c.d2);
    EXPECT_EQ(read_file(out), expected_gain_only(in, g1, g2));
    // "$LONGA.TMP" exists only after the full path, so its absence shows the gain-only path ran.
    EXPECT_FALSE(exists("$LONGA.TMP"));
    // When the output replaces the input, "$INPUT.TMP" keeps the input's samples without the pad
    // byte. For example, 8-bit mono with 77 frames keeps 77 bytes of the 78 stored.
    if (c.same) {
      const auto n = static_cast<std::size_t>(c.ns * c.nch * c.nbps);
      EXPECT_EQ(read_file("$INPUT.TMP"), data_bytes(wav).substr(0, n));
    } else {
      EXPECT_FALSE(exists("$INPUT.TMP"));
    }
    // Nothing is left beside the output but the files of the run.
    for (const auto& e : std::filesystem::directory_iterator("."))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// A header that claims more than the file holds: the output holds the
// frames really present, and its header says so.
TEST(KshiftClaimedLength, OutputHoldsTheFramesPresent) {
  // Each case writes a header whose data size claims more bytes than follow.
  struct Case {
    const char* what;
    int nch, nbps;
    // claimed is a byte count. For example, 2 * 1050 claims 1050 16-bit mono frames where 50 are
    // present.
    std::int64_t ns, claimed;  // frames present; bytes the data chunk claims
    // These bytes are fewer than one frame. For example, "abc" is 3 bytes against a 4-byte 16-bit
    // stereo frame, so they must not turn into a frame.
    std::string stray;         // bytes of a partial last frame
    std::vector<std::string> answers;
    bool same;
  };
  const std::vector<Case> cases = {
      {"gain only, 16-bit stereo, 0xFFFFFF00 claimed", 2, 2, 37, 0xFFFFFF00LL, "abc",
       {"6", "-3", "", ""}, false},
      {"gain only, 8-bit mono, same file, 0xFFFFFF00 claimed", 1, 1, 77, 0xFFFFFF00LL, "",
       {"2", "", ""}, true},
      {"gain only, 16-bit mono, 1000 frames too many claimed", 1, 2, 50, 2 * 1050, "x",
       {"", "", ""}, false},
      {"full path, 16-bit stereo, 1000 frames too many claimed", 2, 2, 100, 4 * 1100, "",
       {"", "", "0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    const Pcm in = noise_pcm(c.nch, c.nbps, 8000, c.ns, c.nbps == 2 ? 9000 : 90, 5u);
    // Only the ns whole frames' bytes are kept, without the 44-byte header and without the pad
    // byte.
    const std::string samples =
        wav_bytes(in).substr(44, static_cast<std::size_t>(c.ns * c.nch * c.nbps));
    write_file("in.wav",
               korvtest::pcm_wav_claiming(c.nch, 8000, c.nbps, c.claimed, samples + c.stray));
    const std::string out = c.same ? "in.wav" : "out.wav";
    setup_workdir(kBatch, td.win() + "in.wav", td.win() + out);
    write_answers(kBatch, c.answers);
    const Outcome o = run_kshift();
    EXPECT_EQ(o.code, 0) << o.screen;
    EXPECT_TRUE(o.ok_marker);
    const std::string got = read_file(out);
    // A last answer of "0" is a typed pitch of 0, which takes the full path. There only the frame
    // count is checked, because the filters change the samples.
    if (c.answers.back() == "0") {
      Pcm p;
      std::string why;
      ASSERT_TRUE(parse_output(got, p, &why)) << why;
      EXPECT_EQ(p.frames(), c.ns);
    } else {
      EXPECT_EQ(got, expected_gain_only(in, gain_of(c.answers[0]),
                                        c.nch == 2 ? gain_of(c.answers[1]) : 1.0f));
    }
  }
}

// A gain so large that its factor exceeds single precision: silence stays
// silence and a tone clips to full scale on both paths (a factor that is not
// a number would write full-scale negative DC).
TEST(KshiftGain, HugeGainKeepsSilenceAndClipsSound) {
  // 800 dB gives a factor of 10^40, above the largest single-precision value.
  struct Case {
    const char* what;
    int nbps;
    bool tone;
    std::string speed, pitch;  // both blank: gain only
  };
  const std::vector<Case> cases = {
      {"16-bit silence, gain only", 2, false, "", ""},
      {"8-bit silence, gain only", 1, false, "", ""},
      {"16-bit silence, full path", 2, false, "", "0"},
      {"8-bit silence, full path", 1, false, "", "0"},
      {"16-bit silence, speed change", 2, false, "0.5", ""},
      {"16-bit tone, gain only", 2, true, "", ""},
      {"8-bit tone, gain only", 1, true, "", ""},
      {"16-bit tone, full path", 2, true, "", "0"},
      {"8-bit tone, full path", 1, true, "", "0"},
      {"16-bit tone, speed change", 2, true, "0.5", ""},
  };
  // 8000 Hz and 4000 frames: half a second, with 16 samples per period of the 500 Hz tone.
  constexpr int kRate = 8000;
  constexpr std::int64_t kFrames = 4000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    Pcm in;
    in.nbps = c.nbps;
    in.rate = kRate;
    const int top = c.nbps == 2 ? 32767 : 127, bottom = c.nbps == 2 ? -32768 : -128;
    // The tone runs at half scale, so any factor above 2 would already reach the rails.
    in.ch = {c.tone ? sine(kFrames, kRate, 500, top / 2.0, 0.3) : std::vector<int>(kFrames, 0)};
    write_file("in.wav", wav_bytes(in));
    setup_workdir(kBatch, td.win() + "in.wav", td.win() + "out.wav");
    write_answers(kBatch, {"800", c.speed, c.pitch});
    const Outcome o = run_kshift();
    EXPECT_EQ(o.code, 0) << o.screen;
    Pcm out;
    std::string why;
    ASSERT_TRUE(parse_output(read_file("out.wav"), out, &why)) << why;
    // Greater-or-equal rather than equal, because the 0.5 speed case makes the output longer than
    // the input.
    ASSERT_GE(out.frames(), kFrames);
    const std::vector<int>& y = out.ch[0];
    if (!c.tone) {
      EXPECT_EQ(y, std::vector<int>(y.size(), 0));
      continue;
    }
    // Away from the filters' start and end: a square wave at full scale.
    const std::int64_t from = 400, to = out.frames() - 400;
    std::int64_t high = 0, low = 0;
    for (std::int64_t i = from; i < to; ++i) {
      high += y[static_cast<std::size_t>(i)] == top;
      low += y[static_cast<std::size_t>(i)] == bottom;
    }
    const double n = static_cast<double>(to - from);
    // At least 90% of the frames must sit on a rail, and at least 40% on each one, which is a
    // square wave and not a one-sided clip.
    EXPECT_GT(static_cast<double>(high + low), 0.9 * n);
    EXPECT_GT(static_cast<double>(high), 0.4 * n);
    EXPECT_GT(static_cast<double>(low), 0.4 * n);
    // (At such levels the speed stage's period search finds no period.)
    if (c.speed.empty()) {
      EXPECT_NEAR(zc_frequency(y, kRate, from, to), 500.0, 5.0);
    }
  }
}

// Ten frames are enough; stereo outputs whose frame count is a multiple of 64
// end with a full block, one of 65 frames with a block of 1.
TEST(KshiftLengths, TenFramesAndBlockBoundaries) {
  // The first three answers are channel 1 gain, speed and pitch. With a blank gain no channel 2
  // question is asked.
  struct Case {
    std::int64_t ns;
    std::vector<std::string> answers;
    std::int64_t lo, hi;  // output frames; 0, 0: the input's samples unchanged
  };
  const std::vector<Case> cases = {
      {10, {"", "", ""}, 0, 0},
      {10, {"", "", "0"}, 10, 10},
      {64, {"", "", "0"}, 64, 64},
      {65, {"", "", "0"}, 65, 65},
      {128, {"", "", "0"}, 128, 128},
      // One frame of speed-up, on the tail: one merged period of 816 to 4095
      // values at 96000 values per second.
      {10, {"", "2", ""}, 408, 2047},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ns << " frames, speed '" << c.answers[1]
                                      << "', pitch '" << c.answers[2] << "'");
    TempDir td;
    const Pcm in = stereo_tone(c.ns);
    write_file("in.wav", wav_bytes(in));
    setup_workdir(kBatch, td.win() + "in.wav", td.win() + "out.wav");
    write_answers(kBatch, c.answers);
    const Outcome o = run_kshift();
    EXPECT_EQ(o.code, 0) << o.screen;
    EXPECT_TRUE(o.ok_marker);
    Pcm out;
    std::string why;
    ASSERT_TRUE(parse_output(read_file("out.wav"), out, &why)) << why;
    // hi == 0 marks a gain-only case with blank answers, whose samples must come out unchanged.
    if (c.hi == 0) {
      EXPECT_EQ(out.ch, in.ch);
    } else {
      EXPECT_GE(out.frames(), c.lo);
      EXPECT_LE(out.frames(), c.hi);
    }
  }
}

// ---------------------------------------------------------------- answers

struct Expect {
  // The expected error code line. 0 means the run stopped without one.
  int code;     // error code, 0 for none
  bool output;  // the output file was written
  bool full;    // the full path ran ("$LONGA.TMP" exists)
};

struct AnswerCase {
  const char* what;
  std::vector<std::string> answers;
  // Batch and interactive runs of the same answer lines may end differently, so each mode has its
  // own expectation.
  Expect batch, inter;
  // Set only where the answers leave the samples unchanged.
  bool copy = false;  // the output's samples are the input's
};

// Each answer list runs twice. In batch it goes through "fort.7" with channel 7, and interactively
// as keyboard lines with channel 5.
TEST(KshiftAnswers, TableInBothModes) {
  // quit is a stop with code 0 and no output file.
  const Expect gain_only{0, true, false}, full{0, true, true}, quit{0, false, false};
  const std::vector<AnswerCase> cases = {
      {"three blank answers", {"", "", ""}, gain_only, gain_only, true},
      {"channel 1 gain, blank channel 2", {"-6", "", "", ""}, gain_only, gain_only},
      {"a number from column 11 reads as 0 dB", {"          6", "", "", ""}, gain_only, gain_only,
       true},
      {"typed pitch 0 takes the full path", {"0", "3", "", "0"}, full, full},
      {"speed exactly 1 is no change", {"", "1", ""}, gain_only, gain_only, true},
      {"speed 0.5", {"", "0.5", ""}, full, full},
      {"speed 2 and the pitch limit 12.01", {"", "2", "12.01"}, full, full},
      {"gains, speed and pitch", {"3", "-3", "1.25", "-0.25"}, full, full},
      {"speed 3", {"", "3", "", ""}, {416, false, false}, gain_only},
      {"speed 0.2", {"", "0.2", "", ""}, {415, false, false}, gain_only},
      {"pitch 13", {"", "", "13", ""}, {420, false, false}, gain_only},
      {"pitch -12.5", {"", "", "-12.5", ""}, {420, false, false}, gain_only},
      {"Q at the gain", {"Q"}, {409, false, false}, quit},
      {"? at the speed", {"", "?"}, {414, false, false}, quit},
      {"q at the pitch", {"", "", "q"}, {419, false, false}, quit},
      {"Q at the channel 2 gain", {"3", "Q"}, {411, false, false}, quit},
      {"gain not a number", {"abc"}, {409, false, false}, {409, false, false}},
      {"channel 2 gain not a number", {"1", "zz"}, {411, false, false}, {411, false, false}},
      {"speed not a number", {"", "fast"}, {414, false, false}, {414, false, false}},
      {"pitch not a number", {"", "", "1.2.3"}, {419, false, false}, {419, false, false}},
      {"no answer at the gain", {}, {408, false, false}, {408, false, false}},
      {"no answer at channel 2", {"1"}, {410, false, false}, {410, false, false}},
      {"no answer at the speed", {""}, {413, false, false}, {412, false, false}},
      {"no answer at the pitch", {"", ""}, {418, false, false}, {417, false, false}},
  };
  for (const auto& c : cases) {
    for (const bool inter : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inter ? " (interactive)" : " (batch)"));
      TempDir td;
      const Pcm in = stereo_tone(300);
      write_file("in.wav", wav_bytes(in));
      const int KLUN = inter ? 5 : kBatch;
      setup_workdir(KLUN, td.win() + "in.wav", td.win() + "out.wav");
      Outcome o;
      if (inter) {
        o = run_kshift(lines(c.answers));
      } else {
        write_answers(kBatch, c.answers);
        o = run_kshift();
      }
      const Expect& e = inter ? c.inter : c.batch;
      EXPECT_EQ(o.code, e.code) << o.screen;
      // The OK marker is expected on every code-0 run, quits included, and on no run with an error
      // code.
      EXPECT_EQ(o.ok_marker, e.code == 0);
      EXPECT_EQ(exists("out.wav"), e.output);
      EXPECT_EQ(exists("$LONGA.TMP"), e.full);
      // The done line appears exactly when an output file was written.
      EXPECT_EQ(o.screen.find(kDoneLine) != std::string::npos, e.output);
      // Unreadable answers and numbers get the read-format line; range
      // errors only the code line.
      const bool read_format = e.code != 0 && e.code != 415 && e.code != 416 && e.code != 420;
      const std::string code_line = "*** KSHIFT Error, Code = " + std::to_string(e.code) + " ***";
      if (read_format) {
        EXPECT_NE(o.screen.find("*** KSHIFT - Read format error ***\n" + code_line),
                  std::string::npos);
      } else {
        EXPECT_EQ(o.screen.find("Read format error"), std::string::npos);
      }
      if (c.copy) {
        Pcm out;
        ASSERT_TRUE(parse_output(read_file("out.wav"), out));
        EXPECT_EQ(out.ch, in.ch);
      }
      // Typed interactively, "?" at the speed question prints the manual.
      if (inter && c.answers.size() >= 2 && c.answers[1] == "?") {
        EXPECT_NE(o.screen.find("KSHIFT USER'S MANUAL"), std::string::npos);
      }
    }
  }
}

// ---------------------------------------------------------------- screen

TEST(KshiftScreen, BatchFullPathLines) {
  // A batch full-path run over an existing output. Checks the exact screen lines, the one keyboard
  // line the final pause reads, and the replaced file.
  TempDir td;
  write_file("in.wav", wav_bytes(stereo_tone(200)));
  write_file("out.wav", "old");
  setup_workdir(kBatch, td.win() + "in.wav", td.win() + "out.wav");
  write_answers(kBatch, {"", "", "0"});
  // The final pause reads the keyboard also in batch mode, one line of it.
  const Outcome o = run_process(kBatch, "\nthe next program's line\n");
  // Batch mode prints no lengths and no questions: only the two paths, blank lines, the done line
  // and the pause.
  EXPECT_EQ(screen_lines(o.screen),
            (std::vector<std::string>{"INPUT file = " + td.win() + "in.wav", "",
                                      "OUTPUT file = " + td.win() + "out.wav", "", "", "",
                                      kDoneLine, "", "Press <ENTER> to continue:"}));
  EXPECT_TRUE(o.ok_marker);
  // Only the first keyboard line was read, so the second is left for whatever reads next.
  EXPECT_EQ(o.unread, "the next program's line\n");
  // The existing output is replaced without a question.
  Pcm out;
  ASSERT_TRUE(parse_output(read_file("out.wav"), out));
  EXPECT_EQ(out.frames(), 200);
}

TEST(KshiftScreen, InteractiveGainOnlyLines) {
  TempDir td;
  write_file("in.wav", wav_bytes(stereo_tone(300)));
  setup_workdir(5, td.win() + "in.wav", td.win() + "out.wav");
  // Keyboard lines: channel 1 gain 2, blank channel 2 gain, blank speed, blank pitch, and Enter at
  // the final pause.
  const Outcome o = run_process(5, lines({"2", "", "", "", ""}));
  // 300 frames at 48000 Hz is 0.00625 s, shown rounded to 0.01.
  EXPECT_EQ(screen_lines(o.screen),
            (std::vector<std::string>{
                "", "INPUT file = " + td.win() + "in.wav", "Length in samples =        300",
                "Length in seconds =       0.01", "Channels =                   2",
                "Bytes per sample =           2", "Sample frequency =       48000", "",
                "OUTPUT file = " + td.win() + "out.wav", "",
                "GAIN - Enter the channel 1 gain in dB", "or press <ENTER> to skip:",
                "Enter the channel 2 gain in dB:", "",
                "SPEED - Enter OUTPUT speed as a fraction of INPUT speed, from .25 to 2.0:",
                "or press <ENTER> to skip:", "",
                "PITCH - Enter the pitch change in half-tones (frets), from -12.0 to 12.0:",
                "or press <ENTER> to skip:", "", kDoneLine, "", "Press <ENTER> to continue:"}));
}

TEST(KshiftScreen, InteractiveFullPathProgress) {
  TempDir td;
  write_file("in.wav", wav_bytes(stereo_tone(200)));
  setup_workdir(5, td.win() + "in.wav", td.win() + "out.wav");
  // Blank gain, blank speed, pitch 0, then Enter at the pause. A blank gain skips the channel 2
  // question.
  const Outcome o = run_process(5, lines({"", "", "0", ""}));
  // The ruler and the line of stars are 78 characters each. The tail lists the full path's stages
  // in order, up-sampling each channel, then the pitch change, then down-sampling each channel.
  const std::string ruler(78, '_'), stars(78, '*');
  const std::string tail =
      "\nType <CTRL-C> to halt.\n\nChannel 1 up sample progress:\n" + ruler + "\n" + stars +
      "\n\nChannel 2 up sample progress:\n" + ruler + "\n" + stars +
      "\n\nPitch change progress:\n" + ruler + "\n" + stars +
      "\nChannel 1 Down sample Progress:\n" + ruler + "\n" + stars +
      "\nChannel 2 Down sample Progress:\n" + ruler + "\n" + stars + "\n" + kDoneLine +
      "\n\nPress <ENTER> to continue:\n";
  ASSERT_GE(o.screen.size(), tail.size());
  EXPECT_EQ(o.screen.substr(o.screen.size() - tail.size()), tail) << o.screen;
}

TEST(KshiftScreen, InteractiveMonoSpeedProgress) {
  TempDir td;
  Pcm in;
  in.rate = 8000;
  in.ch = {sine(400, 8000, 300, 5000)};
  write_file("in.wav", wav_bytes(in));
  setup_workdir(5, td.win() + "in.wav", td.win() + "out.wav");
  // A speed of 0.5 on mono input runs three stages, up-sampling, interpolation and down-sampling,
  // with one progress bar each.
  const Outcome o = run_process(5, lines({"", "0.5", "", ""}));
  const std::string ruler(78, '_'), stars(78, '*');
  const std::string tail =
      "\nType <CTRL-C> to halt.\n\nUp sample progress:\n" + ruler + "\n" + stars +
      "\n\nInterpolation progress:\n" + ruler + "\n" + stars + "\nDown sample progress:\n" +
      ruler + "\n" + stars + "\n" + kDoneLine + "\n\nPress <ENTER> to continue:\n";
  ASSERT_GE(o.screen.size(), tail.size());
  EXPECT_EQ(o.screen.substr(o.screen.size() - tail.size()), tail) << o.screen;
  EXPECT_TRUE(o.ok_marker);
}

TEST(KshiftScreen, TitleBoxAndManualPages) {
  // The two blank keyboard lines are there for TITLE to read, if it reads any.
  korv::console::Capture cap(lines({"", ""}));
  korv::kshift::TITLE();
  const auto title = screen_lines(cap.text());
  // 54 lines in all. The last 9 form the box, each exactly 78 characters wide.
  ASSERT_EQ(title.size(), 45u + 9u);
  for (std::size_t i = 45; i < 54; ++i) EXPECT_EQ(title[i].size(), 78u) << title[i];
  EXPECT_EQ(title[46],
            " |                        KSHIFT     Version 2.3                             |");
  cap.clear();
  // "?" and "q" return 1 and print the manual. "Y" and " Q" with a leading blank return 0.
  EXPECT_EQ(korv::kshift::MANUAL("?                   "), 1);
  const std::string m = cap.text();
  for (const char* rule : {"_______GENERAL", "_______PURPOSE", "_______INPUT", "_______OUTPUT",
                           "_______ALGORITHMS"}) {
    const auto at = m.find(std::string("\n ") + rule);
    ASSERT_NE(at, std::string::npos) << rule;
    // at points at the LF before the heading, so the heading line's length is the next LF's
    // position - at - 1, which must be 79 (a blank and a 78-character rule).
    EXPECT_EQ(m.find('\n', at + 1) - at - 1, 79u) << rule;  // a blank and a 78-character rule
  }
  EXPECT_EQ(korv::kshift::MANUAL("q"), 1);
  EXPECT_EQ(korv::kshift::MANUAL("Y"), 0);
  EXPECT_EQ(korv::kshift::MANUAL(" Q"), 0);
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
  // Case label shown by SCOPED_TRACE.
  const char* what;
  int code;
  // Runs in the fresh temporary folder before the run and builds what provokes the error.
  std::function<void(const std::string& dir)> setup;  // dir: Windows form
  std::vector<std::string> answers;
  bool interactive = false;
  // When set, this line must come directly before the code line.
  std::string message = {};  // the line before the code line
};

TEST(KshiftErrors, ReachableCodes) {
  // A 100-frame stereo input with paths to in.wav and out.wav on batch channel 7.
  auto standard = [](const std::string& d) {
    write_file("in.wav", wav_bytes(stereo_tone(100)));
    setup_workdir(kBatch, d + "in.wav", d + "out.wav");
  };
  // The standard setup, plus a folder under the given name where the program expects a file.
  auto with_dir = [standard](const char* name) {
    return [standard, name](const std::string& d) {
      standard(d);
      mkdir(name, 0755);
    };
  };
  // Replaces "$FILES.TMP" with the given text. The paths "x" and "y" passed to setup_workdir never
  // matter, because the file holding them is overwritten.
  auto files_tmp = [](const std::string& text) {
    return [text](const std::string&) {
      write_file("in.wav", wav_bytes(stereo_tone(100)));
      setup_workdir(kBatch, "x", "y");
      write_file("$FILES.TMP", text);
    };
  };
  // The required signature line, ending in CR LF. The "wrong signature" case changes one character
  // of it.
  const std::string sig = "rem fendrell^KORVANE  Required signature line\r\n";
  const std::vector<std::string> full = {"", "", "0"};
  const std::vector<ErrorCase> cases = {
      {"no $FILES.TMP", 401, [standard](const std::string& d) {
         standard(d);
         std::remove("$FILES.TMP");
       }, {}},
      {"empty $FILES.TMP", 402, files_tmp(""), {}, false, "*** KSHIFT - Read format error ***"},
      {"wrong signature", 403, files_tmp("rem fendrell^KORVANX  Required signature line\r\n"), {}},
      {"no input line", 403, files_tmp(sig), {}, false, "*** KSHIFT - Read format error ***"},
      {"input is a folder", 404, [](const std::string& d) {
         setup_workdir(kBatch, d + "in.wav", d + "out.wav");
         mkdir("in.wav", 0755);
       }, {}, false, "\\in.wav is a folder ***"},
      {"input is a link to no file", 404, [](const std::string& d) {
         setup_workdir(kBatch, d + "in.wav", d + "out.wav");
         // A dangling symbolic link: in.wav leads to a file that does not exist.
         ASSERT_EQ(symlink("none.wav", "in.wav"), 0);
       }, {}, false, "\\in.wav is a link to no file ***"},
      {"input missing", 404, [](const std::string& d) {
         setup_workdir(kBatch, d + "none.wav", d + "out.wav");
       }, {}},
      {"input path too long", 404, [](const std::string& d) {
         // 140 characters plus ".wav" exceed the 132-character limit.
         setup_workdir(kBatch, d + std::string(140, 'a') + ".wav", d + "out.wav");
       }, {}, false, "*** KSHIFT - path longer than 132 characters ***"},
      {"input not a WAV file", 405, [](const std::string& d) {
         write_file("in.wav", "hello, this is text and no RIFF at all");
         setup_workdir(kBatch, d + "in.wav", d + "out.wav");
       }, {}, false, "*** WAV_RH error, Code =   2 ***"},
      {"9 frames", 406, [](const std::string& d) {
         write_file("in.wav", wav_bytes(stereo_tone(9)));
         setup_workdir(kBatch, d + "in.wav", d + "out.wav");
       }, {}, false, "*** KSHIFT - Too few samples ***"},
      {"no output line", 406, files_tmp(sig + "in.wav\r\n"), {}, false,
       "*** KSHIFT - Read format error ***"},
      {"no answer to the overwrite question", 407, [standard](const std::string& d) {
         standard(d);
         setup_workdir(5, d + "in.wav", d + "out.wav");
         write_file("out.wav", "old");
       }, {}, true, "*** KSHIFT - Read format error ***"},
      {"$INPUT.TMP is a folder (same file)", 421, [standard](const std::string& d) {
         standard(d);
         setup_workdir(kBatch, d + "in.wav", d + "in.wav");
         mkdir("$INPUT.TMP", 0755);
       }, {"", "", ""}},
      {"existing output is a folder (gain only)", 422, with_dir("out.wav"), {"", "", ""}, false,
       "\\out.wav is a folder ***"},
      {"output folder missing (gain only)", 423, [standard](const std::string& d) {
         standard(d);
         setup_workdir(kBatch, d + "in.wav", d + "nowhere\\out.wav");
       }, {"", "", ""}, false, "\\nowhere\\out.wav is in a folder that does not exist ***"},
      {"output path too long (gain only)", 423, [standard](const std::string& d) {
         standard(d);
         setup_workdir(kBatch, d + "in.wav", d + std::string(140, 'o') + ".wav");
       }, {"", "", ""}, false, "*** KSHIFT - path longer than 132 characters ***"},
      {"$LONGB.TMP is a folder (gain only)", 424, with_dir("$LONGB.TMP"), {"", "", ""}},
      {"$LONGA.TMP is a folder", 427, with_dir("$LONGA.TMP"), full},
      {"$LONGB.TMP is a folder", 428, with_dir("$LONGB.TMP"), full},
      {"$LONGC.TMP is a folder", 429, with_dir("$LONGC.TMP"), full},
      {"$LONGD.TMP is a folder", 430, with_dir("$LONGD.TMP"), full},
      {"$LONGF.TMP is a folder", 431, with_dir("$LONGF.TMP"), full},
      {"$LONGE.TMP is a folder", 432, with_dir("$LONGE.TMP"), full},
      // Refused where the output path is read, before the full path's
      // processing: the codes of the output's first steps.
      {"existing output is a folder (full path)", 422, with_dir("out.wav"), full, false,
       "\\out.wav is a folder ***"},
      {"output folder missing (full path)", 423, [standard](const std::string& d) {
         standard(d);
         setup_workdir(kBatch, d + "in.wav", d + "nowhere\\out.wav");
       }, full},
      {"output path too long (full path)", 423, [standard](const std::string& d) {
         standard(d);
         setup_workdir(kBatch, d + "in.wav", d + std::string(140, 'o') + ".wav");
       }, full, false, "*** KSHIFT - path longer than 132 characters ***"},
      {"the OK marker cannot be written", 436, with_dir("$OK$004.TMP"), {"", "", ""}, false,
       "*** KSHIFT - $OK$004.TMP is a folder ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    c.setup(td.win());
    // Snapshots the input and any regular output before the run, so the checks below can show the
    // run left both unchanged.
    const bool had_input = exists("in.wav");
    const std::string input = had_input ? read_file("in.wav") : "";
    const bool had_output = std::filesystem::is_regular_file("out.wav");
    const std::string output = had_output ? read_file("out.wav") : "";
    Outcome o;
    if (c.interactive) {
      o = run_process(5, lines(c.answers));
    } else {
      write_answers(kBatch, c.answers);
      o = run_process(kBatch);
    }
    EXPECT_EQ(o.code, c.code) << o.screen;
    EXPECT_FALSE(o.ok_marker && c.code != 436);
    const std::string code_line = "*** KSHIFT Error, Code = " + std::to_string(c.code) + " ***\n";
    ASSERT_GE(o.screen.size(), code_line.size());
    // Every case must end the screen with its code line, with nothing printed after it.
    EXPECT_EQ(o.screen.substr(o.screen.size() - code_line.size()), code_line);
    if (!c.message.empty()) {
      EXPECT_NE(o.screen.find(c.message + "\n" + code_line), std::string::npos) << o.screen;
    }
    // Skipped when in.wav is a folder or a link to no file, because there are no bytes to compare.
    if (had_input && !std::filesystem::is_directory("in.wav")) {
      EXPECT_EQ(read_file("in.wav"), input);
    }
    if (had_output) {
      EXPECT_EQ(read_file("out.wav"), output);
    } else if (c.code != 436) {
      EXPECT_FALSE(std::filesystem::is_regular_file("out.wav"));
    }
  }
}

// An input of more frames than a WAV file can hold (a sparse file, so that
// it takes no room): the gain-only output is refused by its header.
TEST(KshiftErrors, OutputLongerThanAWavFile) {
  TempDir td;
  // S bytes of 16-bit mono data.
  const std::int64_t S = 2147483648LL;  // 2^30 16-bit frames
  const std::string fmt = korvtest::fmt16(1, 1, 8000, 16000, 2, 16);
  const std::string head = "RIFF" + korvtest::le32(4 + 24 + 8 + S) + "WAVE" +
                           korvtest::chunk("fmt ", fmt) + "data" + korvtest::le32(S);
  write_file("in.wav", head);
  // Extends in.wav to 44 + S bytes without writing them, so on file systems with sparse files it
  // takes no disk room.
  ASSERT_EQ(truncate("in.wav", 44 + S), 0);
  setup_workdir(kBatch, td.win() + "in.wav", td.win() + "out.wav");
  write_answers(kBatch, {"", "", ""});
  const Outcome o = run_process(kBatch);
  EXPECT_EQ(o.code, 426) << o.screen;
  EXPECT_FALSE(o.ok_marker);
  const std::string tail = "*** WAV_WH error code =   5 ***\n*** KSHIFT Error, Code = 426 ***\n";
  ASSERT_GE(o.screen.size(), tail.size()) << o.screen;
  EXPECT_EQ(o.screen.substr(o.screen.size() - tail.size()), tail);
  // The input's length and its first 44 bytes must be exactly what was written before the run.
  EXPECT_EQ(std::filesystem::file_size("in.wav"), static_cast<std::uintmax_t>(44 + S));
  std::string first(44, '\0');
  {
    std::ifstream in("in.wav", std::ios::binary);
    in.read(first.data(), 44);
  }
  EXPECT_EQ(first, head);
  EXPECT_FALSE(std::filesystem::is_regular_file("out.wav"));
}

TEST(KshiftErrors, WorkingFilesThatAreNotRegularFilesAreNamed) {
  // A working file the program opens.
  struct Case {
    // The error code expected when that file is not a regular file.
    std::string name;
    int code;
    bool same;  // the output is the input
    std::vector<std::string> answers;
  };
  const std::vector<std::string> gain = {"", "", ""}, full = {"", "", "0"};
  const std::vector<Case> cases = {
      {"$FILES.TMP", 401, false, gain}, {"fort.7", 408, false, gain},
      {"$INPUT.TMP", 421, true, gain},  {"$LONGA.TMP", 427, false, full},
      {"$LONGB.TMP", 428, false, full}, {"$LONGC.TMP", 429, false, full},
      {"$LONGD.TMP", 430, false, full}, {"$LONGF.TMP", 431, false, full},
      {"$LONGE.TMP", 432, false, full},
  };
  for (const auto& c : cases) {
    // Each of the non-regular kinds in kNotRegular is tried under each working file's name.
    for (const auto kind : korvtest::kNotRegular) {
      SCOPED_TRACE(c.name + " " + korvtest::not_regular_why(kind));
      TempDir td;
      write_file("in.wav", wav_bytes(stereo_tone(100)));
      setup_workdir(kBatch, td.win() + "in.wav", td.win() + (c.same ? "in.wav" : "out.wav"));
      write_answers(kBatch, c.answers);
      korvtest::put_not_regular(c.name, kind);
      // process runs inside run_guarded, and the guarded run must report status 0. The screen must
      // end with the stop message that not_regular_stop builds for this name, kind and code.
      const auto r = korvtest::run_guarded([] {
        korv::kshift::process(kBatch);
        return 0;
      });
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(korvtest::ends_with(r.screen,
                                      korvtest::not_regular_stop("KSHIFT", c.name, kind, c.code)))
          << r.screen;
      EXPECT_FALSE(exists("$OK$004.TMP"));
    }
  }
}

// ---------------------------------------------------------------- same file

TEST(KshiftSameFile, NamesDifferingInCaseAreTwoFiles) {
  // On a file system that tells case apart, "Song.wav" and "song.wav" are two files. So the input
  // is left whole, no "$INPUT.TMP" copy is made, and only "song.wav" is replaced.
  TempDir td;
  const Pcm in = stereo_tone(300);
  write_file("Song.wav", wav_bytes(in));
  write_file("song.wav", "the user's other file");
  setup_workdir(kBatch, td.win() + "Song.wav", td.win() + "song.wav");
  write_answers(kBatch, {"-6", "", "", ""});
  const Outcome o = run_kshift();
  EXPECT_TRUE(o.ok_marker) << o.screen;
  EXPECT_EQ(read_file("Song.wav"), wav_bytes(in));
  EXPECT_FALSE(exists("$INPUT.TMP"));
  Pcm out;
  ASSERT_TRUE(parse_output(read_file("song.wav"), out));
  EXPECT_EQ(out.frames(), 300);
}

TEST(KshiftSameFile, IdentityNotNameDecides) {
  TempDir td;
  const Pcm in = stereo_tone(300);
  const std::string wav = wav_bytes(in);
  write_file("in.wav", wav);
  // A hard link gives two names for one file, so output over other.wav is output over the input.
  // The run must therefore save the input's samples to "$INPUT.TMP" first.
  ASSERT_EQ(link("in.wav", "other.wav"), 0);  // a second name of the same file
  setup_workdir(kBatch, td.win() + "in.wav", td.win() + "other.wav");
  write_answers(kBatch, {"", "", ""});
  const Outcome o = run_kshift();
  EXPECT_TRUE(o.ok_marker) << o.screen;
  // 300 16-bit stereo frames are 1200 bytes, an even count with no pad byte, so the whole data
  // part matches.
  EXPECT_EQ(read_file("$INPUT.TMP"), data_bytes(wav));
  Pcm out;
  ASSERT_TRUE(parse_output(read_file("other.wav"), out));
  EXPECT_EQ(out.ch, in.ch);
}

// A full-path run whose output is its own input. in.wav ends as the 2000-frame output, and neither
// "$INPUT.TMP" nor any dot file is left.
TEST(KshiftSameFile, FullPathReplacesTheInputWhenComplete) {
  TempDir td;
  const Pcm in = stereo_tone(2000);
  write_file("in.wav", wav_bytes(in));
  setup_workdir(kBatch, td.win() + "in.wav", td.win() + "in.wav");
  write_answers(kBatch, {"", "", "0"});
  const Outcome o = run_kshift();
  EXPECT_TRUE(o.ok_marker) << o.screen;
  Pcm out;
  ASSERT_TRUE(parse_output(read_file("in.wav"), out));
  EXPECT_EQ(out.frames(), 2000);
  EXPECT_FALSE(exists("$INPUT.TMP"));
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(KshiftSameFile, UserFilesStayOnQuitAndOnErrors) {
  struct Case {
    // Case label shown by SCOPED_TRACE.
    const char* what;
    bool same;
    // Interactive keyboard lines, starting with the answer to the overwrite question.
    std::vector<std::string> keyboard;
    int code;
    // When set, a folder is made under this name before the run.
    const char* dir = nullptr;  // a folder in the way
  };
  // "N", an empty line and " Y" with a leading blank all decline the overwrite. The last two cases
  // stop with 424 and 432 after the same-file copy.
  const std::vector<Case> cases = {
      {"answer N to overwrite", false, {"N"}, 0},
      {"empty answer to overwrite", false, {""}, 0},
      {"answer ' Y' to overwrite", false, {" Y"}, 0},
      {"Q at the pitch", false, {"Y", "", "", "Q"}, 0},
      {"same file, Q to overwrite", true, {"Q"}, 0},
      {"same file, scratch folder in the way after the copy", true, {"Y", "", "", ""}, 424,
       "$LONGB.TMP"},
      {"same file, full path, temporary file in the way", true, {"Y", "", "", "0"}, 432,
       "$LONGE.TMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    const std::string in = wav_bytes(stereo_tone(300));
    write_file("in.wav", in);
    if (!c.same) write_file("out.wav", "the user's old output");
    if (c.dir) mkdir(c.dir, 0755);
    const std::string out = c.same ? "in.wav" : "out.wav";
    const std::string before = read_file(out);
    setup_workdir(5, td.win() + "in.wav", td.win() + out);
    const Outcome o = run_process(5, lines(c.keyboard));
    EXPECT_EQ(o.code, c.code) << o.screen;
    EXPECT_EQ(o.ok_marker, c.code == 0);
    // No case may reach the done line. Every file the user had must be byte-for-byte as before,
    // with no dot files left.
    EXPECT_EQ(o.screen.find(kDoneLine), std::string::npos);
    EXPECT_EQ(read_file("in.wav"), in);
    EXPECT_EQ(read_file(out), before);
    for (const auto& e : std::filesystem::directory_iterator("."))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// The working folder's scratch files chosen as the input stop the run before
// they are emptied.
TEST(KshiftSameFile, AScratchFileAsTheInputIsLeftWhole) {
  // Each case names one of the program's scratch files as the input. The run must stop with the
  // code of that file, before the file is emptied.
  struct Case {
    const char* input;
    bool same;            // the output is the input, chosen under another name
    std::vector<std::string> answers;
    int code;
  };
  // With a blank gain the answers are speed, pitch and one spare line. Pitch 0.5 takes the full
  // path, which uses "$LONGA.TMP" and "$LONGE.TMP".
  const std::vector<Case> cases = {
      {"$INPUT.TMP", true, {"-6", "", "", ""}, 421},
      {"$LONGA.TMP", false, {"", "", "0.5", ""}, 427},
      {"$LONGE.TMP", false, {"", "", "0.5", ""}, 432},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir td;
    const std::string in = wav_bytes(stereo_tone(300));
    write_file(c.input, in);
    // A hard link: the scratch file's own name is refused as an output.
    if (c.same) {
      ASSERT_EQ(link(c.input, "h.wav"), 0);
    }
    const std::string chosen = td.win() + (c.same ? "h.wav" : c.input);
    setup_workdir(kBatch, chosen, c.same ? chosen : td.win() + "out.wav");
    write_answers(kBatch, c.answers);
    const Outcome o = run_kshift();
    EXPECT_EQ(o.code, c.code) << o.screen;
    EXPECT_TRUE(korvtest::ends_with(o.screen, "*** KSHIFT - " + std::string(c.input) +
                                                  " is the input, one of KSHIFT's own working "
                                                  "files ***\n*** KSHIFT Error, Code = " +
                                                  std::to_string(c.code) + " ***\n"))
        << o.screen;
    EXPECT_FALSE(o.ok_marker);
    EXPECT_EQ(read_file(c.input), in);
    // The stop comes before any output file is created.
    EXPECT_FALSE(exists("out.wav"));
  }
}

// Paths are shown as text that cannot steer the terminal; one holding a
// control character is then refused.
TEST(KshiftScreen, PathsShowControlCharactersAsQuestionMarks) {
  // One name case for the input and one for the output. The label line must show the two control
  // bytes as a single '?', and the raw bytes must never reach the screen.
  const std::string name = "a\xC2\x9B" "2Jb.wav";  // C1 CSI: clear the screen
  const struct {
    std::string in, out, label, shown;
    int code;
  } cases[] = {
      {name, "out.wav", "INPUT file = ", "a?2Jb.wav", 404},
      {"in.wav", "out" + name, "OUTPUT file = ", "outa?2Jb.wav", 423},
  };
  for (const auto& c : cases) {
    TempDir td;
    write_file(c.in, wav_bytes(stereo_tone(300)));
    setup_workdir(kBatch, td.win() + c.in, td.win() + c.out);
    write_answers(kBatch, {"-6", "", "", ""});
    const Outcome o = run_kshift();
    EXPECT_NE(o.screen.find(c.label + td.win() + c.shown + "\n"), std::string::npos) << o.screen;
    EXPECT_NE(o.screen.find("*** KSHIFT - path holds a character a file name cannot carry ***\n"),
              std::string::npos) << o.screen;
    // A control character in the input path stops with 404, and one in the output path with 423.
    EXPECT_EQ(o.code, c.code);
    EXPECT_FALSE(o.ok_marker);
    EXPECT_EQ(o.screen.find("\xC2\x9B"), std::string::npos);
  }
}

// ---------------------------------------------------------------- outputs that are links

TEST(KshiftLinkedOutput, TheLinkStaysAndTheFileItLeadsToIsReplaced) {
  struct Case {
    const char* what;
    const char* link;    // the output path, a symbolic link...
    const char* to;      // ...holding this
    const char* target;  // the file it leads to
    std::vector<std::string> answers;
  };
  // gain gives both channels -6 dB, and full is a typed pitch of 0.
  const std::vector<std::string> gain = {"-6", "-6", "", ""}, full = {"", "", "0"};
  const std::vector<Case> cases = {
      {"to another file, gain only", "out.wav", "old.wav", "old.wav", gain},
      {"to the input, gain only", "out.wav", "in.wav", "in.wav", gain},
      {"from another folder into a folder, gain only", "a/out.wav", "../b/old.wav", "b/old.wav",
       gain},
      {"to another file, full path", "out.wav", "old.wav", "old.wav", full},
      {"to the input, full path", "out.wav", "in.wav", "in.wav", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    mkdir("a", 0755);
    mkdir("b", 0755);
    const Pcm in = stereo_tone(300);
    const std::string wav = wav_bytes(in);
    write_file("in.wav", wav);
    // When the link leads to the input, no extra target is written.
    if (std::string(c.target) != "in.wav") write_file(c.target, "the user's old output");
    ASSERT_EQ(symlink(c.to, c.link), 0);
    std::string out_win = c.link;
    std::replace(out_win.begin(), out_win.end(), '/', '\\');
    setup_workdir(kBatch, td.win() + "in.wav", td.win() + out_win);
    write_answers(kBatch, c.answers);

    const Outcome o = run_kshift();
    EXPECT_EQ(o.code, 0) << o.screen;
    EXPECT_TRUE(o.ok_marker);
    std::error_code ec;  // the link stays as it was
    // The link must keep its text: the run writes through it to the target and does not replace
    // the link with a file.
    EXPECT_EQ(std::filesystem::read_symlink(c.link, ec), c.to);
    if (c.answers == gain) {
      const float g = gain_of("-6");
      EXPECT_EQ(read_file(c.target), expected_gain_only(in, g, g));
    } else {
      Pcm out;
      EXPECT_TRUE(parse_output(read_file(c.target), out));
      EXPECT_EQ(out.frames(), 300);
    }
    if (std::string(c.target) != "in.wav") {
      EXPECT_EQ(read_file("in.wav"), wav);
    }
    // No dot-named file may be left in the working folder or in either subfolder.
    for (const char* dir : {".", "a", "b"})
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// An output name that can take no file is refused where the output path is
// read: named with the reason, before the overwrite question and the other
// questions, and before any processing (no scratch file is touched).
TEST(KshiftOutput, AnOutputThatCanTakeNoFileIsRefusedAtOnce) {
  // Each refused-output case runs once interactively (5) and once in batch (kBatch).
  for (const auto& c : korvtest::refused_outputs()) {
    for (const int klun : {5, kBatch}) {
      SCOPED_TRACE(std::string(c.what) + (klun == 5 ? ", interactive" : ", batch"));
      // Cases that need another user's file are skipped unless the tests run as root.
      if (c.root_only && geteuid() != 0) continue;  // another user's file needs root
      TempDir td;
      write_file("in.wav", wav_bytes(stereo_tone(300)));
      c.setup();
      const std::string out_posix = korvtest::posix_rel(c.out);
      const bool link = std::filesystem::is_symlink(out_posix);
      const bool file = std::filesystem::is_regular_file(out_posix);
      const std::string before = file ? read_file(out_posix) : "";
      const std::string out = td.win() + c.out;
      setup_workdir(klun, td.win() + c.in, out);
      // Answers for the full path: the run would process before any output.
      write_answers(kBatch, {"", "", "0"});
      const std::string kbd = lines({"y", "", "", "0"});
      // at_name picks 422, and any other refusal is 423.
      const int code = c.at_name ? 422 : 423;
      Outcome o;
      {
        // The read-only folder exists only for the length of the run. The case is skipped when its
        // user ids cannot be taken.
        std::unique_ptr<korvtest::ReadOnlyFolder> ro;
        if (c.ordinary_user) {
          ro = std::make_unique<korvtest::ReadOnlyFolder>("ro");
          if (!ro->ok()) continue;  // an ordinary user's ids cannot be taken
        }
        o = run_process(klun, kbd);
      }
      EXPECT_EQ(o.code, code) << o.screen;
      EXPECT_TRUE(korvtest::ends_with(
          o.screen, "\nOUTPUT file = " + out + "\n*** KSHIFT - " + out + " " + c.why +
                        " ***\n*** KSHIFT Error, Code = " + std::to_string(code) + " ***\n"))
          << o.screen;
      // The whole keyboard text is left unread in both modes, so neither the overwrite question
      // nor the final pause read anything.
      EXPECT_EQ(o.unread, kbd);  // not one question was asked
      EXPECT_FALSE(o.ok_marker);
      // No scratch file and no "missing.wav" may be created, and the output's link or file must be
      // as before.
      EXPECT_FALSE(exists("$LONGA.TMP"));
      EXPECT_FALSE(exists("missing.wav"));
      EXPECT_EQ(std::filesystem::is_symlink(out_posix), link);
      if (file) {
        EXPECT_EQ(read_file(out_posix), before);
      }
    }
  }
}

// A full disk is a write error wherever it shows, also where a rewind hands
// the last buffered bytes to a temporary file that cannot take them.
TEST(KshiftErrors, AFullDiskIsAWriteError) {
  struct Case {
    const char* what;
    int nch;
    std::vector<std::string> answers;  // gains, speed, pitch
    int code;
    const char* scratch;  // the scratch file whose write fails, if any
  };
  // Each case names the scratch file whose write hits the limit, or nullptr when the write that
  // fails is the output itself.
  const std::vector<Case> cases = {
      {"gain only, stereo: $LONGB.TMP before the second pass", 2, {"6", "6", "", ""}, 426,
       "$LONGB.TMP"},
      {"pitch: $LONGA.TMP before the pitch change", 1, {"", "", "1"}, 432, "$LONGA.TMP"},
      {"speed: $LONGA.TMP after its tail", 1, {"", "0.5", ""}, 432, "$LONGA.TMP"},
      {"gain only, mono: the output", 1, {"6", "", ""}, 426, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    // 5000 16-bit frames: 20000 data bytes in stereo, and 10000 after the cut to mono.
    Pcm in = stereo_tone(5000);
    if (c.nch == 1) {
      in.nch = 1;
      in.ch.resize(1);
    }
    const std::string wav = wav_bytes(in);
    write_file("in.wav", wav);
    setup_workdir(kBatch, td.win() + "in.wav", td.win() + "out.wav");
    write_answers(kBatch, c.answers);
    Outcome o;
    {
      // The write limit applies only inside this block, so the checks after the run can write and
      // read files normally.
      korvtest::WriteLimit limit(8000);
      o = run_process(kBatch);
    }
    EXPECT_EQ(o.code, c.code) << o.screen;
    // The screen must end with the write-error line and then the code line, and the input must
    // stay whole with no out.wav.
    EXPECT_TRUE(korvtest::ends_with(o.screen, "*** KSHIFT - File write error ***\n"
                                              "*** KSHIFT Error, Code = " +
                                                  std::to_string(c.code) + " ***\n"))
        << o.screen;
    EXPECT_FALSE(o.ok_marker);
    EXPECT_EQ(read_file("in.wav"), wav);
    EXPECT_FALSE(exists("out.wav"));
    // The scratch file's bytes are of no use: their space is given back.
    if (c.scratch) {
      // The failed scratch file must hold no bytes, so its room is free again.
      EXPECT_TRUE(korvtest::holds_no_bytes(c.scratch));
    }
  }
}

// A working folder whose disk fills at any of the scratch files: the run
// stops on the write error and gives back the room of every scratch file
// it wrote, so the suite goes on working.
TEST(KshiftErrors, AFullWorkingFolderGetsBackAllItsRoom) {
  struct Case {
    const char* what;
    int nch;
    bool same;  // the output replaces the input
    std::vector<std::string> answers;  // gains, speed, pitch
    // The scratch files a run of this case writes, each one tried as the file where the disk
    // fills.
    std::vector<std::string> scratch;
  };
  const std::vector<Case> cases = {
      {"mono: speed and pitch", 1, false, {"", "0.6", "1"},
       {"$LONGA.TMP", "$LONGC.TMP", "$LONGE.TMP"}},
      {"stereo: speed and pitch", 2, false, {"", "0.6", "1"},
       {"$LONGA.TMP", "$LONGB.TMP", "$LONGC.TMP", "$LONGD.TMP", "$LONGE.TMP", "$LONGF.TMP"}},
      {"stereo: gain only, the output replaces the input", 2, true, {"6", "6", "", ""},
       {"$INPUT.TMP", "$LONGB.TMP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    Pcm in = stereo_tone(3000);
    if (c.nch == 1) {
      in.nch = 1;
      in.ch.resize(1);
    }
    const std::string wav = wav_bytes(in);
    write_file("in.wav", wav);
    const std::string out = td.win() + (c.same ? "in.wav" : "out.wav");
    // The setup rewrites the input, the folder files and the answers, and the run returns the
    // screen text.
    korvtest::expect_scratch_space_given_back(
        "KSHIFT", {c.scratch,
                   [&] {
                     write_file(td.path() + "/in.wav", wav);
                     setup_workdir(kBatch, td.win() + "in.wav", out);
                     write_answers(kBatch, c.answers);
                   },
                   [] { return run_process(kBatch).screen; }});
  }
}

// ---------------------------------------------------------------- program

TEST(KshiftProgram, ExecutableInBothModes) {
  // Runs the built program as a child process over an existing "old" output, once in batch and
  // once interactively.
  for (const bool inter : {false, true}) {
    SCOPED_TRACE(inter ? "interactive" : "batch");
    TempDir td;
    const Pcm in = stereo_tone(500);
    write_file("in.wav", wav_bytes(in));
    write_file("out.wav", "old");
    setup_workdir(inter ? 5 : kBatch, td.win() + "in.wav", td.win() + "out.wav");
    // Batch mode needs one keyboard line, for the final pause. Interactively "y" answers the
    // overwrite question and the blanks skip gain, speed and pitch before Enter.
    std::string kbd = "\n";
    if (inter) kbd = lines({"y", "", "", "", ""});
    else write_answers(kBatch, {"", "", ""});
    int status = -1;
    const Outcome o = run_executable(kbd, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(o.ok_marker) << o.screen;
    EXPECT_NE(o.screen.find(kDoneLine), std::string::npos);
    EXPECT_NE(o.screen.find("KSHIFT     Version 2.3"), std::string::npos);
    // After the run "$004.BAT" no longer exists.
    EXPECT_FALSE(exists("$004.BAT"));
    Pcm out;
    ASSERT_TRUE(parse_output(read_file("out.wav"), out));
    // Blank answers make a copy, so the output's samples equal the input's.
    EXPECT_EQ(out.ch, in.ch);
  }
}
