#include "shift/resample.hpp"

#include <algorithm>
#include <cmath>

#include "common/conroutines.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "shift/hpf.hpp"
#include "shift/simd.hpp"
#include "common/streams.hpp"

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

// A gained sample is limited to this size, far beyond any full scale: the
// output clips as it would for any huge gain, and the sums of the filters
// and stages that follow stay finite (an infinite value would become "not a
// number" in them).
constexpr float kMaxGained = 1.0e30f;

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

// Four dot products of n values (a multiple of kFirLanes), interleaved so
// that their sums proceed together; each is formed exactly as dot() forms it.
inline __attribute__((always_inline)) void dot4(const float* const* h, const float* const* b,
                                                int n, float* const* out) {
  f16v s0[4] = {}, s1[4] = {};
  for (int i = 0; i < n; i += kFirLanes) {
    for (int t = 0; t < 4; ++t) {
      f16v hl, hh, x, y;
      vload(hl, h[t] + i);
      vload(hh, h[t] + i + 16);
      vload(x, b[t] + i);
      vload(y, b[t] + i + 16);
      s0[t] += hl * x;
      s1[t] += hh * y;
    }
  }
  for (int t = 0; t < 4; ++t) {
    s0[t] += s1[t];
    *out[t] = pairwise_sum(s0[t]);
  }
}

// Output values computed together by the down-sampler.
constexpr int kDownGroup = 4;

// The down-sampling delay line: a ring of M >= N + kDownGroup*IUP values
// with a mirrored copy, so that the windows ZDN(1..N) of the last
// kDownGroup output values are contiguous and intact together.  w: values
// written so far, modulo M.
struct DownState {
  std::vector<float> z;
  int M = 0, w = 0;
};

// Feeds IUP values per output value and computes y(i) = sum HAA(k)*ZDN(k).
__attribute__((target_clones("avx512f", "avx2", "default"))) void down_block(
    DownState& st, int N, const float* HAA, int IUP, const float* v, int n, float* y) {
  float* z = st.z.data();
  const int M = st.M;
  int i = 0;
  while (i < n) {
    const int g = std::min(kDownGroup, n - i);
    const float* win[kDownGroup];
    for (int u = 0; u < g; ++u) {
      for (int k = 0; k < IUP; ++k) {
        z[st.w] = v[(i + u) * IUP + k];
        z[st.w + M] = v[(i + u) * IUP + k];
        if (++st.w == M) st.w = 0;
      }
      int start = st.w - N;
      if (start < 0) start += M;
      win[u] = z + start;
    }
    if (g == kDownGroup) {
      const float* h[4] = {HAA, HAA, HAA, HAA};
      float* o[4] = {y + i, y + i + 1, y + i + 2, y + i + 3};
      dot4(h, win, N, o);
    } else {
      for (int u = 0; u < g; ++u) y[i + u] = dot(HAA, win[u], N);
    }
    i += g;
  }
}

// Input values handled together by the up-sampler.
constexpr int kUpGroup = 4;

// The up-sampling delay line XUP: a ring of M = NL + kUpGroup values with
// a mirrored copy, so that XUP(m) = z[pos + m - 1] is contiguous for each of
// the last kUpGroup input values at once.
struct UpState {
  float z[2 * (NL + kUpGroup)] = {};
  int pos = 0;
};

// Feeds n input values; writes IUP values per input value to out.
// H: the polyphase branches, H[J*NL + m] = HAA(J+1 + m*IUP).
__attribute__((target_clones("avx512f", "avx2", "default"))) void up_block(
    UpState& st, const float* H, int IUP, const float* y, int n, float* out) {
  constexpr int M = NL + kUpGroup;
  for (int k0 = 0; k0 < n; k0 += kUpGroup) {
    const int g = std::min(kUpGroup, n - k0);
    const float* win[kUpGroup];
    for (int u = 0; u < g; ++u) {
      st.pos = st.pos == 0 ? M - 1 : st.pos - 1;
      st.z[st.pos] = y[k0 + u];
      st.z[st.pos + M] = y[k0 + u];
      win[u] = st.z + st.pos;
    }
    // The IUP*g dot products of the group, four at a time.
    const int tasks = g * IUP;
    int t = 0;
    for (; t + 4 <= tasks; t += 4) {
      const float* h[4];
      const float* b[4];
      float* o[4];
      for (int q = 0; q < 4; ++q) {
        const int u = (t + q) / IUP, J = (t + q) % IUP;
        h[q] = H + J * NL;
        b[q] = win[u];
        o[q] = out + (k0 + u) * IUP + J;
      }
      dot4(h, b, NL, o);
    }
    for (; t < tasks; ++t) {
      const int u = t / IUP, J = t % IUP;
      out[(k0 + u) * IUP + J] = dot(H + J * NL, win[u], NL);
    }
  }
}

}  // namespace

float upsample_channel(const UpChannel& c) {
  const int IUP = c.IUP;
  // The polyphase branches, each contiguous: H[J*NL + m] = HAA(J+1 + m*IUP).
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
      X[k] = std::clamp(c.gain * X[k], -kMaxGained, kMaxGained);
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
  rewind_unit(c.lun_src);
  if (unit(c.lun_scratch)) rewind_unit(c.lun_scratch);

  DownState st;
  st.M = N + kDownGroup * IUP;
  st.z.assign(static_cast<std::size_t>(2 * st.M), 0.0f);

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
    down_block(st, N, c.HAA, IUP, v.data(), n, y.data());
    for (int i = 0; i < n; ++i) {
      if (fill == kBlock) {
        write_block(c.lun_out, c.lun_scratch, c.ICH, c.NBPS, kBlock, block);
        fill = 0;
      }
      block[fill++] = y[static_cast<std::size_t>(i)];
    }
    if (c.interactive) PBAR(IPREV, i0 + n, c.NSOUT);
  }
  write_block(c.lun_out, c.lun_scratch, c.ICH, c.NBPS, fill, block);
}

}  // namespace korv::kshift
