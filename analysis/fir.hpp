// KSUR's FIR filters: the windowed-sinc design FIRI, the one-sample step
// FIR, and the six low-pass stages of the analysis filter tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korv::ksur {

// Largest number of taps of a stage.
inline constexpr int kMaxTaps = 486;
inline constexpr int kStages = 6;
// Decimation of each stage's input and output relative to 8000 per second.
inline constexpr int nin[kStages] = {1, 1, 1, 3, 6, 3};
inline constexpr int nout[kStages] = {1, 2, 3, 6, 12, 21};

// Designs H(1..LH) (H[0..LH-1]): a sin(x)/x low-pass with cutoff FC (a
// fraction of the sample rate), Hamming-windowed when ITYPE has the bit of
// value 2, turned into a high-pass when it has the bit of value 1; the taps
// of the low-pass sum to 1.
void FIRI(int LH, int ITYPE, float FC, float* H);

// Passes one sample X through the filter H of LH taps with its delay line
// Z (LH values, zero before the first sample); X becomes the output.
void FIR(int LH, float* Z, const float* H, float& X);

// The design of the tree: taps and cutoff per stage.  False (with NTLP of
// the offending stage set) when a stage would need more than kMaxTaps taps.
struct TreeDesign {
  int NTLP[kStages] = {};
  float FC[kStages] = {};
  std::vector<float> H[kStages];
};
bool design_tree(TreeDesign& d);

// One filter in block form: each output is the FIR sum (products exact,
// added from the oldest input to the newest in double precision, stored in
// single precision), computed only for the inputs whose number (counted
// from 1) is a multiple of D; the others only enter the delay line.
class FirStage {
 public:
  FirStage() = default;
  FirStage(int LH, const float* H, int D);
  // Passes x[0..n-1]; appends the kept outputs to y.
  void run(const float* x, std::size_t n, std::vector<float>& y);

 private:
  int LH_ = 1, D_ = 1;
  std::vector<double> hr_;   // hr_[j] = H(LH - j): oldest input first
  std::vector<float> buf_;   // the last LH - 1 inputs, then the block
  std::int64_t count_ = 0;   // inputs passed before the block
};

}  // namespace korv::ksur
