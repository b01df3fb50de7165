/*
 * Wraps a BinFile in a line writer that ends each line with CR LF and a line reader that accepts
 * CR LF or LF. Opening, replacing, commit and errors stay with the BinFile each one owns.
 * append_line works on its own descriptor: it adds one line at the end of an existing regular file
 * and cuts the file back to its old size when a write or sync fails.
 */
#include "platform/textfile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/winpath.hpp"

namespace korv {

std::unique_ptr<TextWriter> TextWriter::create(std::string_view win_path, OpenFlags flags,
                                               int* err) {
  auto f = BinFile::open(win_path, FileMode::Write, flags, err);
  if (!f) return nullptr;
  return std::unique_ptr<TextWriter>(new TextWriter(std::move(f)));
}

std::unique_ptr<TextWriter> TextWriter::create_replacing(std::string_view win_path, int* err) {
  auto f = BinFile::open_replacing(win_path, FileMode::Write, err);
  if (!f) return nullptr;
  return std::unique_ptr<TextWriter>(new TextWriter(std::move(f)));
}

bool TextWriter::line(std::string_view text) {
  return file_->write(text.data(), text.size()) && file_->write("\r\n", 2);
}

std::unique_ptr<TextReader> TextReader::open(std::string_view win_path, OpenFlags flags,
                                             int* err) {
  auto f = BinFile::open(win_path, FileMode::Read, flags, err);
  if (!f) return nullptr;
  return std::unique_ptr<TextReader>(new TextReader(std::move(f)));
}

std::optional<std::string> TextReader::line() {
  // The cap stays one below the largest size_t so that the extra byte kept to detect an over-long
  // line still fits in a string size.
  return line(std::numeric_limits<std::size_t>::max() - 1);
}

std::optional<std::string> TextReader::line(std::size_t max_bytes) {
  // One byte more than kept tells a longer line, whose cut drops its CR too.
  std::string s;
  char c;
  bool any = false;
  bool ended = false;
  while (file_->read(&c, 1) == 1) {
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    // Bytes past max_bytes + 1 are read and dropped. With max_bytes 3, the line "abcde" CR LF
    // leaves "abcd" here and "abc" after the cut below.
    if (s.size() <= max_bytes) s += c;
  }
  // A final line without LF still comes back when bytes were read and no read failed. nullopt
  // means the end of the file with nothing read, or a failed read.
  if (!ended && (file_->failed() || !any)) return std::nullopt;
  if (s.size() > max_bytes) s.resize(max_bytes);  // the CR of a long line is cut with it
  else if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

bool append_line(std::string_view win_path, std::string_view text, AppendFault* fault) {
  auto fails = [fault](AppendFault why) {
    if (fault) *fault = why;
    return false;
  };
  if (fault) *fault = AppendFault::None;
  const auto posix = win_to_posix(win_path);
  if (!posix) return fails(AppendFault::Open);
  int fd;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a reader, and the fstat below then
  // refuses anything but a regular file. O_RDWR is needed for the pread of the last byte.
  do fd = ::open(posix->c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fails(AppendFault::Open);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fails(AppendFault::Open);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const off_t old_size = st.st_size;
  std::string bytes;
  if (old_size > 0) {
    char last = 0;
    if (pread(fd, &last, 1, old_size - 1) != 1) {
      ::close(fd);
      return fails(AppendFault::Read);
    }
    // A file ending "a" CR LF "b" gets CR LF before the new line, so "b" keeps a line of its own.
    if (last != '\n') bytes = "\r\n";
  }
  bytes.append(text).append("\r\n");
  // Past a file-size limit the write fails (EFBIG) rather than the process
  // ending by SIGXFSZ with the line half written.
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool restore = sigaction(SIGXFSZ, &ignore, &old_action) == 0;
  bool ok = true;
  int err = 0;
  std::size_t off = 0;
  while (ok && off < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
      err = put < 0 ? errno : ENOSPC;
    } else {
      off += static_cast<std::size_t>(put);
    }
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // Cutting back to old_size drops whatever part of the new bytes did get written.
    if (ftruncate(fd, old_size) == 0) fsync(fd);
    BinFile::empty_scratch_files(err);
  }
  if (restore) sigaction(SIGXFSZ, &old_action, nullptr);
  if (::close(fd) != 0) ok = false;
  return ok ? true : fails(AppendFault::Write);
}

bool can_append(std::string_view win_path) {
  const auto posix = win_to_posix(win_path);
  if (!posix) return false;
  int fd;
  do fd = ::open(posix->c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

std::optional<std::string> next_text_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto nl = rest.find('\n');
  std::string_view l = nl == std::string_view::npos ? rest : rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return std::string(l);
}

}  // namespace korv
