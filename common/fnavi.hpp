// The file-choosing dialogue: one step per run of a utility.
#pragma once

#include <string_view>

namespace korv {

// Callbacks every utility supplies: TITLE clears the screen and shows the
// title box; MANUAL returns 1 for "Q"/"q" and, after showing the manual,
// for "?", else 0.
using TitleFn = void (*)();
using ManualFn = int (*)(std::string_view ANS);

enum class FnaviEnd {
  Return,  // the utility goes on: resume mode, or every file slot is chosen
  Stop,    // the run is over (next step written, quit, or an error): exit 0
};

// One run of the dialogue for the request batch file BAT ("$004.BAT").
// MODE and KLUN receive the parameter line's fields.  When it returns Stop,
// the program ends at once with exit status 0.
FnaviEnd FNAVI(std::string_view BAT, int NPAGE, int& MODE, int& KLUN, TitleFn TITLE,
               ManualFn MANUAL);

}  // namespace korv
