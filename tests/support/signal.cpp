#include "tests/support/signal.hpp"

#include "tests/support/testutil.hpp"

namespace korvtest {

std::vector<int> tone(double f, double a, int rate, int frames, int offset) {
  std::vector<int> v(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i)
    v[static_cast<std::size_t>(i)] =
        offset + static_cast<int>(std::lround(a * std::sin(2 * M_PI * f * i / rate)));
  return v;
}

std::string mono16(int rate, const std::vector<int>& v) { return pcm_wav(1, rate, 2, s16_bytes(v)); }

std::string stereo16(int rate, const std::vector<int>& c1, const std::vector<int>& c2) {
  std::string s;
  for (std::size_t i = 0; i < c1.size(); ++i) s += le16(c1[i]) + le16(c2[i]);
  return pcm_wav(2, rate, 2, s);
}

}  // namespace korvtest
