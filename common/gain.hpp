// A gain in dB as the linear factor the samples are multiplied by.
#pragma once

#include <cmath>
#include <limits>

namespace korv {

// 10^(0.05*dB) in single precision, limited to the largest finite value: a
// huge gain clips what it raises, and silence (0 times the factor) stays
// silence instead of becoming "not a number".
inline float gain_factor(float dB) {
  const float g = std::pow(10.0f, 0.05f * dB);
  return std::isfinite(g) ? g : std::numeric_limits<float>::max();
}

}  // namespace korv
