#include "shift/resample.hpp"

#include <algorithm>
#include <cmath>

#include "common/conroutines.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "shift/hpf.hpp"
#include "shift/simd.hpp"
#include "shift/streams.hpp"

namespace korv::kshift {

int up_factor(int NSR) { return std::min(88000 / NSR + 1, 8); }

void FILTI(int NL, int IUP, float* HAA) {
  const int N = NL * IUP;
  const float S = 1.0f / std::sqrt(static_cast<float>(IUP));
  for (int n = 1; n <= N / 2 - 1; ++n) {
    const float x = static_cast<float>(n - N / 2) * 3.1415927f / static_cast<float>(IUP);
    HAA[n - 1] = S * std::sin(x) / x;
    HAA[N - n - 1] = HAA[n - 1];
  }
  HAA[N / 2 - 1] = S;
  HAA[N - 1] = 0.0f;
}

namespace {

// Dot product of n values (n a multiple of kFirLanes) in kFirLanes
// interleaved single-precision partial sums, combined pairwise.
static_assert(kFirLanes == 32);
inline __attribute__((always_inline)) float dot(const float* a, const float* b, int n) {
  f16v acc0 = {}, acc1 = {}, x, y;
  for (int i = 0; i < n; i += kFirLanes) {
    vload(x, a + i);
    vload(y, b + i);
    acc0 += x * y;
    vload(x, a + i + 16);
    vload(y, b + i + 16);
    acc1 += x * y;
  }
  acc0 += acc1;  // S[l] += S[l+16]
  return pairwise_sum(acc0);
}

// The up-sampling delay line XUP: a ring with a mirrored copy, so that
// XUP(m) = z[pos + m - 1] is always contiguous.
struct UpState {
  float z[2 * NL] = {};
  int pos = 0;
};

// Feeds n input values; writes IUP values per input value to out.
// H: the polyphase branches, H[J*NL + m] = HAA(J+1 + m*IUP).
__attribute__((target_clones("avx512f", "avx2", "default"))) void up_block(
    UpState& st, const float* H, int IUP, const float* y, int n, float* out) {
  for (int k = 0; k < n; ++k) {
    st.pos = (st.pos + NL - 1) & (NL - 1);
    st.z[st.pos] = y[k];
    st.z[st.pos + NL] = y[k];
    for (int J = 0; J < IUP; ++J) out[k * IUP + J] = dot(H + J * NL, st.z + st.pos, NL);
  }
}

// The down-sampling delay line ZDN of N values: a ring with a mirrored copy,
// ZDN(k) = z[s + k - 1].  Feeds IUP values per output value.
__attribute__((target_clones("avx512f", "avx2", "default"))) void down_block(
    float* z, int& s, int N, const float* HAA, int IUP, const float* v, int n, float* y) {
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < IUP; ++k) {
      z[s + k] = v[i * IUP + k];
      z[s + k + N] = v[i * IUP + k];
    }
    s += IUP;
    if (s == N) s = 0;
    y[i] = dot(HAA, z + s, N);
  }
}

}  // namespace

float upsample_channel(const UpChannel& c) {
  const int IUP = c.IUP;
  // Branch J of the polyphase filter, contiguous: H[J][m] = HAA(J + m*IUP).
  std::vector<float> H(static_cast<std::size_t>(IUP * NL));
  for (int J = 0; J < IUP; ++J)
    for (int m = 0; m < NL; ++m) H[static_cast<std::size_t>(J * NL + m)] = c.HAA[J + m * IUP];

  UpState st;

  int IROW = 0;
  double ZHP[6] = {};
  if (c.hpf) HPFI(c.NSR, IROW, ZHP);

  std::int64_t IPREV = 0;
  if (c.interactive) {
    console::line();
    console::line(c.progress_line);
  }

  ValueWriter out(c.lun_out);
  float X[kBlock];
  float OUT[kBlock * 8];
  float last = 0.0f;
  for (std::int64_t n = 0; n < c.NS; n += kBlock) {
    if (WAV_RB(c.lun_in, c.ICH, c.NBPS, X) < 0) throw IoFailure{false};
    const int k_end = static_cast<int>(std::min<std::int64_t>(kBlock, c.NS - n));
    for (int k = 0; k < k_end; ++k) {
      X[k] = c.gain * X[k];
      if (c.hpf) HPF(IROW, X[k], ZHP);
    }
    up_block(st, H.data(), IUP, X, k_end, OUT);
    out.write(OUT, static_cast<std::int64_t>(k_end) * IUP);
    last = OUT[k_end * IUP - 1];
    if (c.interactive) PBAR(IPREV, n + k_end, c.NS);
  }
  out.flush();
  console::line();
  return last;
}

void downsample_channel(const DownChannel& c) {
  const int IUP = c.IUP;
  const int N = NL * IUP;
  BinFile* src = unit(c.lun_src);
  BinFile* scratch = unit(c.lun_scratch);
  if (!src || !src->rewind()) throw IoFailure{false};
  if (scratch && !scratch->rewind()) throw IoFailure{false};

  // ZDN as a ring with a mirrored copy: ZDN(k) = z[s + k - 1].
  std::vector<float> z(static_cast<std::size_t>(2 * N), 0.0f);
  int s = 0;

  std::int64_t IPREV = 0;
  if (c.interactive) {
    console::line();
    console::line(c.progress_line);
  }

  ValueReader in(c.lun_src);
  float block[kBlock];
  int fill = 0;
  constexpr int kChunk = 1024;
  std::vector<float> v(static_cast<std::size_t>(kChunk * IUP)), y(kChunk);
  for (std::int64_t i0 = 0; i0 < c.NSOUT; i0 += kChunk) {
    const int n = static_cast<int>(std::min<std::int64_t>(kChunk, c.NSOUT - i0));
    in.read(v.data(), static_cast<std::int64_t>(n) * IUP);
    down_block(z.data(), s, N, c.HAA, IUP, v.data(), n, y.data());
    for (int i = 0; i < n; ++i) {
      if (fill == kBlock) {
        if (WAV_WB(c.lun_out, c.lun_scratch, c.ICH, c.NBPS, kBlock, block) < 0)
          throw IoFailure{true};
        fill = 0;
      }
      block[fill++] = y[static_cast<std::size_t>(i)];
    }
    if (c.interactive) PBAR(IPREV, i0 + n, c.NSOUT);
  }
  if (WAV_WB(c.lun_out, c.lun_scratch, c.ICH, c.NBPS, fill, block) < 0) throw IoFailure{true};
}

}  // namespace korv::kshift
