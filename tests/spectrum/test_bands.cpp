// KBAND's spectrum stage: the frequency grid, the energies of known signals,
// the tuning estimate and question, and the energy plot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fields.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "spectrum/bands.hpp"
#include "spectrum/kband.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korv::kband;
using namespace korvtest;

namespace {

// A tone of amplitude a at frequency f, at the analysis rate, for n samples.
std::vector<float> tone(double f, double a, int n, double phase = 0.3) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<std::size_t>(i)] = static_cast<float>(a * std::sin(2 * M_PI * f * i / nr2 + phase));
  return x;
}

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// The energies of signal x, read back from an analysis file as KBAND writes
// it (the values in little-endian order, then stale values to a whole block).
std::vector<float> spectrum(const std::vector<float>& x, std::size_t extra = 0) {
  std::string bytes(4 * (x.size() + extra), '\x7f');
  put_tmp_values(x.data(), static_cast<int>(x.size()),
                 reinterpret_cast<unsigned char*>(bytes.data()));
  write_file("a.tmp", bytes);
  auto f = BinFile::open("a.tmp", FileMode::Read);
  std::vector<float> E(kBands, -1.0f);
  console::Capture cap;
  EXPECT_TRUE(energies(*f, static_cast<std::int64_t>(x.size()), false, E.data()));
  EXPECT_EQ(cap.text(), "");
  return E;
}

int peak(const std::vector<float>& E, int from = 1, int to = kBands) {
  return static_cast<int>(std::max_element(E.begin() + from - 1, E.begin() + to) - E.begin()) + 1;
}

// Each window of L samples over whole cycles of a tone of amplitude a
// correlates to a * L / 2: its energy is (a L / 2)^2.
double window_energy(double a, double L) { return (a * L / 2) * (a * L / 2); }

const std::string kAsk =
    "Calculated tuning correction in 16ths of a fret =   5\n"
    "Enter the desired tuning correction or press <ENTER> to keep this value:\n";
const std::string kRange = " *** Tuning correction range is -8 through 7. ***\n";

}  // namespace

TEST(Bands, FrequencyGridAndWindowLengths) {
  struct Case {
    int k;
    const char* freq;  // with 2 decimals
    int NW;
  };
  const Case cases[] = {{1, "55.00", 4000},    {17, "58.27", 4000},  {193, "110.00", 4000},
                        {385, "220.00", 4000}, {386, "220.80", 3986}, {577, "440.00", 2000},
                        {769, "880.00", 1000}, {961, "1760.00", 500}, {976, "1857.94", 474}};
  for (const Case& c : cases) {
    const float F = band_frequency(c.k);
    EXPECT_EQ(rtrim(fmt_real(F, 9, 2)), std::string(9 - std::string(c.freq).size(), ' ') + c.freq)
        << c.k;
    EXPECT_EQ(window_length(F), c.NW) << c.k;
  }
  // The octaves are exact.
  EXPECT_EQ(band_frequency(193), 110.0f);
  EXPECT_EQ(band_frequency(577), 440.0f);
  EXPECT_EQ(band_frequency(961), 1760.0f);
}

TEST(Bands, ToneLandsInItsBinAtItsLevel) {
  TempDir td;
  struct Case {
    int k;      // the tone's frequency number
    double a;   // amplitude
    int n;      // samples
    double windows;  // whole windows' worth of energy in both series
  };
  // Series B cuts n into whole windows; series A adds a half window at each
  // end, each a quarter of a whole window's energy: 2 n / NW - 1/2 in all.
  const Case cases[] = {
      {193, 1000, 12000, 5.5},   // 110 Hz, one-second windows
      {577, 700, 8000, 7.5},     // 440 Hz, 2000-sample windows
      {769, 300, 10000, 19.5},   // 880 Hz, 1000-sample windows
      {1, 2000, 8000, 3.5},      // 55 Hz, the lowest frequency
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const double f = band_frequency(c.k);
    const std::vector<float> E = spectrum(tone(f, c.a, c.n));
    EXPECT_EQ(peak(E), c.k);
    const int NW = window_length(band_frequency(c.k));
    EXPECT_NEAR(E[c.k - 1] / window_energy(c.a, NW), c.windows, 0.002 * c.windows);
    // Above 220 Hz a window of 220 periods tells the neighbours 1/192
    // octave away apart; below, one second is shorter than that.
    if (c.k > 385) {
      EXPECT_LT(E[c.k - 2], 0.1 * E[c.k - 1]);
      EXPECT_LT(E[c.k], 0.1 * E[c.k - 1]);
    }
    // Frequencies a third of an octave away and more see almost nothing.
    for (int k = 1; k <= kBands; ++k) {
      if (std::abs(k - c.k) > 64) {
        ASSERT_LT(E[k - 1], 1e-3 * E[c.k - 1]) << k;
      }
    }
  }
  // The highest frequency lands in the last bin.
  const std::vector<float> E = spectrum(tone(band_frequency(976), 500, 9480));
  EXPECT_EQ(peak(E), 976);
  EXPECT_NEAR(E[975] / window_energy(500, 474), 39.5, 0.1);
}

TEST(Bands, TwoTonesKeepTheirLevels) {
  TempDir td;
  // 110 Hz at 1000 and 440 Hz at 500 over 3 seconds.
  const std::vector<float> E = spectrum(tone(110, 1000, 12000) + tone(440, 500, 12000, 1.1));
  EXPECT_EQ(peak(E, 1, 384), 193);
  EXPECT_EQ(peak(E, 385, kBands), 577);
  EXPECT_NEAR(E[192] / window_energy(1000, 4000), 5.5, 0.011);
  EXPECT_NEAR(E[576] / window_energy(500, 2000), 11.5, 0.023);
}

TEST(Bands, TuningOffsetMovesThePeakAndTheCorrection) {
  TempDir td;
  struct Case {
    int offset;  // sixteenths of a fret above A 440
    int ITC;
  };
  for (const Case& c : {Case{0, 0}, Case{3, -3}, Case{-3, 3}, Case{8, 8}, Case{7, -7}, Case{-1, 1}}) {
    SCOPED_TRACE(c.offset);
    const double f = 440.0 * std::pow(2.0, c.offset / 192.0);
    const std::vector<float> E = spectrum(tone(f, 1000, 8000));
    EXPECT_EQ(peak(E), 577 + c.offset);
    EXPECT_EQ(tuning_estimate(E.data()), c.ITC);
    // With the correction the peak's star stands in the last column of the
    // row of a standard note: A, or A# for the half-way offset 8.
    const float scale = 49.0f / plot_emax(E.data(), c.ITC);
    const int row = 576 + c.offset + c.ITC;
    EXPECT_EQ(plot_row(row, E.data(), c.ITC, scale).substr(25), "|" + std::string(48, ' ') + "*");
  }
}

TEST(Bands, EnergiesOfEdgeSignals) {
  TempDir td;
  {
    // No signal: every energy 0, correction 0.
    const std::vector<float> E = spectrum({});
    EXPECT_TRUE(std::all_of(E.begin(), E.end(), [](float e) { return e == 0.0f; }));
    EXPECT_EQ(tuning_estimate(E.data()), 0);
    EXPECT_EQ(plot_emax(E.data(), 0), 1.0f);
  }
  {
    // Zeros after a signal change nothing; stale values past NSD are not read.
    const std::vector<float> x = tone(300, 800, 5000);
    std::vector<float> padded = x;
    padded.resize(23456, 0.0f);
    const std::vector<float> a = spectrum(x, 28), b = spectrum(padded, 5);
    for (int k = 0; k < kBands; ++k) ASSERT_EQ(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)]) << k;
  }
  {
    // A signal shorter than the first half window: one partial window in
    // each series, with nominal ends 1000 (series A) and 2000 (series B).
    const std::vector<float> x = tone(440, 100, 300);
    const std::vector<float> E = spectrum(x);
    auto window = [&](int end) {
      const double w = 2 * M_PI * 440.0 / nr2;
      double s = 0, c = 0;
      for (int n = 1; n <= 300; ++n) {
        s += x[static_cast<std::size_t>(n - 1)] * std::sin((end - n) * w);
        c += x[static_cast<std::size_t>(n - 1)] * std::cos((end - n) * w);
      }
      return s * s + c * c;
    };
    EXPECT_NEAR(E[576], window(1000) + window(2000), 1e-4 * E[576]);
  }
  {
    // A file shorter than NSD says is a read failure.
    write_file("short.tmp", std::string(400, '\0'));
    auto f = BinFile::open("short.tmp", FileMode::Read);
    std::vector<float> E(kBands);
    console::Capture cap;
    EXPECT_FALSE(energies(*f, 101, true, E.data()));
    EXPECT_EQ(cap.text(), "\nSpectrum analysis progress:\n");
  }
}

TEST(Bands, TuningEstimateFromTheSixteenOffsets) {
  struct Case {
    std::vector<int> peaks;  // frequency numbers with energy 10
    int ITC;
  };
  const Case cases[] = {
      {{}, 0},                  // all sums 0: offset 0
      {{577}, 0},               {{580, 900}, -3},  {{584}, -7},  {{585}, 8},
      {{590, 14}, 3},           {{592}, 1},
      {{3, 6}, -2},             // a tie: the lower offset
      {{3, 6, 22}, -5},         // offset 5 sums higher
  };
  for (const Case& c : cases) {
    std::vector<float> E(kBands, 0.0f);
    for (int k : c.peaks) E[static_cast<std::size_t>(k - 1)] = 10.0f;
    EXPECT_EQ(tuning_estimate(E.data()), c.ITC) << ::testing::PrintToString(c.peaks);
  }
}

TEST(Bands, TuningQuestionAnswers) {
  struct Case {
    const char* keys;
    Tuning outcome;
    int ITC;
    int asked;  // times the question is shown
  };
  const Case cases[] = {
      {"\n", Tuning::Set, 5, 1},          {"   \n", Tuning::Set, 5, 1},
      {"+3\n", Tuning::Set, 3, 1},        {" 3\n", Tuning::Set, 3, 1},
      {"-8\n", Tuning::Set, -8, 1},       {"7\n", Tuning::Set, 7, 1},
      {"0\n", Tuning::Set, 0, 1},         {"- 2\n", Tuning::Set, -2, 1},
      {"8\n\n", Tuning::Set, 5, 2},       {"-9\n-2\n", Tuning::Set, -2, 2},
      {"word\n3.5\n4\n", Tuning::Set, 4, 3},
      {"q\n", Tuning::Quit, 5, 1},        {"Q  \n", Tuning::Quit, 5, 1},
      {"?\n\n\n", Tuning::Quit, 5, 1},    {"", Tuning::Unreadable, 5, 1},
      {"9\n", Tuning::Unreadable, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    console::Capture cap(c.keys);
    int ITC = 5;
    EXPECT_EQ(ask_tuning(ITC, MANUAL), c.outcome);
    EXPECT_EQ(ITC, c.ITC);
    EXPECT_EQ(cap.pending(), "");
    const std::string& s = cap.text();
    std::size_t asked = 0;
    for (std::size_t p = 0; (p = s.find(kAsk, p)) != std::string::npos; ++p) ++asked;
    EXPECT_EQ(asked, static_cast<std::size_t>(c.asked));
    EXPECT_EQ(s.substr(0, 2 + kAsk.size()), "\n\n" + kAsk);
  }
  // A refused answer: the range line, then the question without the empty lines.
  console::Capture cap("8\n\n");
  int ITC = 5;
  ask_tuning(ITC, MANUAL);
  EXPECT_EQ(cap.text(), "\n\n" + kAsk + kRange + kAsk);
}

TEST(Bands, PlotRowsAndScale) {
  std::vector<float> E(kBands, 0.0f);
  E[0] = 490.0f;     // k 1
  E[1] = 10.0f;      // k 2: 49 * 10 / 490 = 1, column 2
  E[576] = 245.0f;   // k 577: column 1 + 24.5 -> 26 (halves away from zero)
  E[975] = 1000.0f;  // k 976: beyond the scale when ITC shows it
  const float EMAX = plot_emax(E.data(), 0);
  EXPECT_EQ(EMAX, 1000.0f);
  EXPECT_EQ(plot_emax(E.data(), 1), 490.0f);   // k 976 is not shown with ITC +1
  EXPECT_EQ(plot_emax(E.data(), -1), 1000.0f);  // k 1 is not shown with ITC -1
  const std::string bar = "|" + std::string(48, ' ') + "|";
  auto with_star = [&](int p) {
    std::string b = bar;
    b[static_cast<std::size_t>(p - 1)] = '*';
    return b;
  };
  const float scale = 49.0f / 490.0f;
  EXPECT_EQ(plot_row(0, E.data(), 0, scale), "    55.00  0      A      " + with_star(50));
  EXPECT_EQ(plot_row(1, E.data(), 0, scale), "    55.20                " + with_star(2));
  EXPECT_EQ(plot_row(16, E.data(), 0, scale), "    58.27  1      A#     " + with_star(1));
  EXPECT_EQ(plot_row(576, E.data(), 0, scale), "   440.00 36      A      " + with_star(26));
  EXPECT_EQ(plot_row(975, E.data(), 0, scale), "  1857.94                " + with_star(50));
  EXPECT_EQ(plot_row(48, E.data(), 0, scale), "    65.41  3      C      " + with_star(1));
  EXPECT_EQ(plot_row(960, E.data(), 0, scale), "  1760.00 60      A      " + with_star(1));
  // Shifted: row r shows E(r + 1 - ITC); rows beyond the table have no star.
  EXPECT_EQ(plot_row(5, E.data(), 5, scale), "    56.00                " + with_star(50));
  for (int r = 0; r < 5; ++r) EXPECT_EQ(plot_row(r, E.data(), 5, scale).substr(25), bar);
  for (int r = 971; r < 976; ++r) EXPECT_EQ(plot_row(r, E.data(), -5, scale).substr(25), bar);
  EXPECT_EQ(plot_row(970, E.data(), -5, scale).substr(25), with_star(50));
}

TEST(Bands, PlotScreenAndPauses) {
  std::vector<float> E(kBands, 0.0f);
  {
    // Batch mode: no pauses; every row 75 characters, every star at column 1.
    console::Capture cap;
    EXPECT_TRUE(draw_plot(E.data(), -4, 1.0f, false));
    const auto l = lines_of(cap.text());
    ASSERT_EQ(l.size(), 3u + 3 + 976);
    EXPECT_EQ(l[3], "Tuning correction in 16ths of a fret =  -4");
    EXPECT_EQ(l[4], "");
    EXPECT_EQ(l[5], "FREQUENCY  FRET#  NOTE   <<<<< ENERGY PLOT (After tuning correction)  >>>>>");
    EXPECT_EQ(l[6], "    55.00  0      A      *                                                |");
    EXPECT_EQ(l[7], "    55.20                *                                                |");
    EXPECT_EQ(l[6 + 975], "  1857.94                |                                                |");
    for (int r = 0; r < 976; ++r) {
      ASSERT_EQ(l[static_cast<std::size_t>(6 + r)].size(), 75u) << r;
      ASSERT_EQ(l[static_cast<std::size_t>(6 + r)].find('*') != std::string::npos, r < 972) << r;
    }
  }
  {
    // Interactive mode: 30 pauses, after rows 23, 55, ..., 951.
    console::Capture cap(std::string(30, '\n'));
    EXPECT_TRUE(draw_plot(E.data(), 0, 1.0f, true));
    const auto l = lines_of(cap.text());
    std::vector<int> after;
    for (std::size_t i = 0, r = 0; i < l.size(); ++i) {
      if (l[i].size() == 75 && l[i][74] == '|') ++r;
      if (l[i] == "Press <ENTER> to continue:") {
        EXPECT_EQ(l[i - 1], "");
        after.push_back(static_cast<int>(r) - 1);
      }
    }
    ASSERT_EQ(after.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(after[static_cast<std::size_t>(i)], 23 + 32 * i);
    EXPECT_EQ(l.back().size(), 75u);  // no pause after the last row
  }
  {
    // Q at the first pause ends the plot after 24 rows.
    console::Capture cap("Q\n");
    EXPECT_FALSE(draw_plot(E.data(), 0, 1.0f, true));
    const auto l = lines_of(cap.text());
    EXPECT_EQ(l.size(), 6u + 24 + 2);
    EXPECT_EQ(l.back(), "Press <ENTER> to continue:");
  }
}
