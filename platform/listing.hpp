// Folder listings in the usual English layout of the original command
// interpreter, written into a text file such as "$DIR.TMP":
//
//  Volume in drive C has no label.
//  Volume Serial Number is 0000-0000
//
//  Directory of C:\home\ana
//
// 12/17/2026  04:05 AM    <DIR>          .
// 12/17/2026  04:05 AM         1,234,567 song.wav
//                1 File(s)      1,234,567 bytes
//
// Entry lines: date in columns 1-10, time 13-17, AM/PM 19-20, "<DIR>" in
// columns 25-29 or the size right-aligned to column 38, the name from
// column 40.  Header and summary lines begin with a blank.
#pragma once

#include <string>
#include <string_view>

namespace korv {

// Entries of a listing, as the layer sees them (used by the writers and tests).
struct ListedEntry {
  std::string name;    // POSIX name, which the Windows form can carry
  bool is_dir = false;
  long long size = 0;
  long long mtime = 0;  // seconds since the epoch
};

// True when folder dir (Windows form) holds a regular file matching *.ext,
// case-insensitively, that a listing would show.
bool any_file_matches(std::string_view dir, std::string_view ext);

// Writes the file listing of dir for the pattern *.ext into out (replacing
// it): regular files only, case-insensitive match, hidden names, names
// ending in a blank and names the Windows form cannot carry left out, sorted
// by name ignoring case.  A listing that cannot be written whole (a full
// disk, a file-size limit) is removed again; *err then gets the system's
// errno value.
bool write_file_listing(std::string_view dir, std::string_view ext, std::string_view out,
                        int* err = nullptr);

// Writes the folder listing of dir into out: "." and ".." (not at C:\),
// folders and links to folders as <DIR>, hidden names and names ending in a
// blank left out.  A failure as for write_file_listing.
bool write_folder_listing(std::string_view dir, std::string_view out, int* err = nullptr);

// One entry line of the layout (exposed for tests).
std::string listing_entry_line(const ListedEntry& e);

}  // namespace korv
