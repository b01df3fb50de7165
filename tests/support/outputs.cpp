#include "tests/support/outputs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/testutil.hpp"

namespace korvtest {

namespace {
void make_link(const char* target, const char* name) { EXPECT_EQ(symlink(target, name), 0); }

// A folder anyone may write, holding a copy of the input as name, mode 0444.
void protected_copy(const char* name) {
  mkdir("p", 0777);
  chmod("p", 0777);
  write_file(std::string("p/") + name, read_file("in.wav"));
  chmod((std::string("p/") + name).c_str(), 0444);
}
}  // namespace

const std::vector<RefusedOutput>& refused_outputs() {
  static const std::vector<RefusedOutput> cases = {
      {"a folder", [] { mkdir("out.wav", 0755); }, "out.wav", "in.wav", true, "is a folder"},
      {"a FIFO", [] { mkfifo("out.wav", 0644); }, "out.wav", "in.wav", true,
       "is not a regular file"},
      {"a link to no file", [] { make_link("missing.wav", "out.wav"); }, "out.wav", "in.wav", true,
       "is a link to no file"},
      {"a link to a folder",
       [] {
         mkdir("d", 0755);
         make_link("d", "out.wav");
       },
       "out.wav", "in.wav", true, "is a folder"},
      {"a folder that does not exist", [] {}, "nowhere\\out.wav", "in.wav", false,
       "is in a folder that does not exist"},
      {"a folder that cannot be written", [] {}, "ro\\out.wav", "in.wav", false,
       "is in a folder that cannot be written", true},
      {"a link into a folder that cannot be written",
       [] {
         mkdir("ro", 0755);
         write_file("ro/o.wav", "old");
         chmod("ro/o.wav", 0666);  // only its folder is at fault
         make_link("ro/o.wav", "out.wav");
       },
       "out.wav", "in.wav", false, "is a link into a folder that cannot be written", true},
      {"a write-protected file", [] { protected_copy("out.wav"); }, "p\\out.wav", "in.wav", true,
       "is write-protected", true},
      {"the input, write-protected", [] { protected_copy("in.wav"); }, "p\\in.wav", "p\\in.wav",
       true, "is write-protected", true},
      {"a link to a write-protected file",
       [] {
         protected_copy("o.wav");
         make_link("o.wav", "p/out.wav");
       },
       "p\\out.wav", "in.wav", true, "is a link to a write-protected file", true},
      {"another user's file in a sticky folder",
       [] {
         mkdir("s", 0777);
         chmod("s", 01777);
         write_file("s/out.wav", "old");
         chmod("s/out.wav", 0666);
       },
       "s\\out.wav", "in.wav", true,
       "is another user's file in a folder that lets only its owner replace it", true, true},
      {"the directory memory", [] {}, "KORVDATA.TXT", "in.wav", true,
       "is the output, one of the suite's own working files"},
      {"the chosen paths", [] {}, "$FILES.TMP", "in.wav", true,
       "is the output, one of the suite's own working files"},
      {"an OK marker not yet written", [] {}, "$OK$009.TMP", "in.wav", true,
       "is the output, one of the suite's own working files"},
      {"a request batch file", [] {}, "$003.BAT", "in.wav", true,
       "is the output, one of the suite's own working files"},
      {"an answer file", [] {}, "fort.3", "in.wav", true,
       "is the output, one of the suite's own working files"},
      {"a link to the folder listing",
       [] {
         write_file("$DIR.TMP", "");
         make_link("$DIR.TMP", "out.wav");
       },
       "out.wav", "in.wav", true, "leads to $DIR.TMP, one of the suite's own working files"},
  };
  return cases;
}

std::string posix_rel(const std::string& win_rel) {
  std::string p = win_rel;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace korvtest
