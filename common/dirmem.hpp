// The directory memory file "KORVDATA.TXT": one record per (program, file
// slot) with the slot's caption, extension and folder.
#pragma once

#include <string>
#include <string_view>

namespace korv {

inline constexpr std::string_view kDirMemFile = "KORVDATA.TXT";
inline constexpr std::string_view kDirMemScratch = "$DATA.TMP";
// Header written by a rewrite; readers check its first 29 characters.
std::string dirmem_header_line();

struct DirRecord {
  int IO = 0;           // 0 input, 1 output
  std::string LABEL;    // 24 characters
  std::string EXT;      // 3 characters
  std::string DIR;      // the folder, LDIR characters in use
  int LDIR = 0;
  // A line to show with the folder when the record's own folder could not
  // be used and the slot starts at the root folder instead; else empty.
  std::string notice;
};

enum class LookupResult { Found, NoRecord, Failed };

// Looks up the record of (IPGM, IFILE).  On failure the error lines are on
// the screen and *code holds the step code (4, 5 or 6).
LookupResult DIRMEM_LOOKUP(int IPGM, int IFILE, DirRecord& rec, int* code);

// Replaces the folder of every record of (IPGM, IFILE) by DIR (its LDIR
// characters), normalising the file.  Returns 0, or the step code (12 to 16)
// after the error lines.  The file is replaced only once the new contents
// are complete.
int DIRMEM_SAVE(int IPGM, int IFILE, std::string_view DIR, int LDIR);

// The two report shapes of the dialogue's errors.
void fnavi_program_error(int IPGM, int code);
void fnavi_read_error(int code);
// The program number shape for a working file that cannot be opened or
// written, after a line naming the file when it is not a regular file.
void fnavi_work_file_error(int IPGM, int code, std::string_view name, int err = 0);

}  // namespace korv
