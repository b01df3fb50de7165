// Files by Windows-form path: buffered byte streams, existence, removal,
// identity, and outputs that replace a file only once they are complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv {

enum class FileMode {
  Read,      // existing file, read only
  Write,     // create or truncate, write only
  Update,    // create or truncate, read and write (scratch files)
};

struct OpenFlags {
  bool no_follow = false;   // refuse a symbolic link as the last component
  bool exclusive = false;   // the file must not exist yet
  bool regular_only = false;  // refuse anything but a regular file; a FIFO never blocks
  // A scratch file of the run: once any file of this process fails a write
  // (or finds no room to be made), the run stops and no scratch file it
  // opened is of use to anyone, so all are emptied at once to give their
  // space back (a full disk).
  bool scratch = false;
};

// A buffered byte stream over one file.  Reads and writes may alternate
// (the buffer is flushed or dropped as needed); errors are sticky.
class BinFile {
 public:
  ~BinFile();
  BinFile(const BinFile&) = delete;
  BinFile& operator=(const BinFile&) = delete;

  // Opens a file by Windows-form path.  On failure returns null and sets
  // *err to the errno value (ENAMETOOLONG for a path the layer refuses).
  static std::unique_ptr<BinFile> open(std::string_view win_path, FileMode mode,
                                       OpenFlags flags = {}, int* err = nullptr);

  // Opens a file that will replace win_target: the bytes go to a new hidden
  // file in the target's folder, which commit() renames over the target.
  // Closing without commit() removes the new file and leaves the target as
  // it was, as does an interrupt (SIGINT, SIGTERM, SIGHUP).
  // With through_link, a target that is a symbolic link stands for the file
  // its chain of links leads to: that file is replaced, in its own folder,
  // and the link stays.  A link that leads to no file fails (ENOENT, or
  // ELOOP for a loop).  Without it the link itself is replaced.
  static std::unique_ptr<BinFile> open_replacing(std::string_view win_target, FileMode mode,
                                                 int* err = nullptr, bool through_link = false);

  // Reads up to n bytes; returns how many were read (fewer at the end of the
  // file or on an error, which sets failed()).
  std::size_t read(void* buf, std::size_t n);
  // Reads exactly n bytes; false at the end of the file or on an error.
  bool read_exact(void* buf, std::size_t n);
  // Buffers n bytes for writing; false once any write has failed.
  bool write(const void* buf, std::size_t n);
  bool flush();
  bool seek(std::int64_t pos);
  bool rewind() { return seek(0); }
  std::int64_t tell() const { return pos_; }
  // Current size of the file, buffered bytes included; -1 on error.
  std::int64_t size();

  // Flushes, syncs a replacing file, renames it into place, closes.
  bool commit();
  // Flushes and closes; a replacing file that was not committed is removed.
  // Returns false when any write, the flush or the close failed.
  bool close();

  // Empties every scratch file this process opened, those still open (their
  // buffered bytes dropped, later writes failing) and those closed since
  // (found again by name and identity, links never followed).  Called by
  // every failed write, so a run that stops on a full disk frees it.
  static void empty_scratch_files(int err);

  bool failed() const { return failed_; }
  // True when the failure was a write (or the flush that hands buffered
  // bytes to the file), not a read or a seek.
  bool write_failed() const { return write_failed_; }
  bool at_eof() const { return eof_; }
  int error() const { return err_; }

 private:
  BinFile(int fd, std::string posix_path);
  bool fill();
  bool drop_read_buffer();

  int fd_ = -1;
  std::string path_;             // POSIX path of the open file
  std::string target_;           // replacing file: POSIX path of the target
  int slot_ = -1;                // replacing file: its entry in the interrupt clean-up table
  std::vector<unsigned char> buf_;
  std::size_t rpos_ = 0, rlen_ = 0;  // read buffer window
  std::size_t wlen_ = 0;             // pending bytes to write
  std::int64_t pos_ = 0;             // logical position
  bool failed_ = false, eof_ = false, write_failed_ = false;
  bool write_fault(int err);
  void empty_now(int err);
  void forget_scratch();
  int err_ = 0;
};

// File-system queries and changes by Windows-form path.
bool fs_exists(std::string_view win);           // anything by that name (links not followed)
bool fs_is_file(std::string_view win);          // a regular file (links followed)
bool fs_is_dir(std::string_view win);           // a folder (links followed)
bool fs_is_broken_link(std::string_view win);   // a symbolic link that leads to no file
bool fs_is_real_dir(std::string_view win);      // a folder itself (a link to one is not)
// Why win cannot serve as a regular file: "is a symbolic link", "is a folder"
// or "is not a regular file" (links not followed); empty for a regular file
// or when nothing has that name.
std::string_view fs_not_regular(std::string_view win);
// Why win cannot be read as a file, links followed: "is a link to no file",
// "is a folder" or "is not a regular file"; empty for a file, for nothing
// by that name, or a path the layer refuses.
std::string_view fs_not_file(std::string_view win);
// "is write-protected" when the user may not write the file at win (links
// followed), by the system's own access check (root may); empty otherwise.
std::string_view fs_not_writable(std::string_view win);
// Why no file can be written in place of win, and whether the fault lies
// with what stands at the name (at_name) or with its folder.  At the name:
// as fs_not_file (through_link: a link stands for the file its chain leads
// to), or only "is a folder" for a folder itself (without: anything else at
// the name is replaced, a link never followed); then, with through_link,
// "is write-protected" (or "is a link to a write-protected file"); then
// "is another user's file in a folder that lets only its owner replace it"
// (a sticky folder).  Its folder: "is in a folder that does not exist", "is
// in a folder that cannot be written" (or "is a link into a folder that
// cannot be written").  Empty when a file can be written.
struct ReplaceFault {
  std::string_view why;
  bool at_name = false;
};
ReplaceFault fs_replace_fault(std::string_view win, bool through_link = true);
std::string_view fs_not_replaceable(std::string_view win, bool through_link = true);
// The name under which a file written at win lands (with through_link, at
// the end of a chain of links) when that lies in the current folder;
// nullopt otherwise, or for a link that leads to no file.
std::optional<std::string> fs_name_in_current_dir(std::string_view win, bool through_link = true);
// True when a file at win (with through_link, its chain of links followed)
// is the one named target_win itself: the same folder, by identity, and
// exactly that name.  A file of another name that shares its data (a hard
// link) is not.
bool fs_lands_at(std::string_view win, std::string_view target_win, bool through_link = true);
bool fs_remove(std::string_view win);           // a file; true when it is gone afterwards
std::optional<std::int64_t> fs_size(std::string_view win);
// True when both paths name one existing file (same device and inode).
bool fs_same_file(std::string_view win1, std::string_view win2);
// Creates a file that must not exist yet, without following links; true when
// this call created it.
bool fs_create_new(std::string_view win);
// The same for a name in a folder (Windows form, ending in a backslash); the
// folder's path may use the whole length the suite allows.  On failure *err
// gets the errno value (EEXIST: the name is taken).
bool fs_create_new_in(std::string_view dir, std::string_view name, int* err = nullptr);
bool fs_remove_in(std::string_view dir, std::string_view name);
bool fs_rename(std::string_view from_win, std::string_view to_win);

// Current folder in Windows form (nullopt when it cannot be carried).
std::optional<std::string> fs_current_dir_win();

}  // namespace korv
