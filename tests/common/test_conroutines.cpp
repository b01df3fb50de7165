/*
 * Checks the console routines SKIP, PBAR, PAUSE, WAIT, BEEP and FNAM_CMP against the text they
 * write. console::Capture collects everything written while it lives, and when given a string it
 * supplies that string as keyboard input. FakeClock installs fake_clock as the clock source and
 * passes null back to set_clock_source when it goes out of scope, so any test that times a wait
 * must keep one alive across the call. Each expected screen is built independently in the test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/conroutines.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"

using namespace korv;

namespace {

// Counts the bar's stars however many ruler characters and newlines surround them.
std::size_t count(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// A fake clock: 1000 ticks per second, wrapping after 9999, advancing 7
// ticks per reading.
std::int64_t g_ticks = 0;
// Number of clock readings taken, so WAIT tests can check how often the clock was polled.
int g_reads = 0;
// Returns the reading before advancing, so the first reading sees the start value; from 9990 the
// readings go 9990, 9997, then 4 (10004 % 10000), which is the wrap the WAIT test crosses.
ClockReading fake_clock() {
  ++g_reads;
  const ClockReading r{g_ticks % 10000, 1000, 9999};
  g_ticks += 7;
  return r;
}

// Resets both counters on construction, so a test's read count starts at zero.
struct FakeClock {
  explicit FakeClock(std::int64_t start) {
    g_ticks = start;
    g_reads = 0;
    set_clock_source(fake_clock);
  }
  ~FakeClock() { set_clock_source(nullptr); }
};

}  // namespace

// A zero or negative count writes nothing; 45 writes exactly 45 newlines.
TEST(Skip, WritesThatManyEmptyLines) {
  for (long n : {0L, -3L, 1L, 45L}) {
    console::Capture cap;
    SKIP(n);
    EXPECT_EQ(cap.text(), std::string(static_cast<std::size_t>(std::max(0L, n)), '\n')) << n;
  }
}

// The first call also writes a 78-underscore ruler and its newline (79 characters), which the
// added count subtracts. With 60 steps over 78 columns each step adds one or two stars, prev
// follows ICUR, and the bar ends without a newline.
TEST(Pbar, SmallTotalFillsTheRuler) {
  console::Capture cap;
  std::int64_t prev = 0;
  for (int i = 1; i <= 60; ++i) {
    const std::size_t before = cap.text().size();
    PBAR(prev, i, 60);
    const std::size_t added = cap.text().size() - before - (i == 1 ? 79 : 0);
    EXPECT_TRUE(added == 1 || added == 2) << i;
    EXPECT_EQ(prev, i);
  }
  EXPECT_EQ(cap.text(), std::string(78, '_') + "\n" + std::string(78, '*'));
}

// Stars are ICUR*78/total rounded down: 128205*78 = 9999990, below 10000000, gives none, while
// 128206*78 = 10000068 gives the first.
TEST(Pbar, LargeTotalsStayExact) {
  {
    console::Capture cap;
    std::int64_t prev = 0;
    PBAR(prev, 128205, 10000000);
    EXPECT_EQ(count(cap.text(), '*'), 0u);
    PBAR(prev, 128206, 10000000);
    EXPECT_EQ(count(cap.text(), '*'), 1u);
  }
  {
    // Past 2^31/78 the products need 64 bits; the bar still reaches 78.
    console::Capture cap;
    std::int64_t prev = 0;
    const std::int64_t tot = 30000000;
    std::size_t last = 0;
    for (std::int64_t i = 1; i <= tot; i += 9973) {
      PBAR(prev, i, tot);
      const std::size_t now = count(cap.text(), '*');
      EXPECT_GE(now, last);
      last = now;
    }
    PBAR(prev, tot, tot);
    EXPECT_EQ(count(cap.text(), '*'), 78u);
    // A count past 2^32 (64-bit sample counters).
    console::Capture cap2;
    prev = 0;
    // 6000000000 of 12000000000 is half the bar, 39 of 78 stars.
    PBAR(prev, 6000000000LL, 12000000000LL);
    EXPECT_EQ(count(cap2.text(), '*'), 39u);
  }
}

// A full bar, then a lower ICUR that only lowers prev, then totals of zero and below that write
// nothing at all.
TEST(Pbar, JumpsBackwardsAndBadTotals) {
  console::Capture cap;
  std::int64_t prev = 0;
  PBAR(prev, 500, 500);
  EXPECT_EQ(cap.text(), std::string(78, '_') + "\n" + std::string(78, '*'));
  cap.clear();
  PBAR(prev, 100, 500);  // lower ICUR: nothing written, IPREV lowered
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(prev, 100);
  prev = 0;
  PBAR(prev, 5, 0);  // no total: nothing at all
  PBAR(prev, 6, -1);
  EXPECT_EQ(cap.text(), "");
}

// Each case is the typed input, the result expected (0 continue, 1 quit) and how many prompts
// appear. The cases show that only a Q followed by blanks quits; a leading blank, or a word such
// as QUIT, is neither and prompts again; end of input quits. A blank or CR-only line continues,
// and only the first 20 characters of a line are looked at.
TEST(Pause, Answers) {
  struct C { std::string input; int result; int prompts; };
  const C cases[] = {
      {"\n", 0, 1},          {"     \n", 0, 1},  {"q\n", 1, 1},      {"Q   \n", 1, 1},
      {" Q\n\n", 0, 2},      {"QUIT\nq\n", 1, 2}, {"x\ny\n\n", 0, 3}, {"", 1, 1},
      {"x\n", 1, 2},          {"\r\n", 0, 1},
      {std::string(20, ' ') + "tail beyond 20\n", 0, 1},
  };
  for (const auto& c : cases) {
    console::Capture cap(c.input);
    EXPECT_EQ(PAUSE(), c.result) << c.input;
    std::string want = "\n";
    for (int i = 0; i < c.prompts; ++i) want += "Press <ENTER> to continue:\n";
    EXPECT_EQ(cap.text(), want) << c.input;
  }
}

// WAIT(0.1) needs 100 ticks; at 7 ticks per reading 14 readings give only 98 and 15 give 105, so
// 15 readings follow the first even though the counter wraps on the way.
TEST(Wait, CountsTicksAcrossTheWrap) {
  {
    FakeClock fc(9990);  // wraps after two readings
    WAIT(0.1f);          // 100 ticks at 7 per reading: 15 readings after the first
    EXPECT_EQ(g_reads, 1 + 15);
  }
  {
    FakeClock fc(0);
    WAIT(0.0f);  // still reads the clock once more
    EXPECT_EQ(g_reads, 2);
  }
}

// BEEP draws 60 rows three blocks wide, hollows the middle block on rows 31 to 41 with the message
// on row 36, rings four bells and scrolls 50 lines.
TEST(Beep, BannerBellWaitAndScroll) {
  FakeClock fc(0);
  console::Capture cap;
  BEEP();
  // One 26-character block, the same width as the message and blank middle.
  const std::string ww = [] {
    std::string s;
    for (int i = 0; i < 26; ++i) s += "\xE2\x96\x88";
    return s;
  }();
  std::string want;
  for (int l = 1; l <= 60; ++l) {
    if (l == 36) want += ww + "   KEYBOARD ENTRY ERROR   " + ww + "\n";
    else if (l >= 31 && l <= 41) want += ww + std::string(26, ' ') + ww + "\n";
    else want += ww + ww + ww + "\n";
  }
  want += "\a\n\a\n\a\n\a\n" + std::string(50, '\n');
  EXPECT_EQ(cap.text(), want);
  EXPECT_GE(g_ticks, 3000);  // three seconds of clock went by
}

// The cases show ASCII letters compared without case and trailing blanks ignored, while leading
// blanks, separators, relative paths and ".." segments all make names differ.
TEST(FnamCmp, Table) {
  struct C { std::string a, b; int ieq; };
  const C cases[] = {
      {"C:\\Music\\Song.WAV", "c:\\music\\song.wav", 1},
      {"C:\\a.wav ", "C:\\a.wav", 1},
      {" C:\\a.wav", "C:\\a.wav", 0},
      {"    ", "", 1},
      {"C:\\\xC3\x84.wav", "C:\\\xC3\xA4.wav", 0},  // accented letters keep their case
      {"C:/a.wav", "C:\\a.wav", 0},
      {"a.wav", "C:\\a.wav", 0},
      {"C:\\x\\..\\a.wav", "C:\\a.wav", 0},
  };
  for (const auto& c : cases) {
    // Preset to -1 so a case that leaves ieq untouched fails.
    int ieq = -1;
    FNAM_CMP(c.a, c.b, ieq);
    EXPECT_EQ(ieq, c.ieq) << c.a << " | " << c.b;
  }
}
