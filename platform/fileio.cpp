/*
 * Provides BinFile, a buffered stream over one descriptor, and helpers that answer questions about
 * Windows-form paths through win_to_posix. A stream uses one buffer both ways: a write first drops
 * unread buffered input, and a read first flushes pending output. open_replacing writes a hidden
 * temporary file beside the target, which commit renames over it; the temporary's name is held in
 * a slot that the interrupt handler unlinks. Scratch files are listed process-wide, and any
 * out-of-room error truncates all of them to give space back.
 */
#include "platform/fileio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/winpath.hpp"

namespace korv {

namespace {

// 256 KiB, used for reading or for writing.
constexpr std::size_t kBufSize = 1 << 18;

// Replacing files in progress, removed by the interrupt handler.  Plain
// arrays: the handler may only call async-signal-safe functions.
constexpr int kSlots = 16;
char g_pending[kSlots][PATH_MAX];
// Each flag is set only after its path is fully copied, so the handler never sees a half-written
// name.
volatile sig_atomic_t g_used[kSlots];
bool g_handlers_set = false;

// Unlinks every pending temporary file, then restores the default action and raises the signal
// again, so the process still ends by that signal.
extern "C" void remove_pending_and_die(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i]) unlink(g_pending[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installs the handlers once, leaving any signal that was ignored still ignored. Returns -1 when
// the path is too long or all 16 slots are in use, and then that temporary file is not removed on
// an interrupt.
int claim_slot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  if (!g_handlers_set) {
    struct sigaction sa {};
    sa.sa_handler = remove_pending_and_die;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      sigaction(s, nullptr, &old);
      if (old.sa_handler != SIG_IGN) sigaction(s, &sa, nullptr);
    }
    g_handlers_set = true;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i]) {
      std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
      g_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) g_used[slot] = 0;
}

// A name that win_to_posix refuses is reported as ENAMETOOLONG.
std::optional<std::string> posix_of(std::string_view win, int* err) {
  auto p = win_to_posix(win);
  if (!p && err) *err = ENAMETOOLONG;
  return p;
}

// The scratch files this process opened: open ones by their stream, closed
// ones by name and identity.
struct ScratchFile {
  std::string path;
  dev_t dev;
  ino_t ino;
  // The live stream, or nullptr after close or commit. The entry is then found again by path and
  // checked by dev and ino.
  BinFile* open;
};
std::vector<ScratchFile>& scratch_files() {
  static std::vector<ScratchFile> files;
  return files;
}

// A file that could not be made for want of room is a failed write too.
bool no_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

int mode_flags(FileMode m) {
  switch (m) {
    case FileMode::Read: return O_RDONLY;
    // Write and Update both truncate, so an Update file starts empty.
    case FileMode::Write: return O_WRONLY | O_CREAT | O_TRUNC;
    case FileMode::Update: return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

}  // namespace

BinFile::BinFile(int fd, std::string posix_path) : fd_(fd), path_(std::move(posix_path)) {
  buf_.resize(kBufSize);
}

BinFile::~BinFile() { close(); }

std::unique_ptr<BinFile> BinFile::open(std::string_view win_path, FileMode mode, OpenFlags flags,
                                       int* err) {
  auto posix = posix_of(win_path, err);
  if (!posix) return nullptr;
  int f = mode_flags(mode) | O_CLOEXEC;
  if (flags.no_follow) f |= O_NOFOLLOW;
  if (flags.exclusive && mode != FileMode::Read) f |= O_EXCL;
  // With O_NONBLOCK, opening a FIFO does not wait for a writer. The flag is cleared again once
  // fstat confirms a regular file.
  if (flags.regular_only) f |= O_NONBLOCK;  // a FIFO must not block the open
  int fd;
  do fd = ::open(posix->c_str(), f, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    if (err) *err = e;
    // When creating a file fails for want of room, the scratch files are emptied so that a retry
    // may succeed.
    if (mode != FileMode::Read && no_room(e)) empty_scratch_files(e);
    return nullptr;
  }
  if (flags.regular_only) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      if (err) *err = EINVAL;
      return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  auto file = std::unique_ptr<BinFile>(new BinFile(fd, *posix));
  struct stat st {};
  // Only writing opens register a scratch file. A file already listed under the same dev and ino
  // has its entry replaced, so it is tracked once.
  if (flags.scratch && mode != FileMode::Read && fstat(fd, &st) == 0) {
    auto& files = scratch_files();
    auto it = std::find_if(files.begin(), files.end(), [&](const ScratchFile& s) {
      return s.dev == st.st_dev && s.ino == st.st_ino;
    });
    if (it == files.end()) files.push_back({*posix, st.st_dev, st.st_ino, file.get()});
    else *it = {*posix, st.st_dev, st.st_ino, file.get()};
  }
  return file;
}

namespace {
// The file that a replacing output lands on: the target itself, or for a
// symbolic link the real path of the file its chain leads to.
std::optional<std::string> replaced_file(std::string target, int* err) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char* real = realpath(target.c_str(), nullptr);
  if (!real) {
    if (err) *err = errno;
    return std::nullopt;
  }
  target = real;
  std::free(real);
  return target;
}
}  // namespace

std::unique_ptr<BinFile> BinFile::open_replacing(std::string_view win_target, FileMode mode,
                                                 int* err, bool through_link) {
  auto target = posix_of(win_target, err);
  if (!target) return nullptr;
  if (through_link) {
    target = replaced_file(std::move(*target), err);
    if (!target) return nullptr;
  }
  const auto slash = target->rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target->substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  if (base.empty()) {
    if (err) *err = EISDIR;
    return nullptr;
  }
  int fd = -1;
  std::string tmp;
  // Tries up to 100 names, stepping on only for EEXIST. For dir/out.dat under process 1234 the
  // first name is dir/.out.dat.1234.0.part.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt) +
          ".part";
    // Read mode opens the new file read-write, since it holds nothing to read until written.
    fd = ::open(tmp.c_str(), (mode == FileMode::Read ? O_RDWR : mode_flags(mode)) | O_CREAT |
                                 O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int e = errno;
    if (err) *err = e;
    if (no_room(e)) empty_scratch_files(e);
    return nullptr;
  }
  auto f = std::unique_ptr<BinFile>(new BinFile(fd, tmp));
  f->target_ = *target;
  f->slot_ = claim_slot(tmp);
  return f;
}

// Refills from the start of the buffer. End of file sets eof_ and a read error sets failed_ and
// err_; both return false.
bool BinFile::fill() {
  rpos_ = rlen_ = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
    if (got > 0) {
      rlen_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    failed_ = true;
    err_ = errno;
    return false;
  }
}

// Pending output is flushed first. Fewer than n bytes come back at end of file or on an error.
std::size_t BinFile::read(void* out, std::size_t n) {
  if (fd_ < 0) return 0;
  if (wlen_ && !flush()) return 0;
  auto* dst = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (rpos_ < rlen_) {
      const std::size_t k = std::min(n - done, rlen_ - rpos_);
      std::memcpy(dst + done, buf_.data() + rpos_, k);
      rpos_ += k;
      done += k;
      continue;
    }
    if (!fill()) break;
  }
  pos_ += static_cast<std::int64_t>(done);
  return done;
}

bool BinFile::read_exact(void* out, std::size_t n) { return read(out, n) == n; }

// After a fill, the descriptor's offset is ahead of pos_ by the unread buffered bytes. Reading 10
// bytes of a 100-byte fill leaves the offset at 100 and pos_ at 10, so an lseek back to 10 makes
// the next write land where the caller expects.
bool BinFile::drop_read_buffer() {
  if (rpos_ == rlen_) {
    rpos_ = rlen_ = 0;
    return true;
  }
  rpos_ = rlen_ = 0;
  if (lseek(fd_, pos_, SEEK_SET) < 0) {
    failed_ = true;
    err_ = errno;
    return false;
  }
  return true;
}

bool BinFile::write(const void* data, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  if (rlen_ && !drop_read_buffer()) return false;
  const auto* src = static_cast<const unsigned char*>(data);
  while (n) {
    const std::size_t k = std::min(n, buf_.size() - wlen_);
    std::memcpy(buf_.data() + wlen_, src, k);
    wlen_ += k;
    src += k;
    n -= k;
    pos_ += static_cast<std::int64_t>(k);
    // A full buffer is written out at once, so the data is copied through in chunks of at most
    // kBufSize.
    if (wlen_ == buf_.size() && !flush()) return false;
  }
  return true;
}

bool BinFile::flush() {
  if (fd_ < 0) return false;
  std::size_t off = 0;
  while (off < wlen_) {
    const ssize_t put = ::write(fd_, buf_.data() + off, wlen_ - off);
    if (put < 0) {
      if (errno == EINTR) continue;
      return write_fault(errno);
    }
    off += static_cast<std::size_t>(put);
  }
  wlen_ = 0;
  // An earlier failure is still reported even when this flush wrote everything.
  return !failed_;
}

// Keeps the first errno, throws away the buffered output, and empties every scratch file to give
// back room.
bool BinFile::write_fault(int err) {
  failed_ = write_failed_ = true;
  if (!err_) err_ = err;
  wlen_ = 0;
  empty_scratch_files(err);
  return false;
}

// Truncates the file to 0 and marks it failed. The stream stays open, so later writes are refused.
void BinFile::empty_now(int err) {
  if (fd_ < 0) return;
  wlen_ = rpos_ = rlen_ = 0;
  failed_ = write_failed_ = true;
  if (!err_) err_ = err;
  if (ftruncate(fd_, 0) != 0) {
    // Nothing more to give back.
  }
}

void BinFile::forget_scratch() {
  for (ScratchFile& s : scratch_files())
    if (s.open == this) s.open = nullptr;
}

// Open scratch files are emptied through their own stream. Closed ones are opened again by path
// and truncated only if they are still the same regular file by dev and ino.
void BinFile::empty_scratch_files(int err) {
  for (const ScratchFile& s : scratch_files()) {
    if (s.open) {
      s.open->empty_now(err);
      continue;
    }
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == s.dev && st.st_ino == s.ino &&
        ftruncate(fd, 0) != 0) {
      // Nothing more to give back.
    }
    ::close(fd);
  }
}

// Flushes first, drops the read buffer and clears eof_, so the next read starts at pos.
bool BinFile::seek(std::int64_t pos) {
  if (fd_ < 0 || pos < 0) return false;
  if (wlen_ && !flush()) return false;
  rpos_ = rlen_ = 0;
  eof_ = false;
  if (lseek(fd_, pos, SEEK_SET) < 0) {
    failed_ = true;
    err_ = errno;
    return false;
  }
  pos_ = pos;
  return true;
}

std::int64_t BinFile::size() {
  if (fd_ < 0) return -1;
  if (wlen_ && !flush()) return -1;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

// For a replacing stream this copies the target's permission bits, fsyncs, closes and renames the
// temporary file over the target; any failure unlinks the temporary file instead. A plain stream
// is only flushed and closed.
bool BinFile::commit() {
  if (fd_ < 0) return false;
  bool ok = flush() && !failed_;
  if (!target_.empty()) {
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (ok && stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      fchmod(fd_, st.st_mode & 07777);
    if (ok && fsync(fd_) != 0) ok = write_fault(errno);
  }
  forget_scratch();
  if (::close(fd_) != 0 && ok) ok = write_fault(errno);
  fd_ = -1;
  if (!target_.empty()) {
    if (ok && ::rename(path_.c_str(), target_.c_str()) != 0) ok = write_fault(errno);
    if (!ok) unlink(path_.c_str());
    release_slot(slot_);
    slot_ = -1;
    target_.clear();
  }
  if (!ok) failed_ = true;
  return ok;
}

// A replacing stream closed without commit unlinks its temporary file and leaves the target
// untouched.
bool BinFile::close() {
  if (fd_ < 0) return !failed_;
  if (!target_.empty()) {
    // Not committed: the target stays as it was.
    ::close(fd_);
    fd_ = -1;
    unlink(path_.c_str());
    release_slot(slot_);
    slot_ = -1;
    target_.clear();
    return !failed_;
  }
  bool ok = flush();
  forget_scratch();
  if (::close(fd_) != 0 && ok) ok = write_fault(errno);
  fd_ = -1;
  if (!ok) failed_ = true;
  return ok && !failed_;
}

namespace {
// follow picks stat rather than lstat. A name the layer cannot convert counts as not existing.
bool stat_win(std::string_view win, struct stat* st, bool follow) {
  auto p = win_to_posix(win);
  if (!p) return false;
  return (follow ? stat(p->c_str(), st) : lstat(p->c_str(), st)) == 0;
}
}  // namespace

// Uses lstat, so a link that leads nowhere still exists.
bool fs_exists(std::string_view win) {
  struct stat st {};
  return stat_win(win, &st, false);
}

bool fs_is_file(std::string_view win) {
  struct stat st {};
  return stat_win(win, &st, true) && S_ISREG(st.st_mode);
}

bool fs_is_dir(std::string_view win) {
  struct stat st {};
  return stat_win(win, &st, true) && S_ISDIR(st.st_mode);
}

bool fs_is_broken_link(std::string_view win) {
  struct stat st {};
  return stat_win(win, &st, false) && S_ISLNK(st.st_mode) && !stat_win(win, &st, true);
}

bool fs_is_real_dir(std::string_view win) {
  struct stat st {};
  return stat_win(win, &st, false) && S_ISDIR(st.st_mode);
}

// Empty when nothing is at the name or it leads to a regular file. Otherwise it gives a reason,
// such as "is a link to no file" for a broken link.
std::string_view fs_not_file(std::string_view win) {
  struct stat st {};
  if (!stat_win(win, &st, false)) return {};
  if (!stat_win(win, &st, true)) return S_ISLNK(st.st_mode) ? "is a link to no file" : "";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return {};
}

namespace {
// Where a file written at the POSIX path p lands: its folder and its name,
// the final file of a chain of links with through_link (nullopt for a link
// that leads to no file); a path at which nothing stands lands at itself.
std::optional<std::pair<std::string, std::string>> landing(const std::string& p,
                                                           bool through_link) {
  // Splits the landing path: "dir/a" gives ("dir", "a"), "a" gives (".", "a") and "/a" gives ("/",
  // "a").
  std::string target = p;
  struct stat st {};
  if (through_link && lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(p.c_str(), nullptr);
    if (!real) return std::nullopt;
    target = real;
    std::free(real);
  }
  const auto slash = target.rfind('/');
  if (slash == std::string::npos) return std::make_pair(std::string("."), target);
  return std::make_pair(slash == 0 ? std::string("/") : target.substr(0, slash),
                        target.substr(slash + 1));
}

// Compares by dev and ino, so "." and an absolute path to the current folder count as the same.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// The system's own access check: root may write a read-only file.
bool write_protected(const std::string& posix) {
  // AT_EACCESS checks against the effective ids. Only refusal errors count, so an absent file is
  // not write-protected.
  return faccessat(AT_FDCWD, posix.c_str(), W_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM || errno == EROFS);
}
}  // namespace

std::string_view fs_not_writable(std::string_view win) {
  const auto p = win_to_posix(win);
  return p && write_protected(*p) ? "is write-protected" : "";
}

// The checks run in a fixed order: what stands at the name, then write protection or a sticky
// folder for an existing landing file, then whether the landing folder can be written and
// searched. The first that fails gives the reason.
ReplaceFault fs_replace_fault(std::string_view win, bool through_link) {
  if (!through_link) {
    if (fs_is_real_dir(win)) return {"is a folder", true};
  } else if (const auto why = fs_not_file(win); !why.empty()) {
    return {why, true};
  }
  const auto p = win_to_posix(win);
  if (!p) return {};
  struct stat name_st {};
  const bool link = lstat(p->c_str(), &name_st) == 0 && S_ISLNK(name_st.st_mode);
  // The new file is made beside the file it replaces, then renamed.
  const auto l = landing(*p, through_link);
  if (!l) return {};
  const std::string& dir = l->first;
  const std::string target = dir + "/" + l->second;

  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    if (through_link && write_protected(target))
      return {link ? "is a link to a write-protected file" : "is write-protected", true};
    // In a sticky folder only the file's owner, the folder's owner or root
    // may rename over a file.
    struct stat dst {};
    const uid_t me = geteuid();
    if (me != 0 && stat(dir.c_str(), &dst) == 0 && (dst.st_mode & S_ISVTX) && st.st_uid != me &&
        dst.st_uid != me)
      return {"is another user's file in a folder that lets only its owner replace it", true};
  }
  // The folder needs write and search rights, because the temporary file is created there and
  // renamed.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  if (errno == ENOENT || errno == ENOTDIR) return {"is in a folder that does not exist", false};
  return {through_link && link ? "is a link into a folder that cannot be written"
                               : "is in a folder that cannot be written",
          false};
}

std::string_view fs_not_replaceable(std::string_view win, bool through_link) {
  return fs_replace_fault(win, through_link).why;
}

// Returns the bare file name only when the landing folder is the current folder, e.g. "x.dat" for
// "x.dat" itself.
std::optional<std::string> fs_name_in_current_dir(std::string_view win, bool through_link) {
  const auto p = win_to_posix(win);
  const auto l = p ? landing(*p, through_link) : std::nullopt;
  if (!l || l->second.empty() || !same_folder(l->first, ".")) return std::nullopt;
  return l->second;
}

// True when win, following links if asked, lands on the same folder and name as target_win taken
// as written.
bool fs_lands_at(std::string_view win, std::string_view target_win, bool through_link) {
  const auto p = win_to_posix(win), t = win_to_posix(target_win);
  if (!p || !t) return false;
  const auto l = landing(*p, through_link), at = landing(*t, false);
  return l && at && !at->second.empty() && l->second == at->second &&
         same_folder(l->first, at->first);
}

// Does not follow links, so every link is reported; an absent name or a regular file gives empty.
std::string_view fs_not_regular(std::string_view win) {
  struct stat st {};
  if (!stat_win(win, &st, false) || S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  return "is not a regular file";
}

// A file that is already absent counts as removed.
bool fs_remove(std::string_view win) {
  auto p = win_to_posix(win);
  if (!p) return true;  // nothing can exist under a path the layer refuses
  if (unlink(p->c_str()) == 0) return true;
  return errno == ENOENT;
}

std::optional<std::int64_t> fs_size(std::string_view win) {
  struct stat st {};
  if (!stat_win(win, &st, true)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool fs_same_file(std::string_view win1, std::string_view win2) {
  struct stat a {}, b {};
  if (!stat_win(win1, &a, true) || !stat_win(win2, &b, true)) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fs_create_new(std::string_view win) {
  auto p = win_to_posix(win);
  if (!p) return false;
  const int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {
std::optional<std::string> posix_in(std::string_view dir, std::string_view name) {
  auto d = win_to_posix(dir);
  // A name containing "/" is refused, so the result stays directly inside dir.
  if (!d || name.find('/') != std::string_view::npos) return std::nullopt;
  if (d->empty() || d->back() != '/') *d += '/';
  return *d + std::string(name);
}
}  // namespace

bool fs_create_new_in(std::string_view dir, std::string_view name, int* err) {
  auto p = posix_in(dir, name);
  if (!p) {
    if (err) *err = ENAMETOOLONG;
    return false;
  }
  const int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  ::close(fd);
  return true;
}

bool fs_remove_in(std::string_view dir, std::string_view name) {
  auto p = posix_in(dir, name);
  return p && unlink(p->c_str()) == 0;
}

bool fs_rename(std::string_view from_win, std::string_view to_win) {
  auto a = win_to_posix(from_win), b = win_to_posix(to_win);
  if (!a || !b) return false;
  return ::rename(a->c_str(), b->c_str()) == 0;
}

std::optional<std::string> fs_current_dir_win() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return std::nullopt;
  // Unlike fs_create_new, a failure here also reports its errno through err.
  return posix_to_win(buf);
}

}  // namespace korv
