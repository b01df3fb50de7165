// KBAND's spectrum stage: the energy of the analysis signal at 976
// frequencies 1/192 octave apart from 55 Hz, the tuning correction, and the
// energy plot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fileio.hpp"

namespace korv::kband {

// Frequencies of the spectrum: 192 per octave (16 per fret) over 61 frets.
inline constexpr int kBands = 976;
// Sample rate of the analysis signal.
inline constexpr int nr2 = 4000;
// Values of one block of the analysis file.
inline constexpr int kTmpBlock = 64;

// F(k) in Hz for k = 1 .. 976, in single precision: 55 * 2^((k-1)/192).
float band_frequency(int k);
// NW: samples in one window at frequency F (one second up to 220 Hz, else
// 220 periods).
int window_length(float F);

// The analysis file holds values as little-endian single-precision IEEE-754.
void put_tmp_values(const float* x, int n, unsigned char* bytes);
// x may be the storage of bytes (converted in place).
void get_tmp_values(const unsigned char* bytes, std::size_t n, float* x);

// E(1..976) (E[0..975]) of the NSD values that tmp holds from its start:
// two series of windows half a window apart, each window's sine and cosine
// correlation squared and summed.  Draws the progress bar in interactive
// mode.  False when the file could not be read back (the open bar line is
// ended first).
bool energies(BinFile& tmp, std::int64_t NSD, bool interactive, float* E);

// The calculated tuning correction ITC (-7 .. +8) in sixteenths of a fret.
int tuning_estimate(const float* E);

// The tuning question on the keyboard.  ITC holds the calculated value on
// entry and the chosen one after Set.
enum class Tuning { Set, Quit, Unreadable };
Tuning ask_tuning(int& ITC, int (*MANUAL)(std::string_view));

// The largest energy the plot shows with correction ITC, at least 1.
float plot_emax(const float* E, int ITC);
// Row r (0 .. 975) of the plot at scale 49 / EMAX.
std::string plot_row(int r, const float* E, int ITC, float scale);
// Draws the plot; in interactive mode it pauses after every 32 rows (the
// first pause after 24).  False when the user quit at a pause.
bool draw_plot(const float* E, int ITC, float EMAX, bool interactive);

}  // namespace korv::kband
