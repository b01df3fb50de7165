// Helpers of the KSUR tests: signals, the working folder as a finished
// file-choosing dialogue leaves it, and screen searches.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "analysis/ksur.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"
#include "tests/support/testutil.hpp"

namespace ksurtest {

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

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

inline std::string mono16(int rate, const std::vector<int>& v) {
  return korvtest::pcm_wav(1, rate, 2, korvtest::s16_bytes(v));
}

inline std::string stereo16(int rate, const std::vector<int>& c1, const std::vector<int>& c2) {
  std::string s;
  for (std::size_t i = 0; i < c1.size(); ++i) s += korvtest::le16(c1[i]) + korvtest::le16(c2[i]);
  return korvtest::pcm_wav(2, rate, 2, s);
}

// The working folder after the dialogue: the request batch file, a
// directory memory without records, "$FILES.TMP" naming the input.
struct Work {
  korvtest::TempDir td;

  std::string win(const std::string& name) const { return td.win() + name; }

  void chosen(const std::string& input, int KLUN) {
    korvtest::write_file("$003.BAT", crlf({std::string(korv::kSignatureLine),
                                           korv::param_line(3, 2, 1, KLUN)}));
    korvtest::write_file(
        "KORVDATA.TXT",
        crlf({"rem fendrell^KORVANE KORVDATA  Required signature line", "999  0  0"}));
    korvtest::write_file("$FILES.TMP", crlf({std::string(korv::kSignatureLine), win(input)}));
  }

  // One run in this process; the screen it wrote.
  std::string run(const std::string& keyboard = {}) {
    korv::console::Capture cap(keyboard);
    korv::ksur::run(0, nullptr);
    return cap.text();
  }
};

inline bool has_line(const std::string& screen, const std::string& line) {
  return ("\n" + screen).find("\n" + line + "\n") != std::string::npos;
}

inline std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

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
