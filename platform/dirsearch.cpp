/*
 * Implements the existence test. The Windows-form name is split into a folder and a last
 * component. A component without wildcards is checked with one stat. Otherwise the folder's
 * entries are scanned and each is tested with wildcard_match. Matching compares characters found
 * with first_chars, so "?" takes a whole multi-byte UTF-8 character.
 */
#include "platform/dirsearch.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/winpath.hpp"

namespace korv {

namespace {

// Splits a UTF-8 text into characters (a stray byte is one character).
std::vector<std::string_view> chars_of(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t k = first_chars(s.substr(i), 1).size();
    // When first_chars finds no character (k is 0), one byte is taken, so the loop always moves
    // on.
    out.push_back(s.substr(i, k ? k : 1));
    i += k ? k : 1;
  }
  return out;
}

bool is_visible_file(const std::string& posix, std::string_view name) {
  if (name.empty() || name[0] == '.' || !win_name_ok(name)) return false;
  struct stat st {};
  return stat(posix.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  const auto p = chars_of(pattern), n = chars_of(name);
  // Greedy match with backtracking to the last "*".
  std::size_t i = 0, j = 0, star = std::string_view::npos, mark = 0;
  while (j < n.size()) {
    if (i < p.size() && (p[i] == "?" || p[i] == n[j])) {
      ++i;
      ++j;
    } else if (i < p.size() && p[i] == "*") {
      star = i++;
      mark = j;
    } else if (star != std::string_view::npos) {
      i = star + 1;
      j = ++mark;
    } else {
      return false;
    }
  }
  while (i < p.size() && p[i] == "*") ++i;
  return i == p.size();
}

bool dir_search_finds_file(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) return false;
  // Folder part (through the last "\" or the drive's ":") and last component.
  std::size_t cut = name.rfind('\\');
  // A drive name with no "\", like "C:x*", splits after the colon into folder "C:" and pattern
  // "x*".
  if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':') cut = 1;
  const std::string_view folder = cut == std::string_view::npos ? std::string_view{}
                                                                 : name.substr(0, cut + 1);
  std::string_view pattern = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // A name ending in "\" or ":" leaves an empty component, which is searched as "*".
  if (pattern.empty()) pattern = "*";

  if (pattern.find_first_of("*?") == std::string_view::npos) {
    const auto posix = win_to_posix(name);
    return posix && is_visible_file(*posix, pattern);
  }
  std::string dir = ".";
  if (!folder.empty()) {
    const auto p = win_to_posix(folder);
    if (!p) return false;
    dir = *p;
  }
  // The folder plus pattern, counted in characters, may not pass kMaxPath.
  if (text_chars(std::string(folder) + std::string(pattern)) > static_cast<std::size_t>(kMaxPath))
    return false;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    const dirent* e = readdir(d);
    if (!e) break;
    const std::string entry = e->d_name;
    if (!wildcard_match(pattern, entry)) continue;
    std::string full = dir;
    if (full.empty() || full.back() != '/') full += '/';
    // Hidden entries, entries the Windows form cannot carry, and entries that are not regular
    // files are skipped, and the scan goes on.
    found = is_visible_file(full + entry, entry);
  }
  closedir(d);
  return found;
}

}  // namespace korv
