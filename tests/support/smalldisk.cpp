#include "tests/support/smalldisk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/testutil.hpp"

namespace korvtest {

namespace {

constexpr int kNoFileSystem = 99;
constexpr std::uint64_t kPage = 4096;

bool write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A mount namespace of this process's own: root's directly, anyone else's
// inside a user namespace in which the user is root.
bool own_mount_namespace() {
  if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_proc("/proc/self/setgroups", "deny") &&
         write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

std::uint64_t pages(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// The room that the current folder's regular files take on a tmpfs, by name.
std::map<std::string, std::uint64_t> room_taken() {
  std::map<std::string, std::uint64_t> n;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file()) n[e.path().filename().string()] = pages(e.file_size());
  return n;
}

std::uint64_t room_free() {
  struct statvfs v {};
  return statvfs(".", &v) == 0 ? static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize : 0;
}

// The code of the last error code line on a screen (0 when none).
int error_code(const std::string& screen) {
  const auto p = screen.rfind("Error, Code =");
  return p == std::string::npos ? 0 : std::atoi(screen.c_str() + p + 13);
}

std::int64_t size_of(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

}  // namespace

std::optional<std::string> on_small_disk(std::uint64_t bytes,
                                         const std::function<std::string()>& body) {
  mkdir("disk", 0755);
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string size = "size=" + std::to_string(bytes);
    if (!own_mount_namespace() || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("korvtest", "disk", "tmpfs", 0, size.c_str()) != 0 || chdir("disk") != 0)
      _exit(kNoFileSystem);
    std::string out;
    try {
      out = body();
    } catch (...) {
      out = "exception";
    }
    for (std::size_t off = 0; off < out.size();) {
      const ssize_t put = write(fds[1], out.data() + off, out.size() - off);
      if (put <= 0) _exit(1);
      off += static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  rmdir("disk");
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFileSystem) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

void expect_scratch_space_given_back(const std::string& program, const ScratchRun& r) {
  // With room to spare: how large each scratch file grows.
  std::uint64_t base = 0, kept = 0;
  std::vector<std::uint64_t> sizes;
  const auto probe = on_small_disk(256 << 20, [&] {
    r.setup();
    const auto laid = room_taken();
    const std::string screen = r.run();
    // What the setup laid out and the run keeps (it removes its request
    // file, for one) stays taken during the run.
    std::uint64_t all = 0, kept = 0;
    for (const auto& [name, room] : laid) {
      all += room;
      if (size_of(name) >= 0) kept += room;
    }
    std::ostringstream o;
    o << all << " " << kept << " " << error_code(screen);
    for (const auto& name : r.scratch) o << " " << size_of(name);
    return o.str();
  });
  if (!probe) GTEST_SKIP() << "this system lets the test make no file system of its own";
  {
    std::istringstream in(*probe);
    int code = -1;
    in >> base >> kept >> code;
    ASSERT_EQ(code, 0) << "the run with room to spare stopped: " << *probe;
    for (std::size_t k = 0; k < r.scratch.size(); ++k) {
      std::int64_t n = -1;
      in >> n;
      ASSERT_GT(n, 0) << r.scratch[k] << " was not written";
      sizes.push_back(static_cast<std::uint64_t>(n));
    }
  }

  std::uint64_t before = 0;
  for (std::size_t k = 0; k < r.scratch.size(); ++k) {
    for (const bool halfway : {false, true}) {
      // A file of one page cannot be cut halfway.
      if (halfway && pages(sizes[k] / 2) >= pages(sizes[k])) continue;
      const std::uint64_t bytes = base + before + (halfway ? pages(sizes[k] / 2) : 0);
      SCOPED_TRACE("room for the scratch files before " + r.scratch[k] +
                   (halfway ? " and half of it" : "") + ": " + std::to_string(bytes) + " bytes");
      const auto got = on_small_disk(bytes, [&] {
        r.setup();
        // The room of the files the run removes (its request file) goes to
        // a file of the test's own, so that the scratch files find exactly
        // the room meant for them.
        if (base > kept) write_file("korvtest.filler", std::string(base - kept, 'x'));
        const std::uint64_t room = room_free();
        const std::string screen = r.run();
        std::ostringstream o;
        o << room << " " << room_free() << " " << error_code(screen);
        for (const auto& name : r.scratch) o << " " << name << "=" << size_of(name);
        return o.str() + "\n" + screen;
      });
      ASSERT_TRUE(got);
      const auto nl = got->find('\n');
      const std::string head = got->substr(0, nl);
      const std::string screen = nl == std::string::npos ? "" : got->substr(nl + 1);
      std::istringstream in(head);
      std::uint64_t room_before = 0, room_after = 0;
      int code = 0;
      in >> room_before >> room_after >> code;
      const std::string tail = screen.substr(screen.size() > 300 ? screen.size() - 300 : 0);
      EXPECT_NE(code, 0) << head << "\n" << tail;
      // The write error of a scratch file, or of a file written after
      // them whose page went to the last of them.
      EXPECT_TRUE(screen.find("*** " + program + " - File write error ***\n") != std::string::npos ||
                  screen.find(" cannot be written: No space left on device ***\n") !=
                      std::string::npos)
          << tail;
      EXPECT_GE(room_after, room_before) << "scratch files keep bytes: " << head;
      for (const auto& name : r.scratch) {
        const std::string held = name + "=";
        const auto p = head.find(held);
        const std::string size = head.substr(p + held.size(), head.find(' ', p) - p - held.size());
        EXPECT_TRUE(size == "0" || size == "-1") << head;
      }
    }
    before += pages(sizes[k]);
  }
}

}  // namespace korvtest
