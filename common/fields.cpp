/*
 * Formats numbers into fixed-width, right-aligned screen fields, reads integer and real fields
 * from typed text, and builds free-form screen lines. Each reader first removes every blank, so a
 * field that is all blanks reads as 0. read_int narrows read_int64's result, and read_real checks
 * the field's form itself before handing it to strtof. FreeLine remembers the kind of the last
 * item it appended to decide whether a blank goes before the next one.
 */
#include "common/fields.hpp"

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/winpath.hpp"

namespace korv {

std::int64_t nint(double x) { return static_cast<std::int64_t>(std::round(x)); }

std::string fmt_int(std::int64_t v, int w) {
  std::string s = std::to_string(v);
  // For example, fmt_int(12345, 4) gives "****".
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string fmt_real(double v, int w, int d) {
  if (!std::isfinite(v)) return std::string(static_cast<std::size_t>(w), '*');
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  std::string s = buf;
  // For example, with v = 0.25, w = 3 and d = 2, "0.25" is 4 characters, so it becomes ".25".
  if (static_cast<int>(s.size()) > w) {
    // "0.25" may drop its leading zero: ".25", "-.25".
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  }
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

namespace {
std::string squeeze(std::string_view f) {
  std::string s;
  for (char c : f)
    if (c != ' ') s += c;
  return s;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::int64_t> read_int64(std::string_view f) {
  const std::string s = squeeze(f);
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the smallest value.
  constexpr std::int64_t lo = INT64_MIN;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!digit(s[i])) return std::nullopt;
    const int d = s[i] - '0';
    // Holds v*10 - d >= INT64_MIN without overflowing; dividing a negative number truncates toward
    // zero, which rounds the bound up as the check needs.
    if (v < (lo + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // "-9223372036854775808" fits, but the same digits without a sign have no positive value.
    if (v == lo) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<std::int32_t> read_int(std::string_view f) {
  const auto v = read_int64(f);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<float> read_real(std::string_view f) {
  std::string s = squeeze(f);
  if (s.empty()) return 0.0f;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::size_t ndig = 0, npoint = 0;
  for (; i < s.size() && (digit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') ++npoint;
    else ++ndig;
  }
  // Rejects a bare sign, ".", "+." and "1.2.3".
  if (ndig == 0 || npoint > 1) return std::nullopt;
  if (i < s.size()) {
    const char e = s[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return std::nullopt;
    // A D exponent is rewritten to E so strtof accepts it: "1.5D3" reads as 1500.
    s[i] = 'E';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t edig = 0;
    for (; i < s.size() && digit(s[i]); ++i) ++edig;
    if (edig == 0 || i != s.size()) return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  // A value too large for a float comes back from strtof as infinity and is rejected here.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string_view rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool is_blank(std::string_view s) { return rtrim(s).empty(); }

std::string field(std::string_view s, std::size_t n) {
  std::string f = first_chars(s, n);
  const std::size_t have = text_chars(f);
  if (have < n) f.append(n - have, ' ');
  return f;
}

bool answer_is(std::string_view answer, std::string_view word) { return rtrim(answer) == word; }

void FreeLine::sep(bool text) {
  // A blank goes before every item except the first and a text item that follows text:
  // t("A").t("B").i(5) gives "AB" followed by a blank and 5 right-aligned in 11 columns.
  if (last_ != None && !(text && last_ == Text)) s_ += ' ';
  last_ = text ? Text : Other;
}

FreeLine& FreeLine::t(std::string_view text) {
  sep(true);
  s_.append(text);
  return *this;
}

FreeLine& FreeLine::i(std::int64_t v) {
  sep(false);
  s_ += fmt_int(v, 11);
  return *this;
}

FreeLine& FreeLine::r(std::string_view formatted) {
  sep(false);
  s_.append(formatted);
  return *this;
}

}  // namespace korv
