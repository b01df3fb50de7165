/*
 * Holds two process-wide tables keyed by unit number: open BinFiles, and answer channels that read
 * "fort.N" text files line by line. Opening a unit first closes what it held, so a number never
 * holds two files.
 */
#include "platform/units.hpp"

#include <map>
#include <memory>

#include "platform/console.hpp"
#include "platform/textfile.hpp"

namespace korv {

namespace {
std::map<int, std::unique_ptr<BinFile>>& table() {
  static std::map<int, std::unique_ptr<BinFile>> t;
  return t;
}
struct Answers {
  std::unique_ptr<TextReader> reader;
  // This is set on the first read, so a channel whose file cannot be opened is tried only once.
  // Later reads return nullopt at once.
  bool tried = false;
};
std::map<int, Answers>& answer_files() {
  static std::map<int, Answers> t;
  return t;
}
}  // namespace

int open_unit(int lun, std::string_view win_path, FileMode mode, OpenFlags flags) {
  close_unit(lun);
  int err = 0;
  auto f = BinFile::open(win_path, mode, flags, &err);
  // -1 stands for a failed open that left no errno value.
  if (!f) return err ? err : -1;
  table()[lun] = std::move(f);
  return 0;
}

int open_unit_replacing(int lun, std::string_view win_target, FileMode mode,
                        bool through_link) {
  close_unit(lun);
  int err = 0;
  auto f = BinFile::open_replacing(win_target, mode, &err, through_link);
  if (!f) return err ? err : -1;
  table()[lun] = std::move(f);
  return 0;
}

BinFile* unit(int lun) {
  auto it = table().find(lun);
  return it == table().end() ? nullptr : it->second.get();
}

bool close_unit(int lun) {
  auto it = table().find(lun);
  // Closing an unused unit counts as success, while commit_unit on one returns false.
  if (it == table().end()) return true;
  const bool ok = it->second->close();
  table().erase(it);
  return ok;
}

bool commit_unit(int lun) {
  auto it = table().find(lun);
  if (it == table().end()) return false;
  const bool ok = it->second->commit();
  table().erase(it);
  return ok;
}

void close_all_units() {
  for (auto& [lun, f] : table()) f->close();
  table().clear();
  answer_files().clear();
}

std::string answer_file_name(int klun) { return "fort." + std::to_string(klun); }

std::optional<std::string> read_answer(int klun) {
  if (klun == kKeyboard) return console::read_line();
  auto& a = answer_files()[klun];
  if (!a.tried) {
    a.tried = true;
    OpenFlags fl;
    // The answer file is opened only as a regular file and not through a link.
    fl.no_follow = true;
    fl.regular_only = true;
    a.reader = TextReader::open(answer_file_name(klun), fl);
  }
  if (!a.reader) return std::nullopt;
  return a.reader->line();
}

}  // namespace korv
