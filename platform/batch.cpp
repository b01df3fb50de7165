#include "platform/batch.hpp"

#include <utility>

#include "platform/fileio.hpp"
#include "platform/listing.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {

constexpr std::string_view kDirTmp = "$DIR.TMP";

bool starts_with_nocase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char a = s[i], b = p[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Takes `"path"` from the front of s; false when s does not start with a
// quoted text.
bool take_quoted(std::string_view& s, std::string& out) {
  if (s.empty() || s[0] != '"') return false;
  const auto end = s.find('"', 1);
  if (end == std::string_view::npos) return false;
  out = std::string(s.substr(1, end - 1));
  s.remove_prefix(end + 1);
  return true;
}

bool take(std::string_view& s, std::string_view word) {
  if (s.substr(0, word.size()) != word) return false;
  s.remove_prefix(word.size());
  return true;
}

// Why a working file could not be opened or written, naming it.
std::string file_fault(std::string_view name, std::string_view doing) {
  const std::string_view why = fs_not_regular(name);
  if (!why.empty()) return std::string(name) + " " + std::string(why);
  return std::string(doing) + " " + std::string(name);
}

BatchOutcome stopped(std::string why) { return {false, std::move(why), {}, 0}; }

BatchOutcome unwritten(std::string_view name, int err) {
  return {false, file_fault(name, "cannot write"), std::string(name), err};
}

}  // namespace

std::string file_listing_command(std::string_view dir, std::string_view ext) {
  const std::string pat = std::string(dir) + "*." + std::string(ext);
  return "IF EXIST \"" + pat + "\" DIR \"" + pat + "\" >$DIR.TMP";
}

std::string folder_listing_command(std::string_view dir) {
  return "IF EXIST \"" + std::string(dir) + "\" DIR /AD \"" + std::string(dir) + "\" >$DIR.TMP";
}

BatchLine parse_batch_line(std::string_view line) {
  BatchLine b;
  // A NUL would cut the text handed on at it (the player's switches, say).
  if (line.find('\0') != std::string_view::npos) return b;
  if (line.find_first_not_of(" \t") == std::string_view::npos) {
    b.kind = BatchLine::Remark;  // an empty line does nothing
    return b;
  }
  if (starts_with_nocase(line, "rem") && (line.size() == 3 || line[3] == ' ' || line[3] == '\t')) {
    b.kind = BatchLine::Remark;
    return b;
  }
  if (line == kEchoOffLine) {
    b.kind = BatchLine::EchoOff;
    return b;
  }
  if (take(line, "ZOPLAY ")) {
    b.kind = BatchLine::Player;
    b.rest = std::string(line);
    return b;
  }
  std::string_view s = line;
  std::string p1, p2;
  if (!take(s, "IF EXIST ") || !take_quoted(s, p1)) return b;
  const bool folders = take(s, " DIR /AD ");
  if (!folders && !take(s, " DIR ")) return b;
  if (!take_quoted(s, p2) || s != " >$DIR.TMP" || p1 != p2 || p1.empty()) return b;
  if (folders) {
    b.kind = BatchLine::FolderListing;
    b.dir = p1;
    return b;
  }
  const auto star = p1.rfind("*.");
  if (star == std::string::npos) return b;
  // The folder may hold "*" or "?" like any other character (a folder name
  // can): nothing is ever matched against it as a pattern.
  b.dir = p1.substr(0, star);
  b.ext = p1.substr(star + 2);
  if (b.ext.empty() || b.ext.find_first_of("*?\\") != std::string::npos) return b;
  b.kind = BatchLine::FileListing;
  return b;
}

BatchOutcome run_batch_file(std::string_view bat,
                            const std::function<int(const std::string&)>& play) {
  // Working files are opened without following links or waiting on a FIFO,
  // and only a regular file is taken.
  OpenFlags nf;
  nf.no_follow = true;
  nf.regular_only = true;
  auto r = TextReader::open(bat, nf);
  if (!r) return stopped(file_fault(bat, "cannot open"));
  int n = 0;
  while (auto line = r->line()) {
    ++n;
    const BatchLine b = parse_batch_line(*line);
    switch (b.kind) {
      case BatchLine::Remark:
        break;
      case BatchLine::EchoOff: {
        int err = 0;
        auto w = TextWriter::create(kDirTmp, nf, &err);
        if (!w) return unwritten(kDirTmp, err);
        if (!w->close()) return unwritten(kDirTmp, w->error());
        break;
      }
      case BatchLine::FileListing:
        if (int err = 0;
            any_file_matches(b.dir, b.ext) && !write_file_listing(b.dir, b.ext, kDirTmp, &err))
          return unwritten(kDirTmp, err);
        break;
      case BatchLine::FolderListing:
        if (int err = 0; fs_is_dir(b.dir) && !write_folder_listing(b.dir, kDirTmp, &err))
          return unwritten(kDirTmp, err);
        break;
      case BatchLine::Player:
        play(b.rest);
        break;
      case BatchLine::Refused:
        return stopped(std::string(bat) + " line " + std::to_string(n) +
                       " is not a command this suite runs: " + screen_text(*line));
    }
  }
  if (r->failed()) return stopped("cannot read " + std::string(bat));
  return {};
}

}  // namespace korv
