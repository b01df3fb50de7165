/*
 * Carries the hand-over with the launcher: signature checks, the three-step open of signed files,
 * OK marker and work-file writing, parameter, error and player lines, and the kept command line.
 * Every work file goes through write_work_file, which opens with work_file_flags and removes the
 * file on any failure, so write_ok_marker keeps that rule too. Arguments sit in a function-local
 * static vector that set_command_line fills and command_arg reads, so command_arg returns empty
 * until set_command_line has run.
 */
#include "common/protocol.hpp"

#include <csignal>
#include <vector>

#include "common/fields.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

bool has_signature(std::string_view line) { return field(line, 20) == signature; }

SignedFile open_signed(std::string_view name, OpenFlags flags, SignedSteps steps) {
  SignedFile f;
  // code is set to each step's code before that step runs, so on return it names the step that
  // failed, or the signature step when all passed.
  f.code = steps.open;
  auto r = TextReader::open(name, flags);
  if (!r) return f;
  f.code = steps.read;
  const auto l1 = r->line();
  if (!l1) {
    f.unreadable = true;
    return f;
  }
  f.code = steps.signature;
  // A missing signature leaves reader null with unreadable false; the caller tells it from the
  // other failures by code.
  if (has_signature(*l1)) f.reader = std::move(r);
  return f;
}

std::optional<std::string> next_path(TextReader& files) {
  auto l = files.line();
  if (!l) return std::nullopt;
  return std::string(rtrim(*l));
}

std::string ok_marker_name(std::string_view BAT) {
  // "$004.BAT" gives field "$004.", so the name is "$OK" + "$004." + "TMP" = "$OK$004.TMP".
  return "$OK" + field(BAT, 5) + "TMP";
}

namespace {
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

bool is_suite_work_file(std::string_view n) {
  static constexpr std::string_view kFixed[] = {
      "KORVDATA.TXT", "$FILES.TMP", "$DIR.TMP",   "$DATA.TMP",  "$DIR$.TXT",  "$INPUT.TMP",
      "$KHERZ.TMP",   "$KBAND.TMP", "$LONGA.TMP", "$LONGB.TMP", "$LONGC.TMP", "$LONGD.TMP",
      "$LONGE.TMP",   "$LONGF.TMP", "$KPIT0.TMP", "$KPIT1.TMP", "$KPIT2.TMP", "$KPIT3.TMP",
      "$KPIT4.TMP",   "$KPIT5.TMP", "$KPIT6.TMP"};
  for (std::string_view f : kFixed)
    if (n == f) return true;
  // "$123.BAT" is 8 characters: "$", three digits, ".BAT".
  if (n.size() == 8 && n[0] == '$' && digits(n.substr(1, 3)) && n.substr(4) == ".BAT") return true;
  if (n.size() == 11 && n.substr(0, 4) == "$OK$" && digits(n.substr(4, 3)) &&
      n.substr(7) == ".TMP")
    return true;
  // "fort." must be followed by at least one character, all digits: digits rejects the empty rest,
  // so "fort." alone is no work file.
  return n.substr(0, 5) == "fort." && digits(n.substr(5));
}

OpenFlags work_file_flags() {
  OpenFlags f;
  f.no_follow = true;
  f.regular_only = true;
  return f;
}

bool write_work_file(std::string_view name, const std::vector<std::string>& lines, int* err) {
  auto w = TextWriter::create(name, work_file_flags(), err);
  if (!w) return false;
  bool ok = true;
  // After the first failed line no later line is tried, but close still runs, because it is
  // evaluated before ok.
  for (const auto& l : lines) ok = ok && w->line(l);
  ok = w->close() && ok;
  if (!ok) {
    // The error is taken from the writer before the file is removed.
    if (err) *err = w->error();
    fs_remove(name);
  }
  return ok;
}

bool write_ok_marker(std::string_view BAT, int* err) {
  // A marker that could not be written whole must not stand: the launcher
  // would take the error stop for a step done.
  return write_work_file(ok_marker_name(BAT), {"OK"}, err);
}

std::string param_line(int IPGM, int IFILE, int MODE, int KLUN) {
  // param_line(12, 3, 0, 1) gives "rem  12  3  0  1".
  return "rem " + fmt_int(IPGM, 3) + fmt_int(IFILE, 3) + fmt_int(MODE, 3) + fmt_int(KLUN, 3);
}

bool read_param_line(std::string_view line, int& IPGM, int& IFILE, int& MODE, int& KLUN) {
  const std::string l = field(line, 16);
  int* out[4] = {&IPGM, &IFILE, &MODE, &KLUN};
  for (int i = 0; i < 4; ++i) {
    // Fields start at columns 4, 7, 10 and 13; on a bad field the earlier outputs already hold
    // their new values.
    const auto v = read_int(std::string_view(l).substr(4 + 3 * static_cast<std::size_t>(i), 3));
    if (!v) return false;
    *out[i] = *v;
  }
  return true;
}

std::string_view player_path_fault(std::string_view path) {
  // Faults are checked in order (control character, then quote or slash by position, then length)
  // and the first one found is returned.
  if (holds_control(path)) return "path holds a control character the player cannot take";
  for (char ch : path) {
    if (ch == '"') return "path holds a double quote the player cannot take";
    if (ch == '/') return "path holds a \"/\", which the player takes for a switch";
  }
  if (text_chars(path) > kMaxPlayerPath) return "path longer than the player's 125 characters";
  return {};
}

std::string player_line(std::string_view path, std::string_view more) {
  std::string l = "ZOPLAY \"";
  // player_line("A.WAV") gives ZOPLAY "A.WAV /Q /V100".
  l.append(path).append(" /Q /V100").append(more).append("\"");
  return l;
}

std::string error_code_line(std::string_view program, int code) {
  // error_code_line("X", 7) gives "*** X Error, Code =   7 ***".
  return "*** " + std::string(program) + " Error, Code =" + fmt_int(code, 4) + " ***";
}

void set_command_line(int argc, char** argv) {
  args().assign(argv, argv + argc);
  // A file-size limit fails the write (an error stop that says so) instead
  // of ending the program halfway through a file.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string command_arg(int n) {
  // Argument 0 is the program name; negative or past-the-end indices give an empty string.
  if (n < 0 || static_cast<std::size_t>(n) >= args().size()) return {};
  return args()[static_cast<std::size_t>(n)];
}

}  // namespace korv
