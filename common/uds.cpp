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
  // A chunk of whole groups of 4 * NDN inputs, about 4096, makes exactly
  // 4 * NUP outputs per group, whatever the phase: each row serves four.
  chunk_ = 4 * ndn_ * std::max(1, 4096 / (4 * ndn_));
  ring_len_ = len_ + chunk_;
  ring_.assign(2 * static_cast<std::size_t>(ring_len_), 0.0);
  where_.resize(max_outputs(static_cast<std::size_t>(chunk_)) + 1);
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

#define KORV_INLINE __attribute__((always_inline)) inline

KORV_INLINE V4& load4(V4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ((a0 + b0) + (a1 + b1)) + ((a2 + b2) + (a3 + b3)).
KORV_INLINE float sum_lanes(const V4& a, const V4& b) {
  const V4 s = a + b;
  return static_cast<float>((s[0] + s[1]) + (s[2] + s[3]));
}

// Dot products of one row of taps t with windows of the ring, each over
// len taps (a multiple of 8) in eight running sums.  A product of two
// single-precision values is exact in double, so the terms are the exact
// products and only the sums are rounded, in double: the chain's
// extended-precision accumulator.  Several windows per row share the loads
// of the taps and give the processor independent sums to interleave.
KORV_INLINE float dot1(const double* t, const double* z, int len) {
  V4 a = {}, b = {}, u, v;
  for (int j = 0; j < len; j += 8) {
    a += load4(u, t + j) * load4(v, z + j);
    b += load4(u, t + j + 4) * load4(v, z + j + 4);
  }
  return sum_lanes(a, b);
}

KORV_INLINE void dot4(const double* t, const double* z0, const double* z1, const double* z2,
                      const double* z3, int len, float* y0, float* y1, float* y2, float* y3) {
  V4 a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {}, t0, t1, v;
  for (int j = 0; j < len; j += 8) {
    load4(t0, t + j);
    load4(t1, t + j + 4);
    a0 += t0 * load4(v, z0 + j);
    b0 += t1 * load4(v, z0 + j + 4);
    a1 += t0 * load4(v, z1 + j);
    b1 += t1 * load4(v, z1 + j + 4);
    a2 += t0 * load4(v, z2 + j);
    b2 += t1 * load4(v, z2 + j + 4);
    a3 += t0 * load4(v, z3 + j);
    b3 += t1 * load4(v, z3 + j + 4);
  }
  // The four lane sums of sum_lanes side by side: lanes paired within
  // halves, then the halves added.
  typedef long long I4 __attribute__((vector_size(32)));
  const V4 s0 = a0 + b0, s1 = a1 + b1, s2 = a2 + b2, s3 = a3 + b3;
  const V4 h01 =
      __builtin_shuffle(s0, s1, I4{0, 4, 2, 6}) + __builtin_shuffle(s0, s1, I4{1, 5, 3, 7});
  const V4 h23 =
      __builtin_shuffle(s2, s3, I4{0, 4, 2, 6}) + __builtin_shuffle(s2, s3, I4{1, 5, 3, 7});
  const V4 r =
      __builtin_shuffle(h01, h23, I4{0, 1, 4, 5}) + __builtin_shuffle(h01, h23, I4{2, 3, 6, 7});
  *y0 = static_cast<float>(r[0]);
  *y1 = static_cast<float>(r[1]);
  *y2 = static_cast<float>(r[2]);
  *y3 = static_cast<float>(r[3]);
}

struct BlockState {
  double* ring;
  const double* taps;
  const int* advance;
  int* where;
  int nrow, len, ring_len, chunk;
  int pos, due, row;
};

// The loop over a block, built for the baseline processor and, where the
// processor offers them, for wider vectors with fused multiply-add (the
// products being exact, fusing changes nothing in the result).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
std::size_t run_block(const float* x, std::size_t n, float* y, BlockState& st) {
  double* const ring = st.ring;
  const double* const taps = st.taps;
  const int L = st.len, R = st.ring_len, nrow = st.nrow;
  int pos = st.pos, due = st.due, r0 = st.row;
  std::size_t ny = 0;
  while (n > 0) {
    // Enter a chunk of samples first, so that no dot product reads a value
    // just stored; R - L is the chunk, so the chunk's windows stay intact.
    const int c = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(st.chunk)));
    for (int i = 0, p = pos; i < c; ++i) {
      p = p == 0 ? R - 1 : p - 1;
      ring[p] = ring[p + R] = x[i];
    }
    // Where the window of each output that the chunk completes starts: at
    // the chunk sample that completes it.  Output k uses row r0 + k.
    int K = 0;
    int i = due - 1, r = r0;
    while (i < c) {
      const int q = pos - 1 - i;
      st.where[K++] = q < 0 ? q + R : q;
      i += st.advance[r];
      r = r + 1 == nrow ? 0 : r + 1;
    }
    // Outputs k, k + NUP, k + 2 NUP and k + 3 NUP share a row.
    int k = 0;
    for (; k + 4 * nrow <= K; k += 4 * nrow) {
      const int* w = st.where + k;
      for (int m = 0, rm = r0; m < nrow; ++m, rm = rm + 1 == nrow ? 0 : rm + 1)
        dot4(taps + static_cast<std::ptrdiff_t>(rm) * L, ring + w[m], ring + w[m + nrow],
             ring + w[m + 2 * nrow], ring + w[m + 3 * nrow], L, y + ny + k + m,
             y + ny + k + m + nrow, y + ny + k + m + 2 * nrow, y + ny + k + m + 3 * nrow);
    }
    for (int rm = r0; k < K; ++k, rm = rm + 1 == nrow ? 0 : rm + 1)
      y[ny + k] = dot1(taps + static_cast<std::ptrdiff_t>(rm) * L, ring + st.where[k], L);
    ny += static_cast<std::size_t>(K);
    r0 = r;
    due = i - c + 1;
    pos -= c;
    pos += pos < 0 ? R : 0;
    x += c;
    n -= static_cast<std::size_t>(c);
  }
  st.pos = pos;
  st.due = due;
  st.row = r0;
  return ny;
}

}  // namespace

std::size_t UdsBlock::run(const float* x, std::size_t n, float* y) {
  BlockState st{ring_.data(), taps_.data(), advance_.data(), where_.data(), nup_, len_,
                ring_len_,    chunk_,       pos_,            due_,          row_};
  const std::size_t ny = run_block(x, n, y, st);
  pos_ = st.pos;
  due_ = st.due;
  row_ = st.row;
  return ny;
}

}  // namespace korv
