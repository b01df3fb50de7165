// KSUR level pass: average, peak-to-peak, RMS and clipped count of one
// channel, and the histogram of its frame energies in 1-dB steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korv::ksur {

// Histogram bins; the last one (LIMIT) holds the frames at full-scale sine
// energy and above.
inline constexpr int kBins = 78;

struct LevelStats {
  double average = 0.0;
  double rms = 0.0;
  float peak_to_peak = 0.0f;
  std::int64_t NCLIP = 0;
  std::int64_t HIST[kBins] = {};
};

// One pass over the NS samples of a channel (raw PCM values) with a trial
// gain in dB: 20-ms frames overlapped by half, 100 per second.
class LevelPass {
 public:
  LevelPass(int NSR, int NBPS, std::int64_t NS, float DB);
  // The next n samples in order (at most NS in all).
  void add(const float* x, std::size_t n);
  LevelStats result() const;

  // Energy thresholds THR(1..78).
  const float* thresholds() const { return THR_; }

 private:
  void bin(float E);

  float G_, XMAX_, XMIN_;
  int N10_, N20_;
  std::int64_t NS_;
  float THR_[kBins];
  std::int64_t m_ = 0;      // samples taken so far
  int phase_ = 0;           // m mod N20
  double SUM_ = 0.0, SUMSQ_ = 0.0;
  float big_ = 0.0f, small_ = 0.0f;
  float EA_ = 0.0f, EB_ = 0.0f;
  LevelStats s_;
};

// Reads the NS samples of channel selector ICH from unit LUN (positioned at
// its first sample) through WAV_RB and runs the pass.  False when a read
// failed.
bool level_pass(int LUN, int ICH, int NSR, int NBPS, std::int64_t NS, float DB, LevelStats& out);

// The seven 78-character lines of the histogram.
std::vector<std::string> histogram_lines(const std::int64_t* HIST);

// The display block: four statistics, an empty line, the histogram.
void level_display(const LevelStats& s);

}  // namespace korv::ksur
