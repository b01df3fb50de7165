/*
 * Starts the suite. It settles the working folder, makes sure KORVDATA.TXT exists, then loops
 * running the menu program. After each menu run it finds the request batch file the menu left and
 * runs the chosen utility. As long as the utility exits with status 0, leaves its OK marker and
 * leaves a request batch file, the launcher runs that file, sending its player lines to zoplay,
 * and starts the utility again. Uninstalling asks KMNU1 to confirm, removes the work files, and
 * removes folders only when KPATHS reports nothing else in them.
 */
#include "menu/launcher.hpp"

#include <dirent.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "menu/kmnu.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

extern char** environ;

namespace korv::launcher {

namespace {

// Each entry holds a program number, a name and an executable in the binary folder. A null
// executable is listed but not part of the suite, and 173 is the uninstall entry.
constexpr Entry kEntries[] = {
    {1, "KSYN", nullptr},      {2, "KHERZ", "kherz"},  {3, "KSUR", "ksur"},
    {4, "KSHIFT", "kshift"},   {5, "KDUPL", nullptr},  {6, "KHEAR", "khear"},
    {7, "KBAND", "kband"},     {8, "KCUT1", "kcut1"},  {9, "KCUT2", "kcut2"},
    {10, "KHOMES", nullptr},   {11, "KPEG", nullptr},  {173, "----", "kmnu1"},
};

constexpr const char* kKorvdata = "KORVDATA.TXT";
constexpr const char* kNameList = "$DIR$.TXT";
constexpr const char* kVolumeFile = "volume";

// File slots of the first directory memory: program, slot, IO, caption,
// extension.
struct Slot {
  int pgm, slot, io;
  const char* label;
  const char* ext;
};
// Each slot becomes three lines of KORVDATA.TXT: a record line, its extension and the start
// folder.
constexpr Slot kSlots[] = {
    {2, 1, 0, "Input WAV file", "WAV"},        {2, 2, 1, "Output WAV file", "WAV"},
    {3, 1, 0, "Input WAV file", "WAV"},        {4, 1, 0, "Input WAV file", "WAV"},
    {4, 2, 1, "Output WAV file", "WAV"},       {6, 1, 0, "WAV file to play", "WAV"},
    {7, 1, 0, "Input WAV file", "WAV"},        {8, 1, 0, "WAV file to segment", "WAV"},
    {8, 2, 1, "Segmentation file", "TXT"},     {9, 1, 0, "Segmented WAV file", "WAV"},
    {9, 2, 0, "Segmentation file", "TXT"},
};

std::string record_line(int pgm, int slot, int io, std::string_view label) {
  // Three 3-column numbers, a blank, and the label in a 24-column field.
  return fmt_int(pgm, 3) + fmt_int(slot, 3) + fmt_int(io, 3) + " " + field(label, 24);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  // A separator is added only when dir lacks one, and an empty dir gives "/name".
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool is_program(const std::string& path) {
  struct stat st {};
  // A program must be a regular file the user may execute; stat follows links.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct RunResult {
  bool started = false;
  bool exited = false;  // ended by exit (not by a signal)
  int status = 0;       // exit status, or the signal number
};

// Starts a program with the given arguments (no shell, nothing expanded);
// it inherits the terminal and the current folder.  Waits for its end.
RunResult run_program(const std::string& path, const std::vector<std::string>& args) {
  RunResult r;
  std::vector<std::string> av;
  av.push_back(path);
  av.insert(av.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into av's strings, which stay alive until the spawn call returns.
  for (auto& a : av) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return r;
  r.started = true;
  int ws = 0;
  // waitpid is retried when a signal interrupts it; any other error returns with exited false.
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return r;
  }
  if (WIFEXITED(ws)) {
    r.exited = true;
    r.status = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    // A signal's number goes into status with exited false, so callers can tell it from an exit
    // status.
    r.status = WTERMSIG(ws);
  }
  return r;
}

// Asks for <ENTER> before the menu comes back.  False at the end of input.
bool wait_for_enter() {
  console::line();
  console::line("Press <ENTER> to return to the menu:");
  return console::read_line().has_value();
}

void message(std::string_view text) { console::line("*** KORVANE - " + std::string(text) + " ***"); }

void clear_requests() {
  for (const Entry& e : kEntries) {
    // Each entry's request file and its OK marker are removed, so a stale request cannot be taken
    // for the next choice.
    const std::string bat = menu::request_file_name(e.number);
    fs_remove(bat);
    fs_remove(ok_marker_name(bat));
  }
}

// A working file that counts: a regular file, not a link or anything else.
bool is_work_file(const std::string& name) {
  return fs_exists(name) && fs_not_regular(name).empty();
}

// The program number whose request batch file exists (the lowest), or 0.
int chosen_number() {
  // The table is in ascending order, so the lowest number wins when several request files exist.
  for (const Entry& e : kEntries)
    if (is_work_file(menu::request_file_name(e.number))) return e.number;
  return 0;
}

class Launcher {
 public:
  explicit Launcher(const Config& c) : c_(c) {}
  int run();

 private:
  enum class Next { Menu, End };
  Next run_utility(const Entry& e, const std::string& path);
  bool uninstall_confirmed();
  void uninstall();
  bool folder_holds_only(const std::string& folder, std::string_view name);
  int play(const std::string& rest);
  std::string base_arg() const;

  const Config& c_;
};

std::string Launcher::base_arg() const {
  // The folder where protected-folder copies would appear: on Linux none
  // ever does; the working folder stands in for it.
  if (auto w = posix_to_win(c_.workdir)) return *w;
  return "C:";
}

int Launcher::play(const std::string& rest) {
  const std::string zoplay = join(c_.bin_dir, "zoplay");
  if (!is_program(zoplay)) {
    message("ZOPLAY is not built yet: nothing is played");
    return 1;
  }
  const RunResult r = run_program(zoplay, {rest});
  if (!r.started) {
    message("ZOPLAY cannot be started");
    return 1;
  }
  // A player that ends by a signal counts as status 1.
  return r.exited ? r.status : 1;
}

Launcher::Next Launcher::run_utility(const Entry& e, const std::string& path) {
  const std::string bat = menu::request_file_name(e.number);
  const std::string marker = ok_marker_name(bat);
  for (;;) {
    const RunResult r = run_program(path, {base_arg()});
    if (!r.started) {
      message(std::string(e.name) + " cannot be started");
      return wait_for_enter() ? Next::Menu : Next::End;
    }
    // Only a regular file is an OK marker: anything else at its name must
    // not pass an error stop off as a step done.
    const std::string_view why = fs_not_regular(marker);
    if (!why.empty())
      message(marker + " " + std::string(why) + ": " + e.name + " ended without its OK marker");
    // A step counts only with exit status 0 and a regular OK marker.
    const bool ok = r.exited && r.status == 0 && is_work_file(marker);
    if (!ok) {
      if (!r.exited)
        message(std::string(e.name) + " was stopped by signal " + std::to_string(r.status));
      return wait_for_enter() ? Next::Menu : Next::End;
    }
    // A utility that ends without a request file is done, and the menu comes back.
    if (!fs_exists(bat)) return Next::Menu;
    // The batch file's player lines go to play; after a good batch, the loop starts the utility
    // again.
    const BatchOutcome out =
        run_batch_file(bat, [this](const std::string& rest) { return play(rest); });
    if (!out.ok) {
      // A listing that could not be written is named with the system's reason.
      const std::string named = out.unwritten.empty()
                                    ? std::string()
                                    : work_file_refusal("KORVANE", out.unwritten, out.err);
      if (named.empty()) message(out.message);
      else console::line(named);
      return wait_for_enter() ? Next::Menu : Next::End;
    }
  }
}

bool Launcher::uninstall_confirmed() {
  const std::string bat = menu::request_file_name(173);
  const std::string kmnu1 = join(c_.bin_dir, "kmnu1");
  if (!is_program(kmnu1)) {
    message("KMNU1 is not built yet");
    wait_for_enter();
    return false;
  }
  // Fail closed: only a request that existed, a normal end of KMNU1 and the
  // request gone afterwards mean yes.
  const bool before = fs_is_file(bat);
  const RunResult r = run_program(kmnu1, {});
  const bool normal = r.started && r.exited && r.status == 0;
  // KMNU1 deletes the request only on U or u, so its absence after a normal run means
  // confirmation.
  return before && normal && !fs_exists(bat);
}

// Asks KPATHS whether folder holds nothing but name (and the list itself):
// its names go into "$DIR$.TXT" in the working folder, and KPATHS leaves the
// list in place only then.
bool Launcher::folder_holds_only(const std::string& folder, std::string_view name) {
  const std::string kpaths = join(c_.bin_dir, "kpaths");
  if (!is_program(kpaths)) return false;
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool readable = true;
  // errno is cleared first because readdir returns null both at the end of the folder and on an
  // error.
  errno = 0;
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    // A name with a line break cannot go into the list as one line, so the folder counts as
    // unreadable.
    if (n.find_first_of("\r\n") != std::string::npos) readable = false;
    names.push_back(n);
  }
  if (errno != 0) readable = false;
  ::closedir(d);
  if (!readable) return false;
  if (!write_work_file(kNameList, names)) return false;
  const RunResult r = run_program(kpaths, {std::string(name)});
  const bool normal = r.started && r.exited && r.status == 0;
  // KPATHS deletes the list when it finds any other name, so a list that is still there means
  // nothing but name and the list itself.
  const bool stays = fs_is_file(kNameList);
  fs_remove(kNameList);
  return normal && stays;
}

bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void Launcher::uninstall() {
  for (const auto& f : suite_work_files()) fs_remove(f);
  // The player's volume file lives in the state folder, which is also the
  // working folder unless --workdir chose another.  A folder is removed only
  // when KPATHS finds nothing in it but the volume file, and only by rmdir,
  // which never removes anything inside a folder.
  const bool work_is_state = !c_.state_dir.empty() && same_folder(c_.workdir, c_.state_dir);
  auto remove_volume = [](const std::string& folder) {
    const std::string vol = join(folder, kVolumeFile);
    struct stat st {};
    // lstat keeps a link named volume from being followed; only a regular file is unlinked.
    if (::lstat(vol.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(vol.c_str());
  };
  if (!c_.state_dir.empty() && !work_is_state) {
    const bool only = folder_holds_only(c_.state_dir, kVolumeFile);
    remove_volume(c_.state_dir);
    if (only) ::rmdir(c_.state_dir.c_str());
  }
  // The working folder is checked after the work files are removed, so only other files keep it.
  const bool only = folder_holds_only(c_.workdir, kVolumeFile);
  if (work_is_state) remove_volume(c_.workdir);
  console::line();
  console::line("KORVANE's working files are removed.");
  // The process moves to the root first, since the working folder is its current folder.
  if (only && ::chdir("/") == 0 && ::rmdir(c_.workdir.c_str()) == 0)
    console::line("The working folder " + c_.workdir + " is removed.");
  else
    console::line("The working folder " + c_.workdir + " holds other files and stays.");
  console::line("The programs stay in " + c_.bin_dir + ";");
  console::line("delete the folder where KORVANE was cloned to remove them too.");
}

int Launcher::run() {
  if (int err = 0; !ensure_korvdata(c_.start_dir_win, &err)) {
    const std::string named = work_file_refusal("KORVANE", kKorvdata, err);
    if (!named.empty()) console::line(named);
    message("Cannot create KORVDATA.TXT in the working folder " + c_.workdir);
    return 1;
  }
  const std::string kmnu = join(c_.bin_dir, "kmnu");
  for (;;) {
    // Requests are cleared before every menu run, so chosen_number sees only the menu's new
    // choice.
    clear_requests();
    if (!is_program(kmnu)) {
      message("The menu program kmnu is missing from " + c_.bin_dir);
      return 1;
    }
    const RunResult r = run_program(kmnu, {});
    if (!r.started) {
      message("The menu program kmnu cannot be started");
      return 1;
    }
    if (!r.exited) {
      message("The menu was stopped by signal " + std::to_string(r.status));
      return 1;
    }
    // The menu ends with a status other than 0 when its request file cannot
    // be written or the keyboard input ends; it has shown why.
    if (r.status != 0) return 1;
    const int n = chosen_number();
    if (n == 0) return 0;  // Q or ?
    const Entry* e = find_entry(n);
    // 173 is handled before e->program is checked, because its kmnu1 program runs only through the
    // confirmation.
    if (n == 173) {
      if (uninstall_confirmed()) {
        uninstall();
        return 0;
      }
      continue;
    }
    // e is never null here, because chosen_number returns only numbers from the table.
    if (!e->program) {
      message("Utility " + std::to_string(n) + " (" + e->name + ") is not part of this suite");
      if (!wait_for_enter()) return 1;
      continue;
    }
    const std::string path = join(c_.bin_dir, e->program);
    if (!is_program(path)) {
      message("Utility " + std::to_string(n) + " (" + e->name + ") is not built yet");
      if (!wait_for_enter()) return 1;
      continue;
    }
    if (run_utility(*e, path) == Next::End) return 1;
  }
}

bool make_folders(const std::string& path) {
  std::string cur;
  std::size_t i = 0;
  // Creates each prefix in turn, so "/a/b" tries "/a" and then "/a/b". The empty prefix before a
  // leading slash is skipped, and folders that already exist are accepted.
  while (i <= path.size()) {
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string::npos ? path.size() : j;
    cur = path.substr(0, end);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  struct stat st {};
  // The final check requires a folder, since EEXIST also covers a file of that name.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> home_dir() {
  const char* h = std::getenv("HOME");
  // HOME is used only when it is absolute; otherwise the password entry's folder is used, also
  // only when absolute.
  if (h && *h == '/') return std::string(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::string(pw->pw_dir);
  return std::nullopt;
}

std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

void usage() {
  std::fputs(
      "Usage: korvane [--workdir DIR]\n"
      "Starts the KORVANE menu.  The working files are kept in DIR, by default in\n"
      "${XDG_STATE_HOME:-$HOME/.local/state}/korvane.\n",
      stderr);
}

}  // namespace

const Entry* find_entry(int number) {
  for (const Entry& e : kEntries)
    if (e.number == number) return &e;
  return nullptr;
}

std::vector<std::string> suite_work_files() {
  std::vector<std::string> f = {kKorvdata,    "$DATA.TMP",  "$DIR.TMP",   "$FILES.TMP",
                                "$INPUT.TMP", "$KHERZ.TMP", "$KBAND.TMP", kNameList};
  // Adds $LONGA.TMP through $LONGF.TMP, then $KPIT0.TMP through $KPIT6.TMP.
  for (char c = 'A'; c <= 'F'; ++c) f.push_back(std::string("$LONG") + c + ".TMP");
  for (char c = '0'; c <= '6'; ++c) f.push_back(std::string("$KPIT") + c + ".TMP");
  for (const Entry& e : kEntries) {
    const std::string bat = menu::request_file_name(e.number);
    f.push_back(bat);
    f.push_back(ok_marker_name(bat));
  }
  return f;
}

std::optional<std::string> default_state_dir() {
  const char* x = std::getenv("XDG_STATE_HOME");
  // XDG_STATE_HOME counts only when it is absolute, as HOME does.
  if (x && *x == '/') return join(without_trailing_slashes(x), "korvane");
  const auto h = home_dir();
  if (!h) return std::nullopt;
  return join(without_trailing_slashes(*h), ".local/state/korvane");
}

std::optional<std::string> executable_dir() {
  char buf[PATH_MAX];
  // One byte is kept free; readlink does not NUL-terminate, so the length comes from n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string p(buf, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // A program in the root folder gives "/".
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string start_folder_win(std::string_view cwd_posix, std::string_view home_posix) {
  for (std::string_view p : {cwd_posix, home_posix}) {
    auto w = posix_to_win(p);
    if (!w) continue;
    if (w->back() != '\\') *w += '\\';
    // Each candidate gets a trailing backslash and is used only if it fits within kMaxPath
    // characters. The current folder is tried before home.
    if (text_chars(*w) <= static_cast<std::size_t>(kMaxPath)) return *w;
  }
  return "C:\\";
}

std::vector<std::string> first_korvdata_lines(std::string_view dir_win) {
  std::vector<std::string> l;
  l.push_back(std::string(signature) + " KORVDATA  Required signature line");
  for (const Slot& s : kSlots) {
    l.push_back(record_line(s.pgm, s.slot, s.io, s.label));
    l.push_back(s.ext);
    l.push_back(std::string(dir_win));
  }
  // A record with program 999 ends the list.
  l.push_back(record_line(999, 0, 0, ""));
  return l;
}

bool ensure_korvdata(std::string_view dir_win, int* err) {
  // An existing KORVDATA.TXT is kept as it is, whatever it holds.
  if (fs_exists(kKorvdata)) return true;
  auto w = TextWriter::create_replacing(kKorvdata, err);
  if (!w) return false;
  bool ok = true;
  for (const auto& l : first_korvdata_lines(dir_win)) ok = ok && w->line(l);
  if (ok && w->commit()) return true;
  // Not committed: closing removes the new file, and nothing stands at the
  // name.
  if (err) *err = w->error();
  w->close();
  return false;
}

int run_launcher(const Config& cfg) {
  if (::chdir(cfg.workdir.c_str()) != 0) {
    std::fprintf(stderr, "korvane: cannot enter the working folder %s: %s\n", cfg.workdir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Launcher l(cfg);
  return l.run();
}

int korvane_main(int argc, char** argv) {
  std::optional<std::string> workdir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      usage();
      return 0;
    }
    // --workdir takes the next argument only when one is present and nonempty; otherwise it falls
    // to usage with status 2.
    if (a == "--workdir" && i + 1 < argc && *argv[i + 1]) {
      workdir = argv[++i];
    } else if (a.substr(0, 10) == "--workdir=" && a.size() > 10) {
      workdir = std::string(a.substr(10));
    } else {
      usage();
      return 2;
    }
  }
  char cwdbuf[PATH_MAX];
  if (!::getcwd(cwdbuf, sizeof cwdbuf)) {
    std::fprintf(stderr, "korvane: cannot read the current folder: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string cwd = cwdbuf;
  const auto home = home_dir();
  const auto state = default_state_dir();
  Config cfg;
  cfg.state_dir = state.value_or("");
  if (workdir) {
    // A relative --workdir is resolved from the current folder, and trailing slashes are dropped,
    // so the root check below sees a bare "/".
    cfg.workdir = without_trailing_slashes((*workdir)[0] == '/' ? *workdir : join(cwd, *workdir));
  } else if (state) {
    cfg.workdir = *state;
  } else {
    std::fputs("korvane: no home folder is known; start it with --workdir DIR\n", stderr);
    return 1;
  }
  if (cfg.workdir == "/") {
    std::fputs("korvane: the root folder cannot be the working folder\n", stderr);
    return 1;
  }
  if (!make_folders(cfg.workdir)) {
    std::fprintf(stderr, "korvane: cannot create the working folder %s\n", cfg.workdir.c_str());
    return 1;
  }
  const auto bin = executable_dir();
  if (!bin) {
    std::fputs("korvane: cannot find the folder of its own program\n", stderr);
    return 1;
  }
  cfg.bin_dir = *bin;
  // The start folder written into KORVDATA.TXT is the current folder, else home, else C:\.
  cfg.start_dir_win = start_folder_win(cwd, home.value_or(""));
  return run_launcher(cfg);
}

}  // namespace korv::launcher
