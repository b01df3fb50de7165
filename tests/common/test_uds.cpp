/*
 * Tests the rate converter in its three entry points. UDSI chooses the up and down factors for a
 * pair of table rates and fills half of a symmetric low-pass filter. UDS runs that filter one
 * input sample at a time, with a delay line and phase held by the caller. UdsBlock runs the same
 * filter over blocks and keeps its state between calls. Helpers capture a design with its screen
 * text, build a reference output by a written-out zero-stuff, convolve and decimate chain, and
 * evaluate the filter's response from its taps, so each test compares the converter with an
 * independent computation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "common/uds.hpp"
#include "platform/console.hpp"
#include "tests/support/signal.hpp"

using namespace korv;

namespace {

// What UDSI hands back: the factors, the half filter (only the first half_length entries are
// meaningful) and any text it printed.
struct Design {
  int NUP = 0, NDN = 0;
  std::vector<float> H;
  std::string screen;
};

// H is sized to ntap rather than to the needed length, so a smaller ntap lets a test reach UDSI's
// capacity refusal.
Design design(int in, int out, int ntap = kUdsMaxTaps) {
  Design d;
  d.H.assign(static_cast<std::size_t>(ntap), 0.0f);
  console::Capture cap;
  UDSI(ntap, in, out, d.NUP, d.NDN, d.H.data());
  d.screen = cap.text();
  return d;
}

// Thirty-two taps per unit of the larger factor: 160/147 gives 32 * 160 = 5120, as in the table of
// rows below.
int half_length(const Design& d) { return 32 * std::max(d.NUP, d.NDN); }

// Tap n (0-based) of the full symmetric filter.
double full_tap(const Design& d, int n) {
  // Taps n and 2 NH - 1 - n are equal, so the full filter has even length 2 NH; with NH = 192, tap
  // 383 reads H[0].
  const int NH = half_length(d);
  return n < NH ? d.H[static_cast<std::size_t>(n)] : d.H[static_cast<std::size_t>(2 * NH - 1 - n)];
}

// The chain written out directly: NUP - 1 zeros after every input sample,
// the full convolution with the 2 NH taps, every NDN-th value kept (the
// first one after NDN up-sampled values).  Products exact, sums in double.
std::vector<float> direct(const Design& d, const std::vector<float>& x) {
  const int NH = half_length(d);
  const std::int64_t nu = static_cast<std::int64_t>(x.size()) * d.NUP;
  std::vector<float> up(static_cast<std::size_t>(nu), 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i) up[i * static_cast<std::size_t>(d.NUP)] = x[i];
  std::vector<float> y;
  // m starts at NDN - 1, so outputs fall at up-sampled indexes NDN - 1, 2 NDN - 1, and so on,
  // which gives floor(nu / NDN) outputs; for 48000 to 8000 (NUP 1, NDN 6) they come after inputs
  // 6, 12, 18 and so on.
  for (std::int64_t m = d.NDN - 1; m < nu; m += d.NDN) {
    double v = 0.0;
    // The bound i <= m treats everything before the first input as zero, matching a delay line
    // that starts zeroed.
    for (int i = 0; i < 2 * NH && i <= m; ++i)
      v += full_tap(d, i) * static_cast<double>(up[static_cast<std::size_t>(m - i)]);
    y.push_back(static_cast<float>(v));
  }
  return y;
}

std::vector<float> one_at_a_time(const Design& d, const std::vector<float>& x) {
  // Zeroed delay line and phase 0 are the starting state UDS needs, and both must persist between
  // calls; Y has room for kUdsMaxOut outputs.
  std::vector<float> Z(static_cast<std::size_t>(uds_delay_length(d.NUP, d.NDN)), 0.0f), y;
  int IPH = 0;
  for (float v : x) {
    float X = v, Y[kUdsMaxOut];
    int NY = 0;
    UDS(d.NUP, d.NDN, d.H.data(), Z.data(), IPH, X, NY, Y);
    y.insert(y.end(), Y, Y + NY);
    // When UDS produces outputs, the test expects the last of them to be left in X as well.
    if (NY > 0) {
      EXPECT_EQ(X, Y[NY - 1]);
    }
  }
  return y;
}

// The block form fed in pieces of the given sizes (cycled).
std::vector<float> blocks(const Design& d, const std::vector<float>& x,
                          const std::vector<std::size_t>& sizes) {
  // One converter for the whole input, so cutting the input into pieces must not change a single
  // output value.
  UdsBlock b(d.NUP, d.NDN, d.H.data());
  std::vector<float> y;
  for (std::size_t i = 0, s = 0; i < x.size(); ++s) {
    // Piece sizes are cycled, and the last piece is cut to what remains of the input.
    const std::size_t n = std::min(sizes[s % sizes.size()], x.size() - i);
    // max_outputs gives a bound for the buffer; run may return fewer, and only those ny values are
    // kept.
    std::vector<float> out(b.max_outputs(n));
    const std::size_t ny = b.run(x.data() + i, n, out.data());
    EXPECT_LE(ny, out.size());
    y.insert(y.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(ny));
    i += n;
  }
  return y;
}

// Equal within the rounding of the final single-precision store.
void expect_close(const std::vector<float>& got, const std::vector<float>& want,
                  const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k)
    ASSERT_NEAR(got[k], want[k], 1e-6 + 2.5e-7 * std::fabs(want[k])) << what << " output " << k;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  // Integer values inside the 16-bit range are exact in float, so only the filter's own rounding
  // is compared.
  std::uniform_int_distribution<int> u(-32768, 32767);
  std::vector<float> x(n);
  for (auto& v : x) v = static_cast<float>(u(g));
  return x;
}

// |response| of the filter at frequency f (Hz), relative to NUP.
double gain(const Design& d, double f, double up_rate) {
  const int NH = half_length(d);
  // The filter runs at in * NUP samples per second, so frequency f maps to the angle 2 pi f /
  // up_rate; dividing by NUP turns the expected DC gain of NUP into 1.
  const double w = 2 * M_PI * f / up_rate;
  double re = 0, im = 0;
  for (int n = 0; n < 2 * NH; ++n) {
    re += full_tap(d, n) * std::cos(w * n);
    im -= full_tap(d, n) * std::sin(w * n);
  }
  return std::hypot(re, im) / d.NUP;
}

double db(double g) { return 20 * std::log10(g); }

}  // namespace

TEST(Udsi, FactorsAndSizesOverAllRatePairs) {
  for (int in : kUdsRates)
    for (int out : kUdsRates) {
      const Design d = design(in, out);
      EXPECT_EQ(d.screen, "");
      // Equal rates are refused by NUP = -1 and, as checked above, with nothing printed.
      if (in == out) {
        EXPECT_EQ(d.NUP, -1) << in;
        continue;
      }
      ASSERT_GT(d.NUP, 0) << in << " -> " << out;
      EXPECT_EQ(std::gcd(d.NUP, d.NDN), 1) << in << " -> " << out;
      // For example 44100 * 160 = 48000 * 147 = 7056000.
      EXPECT_EQ(static_cast<std::int64_t>(in) * d.NUP, static_cast<std::int64_t>(out) * d.NDN);
      EXPECT_LE(half_length(d), kUdsMaxTaps);
      EXPECT_LE(d.NUP, kUdsMaxOut * d.NDN);
      // The delay-line bound is left unchecked when either rate is 4000.
      if (in != 4000 && out != 4000) {
        EXPECT_LE(uds_delay_length(d.NUP, d.NDN), kUdsMaxDelay);
      }
      // The first half of a symmetric filter that sums to NUP.
      const double sum =
          std::accumulate(d.H.begin(), d.H.begin() + half_length(d), 0.0);
      // The full filter sums to NUP, so its first half sums to NUP / 2.
      EXPECT_NEAR(sum, 0.5 * d.NUP, 1e-4 * d.NUP) << in << " -> " << out;
    }

  struct Row {
    int in, out, nup, ndn, nh;
  };
  // Reduced ratios give the factors, and NH is 32 times the larger one: 32000 to 11025 reduces to
  // 441 / 1280, so NH = 32 * 1280 = 40960.
  const Row rows[] = {{44100, 48000, 160, 147, 5120}, {48000, 44100, 147, 160, 5120},
                      {8000, 48000, 6, 1, 192},       {48000, 8000, 1, 6, 192},
                      {44100, 4000, 40, 441, 14112},  {48000, 4000, 1, 12, 384},
                      {32000, 11025, 441, 1280, 40960}, {11025, 32000, 1280, 441, 40960}};
  for (const Row& r : rows) {
    const Design d = design(r.in, r.out);
    EXPECT_EQ(d.NUP, r.nup) << r.in << " -> " << r.out;
    EXPECT_EQ(d.NDN, r.ndn) << r.in << " -> " << r.out;
    EXPECT_EQ(uds_half_length(d.NUP, d.NDN), r.nh) << r.in << " -> " << r.out;
  }
  // For 48000 to 8000 this equals 2 NH = 2 * 192.
  EXPECT_EQ(uds_delay_length(1, 6), 384);
}

TEST(Udsi, RefusesWithoutAndWithItsLine) {
  // 96000 is not a table rate, so it is refused the same silent way as equal rates.
  for (auto [in, out] : {std::pair{44100, 44100}, {96000, 44100}, {44100, 96000}}) {
    const Design d = design(in, out);
    EXPECT_EQ(d.NUP, -1);
    EXPECT_EQ(d.screen, "");
  }
  // An ntap of 14112 is below the 40960 that 32000 to 11025 needs; this refusal prints a line
  // naming that minimum.
  const Design small = design(32000, 11025, 14112);
  EXPECT_EQ(small.NUP, -1);
  EXPECT_EQ(small.screen, " *** UDSI - Minimum NTAP value is       40960  ***\n");
  // 14112 is exactly the half length of 44100 to 4000 in the table, so a capacity equal to the
  // need is accepted.
  EXPECT_GT(design(44100, 4000, 14112).NUP, 0);  // the analysis capacity suffices
}

TEST(Udsi, FrequencyResponseAtItsStatedPoints) {
  for (auto [in, out] : {std::pair{44100, 48000}, {48000, 8000}, {8000, 48000}, {11025, 32000},
                         {44100, 4000}}) {
    const Design d = design(in, out);
    const double up = static_cast<double>(in) * d.NUP;
    const double half = std::min(in, out) / 2.0;
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    // Pass band flat up to two semitones below half the lower rate.
    for (double f = 0; f <= half * std::pow(2.0, -2.0 / 12); f += half / 40)
      EXPECT_LT(std::fabs(db(gain(d, f, up))), 0.02) << f;
    EXPECT_LT(std::fabs(db(gain(d, half * std::pow(2.0, -2.0 / 12), up))), 0.01);
    // One half (-6 dB) at the cut-off, one semitone below.
    EXPECT_NEAR(gain(d, half * std::pow(2.0, -1.0 / 12), up), 0.5, 0.005);
    // About 60 dB down at half the lower rate, and at least 55 dB beyond.
    EXPECT_NEAR(db(gain(d, half, up)), -60.0, 1.5);
    // The stop band is scanned in 40 equal steps from half the lower rate to half the up-sampled
    // rate.
    for (int i = 0; i <= 40; ++i) EXPECT_LT(db(gain(d, half + (up / 2 - half) * i / 40, up)), -55);
    // Every polyphase branch keeps the level.
    const int NH = half_length(d);
    // Branch p holds taps p, p + NUP, and so on; each output uses one branch, so each must sum to
    // 1 for a constant to pass at the same level.
    for (int p = 0; p < d.NUP; ++p) {
      double b = 0;
      for (int n = p; n < 2 * NH; n += d.NUP) b += full_tap(d, n);
      ASSERT_NEAR(b, 1.0, 0.0004) << "branch " << p;
    }
  }
}

TEST(Uds, BlockAndOneSampleFormsAgreeWithTheDirectChain) {
  struct Case {
    int in, out;
    std::size_t n;
  };
  const Case cases[] = {{48000, 44100, 2500}, {44100, 48000, 2500}, {48000, 8000, 9000},
                        {8000, 48000, 1500},  {11025, 32000, 2200}, {32000, 11025, 5600},
                        {44100, 4000, 1500},  {8000, 11025, 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
    const Design d = design(c.in, c.out);
    // The seed comes from the rates, so each case gets its own noise and the same noise on every
    // run.
    const std::vector<float> x = noise(c.n, static_cast<unsigned>(c.in + c.out));
    const std::vector<float> want = direct(d, x);
    // For example, 48000 to 44100: 2500 * 147 / 160 = 2296.875, so 2296 outputs.
    EXPECT_EQ(want.size(), c.n * static_cast<std::size_t>(d.NUP) / static_cast<std::size_t>(d.NDN));
    expect_close(one_at_a_time(d, x), want, "one sample at a time");
    // Whole preferred blocks (rows shared by four outputs) and odd pieces.
    UdsBlock probe(d.NUP, d.NDN, d.H.data());
    expect_close(blocks(d, x, {c.n}), want, "one block");
    // The pieces of 1 and 7 and the odd block sizes start and end runs at every kind of phase
    // inside the converter.
    expect_close(blocks(d, x, {1, 7, probe.preferred_block(), 3, 200}), want, "pieces");
  }
}

TEST(Uds, OutputCountsAndTiming) {
  {
    // With NUP 6 and NDN 1, each input yields six outputs from the very first call.
    const Design d = design(8000, 48000);
    std::vector<float> Z(static_cast<std::size_t>(uds_delay_length(d.NUP, d.NDN)), 0.0f);
    int IPH = 0;
    for (int i = 0; i < 100; ++i) {
      float X = 1.0f, Y[kUdsMaxOut];
      int NY = -1;
      UDS(d.NUP, d.NDN, d.H.data(), Z.data(), IPH, X, NY, Y);
      ASSERT_EQ(NY, 6);
    }
  }
  {
    const Design d = design(48000, 8000);
    std::vector<float> Z(static_cast<std::size_t>(uds_delay_length(d.NUP, d.NDN)), 0.0f);
    int IPH = 0;
    for (int i = 1; i <= 60; ++i) {
      float X = 5.0f, Y[kUdsMaxOut];
      int NY = -1;
      UDS(d.NUP, d.NDN, d.H.data(), Z.data(), IPH, X, NY, Y);
      // One output on inputs 6, 12 and so on, the same timing as the direct chain; X is left as it
      // was on calls that produce none.
      ASSERT_EQ(NY, i % 6 == 0 ? 1 : 0) << i;
      if (NY == 0) {
        ASSERT_EQ(X, 5.0f);
      }
    }
  }
  const Design d = design(44100, 48000);
  // 441 * 160 / 147 = 480 exactly, and 1000 * 160 / 147 = 1088.4 gives 1088 in both forms.
  EXPECT_EQ(one_at_a_time(d, std::vector<float>(441, 1.0f)).size(), 480u);
  EXPECT_EQ(one_at_a_time(d, std::vector<float>(1000, 1.0f)).size(), 1088u);
  EXPECT_EQ(blocks(d, std::vector<float>(1000, 1.0f), {1000}).size(), 1088u);
  // floor(NS NUP / NDN) for every pair of table rates and a few lengths.
  for (int in : kUdsRates)
    for (int out : kUdsRates) {
      if (in == out) continue;
      const Design e = design(in, out);
      for (std::size_t n : {1u, 10u, 997u, 6000u})
        EXPECT_EQ(blocks(e, std::vector<float>(n, 1.0f), {n}).size(),
                  n * static_cast<std::size_t>(e.NUP) / static_cast<std::size_t>(e.NDN))
            << in << " -> " << out << " n " << n;
    }
}

TEST(Uds, ConstantInputSettlesToTheSameConstant) {
  for (auto [in, out] : {std::pair{44100, 48000}, {48000, 44100}, {48000, 8000}, {8000, 48000},
                         {32000, 11025}}) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    const Design d = design(in, out);
    const std::size_t lz = static_cast<std::size_t>(uds_delay_length(d.NUP, d.NDN));
    // Three delay-line lengths plus 600 samples leave many outputs after the settling point.
    const std::size_t n = 3 * lz + 600;
    const std::vector<float> y = blocks(d, std::vector<float>(n, 1000.0f), {n});
    ASSERT_FALSE(y.empty());
    EXPECT_LT(std::fabs(y.front()), 500.0f);  // rises from the zeroed delay line
    // Once the delay line holds only input, within the branch tolerance.
    const std::size_t settled = (lz + 1) * static_cast<std::size_t>(d.NUP) /
                                static_cast<std::size_t>(d.NDN) + 1;
    // 0.4 is 1000 times the 0.0004 branch tolerance checked in FrequencyResponseAtItsStatedPoints.
    for (std::size_t k = settled; k < y.size(); ++k) ASSERT_NEAR(y[k], 1000.0f, 0.4f) << k;
  }
}

TEST(Uds, ToneKeepsItsLevelAndFrequencyAndAliasesAreRemoved) {
  using korvtest::tone_level;
  auto tone = [](double f, double fs, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(std::nearbyint(10000 * std::sin(2 * M_PI * f * i / fs)));
    return x;
  };
  {
    // 1000 Hz from 48000 to 44100: the same tone at the same level.
    const Design d = design(48000, 44100);
    const std::vector<float> y = blocks(d, tone(1000, 48000, 48000), {48000});
    EXPECT_NEAR(tone_level(y, 1000, 44100), 10000, 10);
    // 1000 * 48000 / 44100 is about 1088.4 Hz, where the tone would sit if the samples were only
    // relabelled at the new rate.
    EXPECT_LT(tone_level(y, 1088.4, 44100), 10);  // not at 1000 * 48000 / 44100
  }
  {
    // 5000 Hz from 48000 to 8000 lies above the new half rate and must not
    // come back as its 3000 Hz alias; 2000 Hz passes.
    const Design d = design(48000, 8000);
    const std::vector<float> hi = blocks(d, tone(5000, 48000, 96000), {96000});
    // 5000 Hz folds to 8000 - 5000 = 3000 Hz; the limit of 20 is 0.002 of the 10000 amplitude.
    EXPECT_LT(tone_level(hi, 3000, 8000), 10000 * 0.002);  // at least 54 dB down
    const std::vector<float> lo = blocks(d, tone(2000, 48000, 96000), {96000});
    EXPECT_NEAR(tone_level(lo, 2000, 8000), 10000, 10);
  }
}

TEST(UdsDeathTest, MoreThanTwelveOutputsStopTheProgram) {
  // No pair of table rates comes near the limit; factors of 13 to 1 do.
  const int NUP = 13, NDN = 1;
  // With NUP 13 and NDN 1, one input asks for 13 outputs; the tap values play no part in what the
  // test checks.
  std::vector<float> H(static_cast<std::size_t>(uds_half_length(NUP, NDN)), 0.01f);
  std::vector<float> Z(static_cast<std::size_t>(uds_delay_length(NUP, NDN)), 0.0f);
  auto one_sample = [&] {
    int IPH = 0, NY = 0;
    float X = 1.0f, Y[kUdsMaxOut];
    UDS(NUP, NDN, H.data(), Z.data(), IPH, X, NY, Y);
  };
  // The test expects an exit with code 0 after exactly the one line shown, with nothing else
  // printed.
  EXPECT_EXIT(one_sample(), testing::ExitedWithCode(0), "^\\*\\*\\* NY DIMENSION ERROR \\*\\*\\*\n$");
}
