/*
 * Builds WAV inputs from Pcm samples and parses the files the suite writes back, checking their
 * 46-byte header as it reads. It also makes sines and seeded noise, and measures frequency and RMS
 * over a frame range. setup_workdir and write_answers prepare the current folder before a run.
 * Each of the three run helpers (whole program in-process, processing run in-process, or a child
 * process) passes the screen text to finish. finish records the error code line's number and
 * whether "$OK$004.TMP" exists. A test usually calls parse_output last, on the file the run
 * produced.
 */
#include "tests/shift/kshift_testutil.hpp"

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>

#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "shift/kshift.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

namespace kshifttest {

using korvtest::le16;
using korvtest::le32;

// Frames are interleaved channel by channel. 8-bit values in -128..127 become bytes 0..255 by
// adding 128, and 16-bit values go out little-endian through le16. The header and any pad byte
// come from pcm_wav.
std::string wav_bytes(const Pcm& p) {
  std::string data;
  for (std::int64_t i = 0; i < p.frames(); ++i)
    for (int c = 0; c < p.nch; ++c) {
      const int v = p.ch[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
      if (p.nbps == 1) data += static_cast<char>(v + 128);
      else data += le16(v);
    }
  return korvtest::pcm_wav(p.nch, p.rate, p.nbps, data);
}

// On failure, why (when not null) gets the reason. out may already hold nch, rate and nbps,
// because they are set before the size checks run.
bool parse_output(const std::string& b, Pcm& out, std::string* why) {
  auto bad = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  // Assembles four little-endian bytes into an int64, so sizes up to 0xFFFFFFFF stay positive.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::int64_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::int64_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::int64_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::int64_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(b[at]) |
                            static_cast<unsigned char>(b[at + 1]) << 8);
  };
  // 46 = 12 (RIFF header) + 8 (fmt header) + 18 (fmt body) + 8 (data header). Checking it first
  // keeps every fixed-offset read below inside the string.
  if (b.size() < 46) return bad("shorter than its header");
  // The data id sits at 38 only because the fmt body is 18 bytes (20 + 18). compare returns
  // nonzero on any mismatch.
  if (b.compare(0, 4, "RIFF") || b.compare(8, 8, "WAVEfmt ") || b.compare(38, 4, "data"))
    return bad("not a RIFF/WAVE header of 46 bytes");
  if (u32(16) != 18 || u16(20) != 1) return bad("fmt chunk");
  out.nch = u16(22);
  out.rate = static_cast<int>(u32(24));
  out.nbps = u16(34) / 8;
  // D is the data size without the pad byte, and DP rounds it up to even. For example, D = 131
  // gives DP = 132, so the RIFF size must be 170 and the file 178 bytes long.
  const std::int64_t D = u32(42);
  const std::int64_t DP = D + (D & 1);
  if (u32(4) != DP + 38) return bad("RIFF size");
  // Requires the exact length, so a file with any chunk after the data is rejected.
  if (static_cast<std::int64_t>(b.size()) != 46 + DP) return bad("file length");
  if ((D & 1) && b.back() != '\0') return bad("pad byte");
  if (u32(28) != static_cast<std::int64_t>(out.rate) * out.nch * out.nbps) return bad("byte rate");
  // A partial last frame is dropped by the integer division. For example, 10 bytes of 16-bit
  // stereo give 2 frames.
  const std::int64_t n = D / (out.nch * out.nbps);
  out.ch.assign(static_cast<std::size_t>(out.nch), std::vector<int>(static_cast<std::size_t>(n)));
  std::size_t at = 46;
  for (std::int64_t i = 0; i < n; ++i)
    for (int c = 0; c < out.nch; ++c) {
      int v;
      if (out.nbps == 1) {
        v = static_cast<unsigned char>(b[at]) - 128;
        at += 1;
      } else {
        // Casting to int16 restores the sign: 0xFFFF reads as -1.
        v = static_cast<std::int16_t>(u16(at));
        at += 2;
      }
      out.ch[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = v;
    }
  return true;
}

std::vector<int> sine(std::int64_t n, int rate, double f, double a, double phase) {
  std::vector<int> x(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[static_cast<std::size_t>(i)] =
        static_cast<int>(std::lround(a * std::sin(2 * M_PI * f * t + phase)));
  }
  return x;
}

std::vector<int> noise(std::int64_t n, double a, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-a, a);
  std::vector<int> x(static_cast<std::size_t>(n));
  for (auto& v : x) v = static_cast<int>(std::lround(d(g)));
  return x;
}

// The first rising crossing only anchors the span. Each later crossing adds one period, and t is
// interpolated between the two samples. For example, crossings at 10.5, 58.5 and 106.5 at 48000 Hz
// give 2 periods over 96 samples, which is 1000 Hz. Fewer than two crossings return 0.
double zc_frequency(const std::vector<int>& x, int rate, std::int64_t from, std::int64_t to) {
  double first = -1, last = -1;
  int count = 0;
  for (std::int64_t i = std::max<std::int64_t>(from, 1); i < to; ++i) {
    const double a = x[static_cast<std::size_t>(i - 1)], b = x[static_cast<std::size_t>(i)];
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i - 1) + (-a) / (b - a);
      if (first < 0) first = t;
      else ++count;
      last = t;
    }
  }
  if (count == 0) return 0;
  return count * rate / (last - first);
}

// If from equals to, the result is sqrt(0/0), which is NaN.
double rms(const std::vector<int>& x, std::int64_t from, std::int64_t to) {
  double s = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double v = x[static_cast<std::size_t>(i)];
    s += v * v;
  }
  return std::sqrt(s / static_cast<double>(to - from));
}

void setup_workdir(int KLUN, const std::string& in_win, const std::string& out_win) {
  korvtest::finished_dialogue(4, KLUN, {in_win, out_win});
}

// For example, KLUN 7 writes "fort.7", one answer per line.
void write_answers(int KLUN, const std::vector<std::string>& l) {
  auto w = korv::TextWriter::create("fort." + std::to_string(KLUN));
  for (const auto& s : l) w->line(s);
  w->close();
}

namespace {
// Only the first error code line counts, and any number of blanks may come before its digits. code
// stays 0 when there is no such line.
Outcome finish(std::string screen) {
  Outcome o;
  o.screen = std::move(screen);
  o.ok_marker = korvtest::exists("$OK$004.TMP");
  std::smatch m;
  static const std::regex re(R"(\*\*\* KSHIFT Error, Code = *([0-9]+) \*\*\*)");
  if (std::regex_search(o.screen, m, re)) o.code = std::stoi(m[1]);
  return o;
}
}  // namespace

Outcome run_kshift(const std::string& keyboard) {
  korv::console::Capture cap(keyboard);
  char name[] = "kshift";
  char* argv[] = {name, nullptr};
  korv::kshift::run(1, argv);
  Outcome o = finish(cap.text());
  o.unread = std::string(cap.pending());
  return o;
}

Outcome run_process(int KLUN, const std::string& keyboard) {
  korv::console::Capture cap(keyboard);
  korv::kshift::process(KLUN);
  Outcome o = finish(cap.text());
  o.unread = std::string(cap.pending());
  return o;
}

// The keyboard goes through "kbd.txt", and the screen (both streams) through "screen.txt". status
// gets the exit code, or -1 when the child did not exit normally. unread is left empty.
Outcome run_executable(const std::string& keyboard, int* status) {
  korvtest::write_file("kbd.txt", keyboard);
  const std::string cmd = std::string("'") + KSHIFT_EXE + "' <kbd.txt >screen.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return finish(korvtest::read_file("screen.txt"));
}

// Every line gets its own LF, so {"", ""} gives "\n\n" and an empty list gives "".
std::string lines(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& x : l) s += x + "\n";
  return s;
}

}  // namespace kshifttest
