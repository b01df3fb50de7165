/*
 * Builds the message lines of the programs' error stops and the StepRoad methods that show them.
 * Each refusal function checks its reasons in a fixed order and returns the first as a line, or an
 * empty string when there is none, so callers test for emptiness. show_error_stop prints the
 * message and then the code line. StepRoad::fail does this with the road's current code_ and
 * throws ErrorStop, so every fail method ends the step, while the check and open methods return
 * normally unless their test fails.
 */
#include "common/errorstop.hpp"

#include <cstring>

#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/units.hpp"

namespace korv {

std::string message_line(std::string_view program, std::string_view text) {
  std::string l = "*** ";
  l.append(program).append(" - ").append(text).append(" ***");
  return l;
}

std::string path_refusal(std::string_view program, std::string_view path, PathFault* fault) {
  PathFault f = PathFault::None;
  // The fault is reported even for a carried path, where it stays None.
  const bool carried = win_to_posix(path, &f).has_value();
  if (fault) *fault = f;
  return carried ? std::string() : message_line(program, path_fault_text(f));
}

std::string named_refusal(std::string_view program, std::string_view path,
                          std::string_view why) {
  if (why.empty()) return {};
  return message_line(program, screen_text(path) + " " + std::string(why));
}

std::string open_refusal(std::string_view program, std::string_view path) {
  const std::string refused = path_refusal(program, path);
  // A path the suite cannot carry is reported first; only a carried path is asked what stands at
  // its name.
  return refused.empty() ? named_refusal(program, path, fs_not_file(path)) : refused;
}

namespace {
// Why an output cannot replace the file at path, and whether the fault lies
// with what stands at its name (else with its folder or its path).
struct OutputFault {
  std::string message;
  bool at_name = false;
};

OutputFault output_fault(std::string_view program, std::string_view path) {
  // Reasons in order: the path itself, then what stops the file being replaced, then a name of the
  // suite's own working files; the first found wins and sets at_name.
  if (std::string refused = path_refusal(program, path); !refused.empty())
    return {std::move(refused), false};
  if (const ReplaceFault f = fs_replace_fault(path); !f.why.empty())
    return {named_refusal(program, path, f.why), f.at_name};
  // The suite's own files in the working folder are never a user's output.
  if (const auto name = fs_name_in_current_dir(path); name && is_suite_work_file(*name)) {
    // A symbolic link is described by the working file it leads to; anything else is named as the
    // output itself.
    const std::string why = fs_not_regular(path) == "is a symbolic link"
                                ? "leads to " + *name + ", one of the suite's own working files"
                                : "is the output, one of the suite's own working files";
    return {named_refusal(program, path, why), true};
  }
  return {};
}
}  // namespace

std::string output_refusal(std::string_view program, std::string_view path) {
  return output_fault(program, path).message;
}

std::string work_file_refusal(std::string_view program, std::string_view name, int err) {
  const std::string_view why = fs_not_regular(name);
  // A file that is not regular is named whatever err holds; only err 0 with a regular file gives
  // no line.
  if (!why.empty()) return message_line(program, std::string(name) + " " + std::string(why));
  if (err == 0) return {};
  return message_line(program,
                      std::string(name) + " cannot be written: " + std::strerror(err));
}

int output_stop(std::string_view program, std::string_view path, int existing, int create,
                std::string* refusal) {
  OutputFault f = output_fault(program, path);
  *refusal = std::move(f.message);
  if (refusal->empty()) return 0;
  // 0 means no refusal; the place of the fault picks which step code stops the run.
  return f.at_name ? existing : create;
}

bool open_scratch(std::string_view program, int lun, std::string_view name,
                  std::string_view input, std::string* refusal) {
  // Checked before any open of the name.
  if (fs_same_file(input, name)) {
    *refusal = message_line(program, std::string(name) + " is the input, one of " +
                                         std::string(program) + "'s own working files");
    return false;
  }
  OpenFlags flags = work_file_flags();
  flags.scratch = true;
  if (open_unit(lun, name, FileMode::Update, flags) == 0) return true;
  *refusal = work_file_refusal(program, name);
  return false;
}

std::string io_failure_line(std::string_view program, bool write) {
  return message_line(program, write ? "File write error" : "File read error");
}

std::string answer_failure(std::string_view program, int klun) {
  std::string named;
  // The keyboard has no file to name.
  if (klun != kKeyboard) named = work_file_refusal(program, answer_file_name(klun));
  return named.empty() ? message_line(program, "Read format error") : named;
}

std::string signed_failure(std::string_view program, std::string_view name, const SignedFile& f,
                           const SignedSteps& steps) {
  // An unreadable first line wins; a failure at the open step names the file; other steps give an
  // empty line.
  if (f.unreadable) return message_line(program, "Read format error");
  if (f.code == steps.open) return work_file_refusal(program, name);
  return {};
}

std::string player_path_refusal(std::string_view program, std::string_view path) {
  const std::string_view fault = player_path_fault(path);
  return fault.empty() ? std::string() : message_line(program, fault);
}

void show_error_stop(std::string_view program, int code, std::string_view message) {
  // Ends a partial line, such as a progress bar, so the message starts on its own line.
  console::end_partial_line();
  if (!message.empty()) console::line(message);
  console::line(error_code_line(program, code));
}

void StepRoad::fail(std::string_view message) const {
  show_error_stop(program_, code_, message);
  throw ErrorStop{};
}

void StepRoad::fail_read_format() const { fail(message_line(program_, "Read format error")); }

void StepRoad::fail_open(std::string_view path) const { fail(open_refusal(program_, path)); }

void StepRoad::fail_output(std::string_view path) const { fail(output_refusal(program_, path)); }

void StepRoad::check_output(std::string_view path, int existing, int create) {
  std::string refusal;
  if (const int code = output_stop(program_, path, existing, create, &refusal)) {
    // code_ takes the chosen step code before fail, so the code line shows it.
    code_ = code;
    fail(refusal);
  }
}

void StepRoad::open_scratch(int lun, std::string_view name, std::string_view input) const {
  std::string refusal;
  if (!korv::open_scratch(program_, lun, name, input, &refusal)) fail(refusal);
}

void StepRoad::fail_work(std::string_view name, int err) const {
  fail(work_file_refusal(program_, name, err));
}

void StepRoad::fail_answer(int klun) const { fail(answer_failure(program_, klun)); }

void StepRoad::fail_io(bool write) const { fail(io_failure_line(program_, write)); }

void StepRoad::check_player_path(std::string_view path) const {
  if (!player_path_ok(path)) fail(player_path_refusal(program_, path));
}

void StepRoad::open_input(int lun, std::string_view path) const {
  if (open_recording(lun, path) != 0) fail_open(path);
}

std::unique_ptr<TextReader> StepRoad::open_signed(std::string_view name, OpenFlags flags,
                                                  SignedSteps steps) {
  SignedFile f = korv::open_signed(name, flags, steps);
  // Set before the check, so a failure reports the step that was reached.
  code_ = f.code;
  if (!f.reader) fail(signed_failure(program_, name, f, steps));
  return std::move(f.reader);
}

std::string StepRoad::read_path(TextReader& files) const {
  auto path = next_path(files);
  if (!path) fail_read_format();
  return std::move(*path);
}

}  // namespace korv
