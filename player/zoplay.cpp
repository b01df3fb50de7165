/*
 * Runs the command-line player. The argument text is split into a file name and the /Q, /R and /V
 * switches, and the volume is set. A name without a point gets .WAV, the file is looked up, and
 * PlayFile drives one playback at a time through the AudioBackend's text commands. Switch numbers
 * pass through zoplay_number and then round_to_int32, which clamps to the 32-bit range. The repeat
 * count decides how often PlayFile runs, and Esc ends the run at once.
 */
#include "player/zoplay.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/console.hpp"
#include "platform/dirsearch.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {

constexpr std::size_t kNameChars = 127;

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool digit_in_base(char c, int base, int& v) {
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else return false;
  // A digit outside the base fails, so '8' in base 8 or '2' in base 2 ends the number.
  return v < base;
}

// The value of the number after the first occurrence of sw, or fallback.
std::int32_t switch_value(const std::string& switch_text, std::string_view sw,
                          std::int32_t fallback) {
  const auto at = switch_text.find(sw);
  if (at == std::string::npos) return fallback;
  // The switch text is the whole command upper-cased. For "SONG /R3 /V50", the number is read from
  // "3 /V50" and gives 3.
  return round_to_int32(zoplay_number(std::string_view(switch_text).substr(at + sw.size())));
}

}  // namespace

std::string zoplay_command_text(int argc, char** argv) {
  std::string t;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) t += ' ';
    t += argv[i];
  }
  const auto first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

double zoplay_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  // &H1F gives 31, &17 gives 15 in the default octal, and a lone & gives 0.
  if (i < s.size() && s[i] == '&') {
    ++i;
    int base = 8;
    if (i < s.size()) {
      const char c = s[i];
      if (c == 'H' || c == 'h') base = 16, ++i;
      else if (c == 'O' || c == 'o' || c == 'Q' || c == 'q') base = 8, ++i;
      else if (c == 'B' || c == 'b') base = 2, ++i;
    }
    double v = 0;
    int d;
    for (; i < s.size() && digit_in_base(s[i], base, d); ++i) v = v * base + d;
    return v;
  }
  // Decimal: collect the longest text that is a number, then convert it.
  std::string num;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) num += s[i++];
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) num += s[i], digits = true;
  if (i < s.size() && s[i] == '.') {
    num += s[i++];
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) num += s[i], digits = true;
  }
  if (!digits) return 0;
  // D marks an exponent like E, so 1.5D2 becomes 1.5e2, which is 150.
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::size_t j = i + 1;
    std::string e = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) e += s[j++];
    const std::size_t d0 = j;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) e += s[j];
    if (j > d0) num += e;  // an exponent mark without digits adds nothing
  }
  if (num[0] == '+') num.erase(0, 1);
  double v = 0;
  const auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large (or too small) for a double: only its sign and size matter.
    const bool tiny = num.find("e-") != std::string::npos;
    const bool neg = num[0] == '-';
    return tiny ? 0.0 : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  return v;
}

std::int32_t round_to_int32(double v) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  const double r = std::nearbyint(v);  // the default rounding: halves to even
  if (!(r >= lo)) return std::numeric_limits<std::int32_t>::min();
  if (r > hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

ZoplayRequest zoplay_parse(std::string_view text) {
  ZoplayRequest q;
  const std::string sw = upper(text);
  // The name is everything before the first slash, with quotes stripped at both ends. Blanks
  // around it are trimmed only later.
  std::string_view name = text.substr(0, std::min(text.find('/'), text.size()));
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  q.name = first_chars(name, kNameChars);
  q.quiet = sw.find("/Q") != std::string::npos;
  q.repeat = switch_value(sw, "/R", 1);
  q.volume = switch_value(sw, "/V", -1);
  return q;
}

std::uint16_t volume_value(std::int32_t level) {
  // The single-precision value nearest to 0.01, as the level is scaled by it.
  const double product = static_cast<double>(level) * static_cast<double>(0.01f) * 65535.0;
  const auto v = static_cast<std::int64_t>(std::nearbyint(product));
  return static_cast<std::uint16_t>(v);  // the low 16 bits
}

void SetVolume(AudioBackend& audio, std::int32_t level) {
  const std::uint32_t v = volume_value(level);
  // Multiplying by 65537 copies the 16-bit value into both halves: 32767 becomes 0x7FFF7FFF.
  audio.set_volume(v * 65537u);
}

int PlayFile(AudioBackend& audio, std::string_view quoted) {
  const std::string q(quoted);
  if (const int err = audio.send("open " + q)) {
    std::string text;
    // The error text is asked for with room for 64 and shown cut to 63 characters. If it cannot be
    // had, only the code is shown.
    if (!audio.error_text(err, text, 64)) text.clear();
    console::line("  >> Error:" + first_chars(text, 63) + " (" + std::to_string(err) + ") <<");
    return 2;
  }
  audio.send("play " + q);
  int result = 0;
  for (;;) {
    std::string mode;
    audio.send("status " + q + " mode", &mode, 8);
    // Esc is checked before the mode, so a key pressed as the file ends still counts as Esc and
    // returns -1.
    if (audio.read_key() == 27) {
      result = -1;
      break;
    }
    if (mode != "playing") break;
  }
  audio.send("close " + q);
  return result;
}

int zoplay_run(std::string_view text, AudioBackend& audio) {
  ZoplayRequest q = zoplay_parse(text);
  if (!q.quiet) {
    console::line("ZOPLAY.EXE v2.65 - Command line audio file player");
    console::line();
  }
  if (q.name.empty()) {
    static const char* const usage[] = {
        "Usage:  ZOPLAY filename[.wav] [/Q] [/Rn] [/Vn]",
        "",
        "  /Q    Quiet mode - no header is displayed",
        "  /Rn   Repeat 'n' times",
        "  /Vn   Volume level",
        "",
        "  If no file extension is specified, .WAV is assumed.",
        "",
        "ZOPLAY.EXE will continue playing the audio file until it finishes,",
        "or the user presses the Esc key.",
    };
    for (const char* l : usage) console::line(l);
    return 1;
  }
  if (q.volume > -1) SetVolume(audio, q.volume);
  if (q.name.find('.') == std::string::npos)
    q.name = first_chars(std::string(trim_blanks(q.name)) + ".WAV", kNameChars);
  if (!dir_search_finds_file(q.name)) {
    console::line("File not found: " + screen_text(q.name));  // the name comes from a batch line
    return 1;
  }
  std::string quoted = "\"";
  quoted.append(trim_blanks(q.name));
  quoted = first_chars(quoted.append("\""), kNameChars);
  if (!q.quiet) {
    std::string l = "Playing " + screen_text(quoted);  // the name comes from a batch line
    // Repeat 0 or 1 adds nothing to the line, and neither does any negative value other than -1.
    if (q.repeat > 1) l.append(" ").append(std::to_string(q.repeat)).append(" times");
    else if (q.repeat == -1) l += " until ESC is pressed";
    console::put(l);
  }
  std::int32_t count = q.repeat;
  for (;;) {
    // The count drops before each play: 3 plays three times, and 0 or 1 plays once. A negative
    // count never reaches 0, so only Esc or an open error ends the loop. A positive count plays
    // again after an open error until it runs out.
    if (count > 0) --count;
    const int r = PlayFile(audio, quoted);
    if (r == -1) break;
    if (r == 2 && count < 0) break;
    if (count == 0) break;
  }
  if (!q.quiet) console::line();
  return 0;
}

}  // namespace korv
