// The text console: screen lines out (unit 6), keyboard lines in (unit 5).
//
// Output is written as it is produced (partial lines too), so a bar or a
// prompt is on the screen before the program waits.  Keyboard input is read
// one byte at a time up to the line feed, never ahead, so input meant for
// the next program stays in the pipe.  Tests may swap both ends for strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korv::console {

// Writes text without ending the line.
void put(std::string_view text);
// Writes text and ends the line.
void line(std::string_view text = {});
// Ends a line left open by put() (a progress bar cut short), so that what
// follows starts a line of its own.
void end_partial_line();
// Writes n empty lines (nothing when n <= 0).
void blank_lines(long n);

// The next keyboard line without its LF (and a CR before it); nullopt at the
// end of the input or on a read error.  A last line without LF still counts.
std::optional<std::string> read_line();

// The console glyph of a code-page character: 219 (full block) is U+2588,
// other codes below 128 are themselves.
std::string glyph(int code);

// Test support: while a Capture lives, screen output is appended to its text
// and keyboard lines come from the given input.
class Capture {
 public:
  explicit Capture(std::string input = {});
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  const std::string& text() const { return out_; }
  void clear() { out_.clear(); }
  // Input not yet read.
  std::string_view pending() const;

 private:
  friend struct Access;
  std::string out_;
  std::string in_;
  std::size_t in_pos_ = 0;
  Capture* prev_;
};

}  // namespace korv::console
