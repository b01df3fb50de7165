/*
 * Runs one analysis after the file dialogue: it reads the chosen path from "$FILES.TMP", opens the
 * WAV input, reads its header and shows level statistics and histograms per channel. It then
 * converts and filters the signal, estimates the tuning and the scale fits, and shows them. Road
 * keeps what the steps share: the header values, the per-channel gains, NVAL and the tuning and
 * fit results, and it sets code_ before each step. The input is rewound and its header reread
 * before every further pass. Questions are asked only when KLUN is the keyboard; a failure throws
 * ErrorStop, which process catches before closing every unit.
 */
#include "analysis/ksur.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/levels.hpp"
#include "common/conroutines.hpp"
#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/fnavi.hpp"
#include "common/manual.hpp"
#include "common/protocol.hpp"
#include "common/streams.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/units.hpp"

namespace korv::ksur {

// Passes the fixed box lines to title_box; FNAVI calls this as its title callback.
void TITLE() {
  static const char* const kBox[] = {
      " ___________________________________________________________________________ ",
      "|                          KSUR     Version 2.3                             |",
      "|                                                                           |",
      "| KSUR analyses a music file to find the energy profile, pitch, and scale.  |",
      "| The input is a WAV audio file in PCM format, mono or stereo, 8 or 16 bit. |",
      "|                                                                           |",
      "| Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |",
      "|___________________________________________________________________________|",
  };
  title_box(kBox);
}

namespace {

// The manual has three pages; a PAUSE answer of 1 ends it before the next page.
void manual_pages() {
  manual_head("                            KSUR USER'S MANUAL", "KSUR.EXE");
  free_lines({
      "_______GENERAL________________________________________________________________",
      "",
      "KSUR is one of a number of utilities for high-quality audio signal",
      "processing.",
      "",
      "",
      "_______PURPOSE________________________________________________________________",
      "",
      "KSUR reads a WAV audio file and reports three results:",
      "",
      "1. Frame-energy histograms, which show the loudness, the dynamic range, the",
      "   use of the available bits and the margin to clipping. They can be",
      "   recalculated with a gain in dB for each channel, to see what a change of",
      "   amplitude would do; KSHIFT.EXE then changes the amplitude of the file.",
      "",
      "2. The pitch, compared with standard pitch \"A above middle-C at 440 Hz\".",
      "   The correction is given as a fraction of one guitar fret (1/12 octave),",
      "   up or down, at a resolution of 1/16 fret; KSHIFT.EXE then corrects it.",
      "",
      "3. The music scale, found after the tuning correction by testing the scale",
      "   patterns (Major, minor, Pentatonic, Blues and others) at all 12 root",
      "   notes. The fit value shown for each scale is only an estimate.",
  });
  if (PAUSE() == 1) return;

  SKIP(45);
  free_lines({
      "_______INPUT__________________________________________________________________",
      "",
      "The input file format is WAV PCM at 8000, 11025, 12000, 16000, 22050, 24000,",
      "32000, 44100 or 48000 samples/second, 8 or 16 bits per sample, mono or",
      "stereo. An application such as Audacity can convert other formats to WAV.",
      "",
      "The histogram can be recalculated with positive or negative gains in dB;",
      "zero means no change.",
      "",
      "Music with a key change should be cut into parts that are each in one key.",
      "",
      "A stereo file gets a histogram for each channel; the pitch and the scale",
      "are analysed on the sum of the two channels.",
      "",
      "",
      "_______OUTPUT_________________________________________________________________",
      "",
      "There is no output file. KSUR writes temporary files in its working folder",
      "and shows all results on the monitor.",
      "",
      "The histogram columns are decimal numbers, read vertically from top to",
      "bottom; each is the number of frames in that energy range. The horizontal",
      "axis is the energy per frame in steps of one dB; three steps mean doubled",
      "power. The rightmost column, LIMIT, is the largest sine-wave power before",
      "clipping. A typical recording puts its most energetic frames just left of",
      "the dotted vertical line.",
      "",
      "",
      "_______ALGORITHMS_____________________________________________________________",
      "",
      "Frame energies are summed over 20 ms square windows overlapped by 50%,",
      "100 frames per second.",
      "",
      "For the pitch and scale analysis the channels are added and down-sampled",
      "to 8000 samples/second, and the energy is measured at 192 frequencies per",
      "octave (16 per fret) over 5 octaves.",
      "",
      "Tuning corrections within half a fret either way are tested; the best one",
      "gives the largest energy sum over the notes of an octave.",
      "",
      "The fit values come from testing the scale patterns at every starting note",
      "of an octave.",
  });
  if (PAUSE() == 1) return;

  SKIP(45);
  free_lines({
      "The fit value of a scale is",
      "",
      "   FIT = (XS**2/(XE*D)) * ((XE-5*YE)/(XE+5*YE))",
      "",
      "where",
      "   XS = the sum of the absolute signal values over the notes in the scale",
      "        under test,",
      "   XE = the sum of their squared values (energies),",
      "   YE = the sum of the energies of the notes not in the scale,",
      "   D  = the number of notes in the scale.",
  });
  PAUSE();
}

}  // namespace

// Callers treat a return of 1 as a request to quit.
int MANUAL(std::string_view ANS) { return manual_reply(ANS, manual_pages); }

namespace {

constexpr std::string_view kDone = "         ************* KSUR PROCESSING DONE *************";
constexpr const char* kPitName[7] = {"$KPIT0.TMP", "$KPIT1.TMP", "$KPIT2.TMP", "$KPIT3.TMP",
                                     "$KPIT4.TMP", "$KPIT5.TMP", "$KPIT6.TMP"};

// An error stop writes its lines and throws ErrorStop; the road then closes
// every file.
class Road : StepRoad {
 public:
  explicit Road(int KLUN) : StepRoad("KSUR"), inter_(KLUN == kKeyboard) {}
  void run();

 private:

  // A keyboard answer as a 20-character field; the end of the input is a
  // failed read of the current step.
  std::string answer() {
    const auto a = console::read_line();
    if (!a) fail_read_format();
    return field(*a, 20);
  }

  void position_input();
  void level_report();
  bool replot();      // false: the user quit
  void analyse();
  void results();
  bool detailed();    // false: the user quit at a pause
  void finish();

  bool inter_;
  std::string path_;
  int NCH = 0, NSR = 0, NBPS = 0;
  std::int64_t NS = 0;
  float DB[2] = {0.0f, 0.0f};
  int NVAL = 1;
  Tuning tuning_;
  FitTable fits_;
};

void Road::run() {
  auto files = open_signed("$FILES.TMP", work_file_flags(), {301, 302, 303});
  code_ = 302;
  path_ = read_path(*files);
  // Interactive mode puts an empty line before the input name.
  if (inter_) console::line();
  console::line("INPUT file = " + screen_text(path_));
  files->close();

  code_ = 304;
  open_input(kIn, path_);
  code_ = 305;
  std::int64_t NREM = 0;
  int ISTAT = 0;
  // A negative ISTAT stops the run before the header is shown.
  WAV_RH(kIn, NCH, NSR, NBPS, NS, NREM, ISTAT);
  if (ISTAT < 0) fail();
  header_display(NS, NCH, NBPS, NSR);
  code_ = 306;
  // Both sample checks come after the header display, so the header stays on screen above the
  // error line.
  if (NS < 0) fail("*** KSUR - Input file format error ***");
  if (NS < 100) fail("*** KSUR - Too few samples ***");

  level_report();
  // Batch mode goes straight to the analysis. Quitting at the gain question still ends through
  // finish, which writes the OK marker.
  if (inter_ && !replot()) return finish();
  analyse();

  // Each round shows the results. Interactive mode then waits for D, shows the detailed spectra
  // and comes back to the results, until the user quits.
  for (;;) {
    results();
    if (!inter_) return finish();
    for (;;) {
      console::line("Enter D for detailed results or Q to quit:");
      console::line("(Omit this entry in batch mode)");
      code_ = 321;
      const std::string a = answer();
      if (MANUAL(a) == 1) return finish();
      // Any other answer that MANUAL does not end repeats the prompt.
      if (answer_is(a, "D") || answer_is(a, "d")) break;
    }
    if (!detailed()) return finish();
  }
}

// The input at its first sample again: rewound, its header read anew.  A
// failure is a read failure of the input.
void Road::position_input() {
  // Each pass reads the samples to the end, so every new pass starts here. Rereading the header
  // moves past it; its values go to locals, so the members keep what was read first.
  code_ = 305;
  BinFile* f = unit(kIn);
  if (!f || !f->rewind()) fail_io(false);
  int nch = 0, nsr = 0, nbps = 0, istat = 0;
  std::int64_t ns = 0, nrem = 0;
  WAV_RH(kIn, nch, nsr, nbps, ns, nrem, istat);
  if (istat < 0) fail();
}

void Road::level_report() {
  code_ = 305;
  for (int ch = 1; ch <= NCH; ++ch) {
    // Channel 1's pass has consumed the file, so channel 2 needs the input repositioned.
    if (ch == 2) position_input();
    LevelStats s;
    // ICH is 0 for mono and the channel number for stereo; DB[ch - 1] is that channel's trial
    // gain.
    const int ICH = NCH == 2 ? ch : 0;
    if (!level_pass(kIn, ICH, NSR, NBPS, NS, DB[ch - 1], s)) fail_io(false);
    console::line();
    if (NCH == 2) console::line("********** CHANNEL " + std::to_string(ch) + " **********");
    level_display(s);
  }
}

bool Road::replot() {
  for (;;) {
    console::line();
    console::line("To re-plot with gain enter the channel 1 gain in dB,");
    console::line("or press <ENTER> to continue:");
    code_ = 307;
    std::string a = answer();
    if (MANUAL(a) == 1) return false;
    // DIAG sets three values per scale row (FIT, Q and RT) and then counts as a blank answer, so
    // the run also continues.
    if (answer_is(a, "DIAG")) {
      NVAL = 3;
      a.clear();
    }
    if (is_blank(a)) return true;
    code_ = 308;
    // Only the first 10 characters are read as the gain; for mono, DB[1] stays as it was.
    const auto d1 = read_real(field(a, 10));
    if (!d1) fail_read_format();
    DB[0] = *d1;
    if (NCH == 2) {
      console::line("Enter the channel 2 gain in dB:");
      code_ = 309;
      a = answer();
      if (MANUAL(a) == 1) return false;
      const auto d2 = read_real(field(a, 10));
      if (!d2) fail_read_format();
      DB[1] = *d2;
    }
    // The histograms are redrawn with the new gains from the first sample, then the question
    // repeats.
    position_input();
    console::blank_lines(2);
    level_report();
  }
}

void Road::analyse() {
  // The level passes left the input at its end.
  position_input();
  for (int n = 0; n <= 6; ++n) {
    // Steps 310 to 316 each open one scratch file.
    code_ = 310 + n;
    // A working file chosen as the input is never overwritten by the run.
    open_scratch(kPit0 + n, kPitName[n], path_);
  }
  // The bars are shown only in interactive mode.
  Progress bar(inter_);
  try {
    code_ = 317;
    // 3 * (NCH - 1) gives selector 0 for mono and 3 for stereo.
    const std::int64_t NSAMP = convert_to_8000(kIn, 3 * (NCH - 1), NBPS, NSR, NS, bar);
    if (NSAMP < 0) fail();
    code_ = 318;
    if (!filter_tree(NSAMP, bar)) fail();
    code_ = 319;
    float raw[kOctave];
    if (!spectrum(NSAMP, bar, raw)) fail();
    // Stage files 1 to 6 are closed here, and a failed close counts as a write failure;
    // filter_tree has already closed "$KPIT0.TMP".
    for (int n = 1; n <= 6; ++n)
      if (!close_unit(kPit0 + n)) throw IoFailure{true};
    tuning_ = estimate_tuning(raw);
    fits_ = fit_table(tuning_.ENOTE, tuning_.ANOTE);
  } catch (const IoFailure& e) {
    // An open progress line is ended first so the error lines stand alone; e.write tells a write
    // failure from a read failure.
    bar.break_line();
    fail_io(e.write);
  }
}

void Road::results() {
  console::line();
  if (inter_) {
    console::line();
    console::line("INPUT file = " + screen_text(path_));
    console::line();
  }
  std::string adj = "Energy histogram adjustment(s) in dB =" + fmt_real(DB[0], 6, 1);
  // Mono shows one gain and stereo two, each six characters wide with one decimal.
  if (NCH == 2) adj += fmt_real(DB[1], 6, 1);
  console::line(adj);
  console::line();
  console::line(tuning_line(tuning_.CORR));
  console::line();
  for (const std::string& l : note_table(tuning_)) console::line(l);
  console::line();
  for (const std::string& l : scale_table(fits_, NVAL)) console::line(l);
  console::line();
  console::line(kDone);
}

bool Road::detailed() {
  console::line();
  console::line("           SPECTRUM OVER ONE OCTAVE  (Before tuning correction)");
  console::line();
  console::line("NOTE +FRETS  FREQUENCIES                            ENERGY PLOT (linear)");
  for (int n = 0; n < 12; ++n) {
    for (const std::string& l : octave_rows(tuning_, n)) console::line(l);
    // A pause after every second note puts two notes of 16 rows on each screen; an answer of 1
    // quits.
    if (n % 2 == 1) {
      if (PAUSE() == 1) return false;
    } else {
      console::line();
    }
  }
  console::line();
  console::line("           SPECTRUM OVER ONE FRET (Before tuning correction)");
  console::line();
  console::line("Sub-fret  Energy");
  for (const std::string& l : fret_rows(tuning_)) console::line(l);
  // The last pause follows the fret profile: 1 quits, and any other answer goes back to the
  // results.
  return PAUSE() != 1;
}

void Road::finish() {
  code_ = 322;
  // A failure to write the OK marker is reported with the marker's name and the error number.
  if (int err = 0; !write_ok_marker(kBat, &err)) fail_work(ok_marker_name(kBat), err);
}

}  // namespace

void process(int KLUN) {
  try {
    Road(KLUN).run();
  } catch (const ErrorStop&) {
  }
  // ErrorStop is swallowed because its lines are written before the throw; the units are closed
  // after either outcome.
  close_all_units();
}

int run(int argc, char** argv) {
  set_command_line(argc, argv);
  int MODE = 0, KLUN = 0;
  // When FNAVI returns Stop, the program ends before any analysis; either way the exit code is 0.
  if (FNAVI(kBat, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
  process(KLUN);
  return 0;
}

}  // namespace korv::ksur
