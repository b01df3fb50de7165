// KCUT1: builds the segmentation file of a recording by trial listening.
// Every trial cuts the tried stretch into "$TEMP.WAV" and has the launcher
// play it; the next run resumes from the resume line of "$008.BAT".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korv::kcut1 {

inline constexpr std::string_view BAT = "$008.BAT";

// The title box and the manual callbacks of the file-choosing dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

// "rem ", BEGIN and LENGTH in exponent form (15 columns each), NEND in 10.
std::string resume_line(float BEGIN, float LENGTH, std::int64_t NEND);
// Skips 4 columns, reads two reals of 15 columns and an integer of 10 (a
// short line reads as if filled with blanks).  False when a field is no number.
bool read_resume_line(std::string_view line, float& BEGIN, float& LENGTH, std::int64_t& NEND);

// One run; returns the exit status (always 0).
int run();

}  // namespace korv::kcut1
