// The working rate of the speed and pitch stages: up-sampling of each input
// channel by IUP (with its gain and, for a speed change, the high-pass
// filter) and down-sampling back to the input's rate, both through the one
// truncated-sinc anti-aliasing filter HAA.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korv::kshift {

// Input samples that the filter spans.
inline constexpr int NL = 128;

// Up-sampling factor: min(88000 div NSR + 1, 8).
int up_factor(int NSR);

// HAA(1..NL*IUP) in HAA[0..NL*IUP-1]: a sinc centred on tap NL*IUP/2 with
// zero crossings every IUP taps, scaled by 1/sqrt(IUP), last tap 0.
void FILTI(int NL, int IUP, float* HAA);

// Interleaved partial sums of the filters' dot products: products k go to
// partial sum k mod kFirLanes, and the partial sums are combined pairwise.
inline constexpr int kFirLanes = 32;

struct UpChannel {
  int lun_in = 0;      // WAV unit at its first sample
  int ICH = 0;         // 0 mono, 1 or 2 for a stereo file
  int NBPS = 2;
  std::int64_t NS = 0;
  int NSR = 0;
  int IUP = 2;
  const float* HAA = nullptr;
  float gain = 1.0f;
  bool hpf = false;    // the high-pass filter runs (a speed change)
  int lun_out = 0;     // channel file, written from its current position
  bool interactive = false;
  std::string_view progress_line;  // shown in interactive mode
};

// Up-samples one channel: IUP*NS values to lun_out.  Returns the last value
// written (the speed stage's tail starts from it).  Writes the empty line
// that follows the channel in both modes.
float upsample_channel(const UpChannel& c);

struct DownChannel {
  int lun_src = 0;     // values at the working rate, read from the start
  int ICH = 0;         // 0 mono; 1 then 2 for a stereo file
  int NBPS = 2;
  std::int64_t NSOUT = 0;
  int IUP = 2;
  const float* HAA = nullptr;
  int lun_out = 0;     // output WAV unit after its header
  int lun_scratch = 0; // scratch of the two-pass stereo write
  bool interactive = false;
  std::string_view progress_line;
};

// Down-samples one channel into the output: NSOUT values through WAV_WB.
// Rewinds the source and the scratch unit first.
void downsample_channel(const DownChannel& c);

}  // namespace korv::kshift
