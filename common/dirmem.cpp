#include "common/dirmem.hpp"

#include <cctype>
#include <vector>

#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {

std::string header_start() { return std::string(signature) + " KORVDATA"; }

struct RecordLine {
  int PGM = 0, SLOT = 0, IO = 0;
  std::string LABEL;
};

// n characters of s from column `from` (counted from 1).
std::string columns(std::string_view s, std::size_t from, std::size_t n) {
  return first_chars(s.substr(first_chars(s, from - 1).size()), n);
}

// Columns 1-3, 4-6, 7-9 as integers, column 10 skipped, 11-34 the label;
// columns are characters, so a record reads back as it was written.
bool parse_record_line(std::string_view line, RecordLine& r) {
  const std::string l = field(line, 34);
  const auto pgm = read_int(columns(l, 1, 3));
  const auto slot = read_int(columns(l, 4, 3));
  const auto io = read_int(columns(l, 7, 3));
  if (!pgm || !slot || !io) return false;
  r.PGM = *pgm;
  r.SLOT = *slot;
  r.IO = *io;
  r.LABEL = columns(l, 11, 24);
  return true;
}

// An extension goes into listing commands and file names: no quote,
// wildcard, separator or control character.
bool ext_ok(std::string_view ext) {
  return valid_utf8(ext) && !holds_control(ext) &&
         ext.find_first_of("\"*?\\/") == std::string_view::npos;
}

std::string slot_text(int IPGM, int IFILE) {
  return "program " + std::to_string(IPGM) + " slot " + std::to_string(IFILE);
}

// Refuses a damaged record: its reason, then the read-format code.
LookupResult refuse_record(int* code, const std::string& why) {
  *code = 5;
  show_error_stop("FNAVI", 5, message_line("FNAVI", "KORVDATA.TXT: " + why));
  return LookupResult::Failed;
}

}  // namespace

std::string dirmem_header_line() { return header_start() + "  Required signature line"; }

void fnavi_program_error(int IPGM, int code) {
  console::line("*** FNAVI - Program# " + fmt_int(IPGM, 2) + " ***");
  console::line(error_code_line("FNAVI", code));
}

void fnavi_read_error(int code) {
  console::line("*** FNAVI - Read format error ***");
  console::line(error_code_line("FNAVI", code));
}

void fnavi_work_file_error(int IPGM, int code, std::string_view name, int err) {
  const std::string named = work_file_refusal("FNAVI", name, err);
  if (!named.empty()) console::line(named);
  fnavi_program_error(IPGM, code);
}

LookupResult DIRMEM_LOOKUP(int IPGM, int IFILE, DirRecord& rec, int* code) {
  *code = 4;
  auto r = TextReader::open(kDirMemFile, work_file_flags());
  if (!r) {
    fnavi_work_file_error(IPGM, 4, kDirMemFile);
    return LookupResult::Failed;
  }
  *code = 5;
  auto l1 = r->line();
  if (!l1) {
    fnavi_read_error(5);
    return LookupResult::Failed;
  }
  if (field(*l1, 29) != header_start()) {
    *code = 6;
    fnavi_program_error(IPGM, 6);
    return LookupResult::Failed;
  }
  for (;;) {
    RecordLine rl;
    auto l = r->line();
    // The records end before the end line, or a record line is unreadable.
    if (!l || !parse_record_line(*l, rl)) {
      fnavi_read_error(5);
      return LookupResult::Failed;
    }
    if (rl.PGM == 999) return LookupResult::NoRecord;
    auto ext = r->line();
    auto dir = r->line();
    if (!ext || !dir) {
      fnavi_read_error(5);
      return LookupResult::Failed;
    }
    if (rl.PGM == IPGM && rl.SLOT == IFILE) {
      if (rl.IO != 0 && rl.IO != 1) {  // outside the data model: a format error
        fnavi_read_error(5);
        return LookupResult::Failed;
      }
      rec.IO = rl.IO;
      rec.LABEL = rl.LABEL;
      rec.EXT = field(*ext, 3);
      if (!ext_ok(rec.EXT))
        return refuse_record(code, "the extension of " + slot_text(IPGM, IFILE) +
                                       " holds a character that cannot be used");
      // The folder is never cut: a cut folder is another folder.  It ends in
      // a backslash, so that what is listed is where paths are built.
      std::string d(rtrim(*dir));
      const bool closed = d.empty() || d.back() == '\\';
      if (!closed) d += '\\';
      const std::size_t len = text_chars(d);
      if (len > static_cast<std::size_t>(kMaxPath))
        return refuse_record(code, "the folder of " + slot_text(IPGM, IFILE) +
                                       " is longer than 132 characters" +
                                       (!closed && len == kMaxPath + 1u
                                            ? " with its closing backslash"
                                            : ""));
      // A folder no path can be built from, or one without a drive root
      // (navigation could never leave it), starts at the root folder; a
      // save in navigation writes a good record.
      PathFault fault = PathFault::None;
      rec.notice.clear();
      const bool rooted = d.size() >= 3 && std::isalpha(static_cast<unsigned char>(d[0])) &&
                          d[1] == ':' && d[2] == '\\';
      if (!rooted || (!win_to_posix(d, &fault) && fault != PathFault::NoDrive)) {
        d = "C:\\";
        rec.notice = message_line("FNAVI", "KORVDATA.TXT: no usable folder for " +
                                               slot_text(IPGM, IFILE) + "; starting at C:\\");
      }
      rec.DIR = d;
      rec.LDIR = static_cast<int>(text_chars(rec.DIR));
      return LookupResult::Found;
    }
  }
}

int DIRMEM_SAVE(int IPGM, int IFILE, std::string_view DIR, int LDIR) {
  auto r = TextReader::open(kDirMemFile, work_file_flags());
  if (!r) {
    fnavi_work_file_error(IPGM, 12, kDirMemFile);
    return 12;
  }
  auto l1 = r->line();
  if (!l1) {
    fnavi_read_error(13);
    return 13;
  }
  if (field(*l1, 29) != header_start()) {
    fnavi_program_error(IPGM, 14);
    return 14;
  }
  // Scratch copy of the records, each line without trailing blanks.  Lines
  // are not cut: a folder line over 132 characters stays whole, to be
  // refused when its record is looked up.  A copy that cannot be written
  // whole is removed again and named with the system's reason.
  std::vector<std::string> lines;
  while (auto l = r->line()) lines.emplace_back(rtrim(*l));
  r->close();
  if (r->failed()) {
    fnavi_program_error(IPGM, 15);
    return 15;
  }
  if (int err = 0; !write_work_file(kDirMemScratch, lines, &err)) {
    fnavi_work_file_error(IPGM, 15, kDirMemScratch, err);
    return 15;
  }
  auto corrupted = [&] {
    console::line();
    console::line("*** KORVDATA.TXT file is corrupted. Re-install the software. ***");
    fnavi_program_error(IPGM, 16);
    return 16;
  };
  std::vector<std::string> out{dirmem_header_line()};
  const std::string new_dir = first_chars(DIR, static_cast<std::size_t>(LDIR));
  std::size_t i = 0;
  for (;;) {
    RecordLine rl;
    if (i >= lines.size() || !parse_record_line(lines[i], rl)) return corrupted();
    ++i;
    out.push_back(fmt_int(rl.PGM, 3) + fmt_int(rl.SLOT, 3) + fmt_int(rl.IO, 3) + " " + rl.LABEL);
    if (rl.PGM == 999) break;
    if (i >= lines.size()) return corrupted();
    out.push_back(field(lines[i++], 3));
    if (i >= lines.size()) return corrupted();
    if (rl.PGM == IPGM && rl.SLOT == IFILE) out.push_back(new_dir);
    else out.emplace_back(rtrim(lines[i]));
    ++i;
  }
  // The new contents replace the file only once they are complete; a
  // failed save leaves the file as it was, and neither the new contents nor
  // the scratch copy behind.
  int err = 0;
  auto w = TextWriter::create_replacing(kDirMemFile, &err);
  bool ok = static_cast<bool>(w);
  if (w) {
    for (const auto& l : out) ok = ok && w->line(l);
    ok = ok && w->commit();
    if (!ok) {
      err = w->error();
      w->close();
    }
  }
  fs_remove(kDirMemScratch);
  if (!ok) {
    fnavi_work_file_error(IPGM, 12, kDirMemFile, err);
    return 12;
  }
  return 0;
}

}  // namespace korv
