#include "shift/speed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/conroutines.hpp"
#include "common/fields.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "shift/simd.hpp"
#include "common/streams.hpp"

namespace korv::kshift {

SpeedConstants speed_constants(int NSR, int IUP) {
  SpeedConstants k;
  const float fiup = static_cast<float>(IUP);
  const float pmin = static_cast<float>(NSR) * 0.0085f * fiup;
  const float pmax = static_cast<float>(NSR) * 0.04266f * fiup;
  k.NPMIN = static_cast<int>(nint(pmin));
  k.NPMAX = static_cast<int>(nint(pmax));
  k.LWIN = 2 * k.NPMAX;
  const float r = static_cast<float>(NSR) * 0.01f * fiup;
  k.CDEC = 1.0f / (r * r);
  return k;
}

namespace {

constexpr float kBigScore = 1e20f;

// Candidates evaluated together: one phase, 16 consecutive shifts.
constexpr int kGroup = 16;

struct SweepArgs {
  const float* P1;
  const float* P2;
  int stride, IUP, NPMIN, NPMAX, hint;
  const float* den;
};

// The score of candidate K alone (the hinted one), with the same
// arithmetic as the grouped evaluation below.
template <bool STEREO>
inline __attribute__((always_inline)) float single_score(const SweepArgs& s, int K) {
  const int q = K / s.IUP, r = K % s.IUP, cnt = (K + s.IUP - 1) / s.IUP;
  const float* a1 = s.P1;
  const float* b1 = s.P1 + r * s.stride + q;
  const float* a2 = s.P2;
  const float* b2 = STEREO ? s.P2 + r * s.stride + q : nullptr;
  float S[kPartialSums] = {};
  for (int j = 0; j < cnt; ++j) {
    const float d = a1[j] - b1[j];
    float t = d * d;
    if constexpr (STEREO) {
      const float e = a2[j] - b2[j];
      t = t + e * e;
    }
    S[j % kPartialSums] += t;
  }
  return ((S[0] + S[2]) + (S[1] + S[3])) / s.den[cnt];
}

// Evaluates the candidates K = (q0+i)*IUP + r, i = 0..15, q0+i <= qhi, and
// updates best/kbest.  Each lane is one candidate with its own partial sums;
// a lane whose partial score already cannot win is dropped, and the group
// ends when no lane is left.
template <bool STEREO>
inline __attribute__((always_inline)) void group_scores(const SweepArgs& s, int r, int q0,
                                                       int qhi, float& best, int& kbest) {
  static_assert(kPartialSums == 4);
  const int cnt0 = q0 + (r > 0 ? 1 : 0);  // lane i sums cnt0 + i terms
  const int nlanes = std::min(kGroup, qhi - q0 + 1);
  const int jend = cnt0 + nlanes - 1;
  const float* a1 = s.P1;
  const float* b1 = s.P1 + r * s.stride + q0;
  const float* a2 = s.P2;
  const float* b2 = STEREO ? s.P2 + r * s.stride + q0 : nullptr;
  i16v lane, K, alive;
  for (int i = 0; i < kGroup; ++i) {
    lane[i] = i;
    K[i] = (q0 + i) * s.IUP + r;
    alive[i] = i < nlanes ? -1 : 0;
  }
  f16v den;
  vload(den, s.den + cnt0);

  f16v S0 = {}, S1 = {}, S2 = {}, S3 = {};
  const f16v zero = {};
  auto term = [&](f16v& acc, int j) __attribute__((always_inline)) {
    f16v b;
    vload(b, b1 + j);
    const f16v d = a1[j] - b;
    f16v t = d * d;
    if constexpr (STEREO) {
      vload(b, b2 + j);
      const f16v e = a2[j] - b;
      t = t + e * e;
    }
    acc += t;
  };

  // Terms that every lane takes, four at a time; after every 32 terms the
  // lanes whose partial score cannot win any more are dropped (partial sums
  // only grow, so such a lane cannot win later either).
  const int jmain = cnt0 & ~(kPartialSums - 1);
  int j = 0;
  for (; j < jmain; j += kPartialSums) {
    term(S0, j);
    term(S1, j + 1);
    term(S2, j + 2);
    term(S3, j + 3);
    if ((j & 31) == 28) {
      const f16v ps = ((S0 + S2) + (S1 + S3)) / den;
      const f16v bestv = f16v{} + best;
      const i16v kbestv = i16v{} + kbest;
      alive &= ~((ps > bestv) | ((ps == bestv) & (K > kbestv)));
      std::uint64_t w[8];
      std::memcpy(w, &alive, sizeof w);
      if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) return;
    }
  }
  // The rest: lane i takes the terms j < cnt0 + i, the ended lanes add 0.
  for (; j < jend; ++j) {
    f16v t = {};
    term(t, j);
    if (j >= cnt0) t = lane > j - cnt0 ? t : zero;
    switch (j % kPartialSums) {
      case 0: S0 += t; break;
      case 1: S1 += t; break;
      case 2: S2 += t; break;
      default: S3 += t; break;
    }
  }
  const f16v score = ((S0 + S2) + (S1 + S3)) / den;
  for (int i = 0; i < nlanes; ++i) {
    if (!alive[i]) continue;
    if (score[i] < best || (score[i] == best && K[i] < kbest)) {
      best = score[i];
      kbest = K[i];
    }
  }
}

template <bool STEREO>
inline __attribute__((always_inline)) int sweep_body(const SweepArgs& s) {
  float best = kBigScore;
  int kbest = 0;  // ties with the starting score never win
  if (s.hint >= s.NPMIN && s.hint <= s.NPMAX) {
    const float score = single_score<STEREO>(s, s.hint);
    if (score < best) {
      best = score;
      kbest = s.hint;
    }
  }
  for (int r = 0; r < s.IUP; ++r) {
    const int qlo = (s.NPMIN - r + s.IUP - 1) / s.IUP;
    const int qhi = (s.NPMAX - r) / s.IUP;
    for (int q0 = qlo; q0 <= qhi; q0 += kGroup) group_scores<STEREO>(s, r, q0, qhi, best, kbest);
  }
  return kbest != 0 ? kbest : s.NPMIN;
}

// One build per instruction set; the lane layout fixes every rounding, so
// all of them find the same periods.
__attribute__((target_clones("avx512f", "avx2", "default"))) int sweep(const SweepArgs& s,
                                                                         bool stereo) {
  return stereo ? sweep_body<true>(s) : sweep_body<false>(s);
}

}  // namespace

PeriodSearch::PeriodSearch(int NPMIN, int NPMAX, int IUP, bool stereo)
    : NPMIN_(NPMIN), NPMAX_(NPMAX), IUP_(IUP), stereo_(stereo) {
  const int LWIN = 2 * NPMAX;
  // Room for the largest candidate's run plus the reach of a whole group.
  stride_ = LWIN / IUP + 4 * 16;
  P1_.assign(static_cast<std::size_t>(IUP * stride_), 0.0f);
  if (stereo) P2_.assign(P1_.size(), 0.0f);
  const int cmax = (NPMAX + IUP - 1) / IUP;
  den_.assign(static_cast<std::size_t>(cmax + 1 + 16), 1.0f);
  for (int c = 1; c <= cmax; ++c)
    den_[static_cast<std::size_t>(c)] =
        stereo ? static_cast<float>(c) : std::pow(static_cast<float>(c), 0.8f);
}

int PeriodSearch::find(const float* W1, const float* W2, int hint) {
  const int LWIN = 2 * NPMAX_;
  for (int p = 0; p < IUP_; ++p) {
    float* d1 = P1_.data() + p * stride_;
    float* d2 = stereo_ ? P2_.data() + p * stride_ : nullptr;
    int j = 0;
    for (int i = p; i < LWIN; i += IUP_, ++j) {
      d1[j] = W1[i];
      if (stereo_) d2[j] = W2[i];
    }
  }
  SweepArgs s{P1_.data(), stereo_ ? P2_.data() : nullptr, stride_, IUP_, NPMIN_, NPMAX_, hint,
              den_.data()};
  return sweep(s, stereo_);
}

namespace {

// Nearest integer of q, limited to lo..hi in floating point first, so that
// a quotient far outside the integer range (a speed within a few millionths
// of 1) becomes the limit instead of overflowing.  The callers' lower limit
// lets every frame consume at least one value, so that the rounding of the
// single-precision counts on a long recording can never stall the stage.
std::int64_t limited_nint(float q, std::int64_t lo, std::int64_t hi) {
  double v = q;
  if (v > static_cast<double>(hi)) v = static_cast<double>(hi);
  if (v < static_cast<double>(lo)) v = static_cast<double>(lo);
  return nint(v);
}

}  // namespace

std::int64_t speed_change(const SpeedArgs& a) {
  const bool stereo = a.NCH == 2;
  const SpeedConstants k = speed_constants(a.NSR, a.IUP);
  const int LWIN = k.LWIN;

  // Tail: each channel falls from its last value like 1/(1 + (t/10 ms)^2).
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    const int lun = c == 0 ? a.lun_a : a.lun_b;
    const float last = c == 0 ? a.LAST1 : a.LAST2;
    ValueWriter w(lun);
    for (std::int64_t K = 1; K <= LWIN; ++K)
      w.put(last / (1.0f + static_cast<float>(K * K) * k.CDEC));
    w.flush();
    rewind_unit(lun);
  }
  for (int lun : {a.lun_c, stereo ? a.lun_d : 0})
    if (lun != 0) rewind_unit(lun);

  std::int64_t IPREV = 0;
  float scale = 0.0f;
  if (a.interactive) {
    console::line();
    console::line("Interpolation progress:");
    scale = 1000.0f / static_cast<float>(a.IUP * a.NS);
  }

  const float SPEED = a.SPEED;
  std::int64_t INCNT = 0, OUTCNT = 0, NLEFT = a.IUP * a.NS + LWIN, NSHIFT = LWIN;
  std::int64_t written = 0;

  ValueReader in1(a.lun_a), in2(stereo ? a.lun_b : a.lun_a);
  ValueWriter out1(a.lun_c), out2(stereo ? a.lun_d : a.lun_c);
  std::vector<float> W1(static_cast<std::size_t>(LWIN)), W2(stereo ? W1.size() : 0);
  std::vector<float> t(static_cast<std::size_t>(k.NPMAX + 1)), blend(t.size());
  PeriodSearch search(k.NPMIN, k.NPMAX, a.IUP, stereo);
  int hint = 0;

  for (;;) {
    // Refill: the window holds the next LWIN values not yet consumed.
    NLEFT -= NSHIFT;
    const std::size_t keep = static_cast<std::size_t>(LWIN - NSHIFT);
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      std::vector<float>& W = c == 0 ? W1 : W2;
      std::memmove(W.data(), W.data() + NSHIFT, keep * sizeof(float));
      (c == 0 ? in1 : in2).read(W.data() + keep, NSHIFT);
    }

    const int NPER = search.find(W1.data(), stereo ? W2.data() : nullptr, hint);
    hint = NPER;
    if (a.frames) a.frames->emplace_back(INCNT, NPER);

    const float RP = 1.0f / static_cast<float>(NPER - 1);
    for (int J = 0; J < NPER; ++J) t[static_cast<std::size_t>(J)] = static_cast<float>(J) * RP;

    std::int64_t NCOPY, NUSED;
    int copy_start;
    if (a.MREP > 0) {
      for (int c = 0; c < (stereo ? 2 : 1); ++c) {
        const float* W = (c == 0 ? W1 : W2).data();
        ValueWriter& out = c == 0 ? out1 : out2;
        out.write(W, NPER);
        // Each blended period runs from W(NPER+1) into W(NPER): no step.
        for (int J = 0; J < NPER; ++J) {
          const float tj = t[static_cast<std::size_t>(J)];
          blend[static_cast<std::size_t>(J)] = tj * W[J] + (1.0f - tj) * W[NPER + J];
        }
        for (int m = 0; m < a.MREP; ++m) out.write(blend.data(), NPER);
      }
      OUTCNT += (a.MREP + 1) * static_cast<std::int64_t>(NPER);
      written += (a.MREP + 1) * static_cast<std::int64_t>(NPER);
      const float q = (static_cast<float>(OUTCNT) * SPEED - static_cast<float>(INCNT + NPER)) /
                      (1.0f - SPEED);
      NCOPY = limited_nint(q, -(NPER - 1), NLEFT + LWIN - NPER);
      NUSED = NPER + NCOPY;
      copy_start = NPER;
    } else {
      OUTCNT += NPER;
      written += NPER;
      const float q =
          (static_cast<float>(OUTCNT) * SPEED - static_cast<float>(INCNT + 2 * NPER)) /
          (1.0f - SPEED);
      NCOPY = limited_nint(q, -(2 * NPER - 1), NLEFT + LWIN - 2 * NPER);
      for (int c = 0; c < (stereo ? 2 : 1); ++c) {
        const float* W = (c == 0 ? W1 : W2).data();
        // The merged period runs from W(1) into W(2*NPER).
        for (int J = 0; J < NPER; ++J) {
          const float tj = t[static_cast<std::size_t>(J)];
          blend[static_cast<std::size_t>(J)] = (1.0f - tj) * W[J] + tj * W[NPER + J];
        }
        (c == 0 ? out1 : out2).write(blend.data(), NPER);
      }
      NUSED = 2 * static_cast<std::int64_t>(NPER) + NCOPY;
      copy_start = 2 * NPER;
    }

    // Straight copy: the rest of the window, then on from the channel file.
    const std::int64_t from_window = std::min<std::int64_t>(NUSED, LWIN) - copy_start;
    const std::int64_t from_file = NUSED - LWIN;
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      ValueWriter& out = c == 0 ? out1 : out2;
      if (from_window > 0) out.write((c == 0 ? W1 : W2).data() + copy_start, from_window);
      if (from_file > 0) copy_values(c == 0 ? in1 : in2, out, from_file);
    }
    if (from_window > 0) written += from_window;
    if (from_file > 0) {
      written += from_file;
      NLEFT -= from_file;
    }

    OUTCNT += NCOPY;
    INCNT += NUSED;
    NSHIFT = std::min<std::int64_t>(NUSED, LWIN);

    if (a.interactive) {
      const std::int64_t ICUR =
          std::clamp<std::int64_t>(nint(static_cast<float>(INCNT) * scale), 1, 1000);
      PBAR(IPREV, ICUR, 1000);
    }
    if (NLEFT < NSHIFT) break;
  }
  out1.flush();
  if (stereo) out2.flush();
  return written;
}

}  // namespace korv::kshift
