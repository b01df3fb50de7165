// The tests' own clean-up: whoever runs them, nothing is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/testutil.hpp"

using namespace korvtest;

// A temporary folder goes with the folders in it that a test made read-only
// or unreadable, also for a user other than root (as whom root runs the
// test: root could remove them anyway).
TEST(TempDir, RemovesFoldersATestMadeUnwritable) {
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_TRUE(setegid(65534) == 0 && seteuid(65534) == 0);
  }
  std::string path;
  {
    TempDir td;
    path = td.path();
    ASSERT_EQ(mkdir("ro", 0755), 0);
    write_file("ro/o.wav", "old");
    ASSERT_EQ(chmod("ro", 0555), 0);
    ASSERT_EQ(mkdir("shut", 0755), 0);
    ASSERT_EQ(mkdir("shut/inner", 0755), 0);
    write_file("shut/inner/f", "x");
    ASSERT_EQ(chmod("shut/inner", 0500), 0);
    ASSERT_EQ(chmod("shut", 0), 0);
  }
  if (root) {
    ASSERT_TRUE(seteuid(0) == 0 && setegid(0) == 0);
  }
  EXPECT_FALSE(exists(path)) << path;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

namespace {

// Sets TMPDIR (unsets it for nullptr) while it lives.
class TmpdirIs {
 public:
  explicit TmpdirIs(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) setenv("TMPDIR", value, 1);
    else unsetenv("TMPDIR");
  }
  ~TmpdirIs() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  TmpdirIs(const TmpdirIs&) = delete;
  TmpdirIs& operator=(const TmpdirIs&) = delete;

 private:
  std::optional<std::string> old_;
};

// While it lives, and when asked, the process has the ordinary user's
// effective ids (it must run as root).
class OrdinaryIds {
 public:
  explicit OrdinaryIds(bool take)
      : taken_(take && setegid(65534) == 0 && seteuid(65534) == 0), ok_(!take || taken_) {}
  ~OrdinaryIds() {
    if (taken_ && (seteuid(0) != 0 || setegid(0) != 0)) std::abort();
  }
  OrdinaryIds(const OrdinaryIds&) = delete;
  OrdinaryIds& operator=(const OrdinaryIds&) = delete;
  bool ok() const { return ok_; }

 private:
  bool taken_, ok_;
};

std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

const std::size_t kOwnName = std::string("/korvtest.XXXXXX").size();

// What every temporary folder gives a test: its path leaves the room the
// tests need, the user who made it can create in it by its full path, and
// so can the ordinary user as whom root runs some tests.
void expect_workable(const TempDir& td, bool as_ordinary_user) {
  EXPECT_LE(td.path().size(), kTempBaseRoom + kOwnName) << td.path();
  const std::string mine = td.path() + "/mine";
  write_file(mine, "x");
  EXPECT_EQ(read_file(mine), "x") << td.path();
  if (geteuid() == 0 && !as_ordinary_user) {
    OrdinaryUser user;
    ASSERT_TRUE(user.ok());
    const std::string theirs = td.path() + "/theirs";
    write_file(theirs, "y");
    EXPECT_EQ(read_file(theirs), "y") << td.path() << " is out of an ordinary user's reach";
  }
}

}  // namespace

// A temporary folder is made in TMPDIR only when the tests can work there:
// the user who makes it can create in it, the ordinary user (65534) can
// reach it when root runs the tests, and its path leaves the tests room
// within the suite's path limit.  Elsewhere, and without TMPDIR, it goes to
// /tmp, and the folder TMPDIR names is left untouched.
TEST(TempDir, MadeInTmpdirOnlyWhereTheTestsCanWork) {
  const bool root = geteuid() == 0;
  TempDir outer;
  // Open to the ordinary user, so that only the folder under test decides.
  ASSERT_EQ(chmod(outer.path().c_str(), 0755), 0);
  const struct {
    const char* what;
    mode_t mode;
    std::size_t length;      // of TMPDIR's path; 0 for a short one
    bool by_ordinary_user;   // made with the ordinary user's ids (when root)
    bool used_by_root, used_by_others;
    bool unset = false;     // no TMPDIR at all
  } cases[] = {
      {"no TMPDIR", 0, 0, false, false, false, true},
      {"an open folder", 0755, 0, false, true, true},
      {"a private folder", 0700, 0, false, false, true},
      {"a folder only its owner writes, used by another user", 0755, 0, true, false, true},
      {"a folder nobody writes", 0555, 0, true, false, false},
      {"a folder of the longest path that leaves the room", 0755, kTempBaseRoom, false, true,
       true},
      {"a folder one character longer", 0755, kTempBaseRoom + 1, false, false, false},
      {"a folder of 110 characters", 0755, 110, false, false, false},
      {"a folder that does not exist", 0, 0, false, false, false},
  };
  const std::string shared = std::filesystem::canonical("/tmp").string();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = outer.path() + "/t" + std::to_string(++n);
    if (c.length && dir.size() < c.length) dir += std::string(c.length - dir.size(), 'd');
    const bool used = root ? c.used_by_root : c.used_by_others;
    // Under a long TMPDIR the test's own folder leaves no room for some cases.
    if ((c.length && dir.size() != c.length) || (used && dir.size() > kTempBaseRoom)) {
      std::fprintf(stderr, "%s: not tried, the test's own folder is too long\n", c.what);
      continue;
    }
    if (c.mode) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    }
    const bool as_ordinary = root && c.by_ordinary_user;
    std::string made;
    {
      TmpdirIs env(c.unset ? nullptr : dir.c_str());
      OrdinaryIds ids(as_ordinary);
      ASSERT_TRUE(ids.ok());
      TempDir td;
      made = td.path();
      EXPECT_EQ(parent_of(made), used ? dir : shared);
      expect_workable(td, as_ordinary);
    }
    EXPECT_FALSE(exists(made)) << made;
    if (c.mode) {
      struct stat st {};
      ASSERT_EQ(stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
  }
}
