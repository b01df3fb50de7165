/*
 * Runs a program under test as a separate process in one of two ways and returns its exit status
 * and everything it wrote to standard output and error. run_child hands the child all of its
 * keyboard input at once through a temporary file and reads the output file after the child exits.
 * It can also add or replace environment variables. converse_child instead talks to the child
 * through pipes: it waits for each step's prompt before running that step's action and sending its
 * input. Past the deadline it kills the child and reports status -1.
 */
#include "tests/support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "tests/support/testutil.hpp"

extern char** environ;

namespace korvtest {

ChildResult run_child(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& input,
                      const std::vector<std::pair<std::string, std::string>>& env_add) {
  std::string dir = temp_base() + "/korvchild.XXXXXX";
  // If no temporary folder can be made, the result is a default-constructed ChildResult.
  if (!mkdtemp(dir.data())) return {};
  const std::string in = dir + "/in", out = dir + "/out";
  write_file(in, input);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This runs after fd 1 is opened, so error messages land in the same file, interleaved in the
  // order they were written.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);

  std::vector<std::string> env;
  // Added pairs come first; an inherited entry is dropped when its name plus '=' matches one, so
  // replacing HOME leaves HOMEDIR alone.
  for (const auto& [k, v] : env_add) env.push_back(k + "=" + v);
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const auto& kv : env_add)
      if (v.compare(0, kv.first.size() + 1, kv.first + "=") == 0) replaced = true;
    if (!replaced) env.push_back(v);
  }
  std::vector<std::string> av = args;
  av.insert(av.begin(), exe);
  std::vector<char*> argv, envp;
  for (auto& a : av) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ChildResult r;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
  } else {
    r.out = "cannot start " + exe;
  }
  std::error_code ec;
  // Errors are ignored through ec, so a failed cleanup never throws.
  std::filesystem::remove_all(dir, ec);
  return r;
}

ChildResult converse_child(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<ChildStep>& steps, unsigned seconds) {
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps stray pipe ends out of the child; the dup2 copies on 0, 1 and 2 do not carry
  // the flag and survive exec.
  if (pipe2(to_child, O_CLOEXEC) != 0) return {};
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 2);
  std::vector<std::string> av = args;
  av.insert(av.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : av) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends, or read would never see end of file after the child
  // exits.
  close(to_child[0]);
  close(from_child[1]);
  ChildResult r;
  if (rc != 0) {
    close(to_child[1]);
    close(from_child[0]);
    r.out = "cannot start " + exe;
    return r;
  }
  // Writing to a child that has already exited then fails with an error and breaks the loop,
  // instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool ended = false, timed_out = false;
  // Reads what the child wrote until `until` holds (or the child ends).
  auto read_until = [&](const std::function<bool()>& until) {
    while (!ended && !until()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        return;
      }
      pollfd p{from_child[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(from_child[0], buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) ended = true;
    }
  };
  std::size_t from = 0;
  for (const ChildStep& s : steps) {
    std::size_t at = std::string::npos;
    read_until([&] { return (at = r.out.find(s.prompt, from)) != std::string::npos; });
    if (at == std::string::npos) break;
    // The search resumes past the matched prompt, so a prompt that repeats is matched again only
    // at its next appearance.
    from = at + s.prompt.size();
    if (s.act) s.act();
    if (!s.input.empty() && write(to_child[1], s.input.data(), s.input.size()) < 0) break;
  }
  // Closing stdin gives the child end of input; its remaining output is then read until it closes
  // its side.
  close(to_child[1]);
  if (!timed_out) read_until([] { return false; });
  close(from_child[0]);
  if (timed_out) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = !timed_out && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace korvtest
