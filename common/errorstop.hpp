// Error stops of the programs' roads: a program's message lines, the reason
// a path cannot be carried, and the error code line that ends a stop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/protocol.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"

namespace korv {

// A program's message line: "*** <program> - <text> ***".
std::string message_line(std::string_view program, std::string_view text);

// The message line that refuses a path the suite cannot carry (over 132
// characters, another drive, a character no name holds) with its reason,
// e.g. "*** KSHIFT - path longer than 132 characters ***"; empty when the
// path can be carried.  *fault gets the reason (None when there is none).
std::string path_refusal(std::string_view program, std::string_view path,
                         PathFault* fault = nullptr);

// The message line that names a file with the reason it cannot be used,
// "*** <program> - <path> <why> ***"; empty when why is.
std::string named_refusal(std::string_view program, std::string_view path,
                          std::string_view why);

// The message line that names a file which cannot be opened for reading,
// with the reason: a path the suite cannot carry (path_refusal), or a link
// to no file, a folder or another thing that is not a file, e.g.
// "*** KSUR - C:\music\in.wav is a link to no file ***"; empty otherwise.
std::string open_refusal(std::string_view program, std::string_view path);

// The same for an output that is to replace the file at path (a link
// standing for the file it leads to): also a write-protected file, a folder
// that does not exist or cannot be written, or one of the suite's own files
// of the working folder, e.g. "*** KSHIFT - C:\out\o.wav is a folder ***".
std::string output_refusal(std::string_view program, std::string_view path);

// The message line that names a working file which is not a regular file,
// e.g. "*** KSHIFT - $LONGA.TMP is a folder ***"; else, for a file that
// could not be written with the system's errno value err, the file with the
// system's reason, e.g. "*** KMNU - $004.BAT cannot be written: No space
// left on device ***"; empty when there is neither.
std::string work_file_refusal(std::string_view program, std::string_view name, int err = 0);

// Whether an output can replace the file at path: 0 when it can, else the
// step at which the run stops, `existing` when what stands at its name
// cannot be replaced (not a file, write-protected, one of the suite's own
// files), `create` when no file can be made there (its folder, or a path the
// suite cannot carry), with *refusal the message line.
int output_stop(std::string_view program, std::string_view path, int existing, int create,
                std::string* refusal);

// Opens the working folder's scratch file name on unit lun (read and
// write, from its start) as a scratch file of the run: a failed write of
// any file empties every scratch file the run opened, so that a full disk
// gets all their space back.  The input recording is never one of them:
// it would be overwritten.  On failure returns false and *refusal gets the
// message line: the input named as one of the program's own working files,
// or the file named when it is not a regular file (else empty).
bool open_scratch(std::string_view program, int lun, std::string_view name,
                  std::string_view input, std::string* refusal);

// "*** <program> - File write error ***" or "... File read error ***".
std::string io_failure_line(std::string_view program, bool write);

// The message line for an answer that channel klun could not give: the
// answer file named when it is not a regular file, else the read format
// error line.
std::string answer_failure(std::string_view program, int klun);

// The message line for a signed file that did not open (open_signed): the
// file named when it is not a regular file, the read format error line when
// its first line cannot be read, else empty.
std::string signed_failure(std::string_view program, std::string_view name, const SignedFile& f,
                           const SignedSteps& steps);

// The message line that refuses a path the player line cannot carry, with
// its reason, e.g. "*** KHEAR - path longer than the player's 125
// characters ***"; empty when the path can be played.
std::string player_path_refusal(std::string_view program, std::string_view path);

// An error stop on the screen: the message line (when there is one), then
// the error code line "*** <program> Error, Code = <code> ***".
void show_error_stop(std::string_view program, int code, std::string_view message = {});

// Thrown by the error stops of a StepRoad once their lines are on the
// screen; the program then closes every file.
struct ErrorStop {};

// The error stops of a road run step by step: code_ holds the current step's
// code, and every stop writes its lines and throws ErrorStop.
class StepRoad {
 protected:
  explicit StepRoad(std::string_view program) : program_(program) {}

  [[noreturn]] void fail(std::string_view message = {}) const;
  // "*** <program> - Read format error ***".
  [[noreturn]] void fail_read_format() const;
  // A file that cannot be opened or created: a path the suite cannot carry
  // is refused with its reason, never cut short; a link to no file, a
  // folder or another thing that is not a file is named (open_refusal).
  [[noreturn]] void fail_open(std::string_view path) const;
  // An output that cannot replace the file at path: named with the reason
  // (output_refusal) when there is one.
  [[noreturn]] void fail_output(std::string_view path) const;
  // An output that cannot replace the file at path stops the run here
  // (output_stop), with the step code `existing` or `create`.
  void check_output(std::string_view path, int existing, int create);
  // A scratch file of the working folder that cannot be opened
  // (open_scratch).
  void open_scratch(int lun, std::string_view name, std::string_view input) const;
  // A working file that cannot be opened or written: named when it is not
  // a regular file, else with the system's reason err (work_file_refusal).
  [[noreturn]] void fail_work(std::string_view name, int err = 0) const;
  // An answer that channel klun could not give (answer_failure).
  [[noreturn]] void fail_answer(int klun) const;
  // "*** <program> - File write error ***" or "... File read error ***".
  [[noreturn]] void fail_io(bool write) const;
  // A path the player line cannot carry is an error stop of the current
  // step, with its reason.
  void check_player_path(std::string_view path) const;
  // Opens the input recording on unit lun (open_recording); a failure is an
  // error stop of the current step (fail_open).
  void open_input(int lun, std::string_view path) const;
  // A text file headed by the signature line, opened in its three steps
  // (code_ is left at the signature step's code).  A file that cannot be
  // opened is named when it is not a regular file; a first line that cannot
  // be read is a read format error.
  std::unique_ptr<TextReader> open_signed(std::string_view name, OpenFlags flags,
                                          SignedSteps steps);
  // The next path of "$FILES.TMP"; no line to read is a read format error.
  std::string read_path(TextReader& files) const;

  int code_ = 0;

 private:
  std::string_view program_;
};

}  // namespace korv
