#include "spectrum/bands.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/conroutines.hpp"
#include "common/fields.hpp"
#include "common/streams.hpp"
#include "platform/console.hpp"

namespace korv::kband {

namespace {

// 2 pi in single precision.
constexpr float kTwoPi = 6.2831855f;
// Longest window: one second of the analysis signal.
constexpr int kMaxWindow = nr2;
// Values read back from the analysis file at a time (whole blocks).
constexpr std::size_t kChunk = 64 * kTmpBlock;
// Frequencies measured in one pass over the analysis file.
constexpr int kGroup = 8;

const char* const note[12] = {"A ", "A#", "B ", "C ", "C#", "D ",
                              "D#", "E ", "F ", "F#", "G ", "G#"};

// Four doubles; the compiler maps the operations onto the processor's
// vector registers.
typedef double V4 __attribute__((vector_size(32)));

#define KORV_INLINE __attribute__((always_inline)) inline

KORV_INLINE V4& load4(V4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  return v;
}

KORV_INLINE double sum_lanes(const V4& a, const V4& b) {
  const V4 s = a + b;
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// One window series: the nominal last sample of its current window and the
// sine and cosine sums of that window.
struct Series {
  std::int64_t end;
  double s = 0.0, c = 0.0;
};

// Adds the series' window energy to the total and clears its sums.
KORV_INLINE void close_window(Series& w, double& total) {
  total += w.s * w.s + w.c * w.c;
  w.s = w.c = 0.0;
}

// The four dot products of x[0..n-1] with the tables as, ac (series A) and
// bs, bc (series B).  Term i always goes to lane i mod 8, the last group
// padded with zeros, so a run cut short after its last non-zero term sums
// to exactly what the whole run gives.  The products of two
// single-precision values are exact in double; only the sums are rounded.
KORV_INLINE void dot4(const double* x, const double* as, const double* ac, const double* bs,
                      const double* bc, std::size_t n, double* out) {
  V4 s0 = {}, s1 = {}, c0 = {}, c1 = {}, t0 = {}, t1 = {}, d0 = {}, d1 = {};
  auto step = [&](const double* X, const double* AS, const double* AC, const double* BS,
                  const double* BC) __attribute__((always_inline)) {
    V4 x0, x1, v;
    load4(x0, X);
    load4(x1, X + 4);
    s0 += x0 * load4(v, AS);
    s1 += x1 * load4(v, AS + 4);
    c0 += x0 * load4(v, AC);
    c1 += x1 * load4(v, AC + 4);
    t0 += x0 * load4(v, BS);
    t1 += x1 * load4(v, BS + 4);
    d0 += x0 * load4(v, BC);
    d1 += x1 * load4(v, BC + 4);
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) step(x + i, as + i, ac + i, bs + i, bc + i);
  if (i < n) {
    double px[8] = {}, pas[8] = {}, pac[8] = {}, pbs[8] = {}, pbc[8] = {};
    const std::size_t r = n - i;
    std::memcpy(px, x + i, r * sizeof(double));
    std::memcpy(pas, as + i, r * sizeof(double));
    std::memcpy(pac, ac + i, r * sizeof(double));
    std::memcpy(pbs, bs + i, r * sizeof(double));
    std::memcpy(pbc, bc + i, r * sizeof(double));
    step(px, pas, pac, pbs, pbc);
  }
  out[0] = sum_lanes(s0, s1);
  out[1] = sum_lanes(c0, c1);
  out[2] = sum_lanes(t0, t1);
  out[3] = sum_lanes(d0, d1);
}

// Passes samples n0 .. n0+m-1 (x[0..m-1]) through both window series.  The
// tables hold sw and cw reversed (rs[NW-1-j] = sw(j)), so the sample j
// before a window's nominal end meets rs at its offset from the nominal
// start.  Windows end in the order of their last samples.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void walk(const double* x, std::int64_t n0, std::size_t m, int NW, const double* rs,
          const double* rc, Series& A, Series& B, double& total) {
  const std::int64_t n1 = n0 + static_cast<std::int64_t>(m) - 1;
  std::int64_t p = n0;
  while (p <= n1) {
    const std::int64_t stop = std::min(n1, std::min(A.end, B.end));
    const std::ptrdiff_t ia = static_cast<std::ptrdiff_t>(p - A.end + NW - 1);
    const std::ptrdiff_t ib = static_cast<std::ptrdiff_t>(p - B.end + NW - 1);
    double d[4];
    dot4(x + (p - n0), rs + ia, rc + ia, rs + ib, rc + ib, static_cast<std::size_t>(stop - p + 1),
         d);
    A.s += d[0];
    A.c += d[1];
    B.s += d[2];
    B.c += d[3];
    if (stop == A.end) {
      close_window(A, total);
      A.end += NW;
    } else if (stop == B.end) {
      close_window(B, total);
      B.end += NW;
    }
    p = stop + 1;
  }
}

// x as doubles (once per read, for every frequency of the pass).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void widen(const float* x, std::size_t n, double* xd) {
  for (std::size_t i = 0; i < n; ++i) xd[i] = x[i];
}

}  // namespace

float band_frequency(int k) {
  return 55.0f * std::exp2(static_cast<float>(k - 1) / 192.0f);
}

int window_length(float F) {
  if (F <= 220.0f) return nr2;
  return static_cast<int>(nint(4000.0f * 220.0f / F));
}

void put_tmp_values(const float* x, int n, unsigned char* bytes) {
  floats_to_le(x, static_cast<std::size_t>(n), bytes);
}

void get_tmp_values(const unsigned char* bytes, std::size_t n, float* x) {
  floats_from_le(bytes, n, x);
}

bool energies(BinFile& tmp, std::int64_t NSD, bool interactive, float* E) {
  std::int64_t IPREV = 0;
  if (interactive) {
    console::line();
    console::line("Spectrum analysis progress:");
  }
  // A failure ends the open bar line first, so the error lines stand alone.
  auto failed = [&] {
    if (IPREV > 0) console::line();
    return false;
  };
  // Each pass over the file serves a group of frequencies, each with its
  // own tables and window series; every frequency sees the same reads, so
  // its energy does not depend on the grouping.
  struct Band {
    int NW = 0;
    std::vector<double> rs, rc;
    Series A{0}, B{0};
    double total = 0.0;
  };
  std::vector<Band> group(kGroup);
  for (Band& b : group) {
    b.rs.resize(kMaxWindow);
    b.rc.resize(kMaxWindow);
  }
  std::vector<float> xf(kChunk);
  std::vector<double> xd(kChunk);
  // Values after the last non-zero one add nothing to any sum: the first
  // pass finds where they start and the others stop there.  The windows
  // still open at the end close in the order of their nominal ends, as the
  // zeros would have closed them, so the energies are the same.
  std::int64_t live = NSD;
  for (int k0 = 1; k0 <= kBands; k0 += kGroup) {
    const int nb = std::min(kGroup, kBands - k0 + 1);
    for (int g = 0; g < nb; ++g) {
      Band& b = group[static_cast<std::size_t>(g)];
      const float F = band_frequency(k0 + g);
      b.NW = window_length(F);
      const float w = kTwoPi * F / static_cast<float>(nr2);
      for (int j = 0; j < b.NW; ++j) {
        const float a = static_cast<float>(j) * w;
        b.rs[static_cast<std::size_t>(b.NW - 1 - j)] = std::sin(a);
        b.rc[static_cast<std::size_t>(b.NW - 1 - j)] = std::cos(a);
      }
      // Series A starts with half a window, series B with a whole one.
      b.A = Series{b.NW / 2};
      b.B = Series{b.NW};
      b.total = 0.0;
    }
    if (!tmp.rewind()) return failed();
    const bool first = k0 == 1;
    const std::int64_t todo = first ? NSD : live;
    std::int64_t last_nonzero = 0;
    for (std::int64_t n0 = 1; n0 <= todo;) {
      const std::size_t m = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), todo - n0 + 1));
      if (!tmp.read_exact(xf.data(), 4 * m)) return failed();
      get_tmp_values(reinterpret_cast<const unsigned char*>(xf.data()), m, xf.data());
      if (first)
        for (std::size_t i = m; i > 0; --i)
          if (xf[i - 1] != 0.0f) {
            last_nonzero = n0 + static_cast<std::int64_t>(i) - 1;
            break;
          }
      widen(xf.data(), m, xd.data());
      for (int g = 0; g < nb; ++g) {
        Band& b = group[static_cast<std::size_t>(g)];
        walk(xd.data(), n0, m, b.NW, b.rs.data(), b.rc.data(), b.A, b.B, b.total);
      }
      n0 += static_cast<std::int64_t>(m);
    }
    if (first) live = last_nonzero;
    for (int g = 0; g < nb; ++g) {
      Band& b = group[static_cast<std::size_t>(g)];
      if (b.A.end < b.B.end) {
        close_window(b.A, b.total);
        close_window(b.B, b.total);
      } else {
        close_window(b.B, b.total);
        close_window(b.A, b.total);
      }
      E[k0 + g - 1] = static_cast<float>(b.total);
      if (interactive) PBAR(IPREV, k0 + g, kBands);
    }
  }
  return true;
}

int tuning_estimate(const float* E) {
  float best = -1.0f;
  int c_best = 0;
  for (int c = 0; c < 16; ++c) {
    float sum = 0.0f;
    for (int k = c + 1; k <= kBands; k += 16) sum += E[k - 1];
    if (sum > best) {
      best = sum;
      c_best = c;
    }
  }
  return 8 - (c_best + 8) % 16;
}

Tuning ask_tuning(int& ITC, int (*MANUAL)(std::string_view)) {
  console::blank_lines(2);
  for (;;) {
    console::line("Calculated tuning correction in 16ths of a fret =" + fmt_int(ITC, 4));
    console::line("Enter the desired tuning correction or press <ENTER> to keep this value:");
    const auto ans = console::read_line();
    if (!ans) return Tuning::Unreadable;
    const std::string a = field(*ans, 20);
    if (MANUAL(a) == 1) return Tuning::Quit;
    if (is_blank(a)) return Tuning::Set;
    const auto v = read_int(a);
    if (v && *v >= -8 && *v <= 7) {
      ITC = *v;
      return Tuning::Set;
    }
    console::line(FreeLine().t("*** Tuning correction range is -8 through 7. ***").str());
  }
}

float plot_emax(const float* E, int ITC) {
  float EMAX = 1.0f;
  for (int j = std::max(1, 1 - ITC); j <= std::min(kBands, kBands - ITC); ++j)
    EMAX = std::max(EMAX, E[j - 1]);
  return EMAX;
}

std::string plot_row(int r, const float* E, int ITC, float scale) {
  std::string bar = "|" + std::string(48, ' ') + "|";
  const int k = r + 1 - ITC;
  if (k >= 1 && k <= kBands) {
    const float product = scale * E[k - 1];
    const std::int64_t p = std::clamp<std::int64_t>(1 + nint(product), 1, 50);
    bar[static_cast<std::size_t>(p - 1)] = '*';
  }
  std::string row = fmt_real(band_frequency(r + 1), 9, 2);
  if (r % 16 == 0) {
    row.append(" ").append(fmt_int(r / 16, 2)).append(6, ' ');
    row.append(note[(r / 16) % 12]).append(5, ' ');
  } else {
    row.append(16, ' ');
  }
  return row.append(bar);
}

bool draw_plot(const float* E, int ITC, float EMAX, bool interactive) {
  const float scale = 49.0f / EMAX;
  SKIP(3);
  console::line("Tuning correction in 16ths of a fret =" + fmt_int(ITC, 4));
  console::line();
  console::line("FREQUENCY  FRET#  NOTE   <<<<< ENERGY PLOT (After tuning correction)  >>>>>");
  for (int r = 0; r < kBands; ++r) {
    console::line(plot_row(r, E, ITC, scale));
    if (interactive && (r + 9) % 32 == 0 && PAUSE() == 1) return false;
  }
  return true;
}

}  // namespace korv::kband
