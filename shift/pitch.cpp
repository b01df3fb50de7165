/*
 * Resamples one or two channel files by pitch factor PF in one pass over 4096-value chunks,
 * writing linear interpolations between each value and its predecessor. Both channels share the
 * position FRAC, so they stay equal in length; the per-channel count is returned.
 */
#include "shift/pitch.hpp"

#include <algorithm>
#include <vector>

#include "common/conroutines.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "common/streams.hpp"

namespace korv::kshift {

std::int64_t pitch_change(const PitchArgs& a) {
  const bool stereo = a.NCH == 2;
  for (int lun : {a.lun_src1, a.lun_out1, stereo ? a.lun_src2 : 0, stereo ? a.lun_out2 : 0})
    if (lun != 0) rewind_unit(lun);

  const float DFRAC = a.PF - 1.0f;
  float FRAC = 0.999999f;
  float PREV1 = 0.0f, PREV2 = 0.0f;

  std::int64_t IPREV = 0;
  if (a.interactive) {
    console::line();
    console::line("Pitch change progress:");
  }

  constexpr std::int64_t kChunk = 4096;
  ValueReader in1(a.lun_src1), in2(stereo ? a.lun_src2 : a.lun_src1);
  ValueWriter out1(a.lun_out1), out2(stereo ? a.lun_out2 : a.lun_out1);
  std::vector<float> c1(kChunk), c2(stereo ? kChunk : 0);
  std::int64_t written = 0;

  for (std::int64_t n0 = 0; n0 < a.COUNT; n0 += kChunk) {
    const std::int64_t m = std::min(kChunk, a.COUNT - n0);
    in1.read(c1.data(), m);
    if (stereo) in2.read(c2.data(), m);
    for (std::int64_t k = 0; k < m; ++k) {
      const float CUR1 = c1[static_cast<std::size_t>(k)];
      const float CUR2 = stereo ? c2[static_cast<std::size_t>(k)] : 0.0f;
      // FRAC above 1 skips this input. With PF 1.5 (DFRAC 0.5), FRAC runs 0.999999, 1.499999
      // (skip, to 0.499999), 0.999999, giving two outputs per three inputs.
      if (FRAC > 1.0f) {
        FRAC = FRAC - 1.0f;
      } else {
        for (;;) {
          out1.put(FRAC * CUR1 + (1.0f - FRAC) * PREV1);
          if (stereo) out2.put(FRAC * CUR2 + (1.0f - FRAC) * PREV2);
          ++written;
          FRAC = FRAC + DFRAC;
          // A negative FRAC (PF below 1) emits again between the same two inputs, adding output
          // values.
          if (FRAC < 0.0f) FRAC = FRAC + 1.0f;
          else break;
        }
      }
      PREV1 = CUR1;
      PREV2 = CUR2;
    }
    if (a.interactive) PBAR(IPREV, n0 + m, a.COUNT);
  }
  if (stereo) out2.flush();
  out1.flush();
  return written;
}

}  // namespace korv::kshift
