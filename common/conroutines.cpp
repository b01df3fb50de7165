/*
 * Console helpers for the suite's programs: blank lines, busy waits on the clock, an incremental
 * 78-column progress bar, a pause prompt, a full-screen entry-error banner and a case-blind
 * file-name comparison. BEEP builds on WAIT and SKIP, and PBAR keeps its state in the caller's
 * IPREV.
 */
#include "common/conroutines.hpp"

#include <string>

#include "common/fields.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace korv {

void SKIP(long NBLANK) { console::blank_lines(NBLANK); }

void WAIT(float TSEC) {
  const ClockReading c0 = read_clock();
  const float product = static_cast<float>(c0.rate) * TSEC;
  const std::int64_t target = nint(product);
  std::int64_t elapsed = 0, prev = c0.count;
  do {
    const ClockReading c = read_clock();
    elapsed += c.count - prev;
    // The counter wrapped since the last reading, so one full cycle, max + 1, is added back.
    if (c.count < prev) elapsed += c0.max + 1;
    prev = c.count;
  } while (elapsed < target);
}

void PBAR(std::int64_t& IPREV, std::int64_t ICUR, std::int64_t ITOT) {
  if (ITOT < 1) {
    IPREV = ICUR;
    return;
  }
  if (IPREV == 0) console::line(std::string(78, '_'));
  // Differences of scaled positions avoid rounding drift: with ITOT = 3 each step draws 26 stars,
  // 78 in all once ICUR reaches ITOT.
  const std::int64_t n = (78 * ICUR) / ITOT - (78 * IPREV) / ITOT;
  IPREV = ICUR;
  if (n > 0) console::put(std::string(static_cast<std::size_t>(n), '*'));
}

int PAUSE() {
  console::line();
  for (;;) {
    console::line("Press <ENTER> to continue:");
    const auto ans = console::read_line();
    if (!ans) return 1;
    const std::string a = field(*ans, 20);
    if (is_blank(a)) return 0;
    if (answer_is(a, "Q") || answer_is(a, "q")) return 1;
  }
}

void BEEP() {
  std::string ww;
  for (int i = 0; i < 26; ++i) ww += console::glyph(219);
  const std::string bl(26, ' ');
  const std::string msg = "   KEYBOARD ENTRY ERROR   ";
  std::string screen;
  for (int l = 1; l <= 60; ++l) {
    // Rows 31 to 41 open a blank window, with the message on row 36.
    const std::string& mid = (l >= 31 && l <= 41) ? (l == 36 ? msg : bl) : ww;
    screen += ww + mid + ww + '\n';
  }
  for (int i = 0; i < 4; ++i) screen += "\a\n";
  console::put(screen);
  WAIT(3.0f);
  SKIP(50);
}

void FNAM_CMP(std::string_view FNAM1, std::string_view FNAM2, int& IEQ) {
  IEQ = 0;
  const std::string_view a = rtrim(FNAM1), b = rtrim(FNAM2);
  if (a.size() != b.size()) return;
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (low(a[i]) != low(b[i])) return;
  IEQ = 1;
}

}  // namespace korv
