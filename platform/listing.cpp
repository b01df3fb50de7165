/*
 * Writes a listing in the shape of a Windows "dir" output into a file, for a folder given in
 * Windows form. Each public entry point turns the folder into a POSIX path, reads its regular
 * files and folders with read_folder, and keeps either the files with one extension or the
 * folders. write_listing then writes the header, one line per entry through listing_entry_line,
 * and the totals with free space. A folder path that cannot be converted still gets an empty
 * listing, with free space taken from "/".
 */
#include "platform/listing.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {

// Lowercases ASCII letters only; every other byte stays as it is.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ext(std::string_view name, std::string_view ext) {
  // Needs a dot plus the extension, compared case-insensitively: "a.TXT" with ext "txt" passes,
  // because size 5 >= 4 and name[1] is '.'.
  if (name.size() < ext.size() + 1) return false;
  if (name[name.size() - ext.size() - 1] != '.') return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (fold(name[name.size() - ext.size() + i]) != fold(ext[i])) return false;
  return true;
}

// Compares case-folded first, so "a" sorts before "B". Names equal when folded then fall back to
// raw bytes ("ABC" before "abc"), which keeps the order strict and repeatable.
bool name_less(const ListedEntry& a, const ListedEntry& b) {
  const std::size_t n = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(fold(a.name[i]));
    const auto y = static_cast<unsigned char>(fold(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// A comma goes before each digit that begins a group of three counted from the right: 1234567
// gives "1,234,567".
std::string with_commas(long long v) {
  std::string d = std::to_string(v), out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// Pads on the left to width w; a longer string is kept whole, never cut.
std::string right(std::string s, std::size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

// Reads a folder's entries (all but hidden ones and names the Windows form
// cannot carry).  A name ending in a blank is left out too: a reader takes a
// listed name up to its last non-blank character, so it would name another
// entry.  "." and ".." are added by the folder listing itself.
bool read_folder(const std::string& posix_dir, std::vector<ListedEntry>& out) {
  DIR* d = opendir(posix_dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || name.back() == ' ' || !win_name_ok(name)) continue;
    struct stat st {};
    // stat follows links, so a link to a file is listed with its target's kind, size and time.
    if (stat((posix_dir + "/" + name).c_str(), &st) != 0) continue;  // dangling link
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    out.push_back({name, S_ISDIR(st.st_mode), static_cast<long long>(st.st_size),
                   static_cast<long long>(st.st_mtime)});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), name_less);
  return true;
}

std::optional<std::string> posix_dir_of(std::string_view dir) {
  auto p = win_to_posix(dir);
  if (!p) return std::nullopt;
  while (p->size() > 1 && p->back() == '/') p->pop_back();
  return p;
}

std::string header_dir(std::string_view dir) {
  std::string d(dir);
  while (d.size() > 3 && d.back() == '\\') d.pop_back();
  return d;
}

// Writes the listing into out; a listing that cannot be written whole is
// removed again, so that no cut listing is ever read.  On failure *err gets
// the system's errno value.
bool write_listing(std::string_view out, std::string_view dir, const std::vector<ListedEntry>& es,
                   const std::string& posix_dir, int* err) {
  auto w = TextWriter::create(out, [] {
    OpenFlags f;
    f.no_follow = true;
    f.regular_only = true;  // never waits on a FIFO in the working folder
    return f;
  }(), err);
  if (!w) return false;
  w->line(" Volume in drive C has no label.");
  w->line(" Volume Serial Number is 0000-0000");
  w->line("");
  w->line(" Directory of " + header_dir(dir));
  w->line("");
  long long files = 0, dirs = 0, bytes = 0;
  for (const auto& e : es) {
    w->line(listing_entry_line(e));
    if (e.is_dir) ++dirs;
    else {
      ++files;
      bytes += e.size;
    }
  }
  struct statvfs vfs {};
  long long free_bytes = 0;
  // Counts the blocks free to an unprivileged user; when statvfs fails, 0 is reported.
  if (statvfs(posix_dir.c_str(), &vfs) == 0)
    free_bytes = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
  w->line(right(std::to_string(files), 16) + " File(s) " + right(with_commas(bytes), 14) +
          " bytes");
  w->line(right(std::to_string(dirs), 16) + " Dir(s) " + right(with_commas(free_bytes), 15) +
          " bytes free");
  // close() reports any earlier failed write, so a listing with a failed line ends up here too.
  if (w->close()) return true;
  // The error is taken before fs_remove, which could otherwise change what is reported.
  if (err) *err = w->error();
  fs_remove(out);
  return false;
}

}  // namespace

std::string listing_entry_line(const ListedEntry& e) {
  const std::time_t t = static_cast<std::time_t>(e.mtime);
  std::tm tm {};
  localtime_r(&t, &tm);
  // Hour 0 shows as 12 AM and hour 13 as 1 PM.
  const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char head[32];
  // Taking the year modulo 10000 keeps it to four digits, so the head stays 20 columns wide.
  std::snprintf(head, sizeof head, "%02d/%02d/%04d  %02d:%02d %s", tm.tm_mon + 1, tm.tm_mday,
                (tm.tm_year + 1900) % 10000, h12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  std::string line = head;  // 20 columns
  // The marker is 19 characters, the same as a right-aligned size plus its blank, so every name
  // starts in the same column.
  if (e.is_dir) line += "    <DIR>          ";
  else line += right(with_commas(e.size), 18) + " ";
  return line + e.name;
}

bool any_file_matches(std::string_view dir, std::string_view ext) {
  auto p = posix_dir_of(dir);
  if (!p) return false;
  std::vector<ListedEntry> es;
  if (!read_folder(*p, es)) return false;
  return std::any_of(es.begin(), es.end(),
                     [&](const ListedEntry& e) { return !e.is_dir && ends_with_ext(e.name, ext); });
}

bool write_file_listing(std::string_view dir, std::string_view ext, std::string_view out,
                        int* err) {
  auto p = posix_dir_of(dir);
  std::vector<ListedEntry> es, files;
  // A folder that cannot be read yields an empty listing instead of a failure.
  if (p) read_folder(*p, es);
  for (auto& e : es)
    if (!e.is_dir && ends_with_ext(e.name, ext)) files.push_back(e);
  return write_listing(out, dir, files, p ? *p : std::string("/"), err);
}

bool write_folder_listing(std::string_view dir, std::string_view out, int* err) {
  auto p = posix_dir_of(dir);
  std::vector<ListedEntry> es, folders;
  if (p) read_folder(*p, es);
  // The root gets no "." and ".."; other folders get each one whose stat succeeds, placed ahead of
  // the sorted subfolders.
  if (p && *p != "/") {
    struct stat st {};
    for (const char* dot : {".", ".."}) {
      if (stat((*p + "/" + dot).c_str(), &st) == 0)
        folders.push_back({dot, true, 0, static_cast<long long>(st.st_mtime)});
    }
  }
  for (auto& e : es)
    if (e.is_dir) folders.push_back(e);
  return write_listing(out, dir, folders, p ? *p : std::string("/"), err);
}

}  // namespace korv
