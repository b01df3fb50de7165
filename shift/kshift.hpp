// KSHIFT: changes the loudness of each channel, the playback speed and the
// pitch of a WAV PCM recording.  The program's road is here, callable from
// tests; main() only hands over the command line.
#pragma once

#include <string_view>

namespace korv::kshift {

inline constexpr std::string_view kBat = "$004.BAT";

// Units of the road's files.
inline constexpr int kIn = 1;        // the input WAV file
inline constexpr int kOut = 2;       // the output WAV file (replaces its target at the end)
inline constexpr int kInputTmp = 3;  // "$INPUT.TMP"
inline constexpr int kLongA = 11;    // "$LONGA.TMP" .. "$LONGF.TMP" on 11..16
inline constexpr int kLongB = 12;
inline constexpr int kLongC = 13;
inline constexpr int kLongD = 14;
inline constexpr int kLongE = 15;
inline constexpr int kLongF = 16;

// The callbacks of the file-choosing dialogue.
void TITLE();
int MANUAL(std::string_view ANS);

// Classification of an entered speed (single-precision comparisons).
struct SpeedClass {
  bool valid = false;
  int MREP = 0;   // 0 no change; 1, 2, 3 slow-down; -1 speed-up
  int code = 0;   // invalid: 415 too small, 416 too large
};
SpeedClass classify_speed(float SPEED);

// True for a pitch from -12.01 to 12.01 half-tones.
bool pitch_valid(float PITCH);

// The processing run after the dialogue has returned: reads "$FILES.TMP",
// asks its questions on answer channel KLUN (5: the keyboard), writes the
// output and the OK marker, or stops with an error code line.
void process(int KLUN);

// The whole program: the dialogue, then the processing run.
int run(int argc, char** argv);

}  // namespace korv::kshift
