// Fixed-width screen fields, number fields read from text, and the small
// text rules shared by every program (blank padding, trailing blanks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korv {

// Nearest integer, halves away from zero.
std::int64_t nint(double x);

// An integer right-aligned in w columns; w asterisks when it does not fit.
std::string fmt_int(std::int64_t v, int w);
// A real with d decimals right-aligned in w columns (a leading "0" before
// the point is dropped when only that makes it fit); w asterisks when it
// does not fit or is not a finite number.
std::string fmt_real(double v, int w, int d);

// Reads an integer field: blanks are ignored, an optional sign, digits; a
// field of blanks reads as 0.  nullopt when it is not an integer or leaves
// the 4-byte range.
std::optional<std::int32_t> read_int(std::string_view field);
// The same for an 8-byte integer (sample counts and frame indices).
std::optional<std::int64_t> read_int64(std::string_view field);
// Reads a real field: blanks are ignored; an optional sign, digits with at
// most one decimal point, an optional exponent (E or D, optional sign,
// digits).  Digits without a point are whole units; blanks read as 0.
// nullopt for any other text, and for a value outside single precision
// (never an infinity or a NaN).
std::optional<float> read_real(std::string_view field);

// s without its trailing blanks.
std::string_view rtrim(std::string_view s);
bool is_blank(std::string_view s);
// The first n characters of s, padded with blanks to n.
std::string field(std::string_view s, std::size_t n);
// An answer compared with a word, trailing blanks of the answer ignored.
bool answer_is(std::string_view answer, std::string_view word);

// A free-form screen line: one leading blank, items separated by one blank
// except between two text items, integers right-aligned in 11 columns.
class FreeLine {
 public:
  FreeLine& t(std::string_view text);
  FreeLine& i(std::int64_t v);
  FreeLine& r(std::string_view formatted);  // a preformatted non-text item
  std::string str() const { return s_.empty() ? std::string() : " " + s_; }

 private:
  void sep(bool text);
  std::string s_;
  enum { None, Text, Other } last_ = None;
};

}  // namespace korv
