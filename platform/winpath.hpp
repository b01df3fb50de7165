// Windows-form paths inside the suite, POSIX paths at the system calls.
//
// Every path the programs handle is in Windows form ("C:\home\ana\song.wav");
// drive C: is the POSIX root, every other drive does not exist.  Only this
// layer converts, and only when it calls the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korv {

// Longest path the suite handles, in characters.
inline constexpr int kMaxPath = 132;

// Number of characters (UTF-8 code points; a stray byte counts as one).
std::size_t text_chars(std::string_view s);

// The first n characters of s (never splitting a UTF-8 sequence).
std::string first_chars(std::string_view s, std::size_t n);

bool valid_utf8(std::string_view s);

// A control character: C0 (U+0000 to U+001F), DEL, or C1 (U+0080 to
// U+009F).  The one rule of the screen and of names and paths.
constexpr bool control_char(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// True when a character of s (UTF-8) is a control character; bytes that are
// not UTF-8 are not characters here (valid_utf8 tells those).
bool holds_control(std::string_view s);

// Text as the screen may show it: control characters (all but tab) and bytes
// that are not UTF-8 become "?", so text read from a file can never steer
// the terminal.
std::string screen_text(std::string_view s);

// True when a POSIX file name (one component) can be carried in Windows form:
// valid UTF-8, no backslash, no double quote, no control character.
bool win_name_ok(std::string_view name);

enum class PathFault { None, Empty, TooLong, BadChar, NoDrive };

// Windows form -> POSIX.  Trailing blanks are not part of a path.  A path
// without a drive stays relative to the current folder.  Fails (with the
// reason in *fault) for an empty path, one over kMaxPath characters, one
// holding a character no Windows name carries, or a drive other than C:.
std::optional<std::string> win_to_posix(std::string_view win, PathFault* fault = nullptr);

// POSIX (absolute) -> Windows form.  Fails for a relative path, a name the
// Windows form cannot carry, or a result over kMaxPath characters.
std::optional<std::string> posix_to_win(std::string_view posix, PathFault* fault = nullptr);

// Plain text of a fault, for messages.
const char* path_fault_text(PathFault f);

}  // namespace korv
