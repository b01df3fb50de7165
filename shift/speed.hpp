// Speed change by period frames ("time domain harmonic compression/
// expansion") at the working rate: each frame is one period long, found by a
// similarity search; slow-down replicates blended periods, speed-up merges
// two periods into one, and straight copies keep the requested ratio.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace korv::kshift {

struct SpeedConstants {
  int NPMIN = 0, NPMAX = 0;  // period search range, in working-rate values
  int LWIN = 0;              // window length, 2*NPMAX
  float CDEC = 0.0f;         // decay constant of the tail
};
SpeedConstants speed_constants(int NSR, int IUP);

// Interleaved partial sums of a period score.
inline constexpr int kPartialSums = 4;

// The period search of a frame.  For each candidate K = NPMIN..NPMAX:
//   d_j = W(1 + j*IUP) - W(1 + j*IUP + K),  j = 0 .. CNT-1,  CNT = ceil(K/IUP)
//   term_j = d_j*d_j (mono) or d1_j*d1_j + d2_j*d2_j (stereo), single precision
//   E = (S0 + S2) + (S1 + S3), S_m the sum of the terms with j mod 4 = m,
//       each added in increasing j
//   score = E / CNT^0.8 (mono, the power in single precision), E / CNT (stereo)
// The period is the first K whose score is strictly below every earlier one
// (and below 1e20); NPMIN when none is.
//
// The search evaluates a hinted candidate first and then abandons every
// candidate whose partial sum already shows that it cannot win; the sums
// only grow, so the period found is the one a full evaluation finds.
class PeriodSearch {
 public:
  PeriodSearch(int NPMIN, int NPMAX, int IUP, bool stereo);
  // W1, W2: the windows (2*NPMAX values each; W2 unused for mono).
  // hint: a candidate to evaluate first (0 for none).
  int find(const float* W1, const float* W2, int hint = 0);

 private:
  int NPMIN_, NPMAX_, IUP_;
  bool stereo_;
  int stride_;                 // values per phase copy
  std::vector<float> P1_, P2_;  // phase copies: P[p*stride + j] = W(1 + p + j*IUP)
  std::vector<float> den_;      // score denominator by CNT
};

struct SpeedArgs {
  float SPEED = 1.0f;
  int MREP = 0;   // 1, 2, 3 slow-down; -1 speed-up
  int NSR = 0, IUP = 2, NCH = 1;
  std::int64_t NS = 0;
  int lun_a = 0, lun_b = 0;  // channel files, positioned after their IUP*NS values
  int lun_c = 0, lun_d = 0;  // outputs, written from their start
  float LAST1 = 0.0f, LAST2 = 0.0f;  // last up-sampled value of each channel
  bool interactive = false;
  // Test hook: (values consumed before the frame, its period) of every frame.
  std::vector<std::pair<std::int64_t, int>>* frames = nullptr;
};

// Runs the stage and returns the number of values written per channel.
std::int64_t speed_change(const SpeedArgs& a);

}  // namespace korv::kshift
