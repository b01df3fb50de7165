// Test signals as 16-bit samples and WAV images, and the level of a tone in
// a signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace korvtest {

// 16-bit samples of a tone (amplitude a, frequency f in Hz) plus an offset.
std::vector<int> tone(double f, double a, int rate, int frames, int offset = 0);

// A mono and a stereo 16-bit PCM WAV file of the given samples.
std::string mono16(int rate, const std::vector<int>& v);
std::string stereo16(int rate, const std::vector<int>& c1, const std::vector<int>& c2);

// Amplitude of frequency f (Hz) in the second half of x (rate fs), through
// a Hann window.
template <class T>
double tone_level(const std::vector<T>& x, double f, double fs) {
  double re = 0, im = 0, sw = 0;
  const std::size_t a = x.size() / 2, n = x.size() - a;
  for (std::size_t k = a; k < x.size(); ++k) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k - a) / static_cast<double>(n));
    re += w * x[k] * std::cos(2 * M_PI * f * static_cast<double>(k) / fs);
    im += w * x[k] * std::sin(2 * M_PI * f * static_cast<double>(k) / fs);
    sw += w;
  }
  return 2 * std::hypot(re, im) / sw;
}

}  // namespace korvtest
