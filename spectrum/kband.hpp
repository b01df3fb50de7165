// KBAND: the energy spectrum of a WAV PCM recording at 192 frequencies per
// octave over five octaves, shifted by a tuning correction.
#pragma once

#include <string_view>

namespace korv::kband {

// Request batch file and program number.
inline constexpr std::string_view kBat = "$007.BAT";
inline constexpr int kProgram = 7;

// One run of the program in the working folder (the current folder): one
// step of the file-choosing dialogue, or, once the input is chosen, the
// analysis.  Returns the exit status (always 0).
int run();

// Program callbacks of the dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

}  // namespace korv::kband
