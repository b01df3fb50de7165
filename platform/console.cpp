/*
 * Sends screen text and keyboard lines either to descriptors 1 and 0 or to the newest live
 * Capture. Captures form a stack through prev_, with g_capture pointing at the top. g_mid_line
 * records whether the last output left a line open; end_partial_line reads it, and read_line
 * clears it. Access is the friend that reaches Capture's private buffers.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace korv::console {

namespace {
Capture* g_capture = nullptr;
bool g_mid_line = false;  // the last text written did not end its line

// Keeps writing until all of s has gone out, retrying EINTR. Any other error drops the rest
// silently.
void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // screen writes have no failure path
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

struct Access {
  static std::string& out(Capture& c) { return c.out_; }
  // Returns the next input byte as 0..255, or nullopt once the input is used up.
  static std::optional<int> get(Capture& c) {
    if (c.in_pos_ >= c.in_.size()) return std::nullopt;
    return static_cast<unsigned char>(c.in_[c.in_pos_++]);
  }
};

// Construction pushes this Capture and destruction pops back to prev_, so Captures must end in the
// reverse order of their creation. Both reset g_mid_line.
Capture::Capture(std::string input) : in_(std::move(input)), prev_(g_capture) {
  g_capture = this;
  g_mid_line = false;
}
Capture::~Capture() {
  g_capture = prev_;
  g_mid_line = false;
}
std::string_view Capture::pending() const { return std::string_view(in_).substr(in_pos_); }

void put(std::string_view text) {
  // Empty text leaves the line state as it was.
  if (!text.empty()) g_mid_line = text.back() != '\n';
  if (g_capture) {
    Access::out(*g_capture).append(text);
    return;
  }
  write_all(1, text);
}

void line(std::string_view text) {
  g_mid_line = false;
  if (g_capture) {
    auto& o = Access::out(*g_capture);
    o.append(text);
    o += '\n';
    return;
  }
  std::string s(text);
  s += '\n';
  write_all(1, s);
}

void end_partial_line() {
  if (g_mid_line) line();
}

void blank_lines(long n) {
  if (n > 0) put(std::string(static_cast<std::size_t>(n), '\n'));
}

// Reads byte by byte up to a line feed and removes one CR before it, so "ab\r\n" gives "ab". At
// end of input, any bytes already read come back as a line; with no bytes read the result is
// nullopt.
std::optional<std::string> read_line() {
  std::string s;
  bool any = false;
  for (;;) {
    int c;
    if (g_capture) {
      auto b = Access::get(*g_capture);
      if (!b) break;
      c = *b;
    } else {
      unsigned char b;
      const ssize_t n = ::read(0, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      c = b;
    }
    any = true;
    if (c == '\n') {
      g_mid_line = false;  // the typed line's echo ended the prompt's line
      if (!s.empty() && s.back() == '\r') s.pop_back();
      return s;
    }
    s += static_cast<char>(c);
  }
  if (!any) return std::nullopt;
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

std::string glyph(int code) {
  if (code == 219) return "\xE2\x96\x88";  // U+2588 FULL BLOCK
  return std::string(1, static_cast<char>(code));
}

}  // namespace korv::console
