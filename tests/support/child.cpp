#include "tests/support/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/testutil.hpp"

extern char** environ;

namespace korvtest {

ChildResult run_child(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& input,
                      const std::vector<std::pair<std::string, std::string>>& env_add) {
  std::string dir = (std::filesystem::temp_directory_path() / "korvchild.XXXXXX").string();
  if (!mkdtemp(dir.data())) return {};
  const std::string in = dir + "/in", out = dir + "/out";
  write_file(in, input);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);

  std::vector<std::string> env;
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
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
  } else {
    r.out = "cannot start " + exe;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

}  // namespace korvtest
