// Helpers of the KCUT1 and KCUT2 tests: the working folder as a finished
// dialogue leaves it, runs in-process, WAV fixtures whose frames differ, and
// the "$TEMP.WAV" a segment must give.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

namespace kcuttest {

inline const std::string kSig = std::string(korv::kSignatureLine) + "\r\n";

using korvtest::crlf;
using korvtest::ends_with;
using korvtest::run_with;

// The working folder after the last file choice of program ipgm: its
// request batch file, a directory memory without records, "$FILES.TMP".
inline void dialogue_done(int ipgm, int KLUN, const std::string& wav, const std::string& seg) {
  korvtest::finished_dialogue(ipgm, KLUN, {wav, seg});
}

// The entry-error banner's message line, once per BEEP.
inline int beeps(const std::string& screen) {
  int n = 0;
  for (auto at = screen.find("   KEYBOARD ENTRY ERROR   "); at != std::string::npos;
       at = screen.find("   KEYBOARD ENTRY ERROR   ", at + 1))
    ++n;
  return n;
}

// A clock whose every reading is one second later, so that BEEP's wait
// passes at once.
inline korv::ClockReading fast_clock() {
  static std::int64_t t = 0;
  t += 1000;
  return {t, 1000, std::numeric_limits<std::int64_t>::max()};
}
struct FastClock {
  FastClock() { korv::set_clock_source(fast_clock); }
  ~FastClock() { korv::set_clock_source(nullptr); }
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;
};

// Sample bytes of nframes frames in which neighbouring frames differ.
inline std::string pattern(int nch, int nbps, std::int64_t nframes) {
  const std::int64_t per = static_cast<std::int64_t>(nch) * nbps;
  std::string s(static_cast<std::size_t>(nframes * per), '\0');
  for (std::int64_t f = 0; f < nframes; ++f)
    for (std::int64_t b = 0; b < per; ++b)
      s[static_cast<std::size_t>(f * per + b)] = static_cast<char>((f * 7 + b * 3 + 1) & 0xFF);
  return s;
}

// Frames n1..n2 (1-based, inclusive) of sample bytes.
inline std::string frames(const std::string& data, int nch, int nbps, std::int64_t n1,
                          std::int64_t n2) {
  const std::int64_t per = static_cast<std::int64_t>(nch) * nbps;
  return data.substr(static_cast<std::size_t>((n1 - 1) * per),
                     static_cast<std::size_t>((n2 - n1 + 1) * per));
}

// A WAV file as the suite writes it: the 46-byte header (format chunk of 18
// bytes), the sample bytes, a zero pad byte after odd data.
inline std::string suite_wav(int nch, int rate, int nbps, const std::string& data) {
  using namespace korvtest;
  return riff(chunk("fmt ", fmt16(1, nch, rate, static_cast<std::int64_t>(rate) * nch * nbps,
                                  nch * nbps, 8 * nbps) +
                                le16(0)) +
              chunk("data", data));
}

// Silence of n frames.
inline std::string silence(int nch, int nbps, std::int64_t n) {
  return std::string(static_cast<std::size_t>(n * nch * nbps), nbps == 1 ? '\x80' : '\0');
}

inline std::string code_line(const std::string& program, int code) {
  return korv::error_code_line(program, code) + "\n";
}

}  // namespace kcuttest
