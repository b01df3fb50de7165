#include "common/fnavi.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include "common/dirmem.hpp"
#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {

constexpr std::string_view kDirTmp = "$DIR.TMP";
constexpr std::string_view kFilesTmp = "$FILES.TMP";
constexpr std::string_view kProbeStem = "$ACCESS_TEST_282495805$";
constexpr std::string_view kIncorrect = "*** Incorrect entry ***";

// One run's values.
struct Run {
  std::string BAT;
  int NPAGE = 30;
  int IPGM = 0, IFILE = 0, MODE = 0, KLUN = 0;
  DirRecord rec;
  int NMODE = 0;
  ManualFn MANUAL = nullptr;
};

enum class StepEnd { Next, Quit, Error };

bool blank_at(const std::string& l, std::size_t col) {  // col counted from 1
  return col > l.size() || l[col - 1] == ' ';
}

bool mark_at(const std::string& l, std::size_t col, std::string_view mark) {
  return l.size() >= col - 1 + mark.size() && l.compare(col - 1, mark.size(), mark) == 0;
}

// Characters from column from to the last non-blank one.
std::string name_from(const std::string& l, std::size_t from) {
  if (from > l.size()) return {};
  return std::string(rtrim(std::string_view(l).substr(from - 1)));
}

bool first_col_blank(const std::string& l) { return l.empty() || l[0] == ' '; }

// Opens "$DIR.TMP" for reading, creating it empty when absent.  Anything but
// a regular file (a folder, a pipe, a link) cannot be opened as the listing.
std::unique_ptr<TextReader> open_listing() {
  if (!fs_exists(kDirTmp)) {
    auto w = TextWriter::create(kDirTmp, work_file_flags());
    if (!w || !w->close()) return nullptr;
  }
  return TextReader::open(kDirTmp, work_file_flags());
}

// The path of a chosen name in the slot's folder, or nullopt when it would
// pass the suite's path length.
std::optional<std::string> join(const Run& r, std::string_view name) {
  std::string p = r.rec.DIR + std::string(name);
  if (text_chars(p) > static_cast<std::size_t>(kMaxPath)) return std::nullopt;
  return p;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Refuses an answer: the bare line, or one that gives the reason.
void refuse(std::string_view why = {}) {
  if (why.empty()) console::line(kIncorrect);
  else console::line("*** Incorrect entry: " + std::string(why) + " ***");
}

// The reason for a path that would pass the suite's length.
std::string too_long() {
  return "the path would be longer than " + std::to_string(kMaxPath) + " characters";
}

// The first character of a typed name that no name of the suite can hold
// (one that leaves the chosen folder or breaks a batch line), as the reason
// to show; empty when there is none.  A control character or a byte that is
// not UTF-8 is named, never echoed.
std::string bad_name_char(std::string_view name) {
  while (!name.empty()) {
    const std::string c = first_chars(name, 1);
    name.remove_prefix(c.size());
    if (!valid_utf8(c)) return "a name cannot hold bytes that are not UTF-8";
    if (holds_control(c)) return "a name cannot hold a control character";
    if (c == "\"") return "a name cannot hold '\"'";
    if (c == ":" || c == "/" || c == "\\") return "a name cannot hold \"" + c + "\"";
  }
  return {};
}

// A typed new name (reply without trailing blanks): its path in the slot's
// folder, or nullopt with the reason in *why (empty for the bare refusal).
// Its characters come first, then its extension, then the path's length.
std::optional<std::string> typed_path(const Run& r, std::string_view rep, std::string* why) {
  *why = bad_name_char(rep);
  if (!why->empty()) return std::nullopt;
  const std::size_t L = text_chars(rep);
  if (L <= 4 || upper(std::string(rep.substr(rep.size() - 3))) != upper(r.rec.EXT))
    return std::nullopt;
  auto joined = join(r, rep);
  if (!joined) *why = too_long();
  return joined;
}

// A name read from "$DIR.TMP" joins the slot's folder: it must be a name the
// folder can hold, never one that leaves it or breaks a batch line.
bool listed_name_ok(std::string_view name) {
  return name.empty() || (win_name_ok(name) && name.find('/') == std::string_view::npos);
}

void refuse_listed_name(int n) {
  console::line(message_line("FNAVI", "$DIR.TMP entry " + std::to_string(n) +
                                          " holds a character a file name cannot carry"));
}

// Creates the access-test probe in dir under a name no earlier run can have
// left there (process id and a random part); its name, or nullopt when it
// cannot be created.
std::optional<std::string> create_probe(const std::string& dir) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tail[48];
    std::snprintf(tail, sizeof tail, "%ld_%08x.TMP", static_cast<long>(getpid()),
                  static_cast<unsigned>(rd()));
    std::string name = std::string(kProbeStem) + tail;
    int err = 0;
    if (fs_create_new_in(dir, name, &err)) return name;
    if (err != EEXIST) break;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- file choice

struct ChoiceListing {
  std::unique_ptr<TextReader> in;
  int NENT = 0;
  std::size_t KCOL = 1, NCOL = 0;
  bool waiting = false;
  std::string held;
};

// A folder line of the file listing (once KCOL is fixed).
bool choice_folder_line(const ChoiceListing& c, const std::string& l) {
  return mark_at(l, c.KCOL, "<DIR>") || mark_at(l, c.KCOL, "<JUNCTION>");
}

void show_file_entry(ChoiceListing& c, const std::string& l) {
  ++c.NENT;
  console::line(std::string(11, ' ') + fmt_int(c.NENT, 3) + "  " +
                screen_text(name_from(l, c.NCOL)));
}

// Listing pass; returns the step code of a failure, or 0.
int choice_listing_pass(const Run& r, ChoiceListing& c) {
  c.waiting = false;
  while (auto line = c.in->line()) {
    const std::string& l = *line;
    if (first_col_blank(l)) continue;
    if (c.KCOL == 1) {
      bool found = false;
      for (std::size_t j = 1; j <= 30 && !found; ++j) {
        if (mark_at(l, j, "<DIR>") || mark_at(l, j, "<JUNCTION>")) {
          c.KCOL = j;
          found = true;
        }
      }
      if (found) continue;
    } else if (choice_folder_line(c, l)) {
      continue;
    }
    if (c.NCOL == 0) {
      std::size_t j = 0;
      for (std::size_t k = 28; k <= 43 && !j; ++k)
        if (!blank_at(l, k)) j = k;
      if (!j) return 18;
      for (std::size_t k = j + 1; k <= 44 && !c.NCOL; ++k)
        if (blank_at(l, k)) c.NCOL = k + 1;
      if (!c.NCOL) return 19;
    }
    if (c.NENT > 0 && c.NENT % r.NPAGE == 0) {
      c.held = l;
      c.waiting = true;
      return 0;
    }
    show_file_entry(c, l);
  }
  return 0;
}

// The n-th file entry of the listing, counted as the first pass showed them.
std::optional<std::string> choice_entry(const ChoiceListing& c, int n) {
  auto in = TextReader::open(kDirTmp, work_file_flags());
  if (!in) return std::nullopt;
  int k = 0;
  while (auto line = in->line()) {
    if (first_col_blank(*line) || choice_folder_line(c, *line)) continue;
    if (++k == n) return name_from(*line, c.NCOL);
  }
  return std::nullopt;
}

// Reads "$FILES.TMP" lines 1 to k (k = IFILE); returns the step code of a
// failure, or 0.
int read_chosen_files(const Run& r, std::vector<std::string>& lines) {
  lines.clear();
  if (r.IFILE == 1) return 0;
  auto in = TextReader::open(kFilesTmp, work_file_flags());
  if (!in) {
    if (fs_exists(kFilesTmp)) {
      fnavi_work_file_error(r.IPGM, 21, kFilesTmp);
      return 21;
    }
    fnavi_read_error(23);  // created empty: no line 1
    return 23;
  }
  auto l1 = in->line();
  if (!l1) {
    fnavi_read_error(23);
    return 23;
  }
  if (!has_signature(*l1)) {
    fnavi_program_error(r.IPGM, 24);
    return 24;
  }
  lines.push_back(*l1);
  for (int k = 2; k <= r.IFILE; ++k) {
    auto l = in->line();
    if (!l) {  // fewer lines than the slot needs
      fnavi_read_error(23);
      return 23;
    }
    lines.push_back(*l);
  }
  return 0;
}

// The star rule: the previous slot's name up to its first "." with EXT.
// Returns the step code of a failure, or 0; *path empty when the result
// would be too long.
int star_path(const Run& r, const std::string& prev, std::string* path) {
  const std::string_view p = rtrim(prev);
  const std::size_t T = p.size();
  std::size_t backslash = 0, leftmost_dot = 0;  // columns, from 1
  if (T > 3) {
    for (std::size_t col = T - 1; col >= 3; --col) {
      if (p[col - 1] == '\\') {
        backslash = col;
        break;
      }
      if (p[col - 1] == '.') leftmost_dot = col;
    }
  }
  if (!backslash) {
    fnavi_program_error(r.IPGM, 25);
    return 25;
  }
  if (!leftmost_dot) {
    fnavi_program_error(r.IPGM, 26);
    return 26;
  }
  auto joined = join(r, std::string(p.substr(backslash, leftmost_dot - backslash)) + r.rec.EXT);
  *path = joined ? *joined : std::string();
  return 0;
}

StepEnd fail_program(const Run& r, int code) {
  fnavi_program_error(r.IPGM, code);
  return StepEnd::Error;
}

StepEnd fail_work_file(const Run& r, int code, std::string_view name, int err = 0) {
  fnavi_work_file_error(r.IPGM, code, name, err);
  return StepEnd::Error;
}

StepEnd fail_read(int code) {
  fnavi_read_error(code);
  return StepEnd::Error;
}

StepEnd file_choice_step(Run& r) {
  ChoiceListing c;
  c.in = open_listing();
  if (!c.in) return fail_work_file(r, 17, kDirTmp);
  const bool star = r.rec.IO == 1 && r.IFILE != 1;
  console::line();
  console::line(std::string(12, ' ') + "-1  to change the DIRECTORY");
  if (star) console::line(std::string(13, ' ') + "*  to use the most recently selected filename");
  if (int code = choice_listing_pass(r, c)) return fail_program(r, code);

  std::string path;
  for (;;) {
    console::line();
    std::string prompt = std::string("To select the ") + (r.rec.IO == 0 ? "IN" : "OUT") +
                         " FILE enter -" + (star ? "1, *" : "1");
    if (c.NENT > 0) prompt += ", 1, ..." + fmt_int(c.NENT, 3);
    if (r.rec.IO == 1) {
      console::line(prompt + ", or enter a new filename");
      prompt = "including ." + r.rec.EXT;
    }
    console::line(prompt + (c.waiting ? ", or press <ENTER> to list more:" : ":"));

    auto reply = console::read_line();
    if (!reply) return fail_read(20);
    if (r.MANUAL(field(*reply, 20)) == 1) return StepEnd::Quit;
    const std::string_view rep = rtrim(*reply);

    if (rep.find_first_not_of(' ') == std::string_view::npos) {
      if (c.waiting) {
        show_file_entry(c, c.held);
        if (int code = choice_listing_pass(r, c)) return fail_program(r, code);
      } else {
        refuse();
      }
      continue;
    }
    if (rep[0] == '*') {
      if (r.IFILE == 1) {
        refuse();
        continue;
      }
      std::vector<std::string> lines;
      if (read_chosen_files(r, lines)) return StepEnd::Error;
      if (star_path(r, lines[static_cast<std::size_t>(r.IFILE) - 1], &path)) return StepEnd::Error;
      if (path.empty()) {
        refuse(too_long());
        continue;
      }
      break;
    }
    if (r.rec.IO == 1 && rep.find('.') != std::string_view::npos) {
      std::string why;
      auto typed = typed_path(r, rep, &why);
      if (!typed) {
        refuse(why);
        continue;
      }
      path = *typed;
      break;
    }
    const auto n = read_int(field(*reply, 3));
    if (!n || *n < -1 || *n == 0 || *n > c.NENT) {
      refuse();
      continue;
    }
    if (*n == -1) {
      r.NMODE = 3;
      return StepEnd::Next;
    }
    auto name = choice_entry(c, *n);
    if (!name) return fail_read(20);
    if (!listed_name_ok(*name)) {
      refuse_listed_name(*n);
      continue;
    }
    auto joined = join(r, *name);
    if (!joined) {
      refuse(too_long());
      continue;
    }
    path = *joined;
    break;
  }
  c.in->close();

  // Record the path as line IFILE+1 of "$FILES.TMP".
  std::vector<std::string> lines;
  if (r.IFILE == 1) lines.emplace_back(kSignatureLine);
  else if (read_chosen_files(r, lines)) return StepEnd::Error;
  lines.push_back(path);
  if (int err = 0; !write_work_file(kFilesTmp, lines, &err))
    return fail_work_file(r, 21, kFilesTmp, err);
  ++r.IFILE;

  // Access test: a probe must be creatable in the chosen folder.  Only the
  // probe this run created is deleted.
  const auto probe = create_probe(r.rec.DIR);
  if (!probe) return fail_program(r, 27);
  const std::string base(rtrim(field(command_arg(1), kMaxPath)));
  const bool redirected = fs_exists(base + "\\VirtualStore\\" + *probe);
  fs_remove_in(r.rec.DIR, *probe);
  if (redirected) {
    console::line();
    console::line(" *** FNAVI - This directory is protected by the OS and cannot be used. ***");
    return fail_program(r, 28);
  }
  r.NMODE = 1;
  return StepEnd::Next;
}

// ----------------------------------------------------------------- navigation

struct NavListing {
  std::unique_ptr<TextReader> in;
  int NENT = 0;
  std::size_t KCOL = 0, NCOL = 0;
  bool waiting = false;
  std::string held;
};

void show_folder_entry(NavListing& n, const std::string& l) {
  ++n.NENT;
  console::line(fmt_int(n.NENT, 3) + "  " + screen_text(name_from(l, n.NCOL)));
}

int nav_listing_pass(const Run& r, NavListing& n) {
  n.waiting = false;
  while (auto line = n.in->line()) {
    const std::string& l = *line;
    if (first_col_blank(l)) continue;
    if (n.NCOL == 0) {
      std::size_t j = 0;
      for (std::size_t k = 1; k <= 30 && !j; ++k)
        if (mark_at(l, k, "<DIR>")) j = k;
      if (!j) continue;
      n.KCOL = j;
      for (std::size_t k = j + 10; k <= j + 24 && !n.NCOL; ++k)
        if (!blank_at(l, k)) n.NCOL = k;
      if (!n.NCOL) return 8;
    } else if (!mark_at(l, n.KCOL, "<DIR>")) {
      continue;
    }
    if (n.NCOL <= l.size() && l[n.NCOL - 1] == '.') continue;
    if (n.NENT > 0 && n.NENT % r.NPAGE == 0) {
      n.held = l;
      n.waiting = true;
      return 0;
    }
    show_folder_entry(n, l);
  }
  return 0;
}

std::optional<std::string> nav_entry(const NavListing& n, int want) {
  auto in = TextReader::open(kDirTmp, work_file_flags());
  if (!in) return std::nullopt;
  int k = 0;
  while (auto line = in->line()) {
    const std::string& l = *line;
    if (first_col_blank(l) || !mark_at(l, n.KCOL, "<DIR>")) continue;
    if (n.NCOL <= l.size() && l[n.NCOL - 1] == '.') continue;
    if (++k == want) return name_from(l, n.NCOL);
  }
  return std::nullopt;
}

StepEnd navigation_step(Run& r) {
  NavListing n;
  n.in = open_listing();
  if (!n.in) return fail_work_file(r, 7, kDirTmp);
  console::line();
  console::line(r.rec.LDIR > 3 ? " -1  to go up one level" : " -1  to change the drive letter");
  console::line("  0  to select this DIRECTORY");
  if (int code = nav_listing_pass(r, n)) return fail_program(r, code);

  for (;;) {
    console::line();
    const std::string text = "To change or select the DIRECTORY enter -1";
    if (n.NENT == 0) console::line(text + " or 0:");
    else if (!n.waiting) console::line(text + ", 0, ..." + fmt_int(n.NENT, 3) + ":");
    else {
      console::line(text + ", 0, ..." + fmt_int(n.NENT, 3) + ",");
      console::line("or press <ENTER> to list more:");
    }
    auto reply = console::read_line();
    if (!reply) return fail_read(9);
    const std::string ans = field(*reply, 20);
    if (r.MANUAL(ans) == 1) return StepEnd::Quit;
    if (is_blank(ans)) {
      if (n.waiting) {
        show_folder_entry(n, n.held);
        if (int code = nav_listing_pass(r, n)) return fail_program(r, code);
      } else {
        refuse();
      }
      continue;
    }
    const auto v = read_int(ans);
    if (!v || *v < -1 || *v > n.NENT) {
      refuse();
      continue;
    }
    if (*v == 0) {
      r.NMODE = 2;
      return StepEnd::Next;
    }
    r.NMODE = 3;
    if (*v > 0) {
      auto name = nav_entry(n, *v);
      if (!name) return fail_read(9);
      if (!listed_name_ok(*name)) {
        refuse_listed_name(*v);
        continue;
      }
      auto joined = join(r, *name + "\\");
      if (!joined) {
        refuse(too_long());
        continue;
      }
      r.rec.DIR = *joined;
    } else if (r.rec.LDIR > 3) {
      // The parent: DIR up to the backslash before its last one.
      const std::string& d = r.rec.DIR;
      std::size_t cut = 0;
      for (std::size_t col = d.size() - 1; col >= 3 && !cut; --col)
        if (d[col - 1] == '\\') cut = col;
      if (!cut) return fail_program(r, 10);
      r.rec.DIR = d.substr(0, cut);
    } else {
      for (;;) {
        console::line();
        console::line("Enter a new drive letter:");
        auto drive = console::read_line();
        if (!drive) return fail_read(11);
        const std::string a = field(*drive, 20);
        if (r.MANUAL(a) == 1) return StepEnd::Quit;
        const char c0 = a[0];
        if ((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z')) {
          if (r.rec.DIR.empty()) r.rec.DIR = " ";
          r.rec.DIR[0] = c0;
          break;
        }
        refuse();
      }
    }
    r.rec.LDIR = static_cast<int>(text_chars(r.rec.DIR));
    n.in->close();
    if (DIRMEM_SAVE(r.IPGM, r.IFILE, r.rec.DIR, r.rec.LDIR) != 0) return StepEnd::Error;
    return StepEnd::Next;
  }
}

// The folder line: caption, " DIRECTORY = " and the folder, wrapped after
// 71 characters.
void show_folder_line(const Run& r) {
  const std::string label = screen_text(rtrim(r.rec.LABEL));
  const std::string dir = screen_text(r.rec.DIR);
  const std::size_t room = 58 > text_chars(label) ? 58 - text_chars(label) : 0;
  const std::string head = first_chars(dir, room);
  console::line(label + " DIRECTORY = " + head);
  if (text_chars(dir) > room) console::line(dir.substr(head.size()));
}

}  // namespace

FnaviEnd FNAVI(std::string_view BAT, int NPAGE, int& MODE, int& KLUN, TitleFn TITLE,
               ManualFn MANUAL) {
  Run r;
  r.BAT = std::string(BAT);
  r.NPAGE = NPAGE > 0 ? NPAGE : 1;
  r.MANUAL = MANUAL;
  fs_remove(ok_marker_name(BAT));

  auto in = TextReader::open(BAT, work_file_flags());
  if (!in) {
    fnavi_work_file_error(0, 1, BAT);
    return FnaviEnd::Stop;
  }
  auto l1 = in->line();
  if (!l1) {
    fnavi_read_error(2);
    return FnaviEnd::Stop;
  }
  if (!has_signature(*l1)) {
    in->close();
    fs_remove(BAT);
    console::line(error_code_line("FNAVI", 3));
    return FnaviEnd::Stop;
  }
  // A missing or damaged parameter line is a failed read of that line.
  auto l2 = in->line();
  int IPGM = 0, IFILE = 0;
  if (!l2 || !read_param_line(*l2, IPGM, IFILE, MODE, KLUN) || MODE < 1 || MODE > 4 ||
      (MODE != 4 && IFILE < 1)) {
    fnavi_read_error(2);
    return FnaviEnd::Stop;
  }
  r.IPGM = IPGM;
  r.IFILE = IFILE;
  r.MODE = MODE;
  r.KLUN = KLUN;
  in->close();
  if (MODE == 4) return FnaviEnd::Return;
  fs_remove(BAT);

  int code = 0;
  switch (DIRMEM_LOOKUP(r.IPGM, r.IFILE, r.rec, &code)) {
    case LookupResult::Failed:
      return FnaviEnd::Stop;
    case LookupResult::NoRecord:
      TITLE();
      return FnaviEnd::Return;
    case LookupResult::Found:
      break;
  }

  StepEnd end = StepEnd::Next;
  if (MODE == 1) {
    r.NMODE = 2;
  } else {
    TITLE();
    if (!r.rec.notice.empty()) console::line(r.rec.notice);
    console::line();
    show_folder_line(r);
    end = MODE == 3 ? navigation_step(r) : file_choice_step(r);
  }
  if (end == StepEnd::Error) return FnaviEnd::Stop;

  if (end == StepEnd::Next) {
    std::vector<std::string> lines = {std::string(kSignatureLine),
                                      param_line(r.IPGM, r.IFILE, r.NMODE, r.KLUN)};
    if (r.NMODE == 2 || r.NMODE == 3) {
      lines.emplace_back(kEchoOffLine);
      lines.push_back(r.NMODE == 2 ? file_listing_command(r.rec.DIR, r.rec.EXT)
                                   : folder_listing_command(r.rec.DIR));
    }
    if (int err = 0; !write_work_file(BAT, lines, &err)) {
      fnavi_work_file_error(r.IPGM, 29, BAT, err);  // named before it goes
      fs_remove(BAT);  // a half-written request must not be run
      return FnaviEnd::Stop;
    }
  }
  if (int err = 0; !write_ok_marker(BAT, &err)) {
    fs_remove(BAT);  // an error stop leaves no request batch file
    fnavi_work_file_error(r.IPGM, 30, ok_marker_name(BAT), err);
    return FnaviEnd::Stop;
  }
  return FnaviEnd::Stop;
}

}  // namespace korv
