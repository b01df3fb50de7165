// KHERZ: exact conversion of a WAV PCM recording to another standard rate.
#pragma once

#include <string_view>

namespace korv::kherz {

// Request batch file and program number.
inline constexpr std::string_view kBat = "$002.BAT";
inline constexpr int kProgram = 2;

// One run of the program in the working folder (the current folder): one
// step of the file-choosing dialogue, or, once both files are chosen, the
// conversion.  Returns the exit status (always 0).
int run();

// Program callbacks of the dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

// 0 when NEWSR is a standard rate other than NSR; 0 after printing the rate
// list for 77777; 1 otherwise.
int RCHECK(int NEWSR, int NSR);

}  // namespace korv::kherz
