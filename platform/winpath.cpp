/*
 * Decodes UTF-8 with one routine, utf8_seq, on which counting, cutting, screen cleaning,
 * validation and the control-character checks all rest. Each of them steps over a byte that does
 * not decode as one character. Path conversion trims trailing blanks and checks length and
 * characters. It then maps drive C: to the POSIX root and swaps the separators.
 */
#include "platform/winpath.hpp"

#include <cstdint>

namespace korv {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid;
// *out gets its code point.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::uint32_t* out = nullptr) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  }
  std::size_t n;
  std::uint32_t cp;
  // The lead byte sets the length and its payload bits. For C3 A9, n = 2 and cp = 0x03, then (0x03
  // << 6) | 0x29 = U+00E9.
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return n;
}

// True when s holds a control character or one of the ASCII characters in
// also; a byte that is not UTF-8 is not a character here (valid_utf8 tells).
bool holds_control_or(std::string_view s, std::string_view also) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t k = utf8_seq(s, i, &cp);
    if (k && (control_char(cp) || (cp < 0x80 && also.find(static_cast<char>(cp)) != also.npos)))
      return true;
    i += k ? k : 1;
  }
  return false;
}

}  // namespace

std::size_t text_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const std::size_t k = utf8_seq(s, i);
    i += k ? k : 1;
  }
  return n;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // With n = 1 and s = "é", both bytes are kept, because the loop advances by whole sequences.
  for (std::size_t c = 0; c < n && i < s.size(); ++c) {
    const std::size_t k = utf8_seq(s, i);
    i += k ? k : 1;
  }
  return std::string(s.substr(0, i));
}

std::string screen_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t k = utf8_seq(s, i, &cp);
    // Each undecodable byte becomes its own "?"; tab is the one control character let through.
    if (!k || (control_char(cp) && cp != '\t')) {
      out += '?';
    } else {
      out.append(s, i, k);
    }
    i += k ? k : 1;
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t k = utf8_seq(s, i);
    if (!k) return false;
    i += k;
  }
  return true;
}

bool holds_control(std::string_view s) { return holds_control_or(s, {}); }

bool win_name_ok(std::string_view name) {
  return !name.empty() && valid_utf8(name) && !holds_control_or(name, "\"\\");
}

std::optional<std::string> win_to_posix(std::string_view win, PathFault* fault) {
  auto fail = [&](PathFault f) -> std::optional<std::string> {
    if (fault) *fault = f;
    return std::nullopt;
  };
  if (fault) *fault = PathFault::None;
  while (!win.empty() && win.back() == ' ') win.remove_suffix(1);
  if (win.empty()) return fail(PathFault::Empty);
  // The limit counts characters, not bytes, so 132 two-byte letters pass.
  if (text_chars(win) > static_cast<std::size_t>(kMaxPath)) return fail(PathFault::TooLong);
  if (!valid_utf8(win) || holds_control_or(win, "\"")) return fail(PathFault::BadChar);

  std::string out;
  std::string_view rest = win;
  // Only a colon as the second character is taken as a drive. "C:" alone becomes "/", and "C:name"
  // becomes "name".
  if (win.size() >= 2 && win[1] == ':') {
    const char d = win[0];
    if (d != 'C' && d != 'c') return fail(PathFault::NoDrive);
    rest = win.substr(2);
    // "C:name" is relative to the current folder, which is always on C:.
  }
  out.reserve(rest.size());
  // C:\home\ana becomes /home/ana; the backslash is the only character rewritten.
  for (char ch : rest) out += (ch == '\\') ? '/' : ch;
  if (out.empty()) out.push_back('/');
  return out;
}

std::optional<std::string> posix_to_win(std::string_view posix, PathFault* fault) {
  auto fail = [&](PathFault f) -> std::optional<std::string> {
    if (fault) *fault = f;
    return std::nullopt;
  };
  if (fault) *fault = PathFault::None;
  // A relative path is reported with the Empty fault as well.
  if (posix.empty() || posix[0] != '/') return fail(PathFault::Empty);
  if (!valid_utf8(posix) || holds_control_or(posix, "\"\\")) return fail(PathFault::BadChar);
  std::string out = "C:";
  for (char ch : posix) out += (ch == '/') ? '\\' : ch;
  if (text_chars(out) > static_cast<std::size_t>(kMaxPath)) return fail(PathFault::TooLong);
  return out;
}

const char* path_fault_text(PathFault f) {
  switch (f) {
    case PathFault::None: return "";
    case PathFault::Empty: return "empty path";
    case PathFault::TooLong: return "path longer than 132 characters";
    case PathFault::BadChar: return "path holds a character a file name cannot carry";
    case PathFault::NoDrive: return "no such drive";
  }
  // This is reached only for a value outside the enumerators.
  return "";
}

}  // namespace korv
