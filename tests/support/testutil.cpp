#include "tests/support/testutil.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/winpath.hpp"

namespace korvtest {

WriteLimit::WriteLimit(std::uint64_t n) {
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit l{};
  getrlimit(RLIMIT_FSIZE, &l);
  old_cur_ = l.rlim_cur;
  l.rlim_cur = static_cast<rlim_t>(n);
  if (setrlimit(RLIMIT_FSIZE, &l) != 0) ADD_FAILURE() << "setrlimit failed";
}

WriteLimit::~WriteLimit() {
  rlimit l{};
  getrlimit(RLIMIT_FSIZE, &l);
  l.rlim_cur = static_cast<rlim_t>(old_cur_);
  setrlimit(RLIMIT_FSIZE, &l);
  std::signal(SIGXFSZ, old_handler_);
}

TempDir::TempDir() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) old_ = cwd;
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvtest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
  if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir failed";
}

namespace {
// Gives its owner every right on the folder at path and on each folder below
// it (links never followed), so that folders a test made read-only or
// unreadable can be emptied by a user other than root too.
void open_folders(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & 0700) != 0700) chmod(path.c_str(), (st.st_mode & 07777) | 0700);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    open_folders(it->path().string());
}
}  // namespace

TempDir::~TempDir() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) {
  }
  open_folders(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}

OrdinaryUser::OrdinaryUser(const std::vector<std::string>& keep) {
  if (geteuid() != 0) return;
  // Root writes anywhere: the files the test reads are opened to everyone,
  // then the effective ids become an ordinary user's.
  chmod(".", 0777);
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    // A link is never followed: what it leads to lies outside the folder.
    if (!e.is_symlink() && e.is_regular_file() &&
        std::find(keep.begin(), keep.end(), name) == keep.end())
      chmod(e.path().c_str(), 0666);
  }
  ok_ = setegid(65534) == 0 && seteuid(65534) == 0;
  dropped_ = true;
}

OrdinaryUser::~OrdinaryUser() {
  if (dropped_ && (seteuid(0) != 0 || setegid(0) != 0)) ADD_FAILURE() << "ids not restored";
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& posix) {
  std::filesystem::create_directory(posix);
  chmod(posix.c_str(), 0555);
  user_ = std::make_unique<OrdinaryUser>();
}

std::string TempDir::win() const { return *korv::posix_to_win(path_) + "\\"; }

std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

bool holds_no_bytes(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) != 0 || st.st_size == 0;
}

std::string le16(int v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

std::string le32(std::int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string chunk(const std::string& id, const std::string& body, bool pad) {
  std::string s = id + le32(static_cast<std::int64_t>(body.size())) + body;
  if (pad && (body.size() & 1)) s += '\0';
  return s;
}

std::string fmt16(int tag, int nch, std::int64_t rate, std::int64_t byte_rate, int align,
                  int bits) {
  return le16(tag) + le16(nch) + le32(rate) + le32(byte_rate) + le16(align) + le16(bits);
}

std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::int64_t>(chunks.size()) + 4) + "WAVE" + chunks;
}

std::string pcm_wav(int nch, int rate, int nbps, const std::string& samples) {
  return riff(chunk("fmt ", fmt16(1, nch, rate, static_cast<std::int64_t>(rate) * nch * nbps,
                                  nch * nbps, 8 * nbps)) +
              chunk("data", samples));
}

std::string pcm_wav_claiming(int nch, int rate, int nbps, std::int64_t claimed,
                             const std::string& samples) {
  const std::string fmt =
      chunk("fmt ", fmt16(1, nch, rate, static_cast<std::int64_t>(rate) * nch * nbps, nch * nbps,
                          8 * nbps));
  const std::int64_t body = 4 + static_cast<std::int64_t>(fmt.size()) + 8 + claimed + (claimed & 1);
  return "RIFF" + le32(std::min<std::int64_t>(body, 0xFFFFFFFFLL)) + "WAVE" + fmt + "data" +
         le32(claimed) + samples;
}

std::string s16_bytes(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += le16(x);
  return s;
}

}  // namespace korvtest
