// Helpers of the KSUR tests: signals, the working folder as a finished
// file-choosing dialogue leaves it, and screen searches.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "analysis/ksur.hpp"
#include "common/protocol.hpp"
#include "tests/support/road.hpp"
#include "tests/support/signal.hpp"
#include "tests/support/testutil.hpp"

namespace ksurtest {

using korvtest::count;
using korvtest::crlf;
using korvtest::ends_with;
using korvtest::has_line;
using korvtest::mono16;
using korvtest::stereo16;

// Integer samples of a sum of sines, each of amplitude a, frequencies in Hz.
inline std::vector<int> tones(const std::vector<double>& f, double a, int rate, int frames,
                              int start = 0) {
  std::vector<int> v(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    double s = 0;
    for (double fk : f) s += a * std::sin(2 * M_PI * fk * (i + start) / rate);
    v[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(s));
  }
  return v;
}

// The working folder after the dialogue: the request batch file, a
// directory memory without records, "$FILES.TMP" naming the input.
struct Work {
  korvtest::TempDir td;

  std::string win(const std::string& name) const { return td.win() + name; }

  void chosen(const std::string& input, int KLUN) { korvtest::finished_dialogue(3, KLUN, {win(input)}); }

  // One run in this process; the screen it wrote.
  std::string run(const std::string& keyboard = {}) {
    return korvtest::run_with([] { korv::ksur::run(0, nullptr); }, keyboard);
  }
};

// The first whole line that starts with prefix ("" when none).
inline std::string line_with(const std::string& screen, const std::string& prefix) {
  const std::string s = "\n" + screen;
  const auto p = s.find("\n" + prefix);
  if (p == std::string::npos) return {};
  const auto e = s.find('\n', p + 1);
  return s.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
}

// The lines that follow the first line equal to head.
inline std::vector<std::string> lines_after(const std::string& screen, const std::string& head,
                                            std::size_t n) {
  std::vector<std::string> out;
  const std::string s = "\n" + screen;
  auto p = s.find("\n" + head + "\n");
  if (p == std::string::npos) return out;
  p += head.size() + 2;
  while (out.size() < n && p < s.size()) {
    const auto e = s.find('\n', p);
    out.push_back(s.substr(p, e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return out;
}

}  // namespace ksurtest
