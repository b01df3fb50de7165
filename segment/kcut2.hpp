// KCUT2: lists the segments of a segmentation file and has the launcher
// play a chosen one, after a pre-play pause, a chosen number of times; the
// next run resumes from the resume lines of "$009.BAT".
#pragma once

#include <string>
#include <string_view>

namespace korv::kcut2 {

inline constexpr std::string_view BAT = "$009.BAT";

// The title box and the manual callbacks of the file-choosing dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

// One run; returns the exit status (always 0).
int run();

}  // namespace korv::kcut2
