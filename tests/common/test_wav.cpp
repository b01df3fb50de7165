/*
 * Tests the WAV header reader and writer and the block transfer of samples. WAV_RH parses the
 * RIFF/WAVE header on an open unit and reports channels, rate, bytes per sample, frame count, a
 * remainder and a status that is negative for the first failed check or a set of flags otherwise.
 * WAV_RB then reads 64 values at a time of one channel or of the two summed. WAV_WH writes a
 * header for a known frame count, and WAV_WB converts floats to 8- or 16-bit PCM, with stereo
 * written in two passes through a scratch unit. A round trip writes, reads back and compares every
 * sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// Fields named as WAV_RH's outputs, plus the text it printed.
struct Header {
  int NCH = 0, NSR = 0, NBPS = 0, ISTAT = 0;
  std::int64_t NS = 0, NREM = 0;
  std::string screen;
};

// Each call overwrites in.wav in the current folder and opens and closes unit 1, so it must not
// run while unit 1 is in use.
Header read_header(const std::string& bytes) {
  write_file("in.wav", bytes);
  Header h;
  EXPECT_EQ(open_unit(1, "in.wav", FileMode::Read), 0);
  console::Capture cap;
  WAV_RH(1, h.NCH, h.NSR, h.NBPS, h.NS, h.NREM, h.ISTAT);
  h.screen = cap.text();
  close_unit(1);
  return h;
}

// As the cases below use fmt16, its arguments are format tag, channels, rate, byte rate, block
// align and bits; the byte rate is rate times block align: 8000 * 2 = 16000 and 44100 * 4 =
// 176400.
const std::string kFmtM16 = fmt16(1, 1, 8000, 16000, 2, 16);
const std::string kFmtS16 = fmt16(1, 2, 44100, 176400, 4, 16);

struct RhCase {
  const char* what;
  std::string bytes;
  int istat;
};

}  // namespace

TEST(WavRh, StepCodesAndFlags) {
  TempDir td;
  const std::string data10 = chunk("data", std::string(10, '\1'));
  // A LIST chunk takes 8 header bytes plus its body rounded up to even.
  const std::string list = chunk("LIST", std::string(7, 'x'));  // padded to 8
  // Negative codes name the first check that fails; a zero or positive status is a sum of flags: 1
  // for chunks after the data, 2 for a fact count that differs from the frame count, and 4 for
  // another chunk before the data. In the fact case, 1998 bytes of 16-bit mono are 999 frames
  // against a count of 1000, so the flag is 2, and LIST chunks before and after the data give 4 +
  // 1 = 5.
  const std::vector<RhCase> cases = {
      {"shorter than 12 bytes", "RIFF\x04\0\0", -1},
      {"big-endian RIFX", "RIFX" + le32(4) + "WAVE", -2},
      {"AVI form", "RIFF" + le32(4) + "AVI ", -3},
      {"empty WAVE body", riff(""), -4},
      {"no data chunk", riff(chunk("fmt ", kFmtM16)), -4},
      {"chunk header cut off", "RIFF" + le32(12) + "WAVEfmt ", -5},
      {"chunk past the RIFF size", "RIFF" + le32(4 + 24 + 9) + "WAVE" + chunk("fmt ", kFmtM16) +
                                       "data" + le32(1) + "\x80",  // pad byte left out
       -6},
      {"second fmt chunk", riff(chunk("fmt ", kFmtM16) + chunk("fmt ", kFmtM16) + data10), -7},
      {"fmt of 14 bytes", riff(chunk("fmt ", kFmtM16.substr(0, 14)) + data10), -8},
      {"fmt cut short", "RIFF" + le32(4 + 8 + 16 + 18) + "WAVE" + "fmt " + le32(16) + "\1\0", -9},
      {"fmt rest past the end", "RIFF" + le32(4 + 8 + 40 + 18) + "WAVE" + "fmt " + le32(40) +
                                    kFmtM16,
       -10},
      {"float format", riff(chunk("fmt ", fmt16(3, 1, 8000, 32000, 4, 32)) + data10), -11},
      {"extensible format", riff(chunk("fmt ", fmt16(65534, 1, 8000, 16000, 2, 16)) + data10),
       -11},
      {"3 channels", riff(chunk("fmt ", fmt16(1, 3, 8000, 48000, 6, 16)) + data10), -12},
      {"96000 per second", riff(chunk("fmt ", fmt16(1, 1, 96000, 192000, 2, 16)) + data10), -13},
      {"24-bit", riff(chunk("fmt ", fmt16(1, 1, 8000, 24000, 3, 24)) + data10), -14},
      {"block align 2 in stereo", riff(chunk("fmt ", fmt16(1, 2, 44100, 176400, 2, 16)) + data10),
       -15},
      {"wrong byte rate", riff(chunk("fmt ", fmt16(1, 2, 44100, 176401, 4, 16)) + data10), -16},
      {"fact of 2 bytes", riff(chunk("fmt ", kFmtM16) + chunk("fact", "ab") + data10), -17},
      {"fact count cut", "RIFF" + le32(4 + 24 + 12) + "WAVE" + chunk("fmt ", kFmtM16) + "fact" +
                             le32(4) + "ab",
       -18},
      {"fact rest past the end", "RIFF" + le32(4 + 24 + 20) + "WAVE" + chunk("fmt ", kFmtM16) +
                                     "fact" + le32(12) + le32(5),
       -19},
      {"data before fmt", riff(data10 + chunk("fmt ", kFmtM16)), -20},
      {"other chunk past the end", "RIFF" + le32(4 + 24 + 108) + "WAVE" + chunk("fmt ", kFmtM16) +
                                       "LIST" + le32(100) + "abc",
       -21},
      {"plain file", riff(chunk("fmt ", kFmtM16) + data10), 0},
      {"LIST before data", riff(chunk("fmt ", kFmtM16) + list + data10), 4},
      {"LIST after data", riff(chunk("fmt ", kFmtM16) + data10 + list), 1},
      {"fact before fmt, count differs",
       riff(chunk("fact", le32(1000)) + chunk("fmt ", kFmtM16) + chunk("data", std::string(1998, 0))),
       2},
      {"fact matching", riff(chunk("fmt ", kFmtM16) + chunk("fact", le32(5)) + data10), 0},
      {"two other chunks add flag 4 once",
       riff(chunk("fmt ", kFmtM16) + list + list + data10 + list), 5},
  };
  for (const auto& c : cases) {
    const Header h = read_header(c.bytes);
    EXPECT_EQ(h.ISTAT, c.istat) << c.what;
    if (c.istat < 0) {
      char line[64];
      // An error prints its code as a positive number in four places; success prints nothing.
      std::snprintf(line, sizeof line, "*** WAV_RH error, Code =%4d ***\n", -c.istat);
      EXPECT_EQ(h.screen, line) << c.what;
    } else {
      EXPECT_EQ(h.screen, "") << c.what;
    }
  }
}

TEST(WavRh, DescriptionRemainderAndPosition) {
  TempDir td;
  // LIST after the data chunk: NREM is its padded length plus 8.
  Header h = read_header(
      riff(chunk("fmt ", kFmtS16) + chunk("data", std::string(10, '\1')) +
           chunk("LIST", std::string(7, 'x'))));
  EXPECT_EQ(h.ISTAT, 1);
  // 8 bytes of chunk header plus the 7-byte body padded to 8.
  EXPECT_EQ(h.NREM, 16);
  EXPECT_EQ(h.NCH, 2);
  EXPECT_EQ(h.NSR, 44100);
  EXPECT_EQ(h.NBPS, 2);
  EXPECT_EQ(h.NS, 2);  // 10 bytes of 4-byte frames

  // Format chunks of 18 and 40 bytes are read; the unit stands at the samples.
  for (int extra : {2, 24}) {
    const std::string fmt = kFmtM16 + std::string(static_cast<std::size_t>(extra), '\0');
    write_file("in.wav", riff(chunk("fmt ", fmt) + chunk("data", s16_bytes({1234, -5}))));
    ASSERT_EQ(open_unit(1, "in.wav", FileMode::Read), 0);
    int NCH, NSR, NBPS, ISTAT;
    std::int64_t NS, NREM;
    WAV_RH(1, NCH, NSR, NBPS, NS, NREM, ISTAT);
    EXPECT_EQ(ISTAT, 0);
    EXPECT_EQ(NS, 2);
    float X[64];
    // Channel 0 reads a mono file; the return value counts the values read.
    EXPECT_EQ(WAV_RB(1, 0, 2, X), 2);
    EXPECT_EQ(X[0], 1234.0f);
    EXPECT_EQ(X[1], -5.0f);
    close_unit(1);
  }

  // 12-bit samples whose block align and byte rate agree read as 16-bit.
  h = read_header(riff(chunk("fmt ", fmt16(1, 1, 8000, 16000, 2, 12)) + chunk("data", "ab")));
  EXPECT_EQ(h.ISTAT, 0);
  EXPECT_EQ(h.NBPS, 2);
}

// A data chunk that claims more than the file holds gives the whole frames
// present; the flags and NREM count only what really follows the chunk.
TEST(WavRh, DataClaimingMoreThanTheFileHolds) {
  TempDir td;
  struct Case {
    const char* what;
    std::string bytes;
    int istat;
    std::int64_t NS, NREM;
  };
  // Twelve 16-bit values are 24 bytes, or six stereo frames of 4 bytes.
  const std::string six = s16_bytes({1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12});  // stereo
  // Frames are counted from the bytes present: six plus "abc" is 27 bytes, giving six whole
  // frames, and a file cut 24 bytes into the data gives six frames with status 0 since the LIST
  // chunk is never reached. A file cut 10 bytes into a LIST after the data gives flag 1 and NREM
  // 10, and 20 data bytes of 16-bit mono give 10 frames, so a fact count of 500 sets flag 2.
  const std::vector<Case> cases = {
      {"claims 0xFFFFFF00 bytes, holds 8", pcm_wav_claiming(1, 8000, 1, 0xFFFFFF00LL, "12345678"),
       0, 8, 0},
      {"claims 0xFFFFFFFF bytes, RIFF size 0xFFFFFFFF",
       pcm_wav_claiming(1, 8000, 1, 0xFFFFFFFFLL, "12345678"), 0, 8, 0},
      {"claims 0xFFFFFFFF bytes, holds a partial frame",
       pcm_wav_claiming(2, 44100, 2, 0xFFFFFFFFLL, six + "abc"), 0, 6, 0},
      {"data past a RIFF size that the file does not reach",
       "RIFF" + le32(4 + 24 + 8 + 4) + "WAVE" + chunk("fmt ", kFmtM16) + "data" +
           le32(0xFFFFFF00LL) + std::string(20, '\0'),
       -6, 0, 0},
      {"past the end by a partial frame", pcm_wav_claiming(2, 44100, 2, 28, six + "ab"), 0, 6, 0},
      {"exact", pcm_wav_claiming(2, 44100, 2, 24, six), 0, 6, 0},
      {"claims 0 bytes, samples follow", pcm_wav_claiming(1, 8000, 1, 0, "12345678"), 0, 0, 0},
      {"cut short before a LIST chunk",
       riff(chunk("fmt ", kFmtS16) + chunk("data", std::string(400, '\1')) +
            chunk("LIST", std::string(8, 'x')))
           .substr(0, 44 + 24),
       0, 6, 0},
      {"cut short inside a LIST chunk after the data",
       riff(chunk("fmt ", kFmtS16) + chunk("data", six) + chunk("LIST", std::string(100, 'x')))
           .substr(0, 44 + 24 + 10),
       1, 6, 10},
      {"fact of the claimed count, cut short",
       riff(chunk("fmt ", kFmtM16) + chunk("fact", le32(500)) + chunk("data", std::string(1000, 0)))
           .substr(0, 56 + 20),
       2, 10, 0},
  };
  for (const auto& c : cases) {
    const Header h = read_header(c.bytes);
    EXPECT_EQ(h.ISTAT, c.istat) << c.what;
    // For a refused header only the status is checked.
    if (c.istat < 0) continue;
    EXPECT_EQ(h.NS, c.NS) << c.what;
    EXPECT_EQ(h.NREM, c.NREM) << c.what;
    EXPECT_EQ(h.screen, "") << c.what;
  }
}

TEST(WavRh, RatesAreUnsigned32Bit) {
  TempDir td;
  for (int rate : kStandardRates) {
    // Each standard rate must read back as written, with status 0.
    const Header h = read_header(pcm_wav(2, rate, 2, std::string(8, '\0')));
    EXPECT_EQ(h.ISTAT, 0) << rate;
    EXPECT_EQ(h.NSR, rate);
  }
}

TEST(WavWh, ElevenFramesOf8BitMono) {
  TempDir td;
  ASSERT_EQ(open_unit(2, "out.wav", FileMode::Write), 0);
  int IERR = 7;
  // Eleven 8-bit mono frames are 11 data bytes; the header is 46 bytes with an 18-byte format
  // chunk, and the RIFF size 50 is 4 + 26 + 8 + 11 plus one pad byte.
  WAV_WH(2, 1, 8000, 1, 11, IERR);
  EXPECT_EQ(IERR, 0);
  float X[11];
  for (int k = 0; k < 11; ++k) X[k] = static_cast<float>(k);
  // Unit 0 in the second place means no scratch unit is used, and channel 0 means mono; 8-bit
  // values are stored offset by 128, so k becomes 128 + k.
  EXPECT_EQ(WAV_WB(2, 0, 0, 1, 11, X), 0);
  const unsigned char pad = 0;
  // The data length 11 is odd, and the test writes the pad byte itself after the samples.
  unit(2)->write(&pad, 1);
  ASSERT_TRUE(close_unit(2));
  std::string want = "RIFF" + le32(50) + "WAVE" + "fmt " + le32(18) + le16(1) + le16(1) +
                     le32(8000) + le32(8000) + le16(1) + le16(8) + le16(0) + "data" + le32(11);
  for (int k = 0; k < 11; ++k) want += static_cast<char>(128 + k);
  want += '\0';
  EXPECT_EQ(read_file("out.wav"), want);
  EXPECT_EQ(want.size(), 58u);

  const Header h = read_header(want);
  EXPECT_EQ(h.ISTAT, 0);
  EXPECT_EQ(h.NS, 11);
}

TEST(WavWh, StepCodes) {
  TempDir td;
  ASSERT_EQ(open_unit(2, "out.wav", FileMode::Write), 0);
  struct C { int lun, nch, nsr, nbps; std::int64_t ns; int code; };
  // Codes: 1 for unit 0, 2 for three channels, 3 for a rate outside the standard set, 4 for three
  // bytes per sample, 5 for a count of zero, below zero or above kMaxFrames, and 6 for a unit that
  // is not open; each prints its line and sets IERR to -1.
  const C cases[] = {
      {0, 1, 8000, 1, 10, 1},      {2, 3, 8000, 1, 10, 2},  {2, 1, 8001, 1, 10, 3},
      {2, 1, 8000, 3, 10, 4},      {2, 1, 8000, 1, 0, 5},   {2, 2, 48000, 2, kMaxFrames + 1, 5},
      {2, 1, 8000, 1, -1, 5},      {9, 1, 8000, 1, 10, 6},  // unit 9 is not open
  };
  for (const auto& c : cases) {
    console::Capture cap;
    int IERR = 0;
    WAV_WH(c.lun, c.nch, c.nsr, c.nbps, c.ns, IERR);
    EXPECT_EQ(IERR, -1) << c.code;
    char line[64];
    std::snprintf(line, sizeof line, "*** WAV_WH error code =%4d ***\n", c.code);
    EXPECT_EQ(cap.text(), line);
  }
  close_unit(2);

  // The largest count still gives a RIFF size within 31 bits.
  ASSERT_EQ(open_unit(2, "big.wav", FileMode::Write), 0);
  int IERR = -1;
  WAV_WH(2, 2, 48000, 2, kMaxFrames, IERR);
  EXPECT_EQ(IERR, 0);
  close_unit(2);
  // The RIFF size is 38 header bytes after the size field plus 4 bytes per stereo 16-bit frame, so
  // kMaxFrames * 4 + 38 = 2147483646.
  EXPECT_EQ(read_file("big.wav").substr(4, 4), le32(2147483646));
}

TEST(WavWh, FullDiskIsReported) {
  // /dev/full is a Linux device on which every write fails for lack of space; the test relies on
  // open_unit mapping "C:\dev\full" onto it.
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(open_unit(2, "C:\\dev\\full", FileMode::Write), 0);
  console::Capture cap;
  int IERR = 0;
  WAV_WH(2, 1, 8000, 1, 100, IERR);
  EXPECT_EQ(IERR, -1);
  EXPECT_EQ(cap.text(), "*** WAV_WH error code =   6 ***\n");
  close_unit(2);

  // Sample writes: the failure shows in a later call or at the close at the latest.
  ASSERT_EQ(open_unit(2, "C:\\dev\\full", FileMode::Write), 0);
  float X[64] = {};
  int worst = 0;
  // Writes may be held back in a buffer, so the worst result over many calls is taken, and the
  // close must also report failure.
  for (int i = 0; i < 10000; ++i) worst = std::min(worst, WAV_WB(2, 0, 0, 2, 64, X));
  EXPECT_EQ(worst, -1);
  EXPECT_FALSE(close_unit(2));
}

TEST(WavRoundTrip, AllRatesChannelsAndSizes) {
  TempDir td;
  for (int rate : kStandardRates)
    for (int nch = 1; nch <= 2; ++nch)
      for (int nbps = 1; nbps <= 2; ++nbps) {
        // 131 = 2 * 64 + 3.
        const int ns = 131;  // two full blocks and an odd remainder
        ASSERT_EQ(open_unit(2, "rt.wav", FileMode::Write), 0);
        ASSERT_EQ(open_unit(3, "$SCRATCH.TMP", FileMode::Update), 0);
        int IERR = -1;
        WAV_WH(2, nch, rate, nbps, ns, IERR);
        ASSERT_EQ(IERR, 0);
        // Values lie in -125..125, so 8-bit samples stay in range and 16-bit ones reach at most
        // 25000 after scaling by 200.
        const float scale = nbps == 1 ? 1.0f : 200.0f;
        auto value = [&](int ch, int k) { return scale * static_cast<float>((k * 7 + ch * 3) % 251 - 125); };
        for (int ch = 1; ch <= nch; ++ch) {
          // The second pass rewinds the scratch unit so that channel-2 values pair with the
          // channel-1 values stored there in the first pass.
          if (ch == 2) unit(3)->rewind();
          float X[64];
          for (int k0 = 0; k0 < ns; k0 += 64) {
            const int n = std::min(64, ns - k0);
            for (int k = 0; k < n; ++k) X[k] = value(ch, k0 + k);
            ASSERT_EQ(WAV_WB(2, 3, nch == 1 ? 0 : ch, nbps, n, X), 0);
          }
        }
        const std::int64_t d = static_cast<std::int64_t>(ns) * nch * nbps;
        // For example 131 mono 8-bit frames give 131 data bytes, which need one pad byte.
        if (d & 1) {
          const char z = 0;
          unit(2)->write(&z, 1);
        }
        ASSERT_TRUE(close_unit(2));
        close_unit(3);
        // 46 header bytes, the data, and one pad byte when the data length is odd.
        EXPECT_EQ(static_cast<std::int64_t>(read_file("rt.wav").size()), 46 + d + (d & 1));

        ASSERT_EQ(open_unit(1, "rt.wav", FileMode::Read), 0);
        int NCH, NSR, NBPS, ISTAT;
        std::int64_t NS, NREM;
        WAV_RH(1, NCH, NSR, NBPS, NS, NREM, ISTAT);
        ASSERT_EQ(ISTAT, 0);
        EXPECT_EQ(NCH, nch);
        EXPECT_EQ(NSR, rate);
        EXPECT_EQ(NBPS, nbps);
        EXPECT_EQ(NS, ns);
        for (int ch = (nch == 1 ? 0 : 1); ch <= (nch == 1 ? 0 : 2); ++ch) {
          unit(1)->rewind();
          // Rewinding and reading the header again puts the unit back at the first sample for each
          // channel's pass.
          WAV_RH(1, NCH, NSR, NBPS, NS, NREM, ISTAT);
          float X[64];
          for (int k = 0; k < ns; ++k) {
            // A new block of 64 is read every 64 samples; the last block holds the 3 remaining
            // values.
            if (k % 64 == 0) WAV_RB(1, ch, nbps, X);
            ASSERT_EQ(X[k % 64], value(ch == 0 ? 1 : ch, k)) << rate << " " << nch << " " << nbps;
          }
        }
        close_unit(1);
      }
}

TEST(WavRb, ValuesSumsAndTheEndOfTheFile) {
  TempDir td;
  float X[64];
  // 8-bit mono: 128 is silence, 0 and 255 the extremes.
  write_file("a.raw", std::string("\x80\x00\xff", 3));
  ASSERT_EQ(open_unit(1, "a.raw", FileMode::Read), 0);
  EXPECT_EQ(WAV_RB(1, 0, 1, X), 3);
  EXPECT_EQ(X[0], 0.0f);
  EXPECT_EQ(X[1], -128.0f);
  EXPECT_EQ(X[2], 127.0f);
  for (int k = 3; k < 64; ++k) EXPECT_EQ(X[k], 0.0f) << k;
  close_unit(1);

  // Channel sums are not halved.
  write_file("b.raw", s16_bytes({32767, 32767, -32768, -32768}));
  ASSERT_EQ(open_unit(1, "b.raw", FileMode::Read), 0);
  // Channel 3 reads the two channels summed: 32767 + 32767 = 65534 and -32768 * 2 = -65536.
  WAV_RB(1, 3, 2, X);
  EXPECT_EQ(X[0], 65534.0f);
  EXPECT_EQ(X[1], -65536.0f);
  close_unit(1);
  write_file("c.raw", std::string("\xff\xff\x00\x00", 4));
  ASSERT_EQ(open_unit(1, "c.raw", FileMode::Read), 0);
  // In 8 bits, (255 - 128) * 2 = 254 and (0 - 128) * 2 = -256.
  WAV_RB(1, 3, 1, X);
  EXPECT_EQ(X[0], 254.0f);
  EXPECT_EQ(X[1], -256.0f);
  close_unit(1);

  // 100 frames of 16-bit stereo: 64 and then 36, the rest zeros; channels apart.
  std::vector<int> v;
  for (int k = 0; k < 100; ++k) {
    v.push_back(k + 1);
    v.push_back(-(k + 1));
  }
  write_file("d.raw", s16_bytes(v));
  for (int ch : {1, 2}) {
    ASSERT_EQ(open_unit(1, "d.raw", FileMode::Read), 0);
    EXPECT_EQ(WAV_RB(1, ch, 2, X), 64);
    EXPECT_EQ(X[63], (ch == 1 ? 1 : -1) * 64.0f);
    for (int k = 0; k < 64; ++k) X[k] = 999.0f;  // stale values must not survive
    // The second call reads the last 36 frames and must fill the rest of X with zeros rather than
    // leave the 999 written above.
    EXPECT_EQ(WAV_RB(1, ch, 2, X), 36);
    EXPECT_EQ(X[35], (ch == 1 ? 1 : -1) * 100.0f);
    for (int k = 36; k < 64; ++k) EXPECT_EQ(X[k], 0.0f);
    close_unit(1);
  }
}

TEST(WavWb, ConversionOfValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct C { float x; int s16; int u8; };
  // 16-bit rounds halves away from zero (2.5 gives 3, -0.5 gives -1), clamps to -32768..32767 and
  // maps NaN to -32768; 8-bit rounds, adds 128 and clamps to 0..255, so 127.6 becomes 128 + 128 =
  // 256 and then 255.
  const C cases[] = {
      {0.0f, 0, 128},        {0.5f, 1, 129},        {-0.5f, -1, 127},     {1.49f, 1, 129},
      {32767.4f, 32767, 255}, {40000.0f, 32767, 255}, {-40000.0f, -32768, 0}, {127.6f, 128, 255},
      {-128.6f, -129, 0},    {126.5f, 127, 255},    {-127.5f, -128, 0},   {nan, -32768, 0},
      {inf, 32767, 255},     {-inf, -32768, 0},     {-32768.4f, -32768, 0}, {2.5f, 3, 131},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcm16(c.x), c.s16) << c.x;
    EXPECT_EQ(pcm8(c.x), c.u8) << c.x;
  }
}

TEST(WavWb, StereoTwoPassThroughScratch) {
  TempDir td;
  ASSERT_EQ(open_unit(2, "o.raw", FileMode::Write), 0);
  ASSERT_EQ(open_unit(3, "$S.TMP", FileMode::Update), 0);
  float X[64];
  // Each pass writes 130 values in blocks of 64, 64 and 2.
  auto run = [&](int ich, float base) {
    int done = 0;
    for (int n : {64, 64, 2}) {
      for (int k = 0; k < n; ++k) X[k] = base + static_cast<float>(done + k);
      ASSERT_EQ(WAV_WB(2, 3, ich, 2, n, X), 0);
      done += n;
    }
  };
  // The first pass only fills the scratch unit: 130 values of 2 bytes give 260, and 0.4 + k rounds
  // to k.
  run(1, 0.4f);  // rounded once, in pass 1
  EXPECT_EQ(unit(2)->tell(), 0);
  EXPECT_EQ(unit(3)->size(), 260);
  unit(3)->rewind();
  EXPECT_EQ(WAV_WB(2, 3, 2, 2, 0, X), 0);  // N = 0 reads nothing
  run(2, -1000.0f);
  // A further write when the scratch unit has nothing left to pair with returns kReadBackFailed.
  EXPECT_EQ(WAV_WB(2, 3, 2, 2, 1, X), kReadBackFailed);  // nothing left to pair with
  ASSERT_TRUE(close_unit(2));
  close_unit(3);
  const std::string o = read_file("o.raw");
  // 130 frames of 4 bytes, channel 1 in the first two bytes and channel 2 in the last two.
  ASSERT_EQ(o.size(), 520u);
  for (int k = 0; k < 130; ++k) {
    EXPECT_EQ(o.substr(4 * static_cast<std::size_t>(k), 2), le16(k)) << k;
    EXPECT_EQ(o.substr(4 * static_cast<std::size_t>(k) + 2, 2), le16(-1000 + k)) << k;
  }
}

TEST(WavWb, BlocksConvertEveryValueByTheSameRule) {
  TempDir td;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Beyond the cases of ConversionOfValues, the list adds -2.5, the largest floats below 0.5 in
  // size, and halves next to both 16-bit limits.
  const float v[] = {0.0f,     0.5f,     -0.5f,    1.49f,      32767.4f, 40000.0f, -40000.0f,
                     127.6f,   -128.6f,  126.5f,   -127.5f,    nan,      inf,      -inf,
                     -32768.4f, 2.5f,    -2.5f,    0.49999997f, -0.49999997f, 32766.5f, -32767.5f};
  constexpr int n = sizeof v / sizeof v[0];
  for (int nbps : {1, 2}) {
    ASSERT_EQ(open_unit(2, "o.raw", FileMode::Write), 0);
    ASSERT_EQ(WAV_WB(2, 0, 0, nbps, n, v), 0);
    ASSERT_TRUE(close_unit(2));
    const std::string b = read_file("o.raw");
    ASSERT_EQ(b.size(), static_cast<std::size_t>(n * nbps));
    for (int k = 0; k < n; ++k) {
      if (nbps == 1) {
        EXPECT_EQ(static_cast<unsigned char>(b[static_cast<std::size_t>(k)]), pcm8(v[k])) << v[k];
      } else {
        // Rebuilds each signed 16-bit sample from its two little-endian bytes.
        const int s = static_cast<std::int16_t>(static_cast<unsigned char>(b[2 * k]) |
                                                static_cast<unsigned char>(b[2 * k + 1]) << 8);
        EXPECT_EQ(s, pcm16(v[k])) << v[k];
      }
    }
  }
  // 0.49999997 is just below a half and rounds to 0, while 32766.5 and -32767.5 round away from
  // zero to the limits.
  EXPECT_EQ(pcm16(0.49999997f), 0);
  EXPECT_EQ(pcm16(32766.5f), 32767);
  EXPECT_EQ(pcm16(-32767.5f), -32768);
}
