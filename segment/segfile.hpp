// The segmentation file and what KCUT1 and KCUT2 share: the free-format
// reader FREAD, the listing of the file on the screen, the lines KCUT1
// writes, the segmentation folder, frame indices and "$TEMP.WAV".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/textfile.hpp"

namespace korv::segment {

// FREAD takes a line as its first 132 characters and at most 10 fields.
inline constexpr std::size_t kLineChars = 132;
inline constexpr int kMaxFields = 10;
// The listing shows a line as its first 74 characters.
inline constexpr std::size_t kListChars = 74;

// Field k of a data line, left-aligned, without the padding blanks (a field
// never holds a blank).  An empty field is an empty text.
using Fields = std::array<std::string, kMaxFields>;

// Reads lines of IUNIT until a data line, splits it into FIELDS and sets NF
// to the number of fields (0 when no data line was read: the budget or the
// file ended, or an indented comment line; -1 for an eleventh field, the
// first ten then stand in FIELDS; -2 when a line cannot be read).  Fields
// beyond NF keep what they held.  NLINE is the line budget: every line read
// lowers it; 0 reads nothing; a negative budget has no limit.
void FREAD(TextReader& IUNIT, int& NF, Fields& FIELDS, std::int64_t& NLINE);

// The error codes of a program's reading of a segmentation file's content
// (0: the program never takes that step).
struct SegSteps {
  int signature;       // an empty file, or line 1 not the signature line
  int speed_fields;    // the speed line does not hold exactly one value
  int speed_number;    // the speed is not a number
  int pause_fields;
  int pause_number;
  int segment_fields;  // a segment line does not hold exactly two values
  int begin_number;    // a segment's begin time is not a number
  int end_number;
};

// Where a reading stopped: the step's code (0: no stop) and the line that
// names the file and says what is wrong with it, e.g. "*** KCUT2 -
// C:\m\song.txt line 3: the pause is not a number ***"; a line that cannot
// be read gives the file read error line.
struct SegStop {
  int code = 0;
  std::string message;
};

// Reads a segmentation file's records through FREAD, counting the lines of
// the file (comment and blank lines too), so that a fault of its content
// is named alike by both programs.  Every reading method returns false (or
// no value) at a fault, with stop() set.
class SegReader {
 public:
  SegReader(TextReader& seg, std::string_view program, std::string_view path,
            const SegSteps& steps)
      : seg_(seg), program_(program), path_(path), steps_(steps) {}

  // Puts the file back at its start and reads line 1 (a file without lines
  // fails); NLINE is FREAD's line budget for the lines after it.  restart()
  // does not look at the line; signature() requires the signature line.
  bool restart(std::int64_t NLINE);
  bool signature(std::int64_t NLINE);
  // Reads n records without looking at them.
  void skip(int n);
  // The speed line and the pause line: one value each, a number read from
  // the field's first 20 characters.
  std::optional<float> speed() { return single("speed", steps_.speed_fields, steps_.speed_number); }
  std::optional<float> pause() { return single("pause", steps_.pause_fields, steps_.pause_number); }
  // The next segment line, which must hold two values.  With end_ok, a
  // record of no values ends the segment lines: false without a stop.
  bool segment(bool end_ok);
  // The begin (k = 1) or end (k = 2) time of that segment line, read from
  // the field's first `chars` characters.
  std::optional<float> time(int k, std::size_t chars);

  const SegStop& stop() const { return stop_; }

 private:
  // The next record: FREAD's NF and fields, the line it ended on.
  int next();
  std::optional<float> single(std::string_view what, int fields_code, int number_code);
  std::optional<float> number(const std::string& field, std::size_t chars, int code,
                              std::string_view what);
  bool fail(int code, std::string_view text);              // "<path> <text>"
  bool fail_at_line(int code, std::string_view text);      // "<path> line N: <text>"
  bool fail_read(int code);

  TextReader& seg_;
  std::string_view program_;
  std::string path_;
  SegSteps steps_;
  std::int64_t NLINE_ = 0;
  std::int64_t line_ = 0;   // lines read, line 1 included
  std::int64_t nseg_ = 0;   // segment lines read
  bool data_ = false;       // the last record came from a data line
  std::optional<std::string> line1_;
  Fields F_;
  SegStop stop_;
};

// The listing of a segmentation file: every line as its first 74
// characters, after 4 blanks; data lines after the first three (the
// signature, speed and pause lines) numbered 1, 2, ... in 3 columns and one
// blank instead.  Control characters of the file are shown as "?", so a
// file cannot send commands to the terminal.
class Listing {
 public:
  // The screen line for the next line of the file.
  std::string show(std::string_view file_line);
  // Data lines seen so far, and those numbered (at least 0).
  std::int64_t data_lines() const { return ndata_; }
  std::int64_t numbered() const { return ndata_ > 3 ? ndata_ - 3 : 0; }

 private:
  std::int64_t ndata_ = 0;
};

// Lists the segmentation file from its start into listing, writing each
// screen line when show is set; *lines gets the number of lines.  False
// when the file cannot be read.
bool list_file(TextReader& seg, bool show, Listing& listing, std::int64_t* lines = nullptr);

// The six lines of a new segmentation file.
std::vector<std::string> new_file_lines(float SPEED, float PAUSELEN);
// A segment line: begin and end with 2 decimals in 8 columns each.
std::string segment_line(float begin, float end);

// The segmentation folder of a path: up to and including its last
// backslash among columns 3 to 127; empty when there is none.
std::string seg_folder(std::string_view path);
inline constexpr std::string_view kTempWav = "$TEMP.WAV";

// A real in exponent form in 15 columns: a blank or "-", "0.", 8
// significant digits, "E", the exponent's sign and two digits.
std::string fmt_exp(float v);

// The 1-based frame for a real frame position: rounded (halves away from
// zero) and limited to 1..NS; a position that is not a number gives 1.
std::int64_t frame_index(float x, std::int64_t NS);
// A count of silence frames: rounded; below 0 (or not a number) gives 0, and
// a count too large for any WAV file stays too large.
std::int64_t pause_frames(float x);

// "$TEMP.WAV": NPAUSE frames of silence, then input frames N1 .. N1+NOUT-1
// copied byte for byte from unit in_lun (at its first sample), after the
// header for NPAUSE+NOUT frames, a zero pad byte after odd data.  The new
// file replaces the old one only once it is complete.
struct TempWav {
  int in_lun = 0;
  std::string path;  // the "$TEMP.WAV" to write
  std::string keep;  // a file that must never be replaced by it
  int NCH = 1, NSR = 8000, NBPS = 2;
  std::int64_t N1 = 1, NOUT = 1, NPAUSE = 0;
};
enum class TempWavEnd {
  Done,
  Create,  // cannot be created (or would replace the file to keep, or a folder)
  Header,  // WAV_WH refused the values (its error line is shown); also for
           // a segment without frames
  Skip,    // the input cannot be read up to the segment's first frame
  Copy,    // the segment cannot be read
  Write,   // a write to "$TEMP.WAV" failed
};
TempWavEnd write_temp_wav(const TempWav& job);
// The message line naming "$TEMP.WAV" at path when no new one can be made
// there: a folder of that name, e.g. "*** KCUT1 - $TEMP.WAV is a folder ***",
// or a folder that cannot take it, or the file seg_path itself (the file to
// keep); empty otherwise (a link at the name is replaced, never followed).
std::string temp_wav_refusal(std::string_view program, std::string_view path,
                             std::string_view seg_path);

// True when path, by its own name or its symbolic links followed to the
// final file, is the name "$TEMP.WAV" in folder (the same folder, by
// identity, and exactly that name): a segment would replace what stands
// there.  A file of another name linked to it by a hard link is not: a new
// "$TEMP.WAV" replaces only the name.
bool is_temp_wav(std::string_view path, std::string_view folder);
// The message line that refuses a recording or segmentation file that is
// the "$TEMP.WAV" of folder (a segment would replace it), e.g. "*** KCUT1 -
// C:\m\$TEMP.WAV is the input, one of KCUT1's own working files ***";
// empty when neither is.
std::string temp_wav_clash(std::string_view program, std::string_view folder,
                           std::string_view wav_path, std::string_view seg_path);

// The message line for a segmentation file that cannot be opened to add a
// line: the file named with the reason where one is known (a folder, a link
// to no file, a file no longer there, a write-protected file); else empty.
std::string append_refusal(std::string_view program, std::string_view path);

}  // namespace korv::segment
