// KSHIFT's speed and pitch stages: the period search against a direct
// evaluation, the stages on their own, and whole runs through the road.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/units.hpp"
#include "shift/kshift.hpp"
#include "shift/pitch.hpp"
#include "shift/resample.hpp"
#include "shift/speed.hpp"
#include "common/streams.hpp"
#include "tests/shift/kshift_testutil.hpp"
#include "tests/support/testutil.hpp"

using namespace kshifttest;
using namespace korv::kshift;
using korv::ValueReader;
using korv::ValueWriter;
using korvtest::read_file;
using korvtest::TempDir;
using korvtest::write_file;

namespace {

// The period search written out plainly: every candidate in increasing
// order, every term, the first strictly smallest score.
int direct_period(const std::vector<float>& W1, const std::vector<float>* W2, int NPMIN, int NPMAX,
                  int IUP) {
  // Starting far above any real score means the first candidate, NPMIN, always wins when every
  // score is 0, as on silence, because a later tie never replaces it under the strict comparison
  // below.
  float best = 1e20f;
  int nper = NPMIN;
  for (int K = NPMIN; K <= NPMAX; ++K) {
    // Counts the terms i = 1, 1+IUP, ... up to K. For example, K = 544 and IUP = 8 give (544+7)/8
    // = 68 terms, the last at i = 537.
    const int cnt = (K + IUP - 1) / IUP;
    // The terms go round-robin into four partial sums, which are then joined in a fixed pairing.
    // Rounding therefore depends on this order, and a single running sum could pick a different
    // winner among near-equal scores.
    float S[4] = {0, 0, 0, 0};
    int j = 0;
    for (int i = 1; i <= K; i += IUP, ++j) {
      // Value i is compared with value i+K, so the window needs at least 2·K values. LWIN =
      // 2·NPMAX covers every candidate.
      const float d = W1[static_cast<std::size_t>(i - 1)] - W1[static_cast<std::size_t>(i - 1 + K)];
      float t = d * d;
      if (W2) {
        const float e =
            (*W2)[static_cast<std::size_t>(i - 1)] - (*W2)[static_cast<std::size_t>(i - 1 + K)];
        t = t + e * e;
      }
      S[j % 4] += t;
    }
    // The loop must produce exactly the cnt terms that the divisor below assumes.
    EXPECT_EQ(j, cnt);
    const float E = (S[0] + S[2]) + (S[1] + S[3]);
    // Mono divides by cnt^0.8 and stereo by cnt. With cnt = 68 the mono divisor is about 29.2. For
    // a steady error per term the mono score grows like cnt^0.2, so of two equally good periods
    // the shorter wins.
    const float den = W2 ? static_cast<float>(cnt) : std::pow(static_cast<float>(cnt), 0.8f);
    const float score = E / den;
    // The strict comparison keeps the smallest K among equal scores.
    if (score < best) {
      best = score;
      nper = K;
    }
  }
  return nper;
}

// Calls f once per index in increasing order, so generators drawing from a shared engine produce
// the same values on every run.
std::vector<float> values(std::size_t n, std::function<float(std::size_t)> f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = f(i);
  return v;
}

}  // namespace

TEST(KshiftSpeed, ConstantsOfTheStage) {
  struct Case {
    int NSR, NPMIN, NPMAX;
  };
  for (const Case c : {Case{8000, 544, 2730}, Case{11025, 750, 3763}, Case{12000, 816, 4095},
                       Case{16000, 816, 4095}, Case{22050, 750, 3763}, Case{24000, 816, 4095},
                       Case{32000, 816, 4095}, Case{44100, 750, 3763}, Case{48000, 816, 4095}}) {
    SCOPED_TRACE(c.NSR);
    // Only the rate decides the range in these cases: 11025, 22050 and 44100 share one range, and
    // the other rates above 8000 share another.
    const SpeedConstants k = speed_constants(c.NSR, up_factor(c.NSR));
    EXPECT_EQ(k.NPMIN, c.NPMIN);
    EXPECT_EQ(k.NPMAX, c.NPMAX);
    EXPECT_EQ(k.LWIN, 2 * c.NPMAX);
  }
  // At 96000 values per second the tail is at half its start after 960 values.
  const SpeedConstants k = speed_constants(48000, 2);
  // The tail decays as 1/(1+K²·CDEC), so a value of one half at K = 960 means CDEC is about
  // 1/921600. At 48000 frames with factor 2 that point is 10 ms in.
  EXPECT_NEAR(1.0f / (1.0f + 960.0f * 960.0f * k.CDEC), 0.5f, 1e-6f);
}

TEST(KshiftSpeed, ClassesOfSpeed) {
  struct Case {
    float speed;
    bool valid;
    int MREP, code;
  };
  // MREP is 3 on [0.25, 1/3], 2 above 1/3 up to below 0.5, 1 on [0.5, 1), 0 at exactly 1 and -1 on
  // (1, 2]. Speeds below 0.25, including zero and negatives, give code 415, and speeds above 2
  // give 416. The float nearest 1/3 already counts as above it.
  const std::vector<Case> cases = {
      {1.0f, true, 0, 0},         {0.25f, true, 3, 0},       {0.2499f, false, 0, 415},
      {-1.0f, false, 0, 415},     {0.0f, false, 0, 415},     {0.3333333f, true, 3, 0},
      {0.33333334f, true, 2, 0},  {0.4999f, true, 2, 0},     {0.5f, true, 1, 0},
      {0.9999999f, true, 1, 0},   {1.0000001f, true, -1, 0}, {1.0001f, true, -1, 0},
      {2.0f, true, -1, 0},        {2.0001f, false, 0, 416},  {3.0f, false, 0, 416},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    const SpeedClass k = classify_speed(c.speed);
    EXPECT_EQ(k.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(k.MREP, c.MREP);
    } else {
      EXPECT_EQ(k.code, c.code);
    }
  }
  // Pitch values just past ±12 are still accepted, while ±12.02 is rejected.
  EXPECT_TRUE(pitch_valid(12.01f));
  EXPECT_TRUE(pitch_valid(-12.01f));
  EXPECT_FALSE(pitch_valid(12.02f));
  EXPECT_FALSE(pitch_valid(-12.02f));
}

// The fast search finds the period a direct evaluation finds, whatever it
// tries first, on noise, tones, mixtures, silence and exact repetitions.
TEST(KshiftSpeed, FastPeriodSearchAgreesWithDirectEvaluation) {
  // A fixed seed makes the noise windows, and so the expected periods, the same on every run.
  std::mt19937 rng(5);
  std::normal_distribution<float> gauss(0.0f, 3000.0f);
  for (const int NSR : {8000, 16000, 32000, 48000}) {
    const int IUP = up_factor(NSR);
    const SpeedConstants k = speed_constants(NSR, IUP);
    const std::size_t L = static_cast<std::size_t>(k.LWIN);
    const double rate = static_cast<double>(NSR) * IUP;
    std::vector<std::vector<float>> windows = {
        values(L, [&](std::size_t) { return gauss(rng); }),
        values(L,
               [&](std::size_t i) { return 8000.0f * std::sin(float(2 * M_PI * 220 * i / rate)); }),
        values(L, [&](std::size_t i) {
          return 6000.0f * std::sin(float(2 * M_PI * (97.0 + 0.004 * i) * i / rate)) +
                 0.2f * gauss(rng);
        }),
        values(L, [&](std::size_t i) {
          return 5000.0f * std::sin(float(2 * M_PI * 150.0 * i / rate)) +
                 3000.0f * std::sin(float(2 * M_PI * 225.0 * i / rate + 1.0));
        }),
        values(L, [](std::size_t i) { return i % 7 == 0 ? 100.0f : 0.0f; }),
        values(L, [](std::size_t) { return 0.0f; }),
    };
    // A block repeated exactly, with a period inside the range.
    const std::size_t p = static_cast<std::size_t>(k.NPMIN + 37);
    // The block is generated once, when the lambda is made, and indexed modulo p. At 8000, p = 581
    // and its multiples 1162, 1743 and 2324 are all in range with score 0, so only the first-wins
    // rule makes 581 the answer.
    windows.push_back(values(L, [&, base = values(p, [&](std::size_t) { return gauss(rng); })](
                                    std::size_t i) { return base[i % p]; }));
    for (std::size_t w = 0; w < windows.size(); ++w) {
      SCOPED_TRACE(::testing::Message() << NSR << " window " << w);
      PeriodSearch mono(k.NPMIN, k.NPMAX, IUP, false);
      PeriodSearch stereo(k.NPMIN, k.NPMAX, IUP, true);
      const auto& W1 = windows[w];
      // The second channel is the next window in the list, taken cyclically, so stereo always
      // pairs two different signals.
      const auto& W2 = windows[(w + 1) % windows.size()];
      const int dm = direct_period(W1, nullptr, k.NPMIN, k.NPMAX, IUP);
      const int ds = direct_period(W1, &W2, k.NPMIN, k.NPMAX, IUP);
      // The hints cover one outside the range, both ends, one just past the middle and both
      // correct answers. The result must not depend on any of them.
      for (const int hint : {0, k.NPMIN, k.NPMAX, (k.NPMIN + k.NPMAX) / 2 + 1, dm, ds}) {
        EXPECT_EQ(mono.find(W1.data(), nullptr, hint), dm) << "hint " << hint;
        EXPECT_EQ(stereo.find(W1.data(), W2.data(), hint), ds) << "hint " << hint;
      }
      if (w == 5) {
        EXPECT_EQ(dm, k.NPMIN);  // silence scores 0 everywhere
      }
      if (w == 6) {
        EXPECT_EQ(dm, static_cast<int>(p));
      }
    }
  }
}

namespace {

// Runs the speed stage on channel values written to $LONGA/$LONGB.
struct StageRun {
  // Number of values the stage reports writing per channel; each output file is checked to hold
  // exactly this many.
  std::int64_t count = 0;
  std::vector<std::vector<float>> out;
  // Pairs of window start, as an index into the channel's values, and the period chosen there,
  // filled through the pointer in SpeedArgs.
  std::vector<std::pair<std::int64_t, int>> frames;
};

StageRun run_stage(const std::vector<std::vector<float>>& ch, int NSR, float SPEED) {
  const int IUP = up_factor(NSR);
  const int luns[4] = {kLongA, kLongB, kLongC, kLongD};
  const char* names[4] = {"$LONGA.TMP", "$LONGB.TMP", "$LONGC.TMP", "$LONGD.TMP"};
  // All four units are opened even for mono; channel c is written to A or B and read back from C
  // or D.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(korv::open_unit(luns[i], names[i], korv::FileMode::Update), 0);
  for (std::size_t c = 0; c < ch.size(); ++c) {
    ValueWriter w(luns[c]);
    w.write(ch[c].data(), static_cast<std::int64_t>(ch[c].size()));
    w.flush();
  }
  SpeedArgs a;
  a.SPEED = SPEED;
  a.MREP = classify_speed(SPEED).MREP;
  a.NSR = NSR;
  a.IUP = IUP;
  a.NCH = static_cast<int>(ch.size());
  // The channel vectors hold values at IUP times the rate, so NS counts frames at the original
  // rate.
  a.NS = static_cast<std::int64_t>(ch[0].size()) / IUP;
  a.lun_a = kLongA;
  a.lun_b = kLongB;
  a.lun_c = kLongC;
  a.lun_d = kLongD;
  // For mono both fields take the last value of the single channel, and the tail is built from it,
  // as with_tail reproduces below.
  a.LAST1 = ch[0].back();
  a.LAST2 = ch.back().back();
  StageRun r;
  a.frames = &r.frames;
  r.count = speed_change(a);
  for (std::size_t c = 0; c < ch.size(); ++c) {
    // The output was just written, so the unit must be rewound before reading it back.
    korv::unit(luns[2 + c])->rewind();
    ValueReader in(luns[2 + c]);
    r.out.emplace_back(static_cast<std::size_t>(r.count));
    in.read(r.out.back().data(), r.count);
    // Four bytes per value, so the file holds no more values than the returned count.
    EXPECT_EQ(korv::unit(luns[2 + c])->size(), r.count * 4);
  }
  // Closing every unit lets the next call reopen the same names fresh.
  korv::close_all_units();
  return r;
}

}  // namespace

// At 64000 values per second one period of a 200 Hz sine (320 values),
// repeated exactly, gives the period 640: its first multiple in the range.
TEST(KshiftSpeed, ExactRepetitionAndBookkeeping) {
  TempDir td;
  std::vector<float> x(8 * 4000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = std::round(5000.0f * std::sin(static_cast<float>(2 * M_PI * (i % 320) / 320.0)));
  for (const float speed : {0.5f, 0.25f, 2.0f}) {
    SCOPED_TRACE(speed);
    const StageRun r = run_stage({x}, 8000, speed);
    ASSERT_FALSE(r.frames.empty());
    // Frames whose window lies in the repeated signal (not in the tail).
    for (const auto& f : r.frames) {
      // Only frames whose 2·2730-value window, LWIN at 8000, lies entirely inside x. Later windows
      // reach into the decaying tail.
      if (f.first + 2 * 2730 <= static_cast<std::int64_t>(x.size())) {
        EXPECT_EQ(f.second, 640);
      }
    }
    // No straight copies: each frame consumes one period (slow-down) or two.
    const int periods = speed < 1 ? 1 : 2;
    for (std::size_t i = 1; i < r.frames.size(); ++i)
      EXPECT_EQ(r.frames[i].first - r.frames[i - 1].first, periods * r.frames[i - 1].second);
    const std::int64_t consumed = r.frames.back().first + periods * r.frames.back().second;
    // The output length is the consumed input divided by speed. At 0.5 it is twice the consumed
    // length.
    EXPECT_EQ(r.count, static_cast<std::int64_t>(std::lround(consumed / speed)));
    EXPECT_GE(consumed, static_cast<std::int64_t>(x.size()));
    // The stage may run into its tail, but never past its LWIN values.
    EXPECT_LE(consumed, static_cast<std::int64_t>(x.size()) + 2 * 2730);
    // Replicated and merged periods of an exactly periodic signal are the
    // signal itself, to within the blend's rounding.
    for (std::size_t i = 0; i + 2 * 2730 < r.out[0].size() && i < 20000; ++i)
      ASSERT_NEAR(r.out[0][i], x[i % 320], 0.01f) << i;
  }
}

// Near 1 the first frame copies about 98 (0.99) or 99 (1.01) periods
// straight after its period work.
TEST(KshiftSpeed, FirstFrameCopiesNearOne) {
  TempDir td;
  std::vector<float> x(8 * 12000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = std::round(5000.0f * std::sin(static_cast<float>(2 * M_PI * (i % 320) / 320.0)));
  const StageRun slow = run_stage({x}, 8000, 0.99f);
  ASSERT_GE(slow.frames.size(), 2u);
  // 640 consumed by the first frame's period work plus 98 copied periods gives 63360.
  EXPECT_EQ(slow.frames[1].first, 640 + 98 * 640);
  const StageRun fast = run_stage({x}, 8000, 1.01f);
  ASSERT_GE(fast.frames.size(), 2u);
  // At 1.01 the first frame consumes two periods, then 99 are copied: 64640.
  EXPECT_EQ(fast.frames[1].first, 2 * 640 + 99 * 640);
}

// Every frame of a real stage run chooses the period that a direct
// evaluation chooses on that frame's window.
TEST(KshiftSpeed, StageFramesAgreeWithDirectEvaluation) {
  TempDir td;
  const int NSR = 22050, IUP = 4;
  const SpeedConstants k = speed_constants(NSR, IUP);
  std::mt19937 rng(9);
  std::normal_distribution<float> gauss(0.0f, 2000.0f);
  std::vector<float> a(IUP * 16000), b(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double t = static_cast<double>(i) / (NSR * IUP);
    // A rising chirp with noise only in the second half, so some windows are clean and others
    // noisy; channel b is always noisy.
    a[i] = static_cast<float>(7000 * std::sin(2 * M_PI * (180 + 300 * t) * t)) +
           (i > a.size() / 2 ? gauss(rng) : 0.0f);
    b[i] = gauss(rng) * 0.5f + static_cast<float>(3000 * std::sin(2 * M_PI * 330 * t));
  }
  for (const bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    std::vector<std::vector<float>> ch = {a};
    if (stereo) ch.push_back(b);
    const StageRun r = run_stage(ch, NSR, 0.75f);
    ASSERT_GT(r.frames.size(), 10u);
    // The channel files as the stage saw them: values, then the tail.
    auto with_tail = [&](const std::vector<float>& v) {
      std::vector<float> w = v;
      for (std::int64_t K = 1; K <= k.LWIN; ++K)
        w.push_back(v.back() / (1.0f + static_cast<float>(K * K) * k.CDEC));
      return w;
    };
    const auto fa = with_tail(a), fb = with_tail(b);
    for (const auto& f : r.frames) {
      const auto at = static_cast<std::ptrdiff_t>(f.first);
      const std::vector<float> W1(fa.begin() + at, fa.begin() + at + k.LWIN);
      const std::vector<float> W2(fb.begin() + at, fb.begin() + at + k.LWIN);
      // Exact equality: the stage's fast search must reproduce the direct summation order bit for
      // bit.
      EXPECT_EQ(f.second, direct_period(W1, stereo ? &W2 : nullptr, k.NPMIN, k.NPMAX, IUP))
          << "frame at " << f.first;
    }
  }
}

// ---------------------------------------------------------------- whole runs

namespace {

struct ShiftResult {
  Pcm out;
  Outcome o;
};

ShiftResult shift_file(const Pcm& in, const std::string& speed, const std::string& pitch,
                       bool interactive = false) {
  TempDir td;
  write_file("in.wav", wav_bytes(in));
  // Batch runs read answers from unit 7, and interactive runs read typed lines.
  const int KLUN = interactive ? 5 : 7;
  setup_workdir(KLUN, td.win() + "in.wav", td.win() + "out.wav");
  ShiftResult r;
  if (interactive) {
    r.o = run_kshift(lines({"", speed, pitch, ""}));
  } else {
    write_answers(7, {"", speed, pitch});
    r.o = run_kshift();
  }
  std::string why;
  // why carries the parse failure, and the screen text is appended to help trace it.
  EXPECT_TRUE(parse_output(read_file("out.wav"), r.out, &why)) << why << r.o.screen;
  return r;
}

Pcm mono_sine(int rate, double f, std::int64_t n, double amp = 8000) {
  Pcm p;
  p.rate = rate;
  p.ch = {sine(n, rate, f, amp)};
  return p;
}

}  // namespace

// A sine through each speed: the length follows the stage's bookkeeping of
// NS/SPEED and the frequency stays.
TEST(KshiftSpeedRuns, LengthAndFrequencyAcrossSpeeds) {
  const int rate = 16000;
  const std::int64_t NS = 24000;
  const SpeedConstants k = speed_constants(rate, up_factor(rate));
  // The tail length converted from values to frames.
  const double tail = static_cast<double>(k.LWIN) / up_factor(rate);  // frames
  for (const double speed : {0.25, 0.5, 0.75, 1.5, 2.0}) {
    SCOPED_TRACE(speed);
    const ShiftResult r = shift_file(mono_sine(rate, 440, NS), std::to_string(speed), "");
    ASSERT_TRUE(r.o.ok_marker) << r.o.screen;
    const double n = static_cast<double>(r.out.frames());
    // The stage consumes all the values and part of its tail.
    EXPECT_GE(n, NS / speed - 2.0 / speed);
    EXPECT_LE(n, (NS + tail) / speed + 2.0 / speed);
    const auto& y = r.out.ch[0];
    // Measuring from 400 to 400 before NS/speed keeps clear of both the start and the stretched
    // tail.
    const auto end = static_cast<std::int64_t>(NS / speed) - 400;
    EXPECT_NEAR(zc_frequency(y, rate, 400, end), 440.0, 1.0);
    // At least 90% of a full sine's rms, about 5091.
    EXPECT_GT(rms(y, 400, static_cast<std::int64_t>(NS / speed) - 400), 8000 / std::sqrt(2) * 0.9);
  }
}

// A pitch change alone: every frequency times 2^(p/12), the length NS/PF.
TEST(KshiftPitchRuns, FrequencyAndLength) {
  const int rate = 24000;
  const std::int64_t NS = 24000;
  for (const double p : {12.0, -12.0, 3.0}) {
    SCOPED_TRACE(p);
    const ShiftResult s = shift_file(mono_sine(rate, 500, NS), "", std::to_string(p));
    ASSERT_TRUE(s.o.ok_marker) << s.o.screen;
    // p = 12 gives PF 2, so 12000 frames at 1000 Hz, with a tolerance of 0.2 Hz.
    const double PF = std::pow(2.0, p / 12);
    EXPECT_NEAR(static_cast<double>(s.out.frames()), NS / PF, 2.0);
    const auto& y = s.out.ch[0];
    EXPECT_NEAR(zc_frequency(y, rate, 300, s.out.frames() - 300), 500 * PF, 500 * PF * 2e-4);
    EXPECT_NEAR(rms(y, 300, s.out.frames() - 300), 8000 / std::sqrt(2), 8000 * 0.02);
  }
}

TEST(KshiftPitchStage, InterpolationPositions) {
  TempDir td;
  const std::vector<float> x = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130};
  struct Case {
    float PF;
    std::vector<float> expect;
  };
  // Every output begins with the first value times this factor, whatever PF is.
  const float f = 0.999999f;
  const std::vector<Case> cases = {
      {1.0f, {}},
      {2.0f, {f * 10}},  // then the values 3, 5, 7, ...
      {0.5f, {f * 10}},  // then mid-interval and (almost) the value, per value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.PF);
    ASSERT_EQ(korv::open_unit(kLongA, "$LONGA.TMP", korv::FileMode::Update), 0);
    ASSERT_EQ(korv::open_unit(kLongE, "$LONGE.TMP", korv::FileMode::Update), 0);
    {
      ValueWriter w(kLongA);
      w.write(x.data(), static_cast<std::int64_t>(x.size()));
      w.flush();
    }
    PitchArgs a;
    a.PF = c.PF;
    a.COUNT = static_cast<std::int64_t>(x.size());
    a.lun_src1 = kLongA;
    a.lun_out1 = kLongE;
    // Returns the number of values written to E.
    const std::int64_t n = pitch_change(a);
    korv::unit(kLongE)->rewind();
    std::vector<float> y(static_cast<std::size_t>(n));
    ValueReader in(kLongE);
    in.read(y.data(), n);
    korv::close_all_units();
    ASSERT_FALSE(y.empty());
    EXPECT_FLOAT_EQ(y[0], f * 10);
    if (c.PF == 1.0f) {
      // PF 1 keeps all 13 values unchanged after the first.
      ASSERT_EQ(n, 13);
      for (std::size_t i = 1; i < y.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-4f);
    } else if (c.PF == 2.0f) {
      // PF 2 keeps every second value, 13 giving 7.
      ASSERT_EQ(n, 7);
      for (std::size_t i = 1; i < y.size(); ++i) EXPECT_NEAR(y[i], x[2 * i], 1e-4f);
    } else {
      // PF 0.5 gives 2·13 − 1 = 25 values: midpoints at odd positions and the original values at
      // even ones.
      ASSERT_EQ(n, 25);
      for (std::size_t i = 1; i < x.size(); ++i) {
        EXPECT_NEAR(y[2 * i - 1], (x[i - 1] + x[i]) / 2, 1e-3f);
        EXPECT_NEAR(y[2 * i], x[i], 1e-3f);
      }
    }
  }
}

// Speed and pitch together: the frequency follows the pitch, the length
// both changes.
TEST(KshiftSpeedRuns, SpeedAndPitchTogether) {
  const int rate = 44100;
  const std::int64_t NS = 44100;
  const ShiftResult r = shift_file(mono_sine(rate, 330, NS), "0.8", "-5", true);
  ASSERT_TRUE(r.o.ok_marker) << r.o.screen;
  // PF is about 0.749, so 330 Hz becomes about 247.2 Hz. The shortest expected length is about
  // 44100/0.8/0.749 ≈ 73578 frames.
  const double PF = std::pow(2.0, -5.0 / 12);
  const SpeedConstants k = speed_constants(rate, 2);
  const double n = static_cast<double>(r.out.frames());
  EXPECT_GE(n, NS / 0.8 / PF - 2 / PF);
  // LWIN/2 is the tail in frames at 44100, where the up factor is 2.
  EXPECT_LE(n, (NS + k.LWIN / 2.0) / 0.8 / PF + 2 / PF);
  EXPECT_NEAR(zc_frequency(r.out.ch[0], rate, 1000, r.out.frames() - 2000), 330 * PF, 0.5);
  EXPECT_NE(r.o.screen.find("\nInterpolation progress:\n"), std::string::npos);
  EXPECT_NE(r.o.screen.find("\nPitch change progress:\n"), std::string::npos);
}

// Stereo channels share the frames but keep their own signals.
TEST(KshiftSpeedRuns, StereoChannelsStayIndependent) {
  const int rate = 32000;
  const std::int64_t NS = 16000;
  Pcm in;
  in.nch = 2;
  in.rate = rate;
  in.ch = {sine(NS, rate, 300, 9000), std::vector<int>(static_cast<std::size_t>(NS), 0)};
  // The measurements end before the stretched tail that follows the signal.
  for (const double speed : {0.6, 1.7}) {
    SCOPED_TRACE(speed);
    const ShiftResult r = shift_file(in, std::to_string(speed), "2");
    ASSERT_TRUE(r.o.ok_marker) << r.o.screen;
    // Two semitones give PF about 1.1225, moving 300 Hz to about 336.7 Hz.
    const double PF = std::pow(2.0, 2.0 / 12);
    const auto end = static_cast<std::int64_t>(NS / speed / PF) - 300;
    EXPECT_NEAR(zc_frequency(r.out.ch[0], rate, 500, end), 300 * PF, 0.5);
    // A silent channel stays silent.
    for (const int v : r.out.ch[1]) ASSERT_EQ(v, 0);
  }
  // Two different tones stay in their channels.
  in.ch[1] = sine(NS, rate, 750, 9000, 0.5);
  const ShiftResult r = shift_file(in, "0.7", "");
  ASSERT_TRUE(r.o.ok_marker);
  const auto end = static_cast<std::int64_t>(NS / 0.7) - 300;
  EXPECT_NEAR(zc_frequency(r.out.ch[0], rate, 500, end), 300, 0.5);
  EXPECT_NEAR(zc_frequency(r.out.ch[1], rate, 500, end), 750, 0.5);
}

// Speeds within a few millionths of 1 finish with a straight copy.
TEST(KshiftSpeedRuns, NearOneSpeedsFinish) {
  const int rate = 8000;
  const std::int64_t NS = 8000;
  for (const char* speed : {"0.9999999", "1.0000001", "0.99", "1.01"}) {
    SCOPED_TRACE(speed);
    const ShiftResult r = shift_file(mono_sine(rate, 250, NS), speed, "");
    ASSERT_TRUE(r.o.ok_marker) << r.o.screen;
    const double n = static_cast<double>(r.out.frames());
    EXPECT_GE(n, NS * 0.98);
    // The upper bound allows 2% plus the three 2730-value spans, divided by the up factor 8, that
    // is 1023.75 frames.
    EXPECT_LE(n, NS * 1.02 + (2 * 2730 + 2730) / 8.0 + 2);
    EXPECT_NEAR(zc_frequency(r.out.ch[0], rate, 300, NS - 300), 250, 0.2);
  }
}
