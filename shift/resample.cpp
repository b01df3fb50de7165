#include "shift/resample.hpp"

#include <algorithm>
#include <cmath>

#include "common/conroutines.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "shift/hpf.hpp"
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

float dot16(const float* a, const float* b, int n) {
  float acc[16] = {};
  for (int i = 0; i < n; i += 16)
    for (int l = 0; l < 16; ++l) acc[l] += a[i + l] * b[i + l];
  for (int w = 8; w >= 1; w /= 2)
    for (int l = 0; l < w; ++l) acc[l] += acc[l + w];
  return acc[0];
}

float upsample_channel(const UpChannel& c) {
  const int IUP = c.IUP;
  // Branch J of the polyphase filter, contiguous: H[J][m] = HAA(J + m*IUP).
  std::vector<float> H(static_cast<std::size_t>(IUP * NL));
  for (int J = 0; J < IUP; ++J)
    for (int m = 0; m < NL; ++m) H[static_cast<std::size_t>(J * NL + m)] = c.HAA[J + m * IUP];

  // Delay line XUP as a ring with a mirrored copy: XUP(m) = z[pos + m - 1].
  float z[2 * NL] = {};
  int pos = 0;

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
  float OUT[8];
  float last = 0.0f;
  for (std::int64_t n = 0; n < c.NS; n += kBlock) {
    if (WAV_RB(c.lun_in, c.ICH, c.NBPS, X) < 0) throw IoFailure{false};
    const int k_end = static_cast<int>(std::min<std::int64_t>(kBlock, c.NS - n));
    for (int k = 0; k < k_end; ++k) {
      float y = c.gain * X[k];
      if (c.hpf) HPF(IROW, y, ZHP);
      pos = (pos + NL - 1) & (NL - 1);
      z[pos] = y;
      z[pos + NL] = y;
      for (int J = 0; J < IUP; ++J)
        OUT[J] = dot16(H.data() + static_cast<std::size_t>(J * NL), z + pos, NL);
      out.write(OUT, IUP);
    }
    last = OUT[IUP - 1];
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
  float V[8];
  for (std::int64_t i = 1; i <= c.NSOUT; ++i) {
    in.read(V, IUP);
    for (int k = 0; k < IUP; ++k) {
      z[static_cast<std::size_t>(s + k)] = V[k];
      z[static_cast<std::size_t>(s + k + N)] = V[k];
    }
    s += IUP;
    if (s == N) s = 0;
    const float y = dot16(c.HAA, z.data() + s, N);
    if (fill == kBlock) {
      if (WAV_WB(c.lun_out, c.lun_scratch, c.ICH, c.NBPS, kBlock, block) < 0)
        throw IoFailure{true};
      fill = 0;
      if (c.interactive) PBAR(IPREV, i - 1, c.NSOUT);
    }
    block[fill++] = y;
  }
  if (WAV_WB(c.lun_out, c.lun_scratch, c.ICH, c.NBPS, fill, block) < 0) throw IoFailure{true};
  if (c.interactive) PBAR(IPREV, c.NSOUT, c.NSOUT);
}

}  // namespace korv::kshift
