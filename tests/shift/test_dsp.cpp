// KSHIFT's working-rate filters: the anti-aliasing design, the high-pass
// filter, and the up- and down-sampling round trip of the full path.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/console.hpp"
#include "shift/hpf.hpp"
#include "shift/resample.hpp"
#include "tests/shift/kshift_testutil.hpp"
#include "tests/support/testutil.hpp"

using namespace kshifttest;
using namespace korv::kshift;
using korvtest::read_file;
using korvtest::TempDir;
using korvtest::write_file;

TEST(KshiftFilti, SincTaps) {
  EXPECT_EQ(up_factor(8000), 8);
  EXPECT_EQ(up_factor(11025), 8);
  EXPECT_EQ(up_factor(12000), 8);
  EXPECT_EQ(up_factor(16000), 6);
  EXPECT_EQ(up_factor(22050), 4);
  EXPECT_EQ(up_factor(24000), 4);
  EXPECT_EQ(up_factor(32000), 3);
  EXPECT_EQ(up_factor(44100), 2);
  EXPECT_EQ(up_factor(48000), 2);

  std::vector<float> h(256);
  FILTI(128, 2, h.data());
  // HAA(n) is h[n-1].
  EXPECT_FLOAT_EQ(h[127], 0.70710677f);
  EXPECT_NEAR(h[125], 0.0f, 1e-7f);
  EXPECT_NEAR(h[129], 0.0f, 1e-7f);
  EXPECT_NEAR(h[126], 0.4502f, 1e-4f);
  EXPECT_EQ(h[126], h[128]);
  EXPECT_EQ(h[255], 0.0f);
  for (int n = 1; n < 256; ++n) EXPECT_EQ(h[n - 1], h[256 - n - 1]) << n;

  for (int IUP : {3, 8}) {
    std::vector<float> g(static_cast<std::size_t>(128 * IUP));
    FILTI(128, IUP, g.data());
    const int N = 128 * IUP;
    for (int n = N / 2 + IUP; n < N; n += IUP)
      EXPECT_NEAR(g[static_cast<std::size_t>(n - 1)], 0.0f, 1e-6f);
    // The whole filter's gain is about sqrt(IUP).
    double sum = 0;
    for (float v : g) sum += v;
    EXPECT_NEAR(sum, std::sqrt(IUP), 0.02 * std::sqrt(IUP));
  }
}

TEST(KshiftHpf, ResponseAtDcAndOneKilohertz) {
  struct Case {
    int rate;
    double dc, khz;
  };
  for (const Case c : {Case{8000, 0.0091, 1.0328}, Case{48000, 0.0085, 1.0060}}) {
    SCOPED_TRACE(c.rate);
    int IROW = 0;
    double Z[6];
    HPFI(c.rate, IROW, Z);
    float x = 1.0f;
    HPF(IROW, x, Z);
    EXPECT_EQ(x, 1.0f);  // the first output of an impulse
    for (int i = 0; i < 20 * c.rate; ++i) {
      x = 1.0f;
      HPF(IROW, x, Z);
    }
    EXPECT_NEAR(x, c.dc, 0.0002);

    // Amplitude of the 1 kHz output over its last second, by projection.
    HPFI(c.rate, IROW, Z);
    double s = 0, co = 0;
    for (int i = 0; i < 3 * c.rate; ++i) {
      const double ph = 2 * M_PI * 1000.0 * i / c.rate;
      float y = static_cast<float>(std::sin(ph));
      HPF(IROW, y, Z);
      if (i >= 2 * c.rate) {
        s += y * std::sin(ph);
        co += y * std::cos(ph);
      }
    }
    EXPECT_NEAR(2 * std::hypot(s, co) / c.rate, c.khz, 0.0005);
  }
  int IROW = 0;
  double Z[6];
  korv::console::Capture cap;
  EXPECT_THROW(HPFI(44000, IROW, Z), HpfRateStop);
  EXPECT_EQ(cap.text(), "*** HPFI - Non-standard sampling frequency, cannot HP filter ***\n");
}

// Up-sampling and down-sampling with a typed pitch of 0: the length stays
// NS, a sine keeps its frequency and level, delayed by 127 frames.
TEST(KshiftFullPath, PitchZeroKeepsLengthFrequencyLevel) {
  struct Case {
    int rate, nch, nbps;
    double f1, f2, amp, tol;  // tol: largest difference, in sample units (the filters' ripple)
  };
  const std::vector<Case> cases = {
      {48000, 1, 2, 1000, 0, 8000, 0.01 * 8000},
      {8000, 1, 2, 440, 0, 8000, 0.01 * 8000},
      {22050, 2, 2, 700, 1900, 8000, 0.01 * 8000},
      {11025, 2, 1, 300, 2500, 100, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TempDir td;
    const std::int64_t NS = c.rate / 2 + 37;
    Pcm in;
    in.nch = c.nch;
    in.nbps = c.nbps;
    in.rate = c.rate;
    in.ch.push_back(sine(NS, c.rate, c.f1, c.amp));
    if (c.nch == 2) in.ch.push_back(sine(NS, c.rate, c.f2, c.amp * 0.8, 1.0));
    write_file("in.wav", wav_bytes(in));
    setup_workdir(7, td.win() + "in.wav", td.win() + "out.wav");
    write_answers(7, {"", "", "0"});
    const Outcome o = run_kshift();
    ASSERT_TRUE(o.ok_marker) << o.screen;
    Pcm out;
    std::string why;
    ASSERT_TRUE(parse_output(read_file("out.wav"), out, &why)) << why;
    ASSERT_EQ(out.frames(), NS);
    ASSERT_EQ(out.nch, c.nch);
    for (int ch = 0; ch < c.nch; ++ch) {
      const auto& x = in.ch[static_cast<std::size_t>(ch)];
      const auto& y = out.ch[static_cast<std::size_t>(ch)];
      double worst = 0;
      for (std::int64_t i = 255; i < NS; ++i) {
        const int d = y[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i - 127)];
        worst = std::max(worst, std::fabs(static_cast<double>(d)));
      }
      EXPECT_LE(worst, c.tol) << "channel " << ch + 1;
      const double f = ch == 0 ? c.f1 : c.f2;
      EXPECT_NEAR(zc_frequency(y, c.rate, 255, NS), f, f * 1e-3);
      const double ratio = rms(y, 255, NS) / rms(x, 128, NS - 127);
      EXPECT_NEAR(20 * std::log10(ratio), 0.0, c.nbps == 2 ? 0.08 : 0.15);
      // The first output frames are the filters' build-up from silence.
      EXPECT_LT(std::abs(y[20]), c.amp * 0.05);
    }
  }
}
