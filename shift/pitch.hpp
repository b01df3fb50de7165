// Pitch change by resampling at the working rate: values are taken every
// PF input values, linearly interpolated between the two neighbours.
#pragma once

#include <cstdint>

namespace korv::kshift {

struct PitchArgs {
  float PF = 1.0f;          // pitch factor 2^(PITCH/12)
  int NCH = 1;
  std::int64_t COUNT = 0;   // values per channel in the source files
  int lun_src1 = 0, lun_src2 = 0;  // read from their start
  int lun_out1 = 0, lun_out2 = 0;  // "$LONGE.TMP", "$LONGF.TMP", from their start
  bool interactive = false;
};

// Runs the stage (both channels in one pass, one interpolation position)
// and returns the number of values written per channel.
std::int64_t pitch_change(const PitchArgs& a);

}  // namespace korv::kshift
