/*
 * Designs windowed-sinc filters and runs them, either one sample at a time through FIR or in
 * decimating blocks through FirStage. design_tree works out each tree stage's tap count and cutoff
 * and fills its taps with FIRI. FirStage keeps those taps reversed in double precision and carries
 * the last LH - 1 inputs from one run call to the next, so a signal passed in chunks gives the
 * same outputs as one pass.
 */
#include "analysis/fir.hpp"

#include <cmath>
#include <cstring>

#include "common/fields.hpp"

namespace korv::ksur {

void FIRI(int LH, int ITYPE, float FC, float* H) {
  // NC is the 1-based centre tap: for LH = 5 it is 3, and the loop mirrors H[3] = H[1] and H[4] =
  // H[0]; for LH = 4 it is 2, the loop sets H[2] = H[0], and the last tap is zeroed below.
  const int NC = (LH + 1) / 2;
  for (int i = 1; i <= NC - 1; ++i) {
    const float a = static_cast<float>(i) * FC * 6.2831855f;
    H[NC + i - 1] = H[NC - i - 1] = std::sin(a) / a;
  }
  if (LH % 2 == 0) H[LH - 1] = 0.0f;
  H[NC - 1] = 1.0f;
  if (ITYPE & 2) {
    for (int i = 1; i <= NC - 1; ++i) {
      // The window is 1 at the centre and falls to 0.07672 at the outermost taps.
      const float w = 0.53836f + 0.46164f * std::cos(static_cast<float>(i) * 3.1415927f /
                                                      static_cast<float>(NC - 1));
      H[NC + i - 1] *= w;
      H[NC - i - 1] *= w;
    }
  }
  if (NC > 1) {
    // S is half the sum of all taps, since the centre tap is 1, so g scales the taps to sum to 1.
    float S = 0.5f;
    for (int i = 1; i <= NC - 1; ++i) S += H[i - 1];
    const float g = 0.5f / S;
    for (int i = 0; i < LH; ++i) H[i] *= g;
    // Negating every other tap away from the centre shifts the response by half the sample rate.
    if (ITYPE & 1)
      for (int i = 1; i <= NC - 1; i += 2) {
        H[NC + i - 1] = -H[NC + i - 1];
        H[NC - i - 1] = -H[NC - i - 1];
      }
  }
}

void FIR(int LH, float* Z, const float* H, float& X) {
  double y = 0.0;
  for (int k = LH; k >= 2; --k) y += static_cast<double>(H[k - 1]) * static_cast<double>(Z[k - 2]);
  y += static_cast<double>(H[0]) * static_cast<double>(X);
  for (int k = LH; k >= 2; --k) Z[k - 1] = Z[k - 2];
  Z[0] = X;
  X = static_cast<float>(y);
}

bool design_tree(TreeDesign& d) {
  for (int j = 1; j <= kStages; ++j) {
    const float F = 109.80162f *
                    std::pow(2.0f, static_cast<float>(67 - 10 * j) / 12.0f) *
                    static_cast<float>(nin[j - 1]);
    // For stage 1, F is about 2954.6, so NTLP = nint(81.2) = 81; stage 6 comes to 486, just within
    // kMaxTaps.
    const int NTLP = static_cast<int>(nint(240000.0f / F));
    d.NTLP[j - 1] = NTLP;
    // NTLP is stored before the check so the caller can report the stage that failed.
    if (NTLP > kMaxTaps) return false;
    d.FC[j - 1] = F / 8475.705f;
    d.H[j - 1].assign(static_cast<std::size_t>(NTLP), 0.0f);
    FIRI(NTLP, 2, d.FC[j - 1], d.H[j - 1].data());
  }
  return true;
}

FirStage::FirStage(int LH, const float* H, int D) : LH_(LH), D_(D), hr_(static_cast<std::size_t>(LH)) {
  for (int j = 0; j < LH; ++j) hr_[static_cast<std::size_t>(j)] = H[LH - 1 - j];
  buf_.assign(static_cast<std::size_t>(LH - 1), 0.0f);
}

namespace {

// Four outputs at once: four independent running sums, each in the fixed
// order of its own terms.
inline void dot4(const double* h, int LH, const float* a, const float* b, const float* c,
                 const float* d, float* y) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int j = 0; j < LH; ++j) {
    const double t = h[j];
    s0 += t * static_cast<double>(a[j]);
    s1 += t * static_cast<double>(b[j]);
    s2 += t * static_cast<double>(c[j]);
    s3 += t * static_cast<double>(d[j]);
  }
  y[0] = static_cast<float>(s0);
  y[1] = static_cast<float>(s1);
  y[2] = static_cast<float>(s2);
  y[3] = static_cast<float>(s3);
}

inline float dot1(const double* h, int LH, const float* a) {
  double s = 0.0;
  for (int j = 0; j < LH; ++j) s += h[j] * static_cast<double>(a[j]);
  return static_cast<float>(s);
}

}  // namespace

void FirStage::run(const float* x, std::size_t n, std::vector<float>& y) {
  const std::size_t P = static_cast<std::size_t>(LH_ - 1);
  buf_.resize(P + n);
  std::memcpy(buf_.data() + P, x, n * sizeof(float));
  // The window of input i (0-based in the block) is buf_[i .. i + LH - 1].
  const std::int64_t D = D_;
  // i is the first block index whose overall 1-based input number is a multiple of D: with D = 3
  // and count_ = 4 it is 1, which is input 6.
  std::size_t i = static_cast<std::size_t>((D - 1 - count_ % D + D) % D);
  const double* h = hr_.data();
  const float* b = buf_.data();
  const std::size_t step = static_cast<std::size_t>(D);
  float out[4];
  for (; i + 3 * step < n; i += 4 * step) {
    dot4(h, LH_, b + i, b + i + step, b + i + 2 * step, b + i + 3 * step, out);
    y.insert(y.end(), out, out + 4);
  }
  for (; i < n; i += step) y.push_back(dot1(h, LH_, b + i));
  count_ += static_cast<std::int64_t>(n);
  // The last LH - 1 inputs move to the front as the next block's history; the ranges can overlap,
  // hence memmove.
  std::memmove(buf_.data(), buf_.data() + n, P * sizeof(float));
  buf_.resize(P);
}

}  // namespace korv::ksur
