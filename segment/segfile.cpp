#include "segment/segfile.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/units.hpp"
#include "platform/winpath.hpp"

namespace korv::segment {

namespace {

// Unit of "$TEMP.WAV"; the input unit that the caller passes in must be a different one.
constexpr int kTempUnit = 2;
// At most 4 bytes per character: enough to keep the first 132 characters.
constexpr std::size_t kLineBytes = 4 * kLineChars;

// FREAD; *data tells whether the call ended on a data line (an indented
// comment line among them) rather than at the end of the budget or file.
void read_record(TextReader& IUNIT, int& NF, Fields& FIELDS, std::int64_t& NLINE, bool* data) {
  // NF stays 0 at the end of the budget or file; a read failure gives -2 and too many fields gives
  // -1.
  NF = 0;
  if (data) *data = false;
  for (;;) {
    // The budget counts every line read, skipped ones included; a negative budget never reaches 0
    // and so is unlimited.
    if (NLINE == 0) return;
    const auto raw = IUNIT.line(kLineBytes);
    if (!raw) {
      if (IUNIT.failed()) NF = -2;
      return;
    }
    --NLINE;
    // Longer lines are cut to their first kLineChars characters.
    const std::string l = first_chars(*raw, kLineChars);
    // Only a "!" in the first column makes a comment line; an indented one is a data line with no
    // fields.
    if ((!l.empty() && l[0] == '!') || is_blank(l)) continue;
    if (data) *data = true;

    // Blanks and commas separate; a comma after a comma (or before the first
    // field) makes an empty field.  The separators are ASCII, so the scan
    // may run over the bytes of UTF-8 text.
    bool in_field = false, after_comma = true;
    std::size_t start = 0;
    // Stores one field; once kMaxFields fields are stored it sets NF to -1 and refuses.
    auto add = [&](std::string_view f) {
      if (NF == kMaxFields) {
        NF = -1;
        return false;
      }
      FIELDS[static_cast<std::size_t>(NF++)] = std::string(f);
      return true;
    };
    std::size_t i = 0;
    // E.g. "1.8, 154.2 ! whole" gives "1.8" and "154.2", ",5" gives an empty field and "5", and
    // "1,,2" gives "1", an empty field and "2".
    for (; i < l.size(); ++i) {
      const char c = l[i];
      if (c == '!') break;
      if (c == ' ') {
        if (in_field) add(std::string_view(l).substr(start, i - start));
        in_field = false;
      } else if (c == ',') {
        if (after_comma) {
          if (!add({})) return;
        } else {
          after_comma = true;
          if (in_field) add(std::string_view(l).substr(start, i - start));
          in_field = false;
        }
      } else if (!in_field) {
        // Starting a field past the limit ends the record with NF -1, so add never fails for a
        // field already started.
        if (NF == kMaxFields) {
          NF = -1;
          return;
        }
        start = i;
        in_field = true;
        after_comma = false;
      }
    }
    if (in_field) add(std::string_view(l).substr(start, i - start));  // ends at "!" or the line's end
    return;
  }
}

}  // namespace

// Each line read lowers the budget, and the budget is left at 0 once it runs out.
void FREAD(TextReader& IUNIT, int& NF, Fields& FIELDS, std::int64_t& NLINE) {
  read_record(IUNIT, NF, FIELDS, NLINE, nullptr);
}

bool SegReader::restart(std::int64_t NLINE) {
  NLINE_ = NLINE;
  line_ = 0;
  nseg_ = 0;
  stop_ = {};
  if (!seg_.rewind()) return fail_read(steps_.signature);
  line1_ = seg_.line(kLineBytes);
  if (!line1_) {
    if (seg_.failed()) return fail_read(steps_.signature);
    return fail(steps_.signature, "is not a segmentation file: it is empty");
  }
  line_ = 1;
  return true;
}

bool SegReader::signature(std::int64_t NLINE) {
  if (!restart(NLINE)) return false;
  if (!has_signature(*line1_))
    return fail(steps_.signature,
                "is not a segmentation file: its first line is not the signature line");
  return true;
}

// Results are not checked, so the lines passed over must already have been checked by an earlier
// walk.
void SegReader::skip(int n) {
  for (int i = 0; i < n; ++i) next();
}

int SegReader::next() {
  int NF = 0;
  const std::int64_t before = NLINE_;
  read_record(seg_, NF, F_, NLINE_, &data_);
  // line_ becomes the file line number of the last line read: with a budget of -1, reading a
  // comment line and then a data line takes the budget to -3 and line_ up by 2.
  line_ += before - NLINE_;  // every line read lowers the budget, an unlimited one too
  return NF;
}

namespace {

// "no value", "1 value", "3 values", "more than 10 values".
std::string values(int NF) {
  if (NF < 0) return "more than " + std::to_string(kMaxFields) + " values";
  if (NF == 0) return "no value";
  return std::to_string(NF) + (NF == 1 ? " value" : " values");
}

// What a line that should hold `want` values holds instead.
std::string holds(int NF, int want) {
  // E.g. holds(3, 2) gives "holds 3 values, not 2", while holds(0, 2) gives only "holds no value".
  std::string s = "holds " + values(NF);
  if (NF != 0) s += ", not " + std::to_string(want);
  return s;
}

}  // namespace

// A line of one field is read as a number of up to 20 columns; otherwise the message tells of a
// read failure, of the file ending before the line, or of the field count found.
std::optional<float> SegReader::single(std::string_view what, int fields_code, int number_code) {
  const int NF = next();
  if (NF == 1) return number(F_[0], 20, number_code, what);
  if (NF == -2) fail_read(fields_code);
  else if (NF == 0 && !data_) fail(fields_code, "has no " + std::string(what) + " line");
  else fail_at_line(fields_code, "the " + std::string(what) + " line " + holds(NF, 1));
  return std::nullopt;
}

// With end_ok, reaching the end of the file or budget returns false without setting a stop, so the
// caller can tell the end from a fault.
bool SegReader::segment(bool end_ok) {
  const int NF = next();
  if (NF == 2) {
    ++nseg_;
    return true;
  }
  if (NF == -2) return fail_read(steps_.segment_fields);
  if (NF == 0 && end_ok) return false;
  // data_ false means no data line was met, so the file or budget ended before segment nseg_ + 1.
  if (NF == 0 && !data_)
    return fail(steps_.segment_fields, "has no segment line " + std::to_string(nseg_ + 1));
  return fail_at_line(steps_.segment_fields, "a segment line " + holds(NF, 2));
}

// Reads field 1 or 2 of the last segment line, limited to chars columns.
std::optional<float> SegReader::time(int k, std::size_t chars) {
  return k == 1 ? number(F_[0], chars, steps_.begin_number, "begin time")
                : number(F_[1], chars, steps_.end_number, "end time");
}

// Only the first chars columns of the field are read.
std::optional<float> SegReader::number(const std::string& f, std::size_t chars, int code,
                                       std::string_view what) {
  const auto v = read_real(field(f, chars));
  if (!v) fail_at_line(code, "the " + std::string(what) + " is not a number");
  return v;
}

// Returns false so callers can return its result directly; the message names the program and the
// path.
bool SegReader::fail(int code, std::string_view text) {
  stop_ = {code, message_line(program_, screen_text(path_) + " " + std::string(text))};
  return false;
}

bool SegReader::fail_at_line(int code, std::string_view text) {
  return fail(code, "line " + std::to_string(line_) + ": " + std::string(text));
}

bool SegReader::fail_read(int code) {
  stop_ = {code, io_failure_line(program_, false)};
  return false;
}

// Numbers the data lines after the first three, which are the signature, speed and pause lines:
// the fourth data line shows as "  1 " before its text, and any other line shows behind four
// blanks, so both align.
std::string Listing::show(std::string_view file_line) {
  const std::string v = field(file_line, kListChars);
  const bool data = v[0] != '!' && !is_blank(v);
  if (data) ++ndata_;
  if (data && ndata_ > 3) return fmt_int(ndata_ - 3, 3) + " " + screen_text(v);
  return "    " + screen_text(v);
}

// Reads the whole file from the start and leaves it at the end; it returns false on a rewind or
// read failure, and lines receives the line count.
bool list_file(TextReader& seg, bool show, Listing& listing, std::int64_t* lines) {
  if (!seg.rewind()) return false;
  std::int64_t n = 0;
  while (const auto l = seg.line(4 * kListChars)) {
    ++n;
    const std::string s = listing.show(*l);
    if (show) console::line(s);
  }
  if (seg.failed()) return false;
  if (lines) *lines = n;
  return true;
}

// The three data lines are the signature, speed and pause lines, matching the three that Listing
// and SegReader pass before the segments.
std::vector<std::string> new_file_lines(float SPEED, float PAUSELEN) {
  return {
      std::string(kSignatureLine),
      fmt_real(SPEED, 9, 6) + "  !Speed as a fraction of the original recording speed",
      fmt_real(PAUSELEN, 6, 2) + "     !Pause before playback in seconds",
      "!Below are begin/end times in seconds at the original recording speed:",
      "! Begin    End     Comment",
      "!------- -------   -------",
  };
}

// Two 8-column values with 2 decimals, e.g. 23.70 and 45.20 give "   23.70   45.20".
std::string segment_line(float begin, float end) {
  return fmt_real(begin, 8, 2) + fmt_real(end, 8, 2);
}

// Looks at 127 characters at most; a backslash counts only from the third character on, so "C:\"
// is a folder part but a leading "\" alone is not.
std::string seg_folder(std::string_view path) {
  std::size_t col = 0, cut = 0;
  for (std::size_t i = 0; i < path.size() && col < 127;) {
    const std::size_t at = i;
    i += first_chars(path.substr(i), 1).size();
    ++col;
    if (col >= 3 && path[at] == '\\') cut = i;
  }
  return std::string(path.substr(0, cut));
}

// Builds the 15-column form of sign, "0.", eight digits, "E", exponent sign and two digits from
// printf's d.dddddddE form, raising the exponent by one: 23.7 prints as "2.3700000E+01" and
// becomes " 0.23700000E+02". Non-finite values fill the columns with "*".
std::string fmt_exp(float v) {
  if (!std::isfinite(v)) return std::string(15, '*');
  const char sign = std::signbit(v) && v != 0.0f ? '-' : ' ';
  if (v == 0.0f) return " 0.00000000E+00";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7E", std::fabs(static_cast<double>(v)));  // d.dddddddE+xx
  // The exponent starts at buf[10], after the digit, the point, seven digits and "E".
  const int e = std::atoi(buf + 10) + 1;
  std::string s(1, sign);
  s += "0.";
  s += buf[0];
  s.append(buf + 2, 7);
  s += 'E';
  s += e < 0 ? '-' : '+';
  const int ae = std::abs(e);
  s += static_cast<char>('0' + ae / 10);
  s += static_cast<char>('0' + ae % 10);
  return s;
}

// Clamps a 1-based position to 1..NS, rounding to nearest: 2.6 gives 3 and 0.4 gives 1. A value at
// or past NS is caught in double before rounding, so a huge value never reaches nint.
std::int64_t frame_index(float x, std::int64_t NS) {
  if (!(x >= 1.0f)) return 1;  // also a position that is not a number
  if (static_cast<double>(x) >= static_cast<double>(NS)) return NS;
  return std::min<std::int64_t>(std::max<std::int64_t>(nint(x), 1), NS);
}

// Number of silent frames for a pause: 0 for a non-positive or NaN value, capped at 10^15 before
// rounding.
std::int64_t pause_frames(float x) {
  if (!(x > 0.0f)) return 0;
  if (x > 1.0e15f) return 1000000000000000LL;
  return nint(x);
}

namespace {

// "$TEMP.WAV" at temp chosen as the input or the segmentation file.
std::string own_working_file(std::string_view program, std::string_view temp,
                             std::string_view what) {
  return message_line(program, screen_text(temp) + " is the " + std::string(what) + ", one of " +
                                   std::string(program) + "'s own working files");
}

}  // namespace

// Gives the reason write_temp_wav returned Create: either the segmentation file is at that name,
// or fs_not_replaceable finds a reason; the result is empty when neither applies.
std::string temp_wav_refusal(std::string_view program, std::string_view path,
                             std::string_view seg_path) {
  if (fs_lands_at(seg_path, path)) return own_working_file(program, path, "segmentation file");
  // Anything at the name but a folder (a link above all, wherever it
  // leads) is replaced, never followed.
  const std::string_view why = fs_not_replaceable(path, false);
  if (why.empty()) return {};
  return message_line(program, std::string(kTempWav) + " " + std::string(why));
}

// Calls fs_lands_at with its third argument both at its default and at false.
bool is_temp_wav(std::string_view path, std::string_view folder) {
  const std::string temp = std::string(folder) + std::string(kTempWav);
  return fs_lands_at(path, temp) || fs_lands_at(path, temp, false);
}

std::string temp_wav_clash(std::string_view program, std::string_view folder,
                           std::string_view wav_path, std::string_view seg_path) {
  const std::string temp = std::string(folder) + std::string(kTempWav);
  // The input is checked first, so a path that is both is reported as the input.
  if (is_temp_wav(wav_path, folder)) return own_working_file(program, temp, "input");
  if (is_temp_wav(seg_path, folder)) return own_working_file(program, temp, "segmentation file");
  return {};
}

// The reason from open_refusal comes first; otherwise the path is named with why it cannot be
// written, or with the note that it is gone.
std::string append_refusal(std::string_view program, std::string_view path) {
  const std::string refused = open_refusal(program, path);
  if (!refused.empty()) return refused;
  return named_refusal(program, path, fs_exists(path) ? fs_not_writable(path) : "no longer exists");
}

// Requires in_lun to be open and positioned at the first sample byte; N1 is 1-based and NOUT
// counts frames from it. The header carries the total of pause and segment frames; then the
// skipped frames are read and dropped, the pause is written, the segment is copied and an odd
// length is padded.
TempWavEnd write_temp_wav(const TempWav& j) {
  // The file to keep is never replaced: not when it is the file of that
  // name, nor when links lead to it.  (A file of another name that shares
  // its data keeps it: only the name is replaced.)
  if (!j.keep.empty() && fs_lands_at(j.keep, j.path)) return TempWavEnd::Create;
  // A folder at that name is never replaced.
  if (fs_is_real_dir(j.path)) return TempWavEnd::Create;
  if (open_unit_replacing(kTempUnit, j.path, FileMode::Write) != 0) return TempWavEnd::Create;
  auto fail = [](TempWavEnd e) {
    close_unit(kTempUnit);  // the old "$TEMP.WAV" stays as it was
    return e;
  };
  // A segment without frames is refused through the header, whatever the pause.
  const std::int64_t frames = j.NOUT < 1 ? j.NOUT : j.NOUT + j.NPAUSE;
  int IERR = 0;
  WAV_WH(kTempUnit, j.NCH, j.NSR, j.NBPS, frames, IERR);
  if (IERR < 0) return fail(TempWavEnd::Header);

  BinFile* in = unit(j.in_lun);
  BinFile* out = unit(kTempUnit);
  // Bytes per frame, since NBPS counts bytes here: e.g. 4 for stereo with 2 bytes per sample.
  const std::int64_t per_frame = static_cast<std::int64_t>(j.NCH) * j.NBPS;
  // Pieces of 256 bytes, then 4, 2 and 1: no sample is decoded.
  auto piece = [](std::int64_t left) -> std::size_t {
    // E.g. 262 bytes go as 256, then 4, then 2, so a piece is never larger than what is left.
    return left >= 256 ? 256 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
  };
  unsigned char buf[256];

  // Drops the N1 - 1 frames before the segment, e.g. 1741950 frames for segment 2 of the example
  // at speed .6.
  for (std::int64_t left = (j.N1 - 1) * per_frame; left > 0;) {
    const std::size_t k = piece(left);
    if (!in || !in->read_exact(buf, k)) return fail(TempWavEnd::Skip);
    left -= static_cast<std::int64_t>(k);
  }
  // Silence is 128 for 1-byte samples, which WAV stores unsigned, and 0 otherwise.
  std::memset(buf, j.NBPS == 1 ? 128 : 0, sizeof buf);
  for (std::int64_t left = j.NPAUSE * per_frame; left > 0;) {
    const std::size_t k = piece(left);
    if (!out->write(buf, k)) return fail(TempWavEnd::Write);
    left -= static_cast<std::int64_t>(k);
  }
  for (std::int64_t left = j.NOUT * per_frame; left > 0;) {
    const std::size_t k = piece(left);
    if (!in || !in->read_exact(buf, k)) return fail(TempWavEnd::Copy);
    if (!out->write(buf, k)) return fail(TempWavEnd::Write);
    left -= static_cast<std::int64_t>(k);
  }
  // RIFF data is padded to an even length: e.g. 22051 mono frames of 1 byte add one zero byte.
  if ((frames * per_frame) & 1) {
    const unsigned char zero = 0;
    if (!out->write(&zero, 1)) return fail(TempWavEnd::Write);
  }
  // Only a committed unit replaces the old "$TEMP.WAV".
  if (!commit_unit(kTempUnit)) return TempWavEnd::Write;
  return TempWavEnd::Done;
}

}  // namespace korv::segment
