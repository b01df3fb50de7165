// Units: small integers that name open files.  Unit 5 is the keyboard and
// unit 6 the screen; an answer channel other than 5 reads the text file
// "fort.N" in the working folder.  Binary units 1.. hold the programs' WAV
// and temporary sample files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fileio.hpp"

namespace korv {

inline constexpr int kKeyboard = 5;
inline constexpr int kScreen = 6;

// Opens win_path on unit lun (closing what the unit held).  Returns 0 or the
// errno value of the failure.
int open_unit(int lun, std::string_view win_path, FileMode mode, OpenFlags flags = {});
// Opens a unit whose file replaces win_target once commit_unit() is called
// (through_link: as BinFile::open_replacing).
int open_unit_replacing(int lun, std::string_view win_target, FileMode mode,
                        bool through_link = false);
// The file open on unit lun, or null.
BinFile* unit(int lun);
// Closes the unit; false when a write, flush or close failed.  A replacing
// unit that was not committed is discarded.
bool close_unit(int lun);
// Completes a replacing unit (or simply closes a plain one); false on failure.
bool commit_unit(int lun);
// Closes every binary unit and answer channel (on an error stop).
void close_all_units();

// The text file an answer channel other than the keyboard reads ("fort.7").
std::string answer_file_name(int klun);

// One line from answer channel klun: the keyboard for 5, else "fort.N" read
// sequentially.  nullopt for the end of the input or a failed read.
std::optional<std::string> read_answer(int klun);

}  // namespace korv
