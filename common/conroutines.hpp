// The suite's screen manners: scrolling, pauses, progress bars, the
// entry-error banner, clock waits, and the file-name comparison.
#pragma once

#include <cstdint>
#include <string_view>

namespace korv {

// Writes NBLANK empty lines (the screen clear is SKIP(45)).
void SKIP(long NBLANK);

// Returns after TSEC seconds of clock time, polling the clock.
void WAIT(float TSEC);

// Draws the part of the progress bar gained since IPREV (a ruler of 78
// underscores first when IPREV is 0), then sets IPREV to ICUR.  Writes
// nothing when ITOT is below 1.
void PBAR(std::int64_t& IPREV, std::int64_t ICUR, std::int64_t ITOT);

// "Press <ENTER> to continue:" until <ENTER> (0) or Q/q (1); the end of the
// input is 1.  Always reads the keyboard.
int PAUSE();

// Entry-error banner, bell, 3-second wait, 50 empty lines.
void BEEP();

// IEQ = 1 when the names are equal apart from the case of A-Z and trailing
// blanks, else 0.
void FNAM_CMP(std::string_view FNAM1, std::string_view FNAM2, int& IEQ);

}  // namespace korv
