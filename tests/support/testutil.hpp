// Helpers shared by the tests: a private working folder, files as bytes,
// and WAV images built from their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvtest {

// The folder in which the tests make their temporary folders and files, for
// the current effective user: $TMPDIR (else /tmp) when the tests can work
// there, else the shared /tmp, with a note on standard error saying why.
// The tests can work in a folder when this user can create in it, an
// ordinary user (65534, as whom root runs some tests) can reach it when the
// process runs as root, and its path is at most kTempBaseRoom characters, so
// that the tests' paths stay within the suite's 132-character limit.  The
// folder given in $TMPDIR is never changed.
inline constexpr std::size_t kTempBaseRoom = 64;
std::string temp_base();

// Makes a fresh folder in temp_base(), enters it, and on destruction returns
// and removes it.  When no folder within kTempBaseRoom can be used, the test
// is skipped from there on, with the reason.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }   // POSIX, no trailing slash
  std::string win() const;                              // Windows form, trailing backslash
 private:
  std::string path_;
  std::string old_;
};

// While it lives, writes past the first n bytes of any file fail (EFBIG),
// as they would on a full disk.
class WriteLimit {
 public:
  explicit WriteLimit(std::uint64_t n);
  ~WriteLimit();
  WriteLimit(const WriteLimit&) = delete;
  WriteLimit& operator=(const WriteLimit&) = delete;

 private:
  std::uint64_t old_cur_;
  void (*old_handler_)(int);
};

// While the object lives, a process running as root has its file access
// checked as an ordinary user's (effective ids 65534), with the current
// folder and its regular files opened to that user first (but for `keep`,
// whose modes stay).  For any other user it does nothing.  ok() is false
// when the ids cannot be changed.
class OrdinaryUser {
 public:
  explicit OrdinaryUser(const std::vector<std::string>& keep = {});
  ~OrdinaryUser();
  OrdinaryUser(const OrdinaryUser&) = delete;
  OrdinaryUser& operator=(const OrdinaryUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = true, dropped_ = false;
};

// A folder that this process cannot write: made read-only, and while the
// object lives the process runs as an ordinary user (OrdinaryUser).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& posix);
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return user_->ok(); }

 private:
  std::unique_ptr<OrdinaryUser> user_;
};

std::string read_file(const std::string& posix);
void write_file(const std::string& posix, const std::string& bytes);
bool exists(const std::string& posix);
// True when nothing by that name holds a byte: no file, or an empty one.
bool holds_no_bytes(const std::string& posix);

// Little-endian byte pieces.
std::string le16(int v);
std::string le32(std::int64_t v);
std::string chunk(const std::string& id, const std::string& body, bool pad = true);
// A "fmt " chunk body of 16 bytes.
std::string fmt16(int tag, int nch, std::int64_t rate, std::int64_t byte_rate, int align,
                  int bits);
// A whole RIFF/WAVE file around the given chunks (RIFF size = body + 4).
std::string riff(const std::string& chunks);
// A plain PCM WAV file holding the given sample bytes.
std::string pcm_wav(int nch, int rate, int nbps, const std::string& samples);
// A PCM WAV file whose data chunk claims `claimed` bytes but holds only the
// given sample bytes (a recording stopped abnormally); the RIFF size counts
// the claim, up to 0xFFFFFFFF.
std::string pcm_wav_claiming(int nch, int rate, int nbps, std::int64_t claimed,
                             const std::string& samples);

// 16-bit samples as little-endian bytes.
std::string s16_bytes(const std::vector<int>& v);

}  // namespace korvtest
