// KSHIFT test helpers: a working folder as a finished dialogue leaves it,
// runs of the road in-process or as a child process, WAV fixtures and
// measurements of the signals that come out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kshifttest {

// PCM samples of one file: frames of NCH values (8-bit values are the
// unsigned bytes minus 128).
struct Pcm {
  int nch = 1, rate = 48000, nbps = 2;
  std::vector<std::vector<int>> ch;  // ch[c][i]
  std::int64_t frames() const { return ch.empty() ? 0 : static_cast<std::int64_t>(ch[0].size()); }
};

// The WAV bytes of pcm (44-byte header, pad byte when odd).
std::string wav_bytes(const Pcm& pcm);
// Parses a file written by the suite (46-byte header); false when it is not one.
bool parse_output(const std::string& bytes, Pcm& out, std::string* why = nullptr);

// A sine of amplitude a and frequency f at the given rate.
std::vector<int> sine(std::int64_t n, int rate, double f, double a, double phase = 0.0);
// Uniform noise from -a to a (fixed seed).
std::vector<int> noise(std::int64_t n, double a, unsigned seed);

// Frequency of a sine-like signal from its rising zero crossings between
// sample from and to (linear interpolation between the samples).
double zc_frequency(const std::vector<int>& x, int rate, std::int64_t from, std::int64_t to);
double rms(const std::vector<int>& x, std::int64_t from, std::int64_t to);

// Writes the request batch file of the processing run ("$004.BAT" with
// IFILE 3, MODE 1 and KLUN), a directory memory file without records and
// "$FILES.TMP" with the two paths.
void setup_workdir(int KLUN, const std::string& in_win, const std::string& out_win);
// "fort.N" holding the answer lines.
void write_answers(int KLUN, const std::vector<std::string>& lines);

struct Outcome {
  std::string screen;
  bool ok_marker = false;
  int code = 0;  // the code of the error code line, 0 when none
  std::string unread;  // keyboard input left unread (in-process runs)
};

// Runs the whole program in-process (dialogue included) with the given
// keyboard input.
Outcome run_kshift(const std::string& keyboard = {});
// Runs only the processing run with answer channel KLUN.
Outcome run_process(int KLUN, const std::string& keyboard = {});
// Runs the built executable in the current folder, standard input from
// keyboard; returns its screen output and exit status.
Outcome run_executable(const std::string& keyboard, int* status);

// Keyboard lines joined with LF.
std::string lines(const std::vector<std::string>& l);

}  // namespace kshifttest
