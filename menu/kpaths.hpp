// KPATHS: checks the name list "$DIR$.TXT" against one given name and
// deletes the list when it names anything else.
#pragma once

#include <string_view>

namespace korv::menu {

// One run in the current (working) folder with command-line argument 1
// (empty when absent); returns the exit status: 0 for its own stops,
// nonzero when the list cannot be opened or read.
int kpaths_run(std::string_view arg1);

}  // namespace korv::menu
