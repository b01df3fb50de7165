// The directory search of the player's existence test.
#pragma once

#include <string_view>

namespace korv {

// True when the Windows-form name, its trailing blanks ignored, finds at
// least one entry that is a regular file and not hidden (a name starting
// with "."; links are followed).  "*" and "?" in the last component match
// any run of characters and any one character; a name ending in "\" or ":"
// searches every entry of that folder.  Names the Windows form cannot carry
// are never found.
bool dir_search_finds_file(std::string_view name);

// Wildcard match of one name against a pattern ("*", "?"; by characters).
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace korv
