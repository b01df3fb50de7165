// KSUR's stages by what they do: level statistics and histograms of
// constructed signals, the filters' pass and stop bands and lengths, the
// tuning estimate and note energies, the scale ranking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/fir.hpp"
#include "analysis/levels.hpp"
#include "common/fields.hpp"
#include "common/streams.hpp"
#include "platform/units.hpp"
#include "tests/analysis/ksur_testutil.hpp"

using namespace korv;
using namespace korv::ksur;
using namespace ksurtest;
using korvtest::TempDir;
using korvtest::tone_level;

namespace {

LevelStats levels(int NSR, int NBPS, float DB, const std::vector<float>& x) {
  LevelPass p(NSR, NBPS, static_cast<std::int64_t>(x.size()), DB);
  // In uneven runs: the pass does not depend on how the samples come.
  for (std::size_t i = 0, k = 1; i < x.size(); i += k, k = k % 97 + 13)
    p.add(x.data() + i, std::min(k, x.size() - i));
  return p.result();
}

std::int64_t frames(const LevelStats& s) {
  std::int64_t n = 0;
  for (auto h : s.HIST) n += h;
  return n;
}

// The bin of frame energy E: the smallest k with ELIM 10^((k - 77.5)/10) > E.
int expected_bin(double E, double ELIM) {
  const double k = std::floor(10 * std::log10(E / ELIM) + 77.5) + 1;
  return static_cast<int>(std::clamp(k, 1.0, 78.0));
}

}  // namespace

TEST(KsurLevels, ClippedCountIsAsymmetricAndFollowsTheGain) {
  struct Case {
    int NBPS;
    float value, DB;
    std::int64_t clipped;
  };
  const Case cases[] = {{2, -32768, 0, 1}, {2, -32767, 0, 1}, {2, 32767, 0, 0},
                        {2, -32766, 0, 0}, {1, -128, 0, 1},   {1, -127, 0, 1},
                        {1, 127, 0, 0},    {1, -126, 0, 0},   {2, 20000, 6, 1},
                        {2, -20000, 6, 1}, {2, 20000, 0, 0},  {2, 16000, 6, 0},
                        {2, 32767, -0.1f, 0}, {2, -32768, -0.1f, 0}};
  for (const Case& c : cases) {
    std::vector<float> x(500, 0.0f);
    x[250] = c.value;
    const LevelStats s = levels(8000, c.NBPS, c.DB, x);
    EXPECT_EQ(s.NCLIP, c.clipped) << c.NBPS << " " << c.value << " " << c.DB;
  }
}

TEST(KsurLevels, StatisticsOfRawSamplesIgnoreTheGain) {
  std::vector<float> x;
  for (int i = 0; i < 1000; ++i) x.push_back(i % 2 ? -50.0f : 100.0f);
  for (float DB : {0.0f, 6.0f, -20.0f}) {
    const LevelStats s = levels(16000, 2, DB, x);
    EXPECT_DOUBLE_EQ(s.average, 25.0);
    EXPECT_FLOAT_EQ(s.peak_to_peak, 150.0f);
    EXPECT_NEAR(s.rms, std::sqrt(6250.0), 1e-9);
    EXPECT_EQ(s.NCLIP, 0);
  }
  // A constant: peak-to-peak 0, RMS the value.
  const LevelStats c = levels(8000, 1, 0, std::vector<float>(300, -7.0f));
  EXPECT_DOUBLE_EQ(c.average, -7.0);
  EXPECT_FLOAT_EQ(c.peak_to_peak, 0.0f);
  EXPECT_DOUBLE_EQ(c.rms, 7.0);
}

TEST(KsurLevels, FramesOverlapByHalfAndTheLastShortFrameCounts) {
  // A frames end at multiples of 20 ms and at the last sample; B frames
  // start with a half frame, and one still open at the end is dropped.
  struct Case {
    int NSR;
    int NS;
    std::int64_t frames;
  };
  const Case cases[] = {{8000, 100, 2},   {11025, 1000, 10}, {11025, 990, 9},
                        {48000, 960, 2},  {48000, 961, 3},   {44100, 88200, 200},
                        {8000, 8000, 100}};
  for (const Case& c : cases) {
    const LevelStats s = levels(c.NSR, 2, 0, std::vector<float>(static_cast<std::size_t>(c.NS)));
    EXPECT_EQ(frames(s), c.frames) << c.NSR << " " << c.NS;
    EXPECT_EQ(s.HIST[0], c.frames) << "silence stays in bin 1";
  }
  // 100 samples of 1000 at 8000/s: the B half frame 1..80 holds 80e6, the
  // short A frame 1..100 holds 100e6.
  const LevelStats s = levels(8000, 2, 0, std::vector<float>(100, 1000.0f));
  const double ELIM = 32767.5 * 32767.5 * 80;
  const int kb = expected_bin(80e6, ELIM), ka = expected_bin(100e6, ELIM);
  ASSERT_NE(ka, kb);
  EXPECT_EQ(s.HIST[kb - 1], 1);
  EXPECT_EQ(s.HIST[ka - 1], 1);
  EXPECT_EQ(frames(s), 2);
}

TEST(KsurLevels, EnergyBinsInDecibelSteps) {
  // Steady tones at known levels: full frames land in the bin of their
  // power relative to a full-scale sine; full scale itself in LIMIT.
  for (double dB : {0.0, -3.0, -10.2, -20.6, -41.4, -60.3}) {
    const double a = 32767 * std::pow(10.0, dB / 20);
    std::vector<float> x;
    for (int i = 0; i < 8000; ++i) x.push_back(static_cast<float>(std::lround(a * std::sin(M_PI * i / 4))));
    const LevelStats s = levels(8000, 2, 0, x);
    double e = 0;
    for (int i = 0; i < 160; ++i) e += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    const int k = expected_bin(e, 32767.5 * 32767.5 * 80);
    if (dB == 0.0) {
      EXPECT_EQ(k, 78);
    }
    // 50 A frames and 49 full B frames; the first B frame is a half frame.
    EXPECT_EQ(s.HIST[k - 1], 99) << dB;
    EXPECT_EQ(s.HIST[expected_bin(e / 2, 32767.5 * 32767.5 * 80) - 1], 1) << dB;
  }
  // The gain moves the frames: -6.02 dB halves the amplitude.
  std::vector<float> x;
  for (int i = 0; i < 1600; ++i) x.push_back(static_cast<float>(std::lround(20000 * std::sin(M_PI * i / 4))));
  const LevelStats s0 = levels(8000, 2, 0, x), s6 = levels(8000, 2, -6.0206f, x);
  int k0 = 0, k6 = 0;
  for (int k = 0; k < kBins; ++k) {
    if (s0.HIST[k] == 19) k0 = k;
    if (s6.HIST[k] == 19) k6 = k;
  }
  EXPECT_EQ(k0 - k6, 6);
  // 8-bit: the limit is 127.5.
  std::vector<float> b;
  for (int i = 0; i < 800; ++i) b.push_back(i % 2 ? -127.0f : 127.0f);
  // A square wave is 3 dB over a sine; even its half frame reaches LIMIT.
  EXPECT_EQ(levels(8000, 1, 0, b).HIST[77], 10);
}

TEST(KsurLevels, EnormousGainsCountInLimit) {
  // Energies of 1e20 and more and infinities go to the last bin; silence
  // stays in the first bin however large the gain (its factor is limited to
  // a finite value, so no energy is "not a number").
  for (float DB : {200.0f, 1000.0f}) {
    for (float v : {0.0f, 1000.0f}) {
      const LevelStats s = levels(8000, 2, DB, std::vector<float>(1600, v));
      EXPECT_EQ(s.HIST[77], v == 0.0f ? 0 : 20) << DB << " " << v;
      EXPECT_EQ(frames(s), 20);
    }
  }
}

TEST(KsurLevels, HistogramLayout) {
  std::int64_t H[kBins] = {};
  H[0] = 2;
  H[39] = 1234567;  // too wide: asterisks over the heading's colon
  H[69] = 12;       // over the dotted line
  H[77] = 999999;   // over the LIMIT letters
  const auto l = histogram_lines(H);
  ASSERT_EQ(l.size(), 7u);
  const std::string sp29(29, ' '), sp7(7, ' ');
  EXPECT_EQ(l[0], "Histogram of Frame Energy (1.0 dB/step)*" + sp29 + "." + sp7 + "9");
  EXPECT_EQ(l[1], std::string(39, ' ') + "*" + sp29 + "." + sp7 + "9");
  EXPECT_EQ(l[2], std::string(39, ' ') + "*" + sp29 + "." + sp7 + "9");
  EXPECT_EQ(l[3], std::string(39, ' ') + "*" + sp29 + "." + sp7 + "9");
  EXPECT_EQ(l[4], std::string(39, ' ') + "*" + sp29 + "1" + sp7 + "9");
  EXPECT_EQ(l[5], "2" + std::string(38, ' ') + "*" + sp29 + "2" + sp7 + "9");
  EXPECT_EQ(l[6], std::string(78, '-'));
  const std::int64_t none[kBins] = {};
  const auto e = histogram_lines(none);
  EXPECT_EQ(e[0], "Histogram of Frame Energy (1.0 dB/step):" + std::string(29, ' ') + "." + sp7 + "L");
  const char* limit = "LIMIT";
  for (int i = 1; i < 5; ++i) EXPECT_EQ(e[static_cast<std::size_t>(i)], std::string(69, ' ') + "." + sp7 + limit[i]);
  EXPECT_EQ(e[5], std::string(69, ' ') + "." + std::string(8, ' '));
}

TEST(KsurFir, DesignOfTheTree) {
  float H[8];
  FIRI(1, 2, 0.3f, H);
  EXPECT_EQ(H[0], 1.0f);
  // An even length: the odd filter of one tap less, then a zero.
  FIRI(6, 2, 0.2f, H);
  EXPECT_EQ(H[5], 0.0f);
  EXPECT_EQ(H[0], H[4]);
  EXPECT_EQ(H[1], H[3]);
  EXPECT_GT(H[2], H[1]);
  EXPECT_NEAR(H[0] + H[1] + H[2] + H[3] + H[4], 1.0f, 1e-6);

  TreeDesign d;
  ASSERT_TRUE(design_tree(d));
  const int taps[kStages] = {81, 145, 258, 153, 136, 486};
  const double fc[kStages] = {0.348598, 0.195644, 0.109802, 0.184872, 0.207512, 0.058231};
  for (int j = 0; j < kStages; ++j) {
    EXPECT_EQ(d.NTLP[j], taps[j]);
    EXPECT_NEAR(d.FC[j], fc[j], 2e-6);
    double sum = 0;
    for (float h : d.H[j]) sum += h;
    EXPECT_NEAR(sum, 1.0, 2e-6) << j;
  }
}

TEST(KsurFir, ResponsesOfLowPassAndHighPass) {
  // Gain of taps at frequency f (fraction of the sample rate).
  auto gain = [](const std::vector<float>& h, double f) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < h.size(); ++n) {
      re += h[n] * std::cos(2 * M_PI * f * static_cast<double>(n));
      im += h[n] * std::sin(2 * M_PI * f * static_cast<double>(n));
    }
    return std::hypot(re, im);
  };
  std::vector<float> lp(101), hp(101);
  FIRI(101, 2, 0.2f, lp.data());
  FIRI(101, 3, 0.2f, hp.data());
  EXPECT_NEAR(gain(lp, 0.0), 1.0, 1e-5);
  EXPECT_NEAR(gain(lp, 0.1), 1.0, 0.005);
  EXPECT_NEAR(gain(lp, 0.2), 0.5, 0.01);
  EXPECT_LT(gain(lp, 0.3), 0.005);
  EXPECT_LT(gain(hp, 0.0), 1e-3);
  EXPECT_LT(gain(hp, 0.2), 0.005);  // the mirror image: pass band from 0.3
  EXPECT_NEAR(gain(hp, 0.4), 1.0, 0.005);
  EXPECT_NEAR(gain(hp, 0.5), 1.0, 0.005);

  // The one-sample step: an impulse gives back the taps.
  std::vector<float> Z(101, 0.0f);
  for (std::size_t n = 0; n < 101; ++n) {
    float X = n == 0 ? 1.0f : 0.0f;
    FIR(101, Z.data(), lp.data(), X);
    EXPECT_EQ(X, lp[n]) << n;
  }
}

TEST(KsurFir, BlockStageKeepsEveryDthOutputOfTheOneSampleStep) {
  TreeDesign d;
  ASSERT_TRUE(design_tree(d));
  std::vector<float> x(5000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(std::lround(20000 * std::sin(0.37 * static_cast<double>(i)) +
                                          9000 * std::cos(0.011 * static_cast<double>(i * i % 997))));
  for (int j = 0; j < kStages; ++j)
    for (int D : {1, 2, 3, 7}) {
      const int LH = d.NTLP[j];
      std::vector<float> Z(static_cast<std::size_t>(LH), 0.0f), want;
      for (std::size_t i = 0; i < x.size(); ++i) {
        float X = x[i];
        FIR(LH, Z.data(), d.H[j].data(), X);
        if ((i + 1) % static_cast<std::size_t>(D) == 0) want.push_back(X);
      }
      FirStage st(LH, d.H[j].data(), D);
      std::vector<float> got;
      for (std::size_t i = 0, k = 1; i < x.size(); i += k, k = k * 3 % 1001 + 1)
        st.run(x.data() + i, std::min(k, x.size() - i), got);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << j << " " << D << " " << k;
    }
}

namespace {

// The stage files of the tree for a signal at 8000 per second.
struct Tree {
  TempDir td;
  std::vector<std::vector<float>> out;  // stages 1..6

  explicit Tree(const std::vector<float>& x) {
    for (int n = 0; n <= 6; ++n)
      EXPECT_EQ(open_unit(kPit0 + n, "$KPIT" + std::to_string(n) + ".TMP", FileMode::Update), 0);
    {
      ValueWriter w(kPit0);
      w.write(x.data(), static_cast<std::int64_t>(x.size()));
      w.flush();
    }
    Progress bar(false);
    console::Capture cap;
    EXPECT_TRUE(filter_tree(static_cast<std::int64_t>(x.size()), bar));
    EXPECT_EQ(cap.text(), "\n");
    for (int j = 1; j <= 6; ++j) {
      EXPECT_TRUE(close_unit(kPit0 + j));
      const std::string b = korvtest::read_file("$KPIT" + std::to_string(j) + ".TMP");
      std::vector<float> v(b.size() / 4);
      std::memcpy(v.data(), b.data(), v.size() * 4);
      out.push_back(v);
    }
  }
};

std::vector<float> sine(double f, int n) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(1000 * std::sin(2 * M_PI * f * i / 8000));
  return x;
}

}  // namespace

TEST(KsurFir, TreePassesEachStagesNotesAndStopsWhatWouldAlias) {
  // Per stage: a tone among its notes, and a tone that its decimation would
  // fold onto image (Hz) inside its band.
  struct Case {
    double pass, alias, image;
  };
  const Case cases[kStages] = {{2000, 3500, 0},      {1200, 2800, 1200}, {700, 8000.0 / 3 - 650, 650},
                               {400, 8000.0 / 6 - 380, 380}, {250, 8000.0 / 12 - 230, 230},
                               {120, 8000.0 / 21 - 100, 100}};
  for (int j = 0; j < kStages; ++j) {
    SCOPED_TRACE(j + 1);
    const double fs = 8000.0 / nout[j];
    const Tree p(sine(cases[j].pass, 48000));
    EXPECT_NEAR(tone_level(p.out[static_cast<std::size_t>(j)], cases[j].pass, fs), 1000, 3);
    const Tree a(sine(cases[j].alias, 48000));
    const double image = j == 0 ? cases[j].alias : cases[j].image;
    EXPECT_LT(tone_level(a.out[static_cast<std::size_t>(j)], image, fs), 1000 * 0.005);  // below -46 dB
  }
}

TEST(KsurFir, TreeOutputLengths) {
  for (int n : {2813, 1813, 42, 41}) {
    const Tree t(std::vector<float>(static_cast<std::size_t>(n), 1.0f));
    for (int j = 0; j < kStages; ++j) EXPECT_EQ(t.out[static_cast<std::size_t>(j)].size(), static_cast<std::size_t>(n / nout[j])) << n << " " << j;
    // A constant passes with gain 1 once the filter is full.
    if (n > 81) {
      EXPECT_NEAR(t.out[0].back(), 1.0f, 1e-5);
    }
  }
}

TEST(KsurFir, FailedReadsAndWritesOfStageFilesAreReported) {
  TempDir td;
  for (int n = 0; n <= 6; ++n) korvtest::write_file("$KPIT" + std::to_string(n) + ".TMP", std::string(4000, '\0'));
  ASSERT_EQ(open_unit(kPit0, "$KPIT0.TMP", FileMode::Update), 0);
  ASSERT_EQ(open_unit(kPit0 + 1, "$KPIT1.TMP", FileMode::Read), 0);  // cannot be written
  for (int n = 2; n <= 6; ++n) ASSERT_EQ(open_unit(kPit0 + n, "$KPIT" + std::to_string(n) + ".TMP", FileMode::Update), 0);
  Progress bar(false);
  console::Capture cap;
  bool write_failed = false;
  try {
    filter_tree(1000, bar);
  } catch (const IoFailure& e) {
    write_failed = e.write;
  }
  EXPECT_TRUE(write_failed);
  close_all_units();
  // A stage file that cannot be read back.
  for (int n = 1; n <= 6; ++n) ASSERT_EQ(open_unit(kPit0 + n, "$KPIT" + std::to_string(n) + ".TMP", FileMode::Write), 0);
  bool read_failed = false;
  float ESUM[kOctave];
  try {
    spectrum(1000, bar, ESUM);
  } catch (const IoFailure& e) {
    read_failed = !e.write;
  }
  EXPECT_TRUE(read_failed);
  close_all_units();
}

TEST(KsurTuning, EstimateFromTheFretProfile) {
  // raw bins c and c + 1 of one note: the smoothed peak sits on bin c with
  // equal neighbours, so the offset is exactly c/16 fret.
  struct Case {
    int c;
    int IBEST;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, "Correction for standard tuning: RAISE the music pitch by 0.00 fret."},
      {3, 3, "Correction for standard tuning: LOWER the music pitch by 0.19 fret."},
      {8, 8, "Correction for standard tuning: LOWER the music pitch by 0.50 fret."},
      {9, -7, "Correction for standard tuning: RAISE the music pitch by 0.44 fret."},
      {15, -1, "Correction for standard tuning: RAISE the music pitch by 0.06 fret."},
  };
  for (const Case& c : cases) {
    float raw[kOctave] = {};
    raw[16 * 5 + c.c] = raw[16 * 5 + c.c + 1] = 3.0f;  // note A
    const Tuning t = estimate_tuning(raw);
    EXPECT_EQ(t.IBEST, c.IBEST);
    EXPECT_EQ(t.DELTA, 0.0f);
    EXPECT_EQ(tuning_line(t.CORR), c.line);
    // The note energies after the correction: all of it on A, or on A#
    // when the correction raises the pitch.
    const int note = c.c >= 9 ? 6 : 5;
    for (int n = 0; n < 12; ++n) EXPECT_EQ(t.ENOTE[n], n == note ? 12.0f : 0.0f) << c.c << " " << n;
    EXPECT_EQ(t.ANOTE[note], std::sqrt(12.0f));
    EXPECT_EQ(t.ESUM_max, 6.0f);
    EXPECT_EQ(t.EFRET_max, 6.0f);
  }
  // Smoothing wraps round: the last bin adds the first one's old value.
  float raw[kOctave] = {};
  raw[0] = 1.0f;
  raw[191] = 2.0f;
  const Tuning w = estimate_tuning(raw);
  EXPECT_EQ(w.ESUM[191], 3.0f);
  EXPECT_EQ(w.ESUM[0], 1.0f);
  EXPECT_EQ(w.ESUM[190], 2.0f);
  // Equal largest sums: the lowest offset.
  float tie[kOctave] = {};
  tie[16 * 2 + 4] = tie[16 * 7 + 12] = 1.0f;
  EXPECT_EQ(estimate_tuning(tie).IBEST, 3);
  // Between two bins: the parabola refines the offset.
  float half[kOctave] = {};
  half[16 * 5 + 4] = 1.0f;
  half[16 * 5 + 5] = 2.0f;
  half[16 * 5 + 6] = 1.0f;
  const Tuning h = estimate_tuning(half);
  EXPECT_EQ(h.IBEST, 4);
  EXPECT_NEAR(h.CORR, 4.5f / 16, 1e-4);
}

TEST(KsurTuning, SilenceGivesNoCorrectionAndEmptyTables) {
  const float raw[kOctave] = {};
  const Tuning t = estimate_tuning(raw);
  EXPECT_EQ(t.CORR, 0.0f);
  EXPECT_EQ(tuning_line(t.CORR), "Correction for standard tuning: RAISE the music pitch by 0.00 fret.");
  const auto l = note_table(t);
  ASSERT_EQ(l.size(), 15u);
  EXPECT_EQ(l[0], "           ENERGY PER NOTE OVER ONE OCTAVE (After tuning correction)");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "NOTE  ENERGY   ENERGY PLOT (linear)");
  EXPECT_EQ(l[3], "E     0.0000   *                       |");
  EXPECT_EQ(l[14], "D#    0.0000   *                       |");
  for (const auto& r : fret_rows(t)) EXPECT_EQ(r.substr(2), "        0.0000    *                       |");
  EXPECT_EQ(octave_rows(t, 0)[0], "E    0" + std::string(5, ' ') + "  82.41 164.81 329.63  659.26 1318.51" +
                                       std::string(4, ' ') + "*                       |");
  FitTable f = fit_table(t.ENOTE, t.ANOTE);
  const auto s = scale_table(f, 1);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[3], std::string(25, ' ') + "*** NONE ***");
}

TEST(KsurTuning, RatioBar) {
  EXPECT_EQ(ratio_bar(0.0f), "*                       |");
  EXPECT_EQ(ratio_bar(1.0f), "|                       *");
  EXPECT_EQ(ratio_bar(0.5f), "|           *           |");
  EXPECT_EQ(ratio_bar(0.0625f), "| *                     |");  // 1.5 rounds away from zero
  EXPECT_EQ(ratio(5.0f, 0.0f), 0.0f);
}

TEST(KsurScales, FitValuesAndRanking) {
  // E, G and B alike: only the pentatonic on E holds all three among five
  // notes; its fit is 9e/(15e + 1).
  float E[12] = {}, A[12] = {};
  for (int n : {0, 3, 7}) {
    E[n] = 100.0f;
    A[n] = 10.0f;
  }
  FitTable f = fit_table(E, A);
  EXPECT_NEAR(f.v[0][2][0], 900.0 / 1501.0, 1e-6);
  const auto rows = scale_table(f, 1);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[2], "SCALE                              FIT");
  EXPECT_EQ(rows[3], "E  Penta " + std::string(25, ' ') + " 0.600");

  // The seven notes of C major alike: the major scale on C and the minor on
  // A fit equally; the pattern order puts Major first.  With DIAG each row
  // shows FIT, Q and RT.
  float M[12] = {}, MA[12] = {};
  for (int n : {8, 10, 0, 1, 3, 5, 7}) {
    M[n] = 400.0f;
    MA[n] = 20.0f;
  }
  FitTable g = fit_table(M, MA);
  int positive = 0;
  for (auto& r : g.v)
    for (auto& p : r) positive += p[0] >= 0.01f;
  EXPECT_GT(positive, 14);
  const auto r1 = scale_table(g, 1);
  ASSERT_EQ(r1.size(), 17u);  // never more than 14 rows
  EXPECT_EQ(r1[3], "C  Major " + std::string(25, ' ') + " 1.000");
  EXPECT_EQ(r1[4], "A  minor " + std::string(25, ' ') + " 1.000");
  const auto r3 = scale_table(g, 3);
  EXPECT_EQ(r3[3], "C  Major " + std::string(25, ' ') + " 1.000 1.000 1.000");
  // The table comes back as it was: the same rows again.
  EXPECT_EQ(scale_table(g, 1), r1);

  // Q and RT are shown before FIT is limited: one note outside the scale
  // at five times the weight gives a negative RT and FIT 0.
  float N[12] = {}, NA[12] = {};
  N[0] = N[1] = 100.0f;
  NA[0] = NA[1] = 10.0f;
  FitTable h = fit_table(N, NA);
  // Major on E holds E, not F.
  EXPECT_EQ(h.v[0][0][0], 0.0f);
  EXPECT_NEAR(h.v[0][0][2], (100.0 - 500.0) / 600.0, 1e-6);
  EXPECT_NEAR(h.v[0][0][1], 100.0 / 701.0, 1e-6);
}

TEST(KsurScales, LabelsAndOrder) {
  // Fit values placed by hand: the labels of every type, ties in pattern
  // then root order, the 0.01 threshold and the 14-row limit.
  FitTable f;
  f.v[0][15][0] = 0.5f;   // E, pattern 16: + E Major + C note
  f.v[3][6][0] = 0.4f;    // G, pattern 7: + D# note + E note
  f.v[11][12][0] = 0.3f;  // D#, pattern 13: + F# Major
  f.v[1][3][0] = 0.2f;    // F, pattern 4: + C# note
  f.v[5][0][0] = 0.2f;    // A Major: the same value, an earlier pattern
  f.v[2][0][0] = 0.2f;    // F# Major: an earlier root still
  f.v[7][8][0] = 0.0099f; // below the threshold
  const auto rows = scale_table(f, 1);
  const std::string b25(25, ' ');
  const std::vector<std::string> want = {
      "             SCALE FIT VALUES (After tuning correction)",
      "",
      "SCALE                              FIT",
      "E  Penta + E  Major + C  note      0.500",
      "G  Penta + D# note + E  note       0.400",
      "D# Blues + F# Major                0.300",
      "F# Major " + b25 + " 0.200",
      "A  Major " + b25 + " 0.200",
      "F  Penta + C# note                 0.200",
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(f.v[0][15][0], 0.5f);
  FitTable many;
  for (int r = 0; r < 12; ++r) many.v[r][1][0] = many.v[r][2][0] = 0.5f;
  const auto m = scale_table(many, 1);
  ASSERT_EQ(m.size(), 17u);
  EXPECT_EQ(m[3], "E  minor " + b25 + " 0.500");
  EXPECT_EQ(m[14], "D# minor " + b25 + " 0.500");
  EXPECT_EQ(m[15], "E  Penta " + b25 + " 0.500");
  EXPECT_EQ(m[16], "F  Penta " + b25 + " 0.500");
}
