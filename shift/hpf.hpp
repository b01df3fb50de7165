// Sixth-order recursive high-pass filter: three second-order sections with
// zeros near 7, 18 and 23 Hz, -3 dB near 28 Hz, one coefficient column per
// standard sample rate.
#pragma once

namespace korv::kshift {

// Selects the column IROW (1..9) of the rate NSR and clears the state ZHP
// (w1 of sections 1..3, then w2 of sections 1..3).  A rate outside the nine
// writes its message and stops the program (throws HpfRateStop).
void HPFI(int NSR, int& IROW, double ZHP[6]);

// Replaces X by the filter's output for it.
void HPF(int IROW, float& X, double ZHP[6]);

struct HpfRateStop {};

}  // namespace korv::kshift
