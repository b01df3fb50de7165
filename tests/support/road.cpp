#include "tests/support/road.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/protocol.hpp"
#include "tests/support/testutil.hpp"

namespace korvtest {

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

void finished_dialogue(int IPGM, int KLUN, const std::vector<std::string>& paths) {
  char bat[16];
  std::snprintf(bat, sizeof bat, "$%03d.BAT", IPGM);
  const int IFILE = static_cast<int>(paths.size()) + 1;
  write_file(bat, crlf({std::string(korv::kSignatureLine), korv::param_line(IPGM, IFILE, 1, KLUN)}));
  write_file("KORVDATA.TXT",
             crlf({"rem fendrell^KORVANE KORVDATA  Required signature line", "999  0  0"}));
  std::vector<std::string> files = {std::string(korv::kSignatureLine)};
  files.insert(files.end(), paths.begin(), paths.end());
  write_file("$FILES.TMP", crlf(files));
}

StatusRun run_guarded(const std::function<int()>& run, const std::string& input,
                      unsigned seconds) {
  std::string screen_file =
      temp_base() + "/korvguard.XXXXXX";
  const int fd = mkstemp(screen_file.data());
  if (fd < 0) return {-1, "cannot make the screen file"};
  close(fd);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    StatusRun r = run_status(run, input);
    write_file(screen_file, r.screen);
    _exit(r.status & 0xff);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  StatusRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.screen = exists(screen_file) ? read_file(screen_file) : std::string();
  if (WIFSIGNALED(st)) r.screen += "[ended by signal " + std::to_string(WTERMSIG(st)) + "]\n";
  unlink(screen_file.c_str());
  return r;
}

void put_not_regular(const std::string& name, NotRegular kind) {
  const std::string target = name + ".target";
  if (kind == NotRegular::Link) {
    if (std::rename(name.c_str(), target.c_str()) != 0) write_file(target, "");
    symlink(target.c_str(), name.c_str());
    return;
  }
  std::remove(name.c_str());
  if (kind == NotRegular::Fifo) mkfifo(name.c_str(), 0644);
  else mkdir(name.c_str(), 0755);
}

std::string not_regular_why(NotRegular kind) {
  switch (kind) {
    case NotRegular::Fifo: return "is not a regular file";
    case NotRegular::Folder: return "is a folder";
    case NotRegular::Link: return "is a symbolic link";
  }
  return {};
}

std::string not_regular_stop(const std::string& program, const std::string& name,
                             NotRegular kind, int code) {
  char num[16];
  std::snprintf(num, sizeof num, "%4d", code);
  return "*** " + program + " - " + name + " " + not_regular_why(kind) + " ***\n*** " + program +
         " Error, Code =" + num + " ***\n";
}

bool has_line(const std::string& screen, const std::string& line) {
  return ("\n" + screen).find("\n" + line + "\n") != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  for (std::size_t p = 0, e; (e = s.find('\n', p)) != std::string::npos; p = e + 1)
    v.push_back(s.substr(p, e - p));
  return v;
}

}  // namespace korvtest
