/*
 * Tests for the platform file layer: file identity, files replaced on commit, link handling, open
 * flags, line ends in text files, answer units and console line reading. Each test makes a
 * TempDir, and relative names then land in that folder. td.win() gives the folder's Windows-form
 * path, ending in a backslash. Several tests count the folder's entries afterwards to show that no
 * temporary file was left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/units.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

// Identity is decided by the file, not by its spelling. Two names that differ only in case are
// different files. A Windows-form path and the relative name are one file, and a link is the same
// file as its target.
TEST(Files, IdentityNotNames) {
  TempDir td;
  write_file("Song.wav", "a");
  write_file("song.wav", "b");
  EXPECT_FALSE(fs_same_file("Song.wav", "song.wav"));
  EXPECT_TRUE(fs_same_file("Song.wav", td.win() + "Song.wav"));
  EXPECT_TRUE(fs_same_file("Song.wav", td.win() + "sub\\..\\Song.wav") ||
              !fs_is_dir(td.win() + "sub"));
  ASSERT_EQ(symlink("Song.wav", "link.wav"), 0);
  EXPECT_TRUE(fs_same_file("link.wav", "Song.wav"));
  // A name that exists nowhere is not the same file even as itself, so a failed lookup never
  // reports a match.
  EXPECT_FALSE(fs_same_file("missing.wav", "missing.wav"));
}

TEST(Files, ReplacingFileTouchesTargetOnlyOnCommit) {
  TempDir td;
  write_file("out.wav", "old contents");
  // The mode is set to 0640 so that the check after commit can show the new file takes over the
  // old file's permission bits.
  chmod("out.wav", 0640);
  {
    auto f = BinFile::open_replacing("out.wav", FileMode::Write);
    ASSERT_TRUE(f);
    f->write("new", 3);
    // Writes go to a separate file until commit, so the target still reads as before while the
    // handle is open.
    EXPECT_EQ(read_file("out.wav"), "old contents");
    f->close();  // abandoned
  }
  EXPECT_EQ(read_file("out.wav"), "old contents");
  // Exactly one entry remains, so closing without commit removed the temporary file that
  // open_replacing made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
  {
    auto f = BinFile::open_replacing(td.win() + "out.wav", FileMode::Write);
    ASSERT_TRUE(f);
    f->write("new", 3);
    EXPECT_TRUE(f->commit());
  }
  EXPECT_EQ(read_file("out.wav"), "new");
  struct stat st {};
  stat("out.wav", &st);
  // Commit keeps the old file's 0640 rather than a default mode for new files.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

namespace {
// Names beginning with a dot in a folder (an unfinished replacement is one).
int hidden_in(const std::string& dir) {
  int n = 0;
  // Each entry adds 1 if its name starts with a dot, else 0; the names from directory_iterator are
  // never empty.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n += e.path().filename().string()[0] == '.';
  return n;
}
}  // namespace

// Each case opens the output through its links with following switched on. The temporary file must
// appear beside the final target, the target must receive the new bytes and keep its mode, and
// every link must stay as it was.
TEST(Files, ReplacingThroughALinkReplacesTheFileItLeadsTo) {
  struct Link {
    const char* name;
    const char* to;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;  // the first is the output
    const char* dir;          // the folder of the file that is replaced
  };
  const std::vector<Case> cases = {
      {"a link beside its target", {{"a/out.wav", "t.wav"}}, "a"},
      {"a link in another folder pointing into a folder", {{"a/out.wav", "../b/t.wav"}}, "b"},
      {"a chain of links", {{"a/out.wav", "mid.wav"}, {"a/mid.wav", "../b/t.wav"}}, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir td;
    mkdir("a", 0755);
    mkdir("b", 0755);
    // For the chain, a/out.wav leads to a/mid.wav, which leads to ../b/t.wav, so the file replaced
    // is b/t.wav and dir is "b".
    const std::string target = std::string(c.dir) + "/t.wav";
    write_file(target, "old contents");
    chmod(target.c_str(), 0640);
    for (const auto& l : c.links) ASSERT_EQ(symlink(l.to, l.name), 0);
    const std::string out = c.links[0].name;

    // The final true asks open_replacing to follow links to the file they lead to.
    auto f = BinFile::open_replacing(td.win() + "a\\out.wav", FileMode::Write, nullptr, true);
    ASSERT_TRUE(f);
    EXPECT_EQ(hidden_in(c.dir), 1);  // the new file lies beside the target
    // One dot-name across both folders means no second temporary was made in the link's own
    // folder.
    EXPECT_EQ(hidden_in("a") + hidden_in("b"), 1);
    f->write("new", 3);
    ASSERT_TRUE(f->commit());

    EXPECT_EQ(read_file(target), "new");
    std::error_code ec;  // the link stays as it was
    // On failure, read_symlink with an error_code returns an empty path, which would not equal the
    // expected target.
    EXPECT_EQ(std::filesystem::read_symlink(out, ec), c.links[0].to);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(hidden_in("a") + hidden_in("b"), 0);
  }
}

// With following on, a dangling link reports ENOENT and a link to itself reports ELOOP through
// err. Neither call creates the missing target or leaves a temporary.
TEST(Files, ReplacingThroughABrokenLinkFailsAndChangesNothing) {
  TempDir td;
  ASSERT_EQ(symlink("missing.wav", "out.wav"), 0);
  ASSERT_EQ(symlink("loop.wav", "loop.wav"), 0);
  EXPECT_TRUE(fs_is_broken_link("out.wav"));
  EXPECT_TRUE(fs_is_broken_link("loop.wav"));
  int err = 0;
  EXPECT_EQ(BinFile::open_replacing("out.wav", FileMode::Write, &err, true), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(BinFile::open_replacing("loop.wav", FileMode::Write, &err, true), nullptr);
  EXPECT_EQ(err, ELOOP);
  EXPECT_TRUE(std::filesystem::is_symlink("out.wav"));
  EXPECT_FALSE(exists("missing.wav"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);

  // Without following, the link itself is what a new file replaces.
  write_file("t.wav", "old");
  ASSERT_EQ(symlink("t.wav", "plain.wav"), 0);
  EXPECT_FALSE(fs_is_broken_link("plain.wav"));
  // This call uses the default arguments, so links are not followed.
  auto f = BinFile::open_replacing("plain.wav", FileMode::Write);
  ASSERT_TRUE(f);
  f->write("new", 3);
  ASSERT_TRUE(f->commit());
  EXPECT_FALSE(std::filesystem::is_symlink("plain.wav"));
  EXPECT_EQ(read_file("t.wav"), "old");
}

// The child writes and flushes part of a replacement, then dies by SIGINT before any commit. The
// parent must find the target unchanged and no temporary left in the folder.
TEST(Files, InterruptLeavesTargetAsItWas) {
  TempDir td;
  write_file("out.wav", "old");
  const pid_t pid = fork();
  if (pid == 0) {
    auto f = BinFile::open_replacing("out.wav", FileMode::Write);
    f->write("partial", 7);
    f->flush();
    raise(SIGINT);
    // This line runs only if raise returns, and WIFSIGNALED would then be false.
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file("out.wav"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

// fs_create_new succeeds only for a free name and never creates a file through a dangling link.
// no_follow refuses to open a link, fs_remove counts an already missing file as removed, and
// regular_only refuses a FIFO.
TEST(Files, ExclusiveAndNoFollow) {
  TempDir td;
  EXPECT_TRUE(fs_create_new("probe"));
  EXPECT_FALSE(fs_create_new("probe"));
  ASSERT_EQ(symlink("/nonexistent-target", "dangling"), 0);
  EXPECT_FALSE(fs_create_new("dangling"));  // a link is never followed
  OpenFlags nf;
  nf.no_follow = true;
  ASSERT_EQ(symlink("probe", "link"), 0);
  EXPECT_EQ(BinFile::open("link", FileMode::Write, nf), nullptr);
  EXPECT_TRUE(fs_remove("probe"));
  EXPECT_TRUE(fs_remove("probe"));  // already gone
  EXPECT_FALSE(fs_exists("probe"));
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  OpenFlags reg;
  reg.regular_only = true;
  EXPECT_EQ(BinFile::open("fifo", FileMode::Read, reg), nullptr);  // and it does not hang
}

// fs_not_regular returns the reason a name is not a regular file. It returns an empty string for a
// regular file and for a name that does not exist.
TEST(Files, OnlyRegularFilesOpenAndTheOthersSayWhy) {
  TempDir td;
  struct Case {
    const char* name;
    std::string why;  // "" for a regular file or nothing at all
  };
  write_file("file", "x");
  mkfifo("fifo", 0644);
  mkdir("folder", 0755);
  symlink("file", "link");
  symlink("none", "dangling");
  const Case cases[] = {{"file", ""},
                        {"none", ""},
                        {"fifo", "is not a regular file"},
                        {"folder", "is a folder"},
                        {"link", "is a symbolic link"},
                        {"dangling", "is a symbolic link"}};
  OpenFlags work;
  work.no_follow = true;
  work.regular_only = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs_not_regular(c.name), c.why);
    if (c.why.empty()) continue;
    // No mode opens it, and none waits for a FIFO's other end.
    const auto r = run_guarded([&] {
      // The lambda counts how many of the three modes opened the name; the check expects a status
      // of 0.
      int opened = 0;
      for (FileMode m : {FileMode::Read, FileMode::Write, FileMode::Update})
        opened += BinFile::open(c.name, m, work) != nullptr;
      return opened;
    });
    EXPECT_EQ(r.status, 0);
  }
  // The same flags still open a real file for reading and for update, so the refusals above come
  // from the kind of file.
  for (FileMode m : {FileMode::Read, FileMode::Update}) EXPECT_TRUE(BinFile::open("file", m, work));
}

// Update mode switches from reading to writing without an explicit seek. After a 4-byte read the
// write lands at offset 4, tell gives 8, and the size stays 300000.
TEST(Files, ReadWriteAlternateOnOneFile) {
  TempDir td;
  auto f = BinFile::open("s.tmp", FileMode::Update);
  ASSERT_TRUE(f);
  std::string big(300000, 'x');
  ASSERT_TRUE(f->write(big.data(), big.size()));
  ASSERT_TRUE(f->rewind());
  char c[4];
  ASSERT_TRUE(f->read_exact(c, 4));
  ASSERT_TRUE(f->write("ABCD", 4));  // overwrites bytes 4..7
  EXPECT_EQ(f->tell(), 8);
  EXPECT_EQ(f->size(), 300000);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(read_file("s.tmp").substr(0, 10), "xxxxABCDxx");
  auto r = BinFile::open("s.tmp", FileMode::Read);
  // Seeking to 2 bytes before the end, a read of 8 returns 2 and sets eof but not failed, so a
  // short read at the end is not an error.
  ASSERT_TRUE(r->seek(299998));
  char d[8];
  EXPECT_EQ(r->read(d, 8), 2u);
  EXPECT_TRUE(r->at_eof());
  EXPECT_FALSE(r->failed());
}

// TextWriter ends every line, empty ones included, with CR LF. TextReader accepts LF or CR LF,
// returns a final line that has no line end, and then returns nullopt.
TEST(TextFiles, CrLfWrittenCrLfOrLfRead) {
  TempDir td;
  {
    auto w = TextWriter::create("t.txt");
    ASSERT_TRUE(w);
    w->line("one");
    w->line("");
    w->line("three");
    ASSERT_TRUE(w->close());
  }
  EXPECT_EQ(read_file("t.txt"), "one\r\n\r\nthree\r\n");
  write_file("u.txt", "a\nb\r\n\nlast");
  auto r = TextReader::open("u.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->line(), "a");
  EXPECT_EQ(r->line(), "b");
  EXPECT_EQ(r->line(), "");
  EXPECT_EQ(r->line(), "last");
  EXPECT_EQ(r->line(), std::nullopt);
  // A file rewritten from its start keeps nothing beyond the last line.
  { auto w = TextWriter::create("t.txt"); w->line("x"); w->close(); }
  EXPECT_EQ(read_file("t.txt"), "x\r\n");
}

// line(n) returns at most n bytes and skips the rest of the line. With n = 4, the line "abcde"
// gives "abcd" and the "e" is dropped up to the line end. In "ab\r" followed by x's, a CR not
// followed by LF counts as content, so the result is "ab\rx".
TEST(TextFiles, LinesCutToABudgetOfBytes) {
  TempDir td;
  write_file("c.txt", "abcd\r\nabc\r\nabcde\r\nab\r" + std::string(100000, 'x') + "\nend");
  auto r = TextReader::open("c.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->line(4), "abcd");  // the CR of a line of exactly 4 bytes goes
  EXPECT_EQ(r->line(4), "abc");
  EXPECT_EQ(r->line(4), "abcd");  // longer: cut, the rest dropped
  EXPECT_EQ(r->line(4), "ab\rx");  // a CR inside the line stays
  EXPECT_EQ(r->line(4), "end");
  EXPECT_EQ(r->line(4), std::nullopt);
}

// append_line writes "new" and CR LF. When the file does not end in a line end, a CR LF goes
// first. Existing LF ends are left as they are.
TEST(TextFiles, AppendLineKeepsEverythingBefore) {
  TempDir td;
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\nnew\r\n"},
      {"a\r\nlast", "a\r\nlast\r\nnew\r\n"},  // the new line starts on its own line
      {"a\nb\n", "a\nb\nnew\r\n"},
      {"", "new\r\n"},
  };
  for (const auto& c : cases) {
    write_file("s.txt", c.before);
    EXPECT_TRUE(append_line("s.txt", "new"));
    EXPECT_EQ(read_file("s.txt"), c.after);
  }
  // Only an existing regular file takes a line.
  EXPECT_FALSE(append_line("none.txt", "new"));
  EXPECT_FALSE(exists("none.txt"));
  ASSERT_EQ(mkfifo("fifo.txt", 0644), 0);
  EXPECT_FALSE(append_line("fifo.txt", "new"));
  ASSERT_EQ(mkdir("d.txt", 0755), 0);
  EXPECT_FALSE(append_line("d.txt", "new"));
}

TEST(Units, AnswerChannels) {
  TempDir td;
  write_file("fort.7", "1.5\r\nQ\n");
  EXPECT_EQ(read_answer(7), "1.5");
  EXPECT_EQ(read_answer(7), "Q");
  EXPECT_EQ(read_answer(7), std::nullopt);
  EXPECT_EQ(read_answer(8), std::nullopt);  // no fort.8
  {
    console::Capture cap("typed\n\n");
    EXPECT_EQ(read_answer(5), "typed");
    EXPECT_EQ(read_answer(5), "");
    EXPECT_EQ(read_answer(5), std::nullopt);  // end of input is not an empty line
  }
  close_all_units();
}

// Stdin is swapped for a pipe. read_line must take only the 7 bytes "first\r\n" of the 14 written,
// leaving "second\n" for a raw read.
TEST(Console, KeyboardReadsNoFurtherThanTheLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(0);
  dup2(fds[0], 0);
  ASSERT_EQ(write(fds[1], "first\r\nsecond\n", 14), 14);
  close(fds[1]);
  EXPECT_EQ(console::read_line(), "first");
  char rest[16] = {};
  EXPECT_EQ(read(0, rest, sizeof rest), 7);  // "second\n" is still in the pipe
  EXPECT_STREQ(rest, "second\n");
  // The raw read drained the pipe and its write end is closed, so read_line sees end of input.
  EXPECT_EQ(console::read_line(), std::nullopt);
  // Restores the original stdin for later tests.
  dup2(saved, 0);
  close(saved);
  close(fds[0]);
}
