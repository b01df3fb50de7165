// KHEAR: shows a chosen WAV file's format and has the launcher play it
// through the player, again on request.
#pragma once

#include <string>
#include <string_view>

namespace korv::khear {

inline constexpr std::string_view BAT = "$006.BAT";

// The title box and the manual callbacks of the file-choosing dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

// Batch mode: the resume line that keeps how many answers were read.
std::string answers_line(int nread);
bool read_answers_line(std::string_view line, int& nread);

// One run; returns the exit status (always 0).
int run();

}  // namespace korv::khear
