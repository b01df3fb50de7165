// Exact conversion between two sample rates: rational up/down-sampling
// through one windowed-sinc low-pass filter in polyphase form.
//
// UDSI finds the factors NUP/NDN (NSROUT/NSRIN in lowest terms) and designs
// the first half H(1..NH) of a symmetric filter of 2*NH taps at the
// up-sampled rate.  UDS passes one input sample at a time; UdsBlock is the
// same chain for whole blocks of samples (the programs' hot loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korv {

// The rate table: the nine standard sample rates and 4000, in index order.
inline constexpr int kUdsRates[10] = {4000, 8000, 12000, 16000, 24000,
                                      32000, 48000, 11025, 22050, 44100};
// Largest number of outputs one input sample may complete.
inline constexpr int kUdsMaxOut = 12;
// Half-filter capacity that covers every pair of table rates (32 * 1280).
inline constexpr int kUdsMaxTaps = 40960;
// Delay-line length that covers every conversion between standard rates.
inline constexpr int kUdsMaxDelay = 384;

// Half filter length NH = 32 * max(NUP, NDN).
int uds_half_length(int NUP, int NDN);
// Delay-line length LZ = (64 * max(NUP, NDN) - 1) / NUP + 1.
int uds_delay_length(int NUP, int NDN);

// Sets NUP, NDN and H(1..NH) (H[0..NH-1]) for a conversion from NSRIN to
// NSROUT.  NUP = -1 when no filter was made: equal rates, a rate outside the
// table, or NH above NTAP (then with the line " *** UDSI - Minimum NTAP
// value is ... ***").
void UDSI(int NTAP, int NSRIN, int NSROUT, int& NUP, int& NDN, float* H);

// Passes the input sample X through the chain.  Z (the delay line of
// uds_delay_length() values, Z[0] the newest) and IPH (the phase, 0 .. NDN-1)
// carry the conversion from call to call; the caller zeroes both before the
// first sample.  NY receives the number of outputs made (0 .. 12) and
// Y[0..NY-1] the outputs in time order; X becomes the last output when NY > 0.
void UDS(int NUP, int NDN, const float* H, float* Z, int& IPH, float& X, int& NY, float* Y);

// The chain of UDS for whole blocks: the taps of each phase laid out
// contiguously (the mirrored half filter expanded once), a delay line that
// never shifts (a ring whose every value is written twice, so the newest
// samples are always one contiguous run), and a dot product whose terms the
// compiler can vectorise.  Gives the outputs of UDS within the rounding of
// the final single-precision store.
class UdsBlock {
 public:
  // NUP, NDN and H as UDSI returned them (NUP >= 1).
  UdsBlock(int NUP, int NDN, const float* H);

  // Clears the delay line and the phase (before each pass over a signal).
  void reset();

  // Passes x[0..n-1] in order; writes the outputs they complete to y and
  // returns their number, at most max_outputs(n).
  std::size_t run(const float* x, std::size_t n, float* y);

  // Inputs per call that the loop handles best (any number works).
  std::size_t preferred_block() const { return static_cast<std::size_t>(chunk_); }

  // Upper bound of the outputs of n inputs.
  std::size_t max_outputs(std::size_t n) const {
    return (n * static_cast<std::size_t>(nup_) + static_cast<std::size_t>(ndn_) - 1) /
           static_cast<std::size_t>(ndn_);
  }

 private:
  int nup_, ndn_;
  int len_;                   // taps per phase, padded to a multiple of 8
  std::vector<double> taps_;  // row r at taps_[r * len_]; its tap j meets Z(1 + j)
  std::vector<int> advance_;  // inputs between the output of row r and the next
  int first_due_ = 0;
  int chunk_;                 // samples entered into the ring at a time
  int ring_len_;              // R = len_ + chunk_
  std::vector<int> where_;    // per output of a chunk: where its window starts
  std::vector<double> ring_;  // 2 * R values: each sample at p and p + R
  int pos_ = 0;               // where the newest sample stands; Z(1 + j) is ring_[pos_ + j]
  int due_ = 0;               // the next output comes with the due_-th input from here
  int row_ = 0;               // and uses this row of taps
};

}  // namespace korv
