// ZOPLAY: the command-line player.  The run works on the command text and
// talks to the sound only through an AudioBackend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/audio.hpp"

namespace korv {

// The command text from the arguments: one argument is taken verbatim (the
// launcher passes the rest of a player line so); several are joined with one
// blank, as a shell would have split them.  Leading blanks are dropped.
std::string zoplay_command_text(int argc, char** argv);

// What the command text asks for.
struct ZoplayRequest {
  std::string name;  // the file name (before the first "/"), at most 127 characters
  bool quiet = false;
  std::int32_t repeat = 1;
  std::int32_t volume = -1;
};
ZoplayRequest zoplay_parse(std::string_view command_text);

// The number after a switch: blanks, tabs and line feeds skipped, then a
// decimal number with optional sign, point and exponent (E or D), or an
// ampersand number (&H hex, &O/&Q/& octal, &B binary); 0 when none.
double zoplay_number(std::string_view s);
// Rounds to the nearest integer, halves to even, within the 32-bit range.
std::int32_t round_to_int32(double v);

// The per-channel value that SetVolume sets for a level.
std::uint16_t volume_value(std::int32_t level);
void SetVolume(AudioBackend& audio, std::int32_t level);

// Plays one file: 0 finished, -1 Esc pressed, 2 open error.
int PlayFile(AudioBackend& audio, std::string_view quoted_name);

// The whole run; returns the exit status.
int zoplay_run(std::string_view command_text, AudioBackend& audio);

}  // namespace korv
