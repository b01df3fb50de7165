// The tests' own clean-up: whoever runs them, nothing is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
