// Text files: written with CR LF line ends, read with CR LF or LF.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fileio.hpp"

namespace korv {

class TextWriter {
 public:
  // Creates (or empties) the file; flags as for BinFile::open.
  static std::unique_ptr<TextWriter> create(std::string_view win_path, OpenFlags flags = {},
                                            int* err = nullptr);
  // Writes the file under a temporary name; commit() puts it in place.
  static std::unique_ptr<TextWriter> create_replacing(std::string_view win_path,
                                                      int* err = nullptr);

  bool line(std::string_view text);
  bool commit() { return file_->commit(); }
  bool close() { return file_->close(); }
  bool failed() const { return file_->failed(); }
  // The errno value of the first failure (0 when none).
  int error() const { return file_->error(); }

 private:
  explicit TextWriter(std::unique_ptr<BinFile> f) : file_(std::move(f)) {}
  std::unique_ptr<BinFile> file_;
};

class TextReader {
 public:
  static std::unique_ptr<TextReader> open(std::string_view win_path, OpenFlags flags = {},
                                          int* err = nullptr);

  // The next line without its line end; nullopt at the end of the file or
  // on a read error (failed() tells which).  A last line without a line end
  // is still a line.
  std::optional<std::string> line();
  // The same, keeping only the line's first max_bytes bytes (the rest of a
  // longer line is read and dropped, so a file without line ends never fills
  // the memory).
  std::optional<std::string> line(std::size_t max_bytes);
  bool failed() const { return file_->failed(); }
  bool rewind() { return file_->rewind(); }
  void close() { file_->close(); }

 private:
  explicit TextReader(std::unique_ptr<BinFile> f) : file_(std::move(f)) {}
  std::unique_ptr<BinFile> file_;
};

// Why append_line could not add its line: the file could not be opened for
// adding (or is not a regular file), its last byte could not be read, or the
// line could not be written (a full disk, a file-size limit).
enum class AppendFault { None, Open, Read, Write };

// Adds one line (and its CR LF) at the end of an existing regular file,
// starting it on a line of its own when the file's last line lacks its line
// end.  Nothing before the old end of the file is touched: the bytes are
// appended, synced, and on any failure the file is cut back to its old size.
// A file-size limit fails the write instead of ending the process.  False
// when the line could not be added, with *fault telling why.
bool append_line(std::string_view win_path, std::string_view text,
                 AppendFault* fault = nullptr);
// True when win_path names an existing regular file that append_line may
// write to (it is opened for adding and closed again; nothing is written).
bool can_append(std::string_view win_path);

// Splits text into lines (CR LF or LF ends; a final line without an end counts).
std::optional<std::string> next_text_line(std::string_view& rest);

}  // namespace korv
