#include "platform/textfile.hpp"

namespace korv {

std::unique_ptr<TextWriter> TextWriter::create(std::string_view win_path, OpenFlags flags,
                                               int* err) {
  auto f = BinFile::open(win_path, FileMode::Write, flags, err);
  if (!f) return nullptr;
  return std::unique_ptr<TextWriter>(new TextWriter(std::move(f)));
}

std::unique_ptr<TextWriter> TextWriter::create_replacing(std::string_view win_path, int* err) {
  auto f = BinFile::open_replacing(win_path, FileMode::Write, err);
  if (!f) return nullptr;
  return std::unique_ptr<TextWriter>(new TextWriter(std::move(f)));
}

bool TextWriter::line(std::string_view text) {
  return file_->write(text.data(), text.size()) && file_->write("\r\n", 2);
}

std::unique_ptr<TextReader> TextReader::open(std::string_view win_path, OpenFlags flags,
                                             int* err) {
  auto f = BinFile::open(win_path, FileMode::Read, flags, err);
  if (!f) return nullptr;
  return std::unique_ptr<TextReader>(new TextReader(std::move(f)));
}

std::optional<std::string> TextReader::line() {
  std::string s;
  char c;
  bool any = false;
  while (file_->read(&c, 1) == 1) {
    any = true;
    if (c == '\n') {
      if (!s.empty() && s.back() == '\r') s.pop_back();
      return s;
    }
    s += c;
  }
  if (file_->failed() || !any) return std::nullopt;
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

std::optional<std::string> next_text_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto nl = rest.find('\n');
  std::string_view l = nl == std::string_view::npos ? rest : rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return std::string(l);
}

}  // namespace korv
