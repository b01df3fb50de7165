// KSUR: level statistics and frame-energy histograms per channel, tuning
// offset, note energies and scale fits of a WAV PCM recording.  The road of
// a run is here, callable from tests; main() only hands over the command
// line.
#pragma once

#include <string_view>

namespace korv::ksur {

inline constexpr std::string_view kBat = "$003.BAT";

// Unit of the input recording.
inline constexpr int kIn = 1;

// The callbacks of the file-choosing dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

// The analysis run after the dialogue has returned: reads "$FILES.TMP",
// asks its questions on the keyboard when KLUN is 5, writes the results
// and the OK marker, or stops with an error code line.
void process(int KLUN);

// The whole program: the dialogue, then the analysis run.
int run(int argc, char** argv);

}  // namespace korv::ksur
