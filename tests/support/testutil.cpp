/*
 * Gives the tests a private working folder, file helpers and WAV images built byte by byte.
 * temp_base picks a usable base folder once for each effective user and temp setting. TempDir
 * makes a folder under that base, enters it, and on destruction returns and removes it, first
 * granting owner rights below so that read-only folders can be emptied. WriteLimit lowers the soft
 * file-size limit while SIGXFSZ is ignored. OrdinaryUser and ReadOnlyFolder switch a root
 * process's effective ids to 65534 and back.
 */
#include "tests/support/testutil.hpp"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/winpath.hpp"

namespace korvtest {

// SIGXFSZ is ignored first, so a write past the limit fails with EFBIG instead of killing the
// process. Only the soft limit is changed, so the hard limit stays and the destructor can raise it
// back.
WriteLimit::WriteLimit(std::uint64_t n) {
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit l{};
  getrlimit(RLIMIT_FSIZE, &l);
  old_cur_ = l.rlim_cur;
  l.rlim_cur = static_cast<rlim_t>(n);
  if (setrlimit(RLIMIT_FSIZE, &l) != 0) ADD_FAILURE() << "setrlimit failed";
}

// Restores the saved soft limit under the current hard limit, then restores the handler that was
// in place before.
WriteLimit::~WriteLimit() {
  rlimit l{};
  getrlimit(RLIMIT_FSIZE, &l);
  l.rlim_cur = static_cast<rlim_t>(old_cur_);
  setrlimit(RLIMIT_FSIZE, &l);
  std::signal(SIGXFSZ, old_handler_);
}

namespace {

// Used as both user and group id, here and in OrdinaryUser, so that unfit checks exactly the ids
// the tests will run as.
constexpr uid_t kOrdinaryId = 65534;
const char* const kSharedTmp = "/tmp";

// Why the tests run by the current effective user cannot work in the folder
// base; empty when they can.
std::string unfit(const std::string& base) {
  // The checks run in order and the first one that fails gives the reason; for a user other than
  // root only length, being a folder and write plus search access count.
  if (base.size() > kTempBaseRoom)
    return "its path is longer than " + std::to_string(kTempBaseRoom) + " characters";
  struct stat st {};
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "it is not a folder";
  if (faccessat(AT_FDCWD, base.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "this user cannot create in it";
  if (geteuid() != 0) return {};
  // Checked with the ids OrdinaryUser takes: a path is reached only when
  // every folder on it can be searched.
  const gid_t gid = getegid();
  bool reached = false;
  // The group must change while the effective uid is still 0, and it is restored after the uid for
  // the same reason. If either change fails, reached stays false and the folder is reported
  // unreachable.
  if (setegid(kOrdinaryId) == 0) {
    if (seteuid(kOrdinaryId) == 0) {
      reached = faccessat(AT_FDCWD, base.c_str(), X_OK, AT_EACCESS) == 0;
      if (seteuid(0) != 0) std::abort();
    }
    if (setegid(gid) != 0) std::abort();
  }
  return reached ? std::string() : "an ordinary user (65534) cannot reach it";
}

// When canonical fails, for instance because p does not exist, p is returned unchanged so that
// unfit can report on it.
std::string resolved(const std::string& p) {
  std::error_code ec;
  const auto c = std::filesystem::canonical(p, ec);
  return ec ? p : c.string();
}

// Once a test has been skipped, what it reports after is held here (and
// shown on standard error when it ends) instead of being counted.
struct Hushed {
  ::testing::TestPartResultArray results;
  std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> reporter;
};
// Non-null only from a skip_rest_of_test call until the end of that test.
std::unique_ptr<Hushed> hushed;

class HushEnd : public ::testing::EmptyTestEventListener {
  // Destroying the fake reporter puts the previous one back before the next test starts; the held
  // results are only printed.
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!hushed) return;
    hushed->reporter.reset();
    for (int i = 0; i < hushed->results.size(); ++i)
      std::fprintf(stderr, "(not counted, the test was skipped) %s\n",
                   hushed->results.GetTestPartResult(i).message());
    hushed.reset();
  }
};

// Skips the running test from here on: whatever it reports afterwards is
// not counted.
void skip_rest_of_test(const std::string& why) {
  // A second call in the same test keeps the first reason and the reporter already installed.
  if (hushed) return;
  // GTEST_SKIP returns from the function it is written in, so it sits in a lambda and this
  // function goes on to install the interceptor.
  [&] { GTEST_SKIP() << why; }();
  // The listener is appended once for the whole run, and googletest's listener list owns it from
  // then on.
  static bool listening = false;
  if (!listening) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HushEnd);
    listening = true;
  }
  hushed = std::make_unique<Hushed>();
  hushed->reporter = std::make_unique<::testing::ScopedFakeTestPartResultReporter>(
      ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &hushed->results);
}

}  // namespace

std::string temp_base() {
  // Chosen once for each effective user and $TMPDIR.
  static std::map<std::pair<uid_t, std::string>, std::string> chosen;
  std::error_code ec;
  const std::filesystem::path given_path = std::filesystem::temp_directory_path(ec);
  const char* env = std::getenv("TMPDIR");
  const std::string given = !ec ? given_path.string() : env && *env ? env : kSharedTmp;
  const auto key = std::make_pair(geteuid(), given);
  // The key holds the unresolved path, so a change of $TMPDIR or of the effective user chooses
  // again. Each note is therefore printed once per key.
  if (auto it = chosen.find(key); it != chosen.end()) return it->second;

  std::string base = resolved(given);
  const std::string why = unfit(base);
  if (!why.empty()) {
    const std::string shared = resolved(kSharedTmp);
    // If the given folder already resolves to /tmp, its reason is reused. When neither folder
    // fits, the given folder is kept anyway and both reasons are printed.
    const std::string why_shared = base == shared ? why : unfit(shared);
    if (why_shared.empty()) {
      std::fprintf(stderr, "note: the tests make their folders in %s, not in %s: %s\n",
                   shared.c_str(), base.c_str(), why.c_str());
      base = shared;
    } else {
      std::fprintf(stderr,
                   "note: the tests make their folders in %s (%s), as %s cannot be used (%s)\n",
                   base.c_str(), why.c_str(), shared.c_str(), why_shared.c_str());
    }
  }
  chosen.emplace(key, base);
  return base;
}

TempDir::TempDir() {
  char cwd[PATH_MAX];
  // If getcwd fails, old_ stays empty and the destructor does not change folder.
  if (getcwd(cwd, sizeof cwd)) old_ = cwd;
  const std::string base = temp_base();
  // For example, a 70-character base is over 64: the test is marked skipped, construction goes on,
  // and any later failures are held rather than counted.
  if (base.size() > kTempBaseRoom)
    skip_rest_of_test("no temporary folder of at most " + std::to_string(kTempBaseRoom) +
                      " characters can be used (" + base +
                      "): the test's paths could pass the suite's 132-character limit");
  // mkdtemp replaces the six X's in place, so tmpl ends up naming the new folder.
  std::string tmpl = base + "/korvtest.XXXXXX";
  if (!mkdtemp(tmpl.data()))
    ADD_FAILURE() << "cannot make a folder in " << base << ": " << std::strerror(errno);
  path_ = tmpl;
  if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir failed";
}

namespace {
// Gives its owner every right on the folder at path and on each folder below
// it (links never followed), so that folders a test made read-only or
// unreadable can be emptied by a user other than root too.
void open_folders(const std::string& path) {
  struct stat st {};
  // lstat keeps a link to a folder from being treated as a folder; the 07777 mask keeps the other
  // mode bits and only adds the owner's rwx.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & 0700) != 0700) chmod(path.c_str(), (st.st_mode & 07777) | 0700);
  std::error_code ec;
  // Recursion comes after the chmod because listing a folder needs the read and search rights just
  // granted; an iteration error quietly ends that folder's loop.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    open_folders(it->path().string());
}
}  // namespace

TempDir::~TempDir() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) {
  }
  // remove_all cannot delete entries in a folder its owner cannot write or search, so rights are
  // opened first.
  open_folders(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}

OrdinaryUser::OrdinaryUser(const std::vector<std::string>& keep) {
  // For a user other than root, ok_ stays true and dropped_ false, so the destructor does nothing.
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
  // Group before user, since setegid needs euid 0. dropped_ is set even if a change failed, so the
  // destructor still tries to restore both ids.
  ok_ = setegid(65534) == 0 && seteuid(65534) == 0;
  dropped_ = true;
}

OrdinaryUser::~OrdinaryUser() {
  // The uid is restored first, because setting the group back needs euid 0.
  if (dropped_ && (seteuid(0) != 0 || setegid(0) != 0)) ADD_FAILURE() << "ids not restored";
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& posix) {
  // The folder is made and set to 0555 while still root. OrdinaryUser opens only regular files and
  // ".", so this folder keeps mode 0555.
  std::filesystem::create_directory(posix);
  chmod(posix.c_str(), 0555);
  user_ = std::make_unique<OrdinaryUser>();
}

std::string TempDir::win() const { return *korv::posix_to_win(path_) + "\\"; }

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Any existing content is truncated, and write errors are not reported.
void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// F_OK follows links, so a link that leads nowhere counts as absent.
bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

bool holds_no_bytes(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) != 0 || st.st_size == 0;
}

// Only the low 16 bits are kept: 0x1234 gives bytes 34 12, and -1 gives FF FF.
std::string le16(int v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

// For example, 0x01020304 gives 04 03 02 01; bits above 32 are dropped.
std::string le32(std::int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string chunk(const std::string& id, const std::string& body, bool pad) {
  // The pad byte is not counted in the size: body "abc" gives id, 03 00 00 00, "abc", then 00.
  std::string s = id + le32(static_cast<std::int64_t>(body.size())) + body;
  if (pad && (body.size() & 1)) s += '\0';
  return s;
}

std::string fmt16(int tag, int nch, std::int64_t rate, std::int64_t byte_rate, int align,
                  int bits) {
  return le16(tag) + le16(nch) + le32(rate) + le32(byte_rate) + le16(align) + le16(bits);
}

std::string riff(const std::string& chunks) {
  // The +4 counts the "WAVE" tag, which lies inside the RIFF body.
  return "RIFF" + le32(static_cast<std::int64_t>(chunks.size()) + 4) + "WAVE" + chunks;
}

std::string pcm_wav(int nch, int rate, int nbps, const std::string& samples) {
  // nbps is bytes per sample. For 2 channels at 44100 Hz with 2 bytes, the byte rate is 176400,
  // the align is 4 and the bits are 16.
  return riff(chunk("fmt ", fmt16(1, nch, rate, static_cast<std::int64_t>(rate) * nch * nbps,
                                  nch * nbps, 8 * nbps)) +
              chunk("data", samples));
}

std::string pcm_wav_claiming(int nch, int rate, int nbps, std::int64_t claimed,
                             const std::string& samples) {
  const std::string fmt =
      chunk("fmt ", fmt16(1, nch, rate, static_cast<std::int64_t>(rate) * nch * nbps, nch * nbps,
                          8 * nbps));
  // "WAVE" (4) + the fmt chunk (8 + 16 = 24) + the data header (8) + claimed + pad. For example,
  // claimed 1001 gives 4 + 24 + 8 + 1001 + 1 = 1038.
  const std::int64_t body = 4 + static_cast<std::int64_t>(fmt.size()) + 8 + claimed + (claimed & 1);
  // Only the RIFF size is capped; le32(claimed) keeps just the low 32 bits of the claim.
  return "RIFF" + le32(std::min<std::int64_t>(body, 0xFFFFFFFFLL)) + "WAVE" + fmt + "data" +
         le32(claimed) + samples;
}

std::string s16_bytes(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += le16(x);
  return s;
}

}  // namespace korvtest
