// KSUR's pitch-and-scale stage: the channel sum at 8000 samples per second,
// the filter tree, the spectrum over five octaves folded into one, the
// tuning estimate, the note energies and the scale fits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::ksur {

// Units of the temporary sample files "$KPIT0.TMP" .. "$KPIT6.TMP".
inline constexpr int kPit0 = 10;  // kPit0 + n holds "$KPITn.TMP"
// Zero values appended after the converted signal.
inline constexpr int kTail = 1713;
// Capacity of the conversion filter.
inline constexpr int kUdsCapacity = 14112;
// Longest analysis window.
inline constexpr int kMaxWindow = 1347;
inline constexpr int kOctave = 192;

// A progress bar of the interactive mode: its caption after an empty line,
// then PBAR; open while its line of stars is not yet ended.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  void start(std::string_view caption);
  void to(std::int64_t cur, std::int64_t tot);
  // The empty line after a stage (both modes), which also ends the bar.
  void end();
  // Ends an open bar line so that error lines stand alone.
  void break_line();

 private:
  bool shown_;
  bool open_ = false;
  std::int64_t IPREV_ = 0;
};

// Conversion: the NS samples of channel selector ICH from unit lun_in
// (positioned at its first sample) at NSR, brought to 8000 per second,
// then kTail zeros, into "$KPIT0.TMP" (unit kPit0, empty).  Returns NSAMP,
// or -1 when UDSI makes no filter.  A failed read or write throws
// IoFailure.  Closes unit lun_in after its last read.
std::int64_t convert_to_8000(int lun_in, int ICH, int NBPS, int NSR, std::int64_t NS,
                             Progress& bar);

// The filter tree: "$KPIT0.TMP" (NSAMP values) to "$KPIT1.TMP" ..
// "$KPIT6.TMP", flushed.  False (after the NTLP line) when a stage needs
// too many taps; a failed read or write throws IoFailure.
bool filter_tree(std::int64_t NSAMP, Progress& bar);

// The octave spectrum from the six stage files: ESUM before smoothing.
// False (after the NT lines) when a window would be too long.
bool spectrum(std::int64_t NSAMP, Progress& bar, float* ESUM);

// The octave spectrum from smoothing to the note energies.
struct Tuning {
  float ESUM[kOctave] = {};  // smoothed
  float ESUM_max = 0.0f;
  float EFRET[16] = {};
  float EFRET_max = 0.0f;
  int IBEST = 0;
  float DELTA = 0.0f;
  float CORR = 0.0f;
  float ENOTE[12] = {};
  float ANOTE[12] = {};
  float ENOTE_max = 0.0f;
};
// raw: ESUM as the spectrum left it.
Tuning estimate_tuning(const float* raw);

// Pitch-class names from E upwards.
extern const char* const cnote[12];

// The ratio bar of r (0 .. 1): 25 characters, "|" at both ends, one "*".
std::string ratio_bar(float r);
// r of value relative to ref; 0 when ref is 0.
float ratio(float value, float ref);

std::string tuning_line(float CORR);
// The title line, an empty line, the heading and 12 rows.
std::vector<std::string> note_table(const Tuning& t);

// The fit table: FIT, Q and RT per root (0 = E) and pattern.
struct FitTable {
  float v[12][16][3] = {};
};
FitTable fit_table(const float* ENOTE, const float* ANOTE);
// The scale table (title, empty line, heading, up to 14 rows) with NVAL
// values per row; the table comes back as it was.
std::vector<std::string> scale_table(FitTable& f, int NVAL);

// The detailed results: the octave spectrum rows of note n (16 rows) and
// the fret profile rows (16 rows).
std::vector<std::string> octave_rows(const Tuning& t, int n);
std::vector<std::string> fret_rows(const Tuning& t);

}  // namespace korv::ksur
