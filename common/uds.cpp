#include "common/uds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/fields.hpp"
#include "platform/console.hpp"

namespace korv {

namespace {

constexpr int gcd(int a, int b) { return b == 0 ? a : gcd(b, a % b); }

// Factor tables mu and md by (input index, output index): NSROUT/NSRIN in
// lowest terms; the diagonal holds 1/1.
struct Factors {
  int mu[10][10];
  int md[10][10];
};
constexpr Factors make_factors() {
  Factors f{};
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const int g = gcd(kUdsRates[i], kUdsRates[j]);
      f.mu[i][j] = kUdsRates[j] / g;
      f.md[i][j] = kUdsRates[i] / g;
    }
  return f;
}
constexpr Factors kFactors = make_factors();

int rate_index(int nsr) {
  for (int i = 0; i < 10; ++i)
    if (kUdsRates[i] == nsr) return i;
  return -1;
}

// Tap n (1 .. 2*NH) of the full filter from its stored first half.
inline float tap(const float* H, int NH, int n) { return n <= NH ? H[n - 1] : H[2 * NH - n]; }

}  // namespace

int uds_half_length(int NUP, int NDN) { return 32 * std::max(NUP, NDN); }

int uds_delay_length(int NUP, int NDN) {
  return (64 * std::max(NUP, NDN) - 1) / NUP + 1;
}

void UDSI(int NTAP, int NSRIN, int NSROUT, int& NUP, int& NDN, float* H) {
  NUP = -1;
  if (NSRIN == NSROUT) return;
  const int I = rate_index(NSRIN), J = rate_index(NSROUT);
  if (I < 0 || J < 0) return;
  NUP = kFactors.mu[I][J];
  NDN = kFactors.md[I][J];
  const int M = std::max(NUP, NDN);
  const int NH = 32 * M;
  if (NH > NTAP) {
    NUP = -1;
    console::line(FreeLine().t("*** UDSI - Minimum NTAP value is").i(NH).t(" ***").str());
    return;
  }
  // Single precision: pi * 2^(-1/12) (bits 403DC6F6) and 2 pi.
  const float C1 = 2.9652686f / static_cast<float>(M);
  const float C2 = 6.2831855f / static_cast<float>(64 * M - 1);
  double S = 0.0;
  for (int L = 1; L <= NH; ++L) {
    const int k = NH - L + 1;
    const float x = (static_cast<float>(L) - 0.5f) * C1;
    const float w = 0.53836f - 0.46164f * std::cos(static_cast<float>(NH - L) * C2);
    H[k - 1] = std::sin(x) * w / x;
    S += H[k - 1];
  }
  const double G = 0.5 * NUP / S;
  for (int k = 0; k < NH; ++k) H[k] = static_cast<float>(H[k] * G);
}

void UDS(int NUP, int NDN, const float* H, float* Z, int& IPH, float& X, int& NY, float* Y) {
  const int NH = uds_half_length(NUP, NDN);
  const int LZ = uds_delay_length(NUP, NDN);
  std::memmove(Z + 1, Z, static_cast<std::size_t>(LZ - 1) * sizeof(float));
  Z[0] = X;
  IPH += NUP;
  NY = 0;
  while (IPH >= NDN) {
    IPH -= NDN;
    const int F = NUP - IPH;
    // Products and sum in double: the chain's extended-precision accumulator.
    double y = 0.0;
    for (int j = 0, n = F; n <= 2 * NH; ++j, n += NUP)
      y += static_cast<double>(tap(H, NH, n)) * static_cast<double>(Z[j]);
    if (++NY > kUdsMaxOut) {
      std::cerr << "*** NY DIMENSION ERROR ***" << std::endl;
      std::exit(0);
    }
    Y[NY - 1] = static_cast<float>(y);
  }
  if (NY > 0) X = Y[NY - 1];
}

UdsBlock::UdsBlock(int NUP, int NDN, const float* H) : nup_(NUP), ndn_(NDN) {
  const int NH = uds_half_length(NUP, NDN);
  len_ = (uds_delay_length(NUP, NDN) + 7) / 8 * 8;
  // The outputs run through the NUP phases in a fixed cycle (NUP outputs per
  // NDN inputs).  Row r holds the taps of the r-th phase of that cycle, so
  // that the rows are read in storage order, and advance_[r] the inputs
  // taken after that output before the next one.  The cycle starts where
  // IPH = 0 leads: the first output comes with input ceil(NDN / NUP).
  taps_.assign(static_cast<std::size_t>(nup_) * static_cast<std::size_t>(len_), 0.0);
  advance_.resize(static_cast<std::size_t>(nup_));
  first_due_ = (ndn_ + nup_ - 1) / nup_;
  int p = first_due_ * nup_ - ndn_;  // IPH after the subtraction
  for (int r = 0; r < nup_; ++r) {
    double* row = &taps_[static_cast<std::size_t>(r) * static_cast<std::size_t>(len_)];
    for (int j = 0, n = nup_ - p; n <= 2 * NH; ++j, n += nup_) row[j] = tap(H, NH, n);
    const int d = p >= ndn_ ? 0 : (ndn_ - p + nup_ - 1) / nup_;
    advance_[static_cast<std::size_t>(r)] = d;
    p += d * nup_ - ndn_;
  }
  ring_len_ = len_ + kChunk;
  ring_.assign(2 * static_cast<std::size_t>(ring_len_), 0.0);
  reset();
}

void UdsBlock::reset() {
  std::fill(ring_.begin(), ring_.end(), 0.0);
  pos_ = 0;
  due_ = first_due_;
  row_ = 0;
}

namespace {

// Four doubles; the compiler maps the operations onto whatever vector
// registers the processor has (two SSE2 registers or one AVX register).
typedef double V4 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline V4& load4(V4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ((a0 + b0) + (a1 + b1)) + ((a2 + b2) + (a3 + b3)).
__attribute__((always_inline)) inline double sum_lanes(const V4& a, const V4& b) {
  const V4 s = a + b;
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Sums of t[j] * z[j] and of u[j] * w[j], j < n (n a multiple of 8), each
// in eight running sums.  A product of two single-precision values is exact
// in double, so the terms are the exact products and only the sums are
// rounded, in double: the chain's extended-precision accumulator.  Two sums
// at a time give the processor independent work while each one waits.
__attribute__((always_inline)) inline double dot(const double* t, const double* z, int n) {
  V4 a = {}, b = {}, p, q;
  for (int j = 0; j < n; j += 8) {
    a += load4(p, t + j) * load4(q, z + j);
    b += load4(p, t + j + 4) * load4(q, z + j + 4);
  }
  return sum_lanes(a, b);
}

__attribute__((always_inline)) inline void dot2(const double* t, const double* z,
                                                const double* u, const double* w, int n,
                                                double& r1, double& r2) {
  V4 a = {}, b = {}, c = {}, d = {}, p, q;
  for (int j = 0; j < n; j += 8) {
    a += load4(p, t + j) * load4(q, z + j);
    b += load4(p, t + j + 4) * load4(q, z + j + 4);
    c += load4(p, u + j) * load4(q, w + j);
    d += load4(p, u + j + 4) * load4(q, w + j + 4);
  }
  r1 = sum_lanes(a, b);
  r2 = sum_lanes(c, d);
}

// The loop over a block, built for the baseline processor and, where the
// processor offers them, for wider vectors with fused multiply-add (the
// products being exact, fusing changes nothing in the result).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
std::size_t run_block(const float* x, std::size_t n, float* y, double* ring, const double* taps,
                      const int* advance, int nrow, int L, int R, int& pos_io, int& due_io,
                      int& row_io) {
  int pos = pos_io, due = due_io, r = row_io;
  std::size_t ny = 0;
  while (n > 0) {
    // Enter a chunk of samples first, so that no dot product reads a value
    // just stored; R - L >= the chunk, so the chunk's windows stay intact.
    const int c = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(R - L)));
    for (int i = 0, p = pos; i < c; ++i) {
      p = p == 0 ? R - 1 : p - 1;
      ring[p] = ring[p + R] = x[i];
    }
    // The outputs that the chunk completes, in order, two at a time: the
    // output of row r comes with chunk sample i, whose window starts where
    // that sample stands.
    int i = due - 1;
    for (;;) {
      const int r2 = r + 1 == nrow ? 0 : r + 1;
      const int i2 = i + advance[r];
      if (i2 >= c) break;
      int q = pos - 1 - i, q2 = pos - 1 - i2;
      q += q < 0 ? R : 0;
      q2 += q2 < 0 ? R : 0;
      double y1, y2;
      dot2(taps + static_cast<std::ptrdiff_t>(r) * L, ring + q,
           taps + static_cast<std::ptrdiff_t>(r2) * L, ring + q2, L, y1, y2);
      y[ny++] = static_cast<float>(y1);
      y[ny++] = static_cast<float>(y2);
      i = i2 + advance[r2];
      r = r2 + 1 == nrow ? 0 : r2 + 1;
    }
    if (i < c) {
      int q = pos - 1 - i;
      q += q < 0 ? R : 0;
      y[ny++] = static_cast<float>(dot(taps + static_cast<std::ptrdiff_t>(r) * L, ring + q, L));
      i += advance[r];
      r = r + 1 == nrow ? 0 : r + 1;
    }
    due = i - c + 1;
    pos -= c;
    pos += pos < 0 ? R : 0;
    x += c;
    n -= static_cast<std::size_t>(c);
  }
  pos_io = pos;
  due_io = due;
  row_io = r;
  return ny;
}

}  // namespace

std::size_t UdsBlock::run(const float* x, std::size_t n, float* y) {
  return run_block(x, n, y, ring_.data(), taps_.data(), advance_.data(), nup_, len_, ring_len_,
                   pos_, due_, row_);
}

}  // namespace korv
