#include "spectrum/kband.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/conroutines.hpp"
#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/fnavi.hpp"
#include "common/manual.hpp"
#include "common/protocol.hpp"
#include "common/uds.hpp"
#include "common/udspass.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/units.hpp"
#include "platform/winpath.hpp"
#include "spectrum/bands.hpp"

namespace korv::kband {

namespace {

// Units of a run.
constexpr int kIn = 1;   // the input recording
constexpr int kTmp = 2;  // "$KBAND.TMP": the analysis signal

constexpr std::string_view kFilesTmp = "$FILES.TMP";
constexpr std::string_view kScratch = "$KBAND.TMP";

// Capacity of the filter taps: the longest filter any standard rate needs
// for the analysis rate (32 * 441).
constexpr int kTaps = 14112;

// The filter taps (first half of the symmetric filter).
float H[kTaps];

const char* const kReadFormat = "*** KBAND - Read format error ***";

const char* const kTitle[] = {
    " ___________________________________________________________________________ ",
    "|                         KBAND     Version 2.3                             |",
    "|                                                                           |",
    "| KBAND analyses a WAV audio file and displays the frequency spectrum.      |",
    "| The input is a WAV audio file in PCM format, mono or stereo, 8 or 16 bit. |",
    "|                                                                           |",
    "| Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |",
    "|___________________________________________________________________________|",
};

const Section kPage1[] = {
    {"_______GENERAL________________________________________________________________",
     {"KBAND is one of a number of utilities for high-quality audio signal",
      "processing."}},
    {"_______PURPOSE________________________________________________________________",
     {"KBAND analyses a WAV audio file and calculates and displays its frequency",
      "spectrum."}},
    {"_______INPUT__________________________________________________________________",
     {"The input is a WAV audio file in PCM format with a sampling rate of 8000,",
      "11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 samples per",
      "second, 8 or 16 bits per sample, mono or stereo.",
      "An application such as Audacity can convert other input formats to one of",
      "these."}},
    {"_______OUTPUT_________________________________________________________________",
     {"There is no output file. Temporary files are created and later deleted.",
      "All results are displayed on the monitor."}},
};

const Section kPage2 = {
    "_______ALGORITHMS_____________________________________________________________",
    {"A stereo file is first reduced to the sum of its two channels.",
     "The signal is down-sampled to 4000 samples per second through an",
     "anti-aliasing filter.",
     "The energy is measured by cross-correlation with sine waves in square time",
     "windows with 50% overlap. The windows are one second long up to 220 Hz and",
     "220 cycles long above.",
     "There are 192 frequencies per octave (16 per guitar fret) over five",
     "octaves."}};

// The state of one run: the step code and the files to close on a stop.
class Road {
 public:
  int go();

 private:
  // A failing step: the given line (if any), the error code line, every
  // file closed, no OK marker.
  int fail(std::string_view message = {}) {
    show_error_stop("KBAND", code_, message);
    files_.reset();
    close_all_units();
    return 0;
  }
  // A chosen stop: the OK marker, every file closed.
  int chosen_stop() {
    files_.reset();
    close_all_units();
    code_ = 709;
    if (int err = 0; !write_ok_marker(kBat, &err))
      return fail(work_file_refusal("KBAND", ok_marker_name(kBat), err));
    return 0;
  }
  bool convert(bool& write_failed);

  int code_ = 0;
  bool interactive_ = true;
  std::unique_ptr<TextReader> files_;
  int NCH = 0, NSR = 0, NBPS = 0, ICH = 0, NUP = 0, NDN = 0;
  std::int64_t NS = 0, NSD = 0;
};

// The NS frames of the input through the
// filter to 4000 samples per second, the values written to "$KBAND.TMP"
// in whole blocks of 64.  False when a read or write failed; write_failed
// tells which.
bool Road::convert(bool& write_failed) {
  UdsBlock uds(NUP, NDN, H);
  // The output block keeps its older values where a last, partial block
  // has no new ones; they are written but never used.
  float out[kTmpBlock] = {};
  int nout = 0;
  unsigned char bytes[4 * kTmpBlock];
  BinFile* tmp = unit(kTmp);
  auto put_block = [&] {
    put_tmp_values(out, kTmpBlock, bytes);
    write_failed = !tmp->write(bytes, sizeof bytes);
    return !write_failed;
  };

  std::int64_t IPREV = 0;
  // A failure ends the open bar line first, so the error lines stand alone.
  auto failed = [&] {
    if (IPREV > 0) console::line();
    return false;
  };
  NSD = 0;
  if (interactive_) {
    console::line();
    console::line("Down sample progress:");
  }
  auto sink = [&](const float* y, std::size_t ny) {
    for (std::size_t k = 0; k < ny; ++k) {
      if (nout == kTmpBlock) {
        if (!put_block()) return false;
        NSD += kTmpBlock;
        nout = 0;
      }
      out[nout++] = y[k];
    }
    return true;
  };
  if (!uds_pass(uds, kIn, ICH, NBPS, NS, interactive_, IPREV, sink)) return false;
  if (nout > 0) {
    if (!put_block()) return failed();
    NSD += nout;
  }
  write_failed = !tmp->flush();
  return write_failed ? failed() : true;
}

int Road::go() {
  int MODE = 0, KLUN = 0;
  if (FNAVI(kBat, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
  interactive_ = KLUN == kKeyboard;

  const SignedSteps steps{701, 702, 703};
  SignedFile files = open_signed(kFilesTmp, work_file_flags(), steps);
  code_ = files.code;
  if (!files.reader) return fail(signed_failure("KBAND", kFilesTmp, files, steps));
  files_ = std::move(files.reader);
  // A "$FILES.TMP" cut short before the chosen path is a read failure of
  // that file.
  code_ = 702;
  const auto in = next_path(*files_);
  if (!in) return fail(kReadFormat);
  const std::string input = *in;
  if (interactive_) console::line();
  console::line("INPUT file = " + screen_text(input));
  files_.reset();

  code_ = 704;
  // A path the suite cannot carry is refused with its reason, never cut; a
  // link to no file or a folder is named.
  if (open_recording(kIn, input) != 0) return fail(open_refusal("KBAND", input));
  code_ = 705;
  std::int64_t NREM = 0;
  int ISTAT = 0;
  WAV_RH(kIn, NCH, NSR, NBPS, NS, NREM, ISTAT);
  if (ISTAT < 0) return fail();
  if (interactive_) header_display(NS, NCH, NBPS, NSR);
  code_ = 706;
  if (NS <= 9) return fail();

  ICH = 3 * (NCH - 1);
  code_ = 707;
  UDSI(kTaps, NSR, nr2, NUP, NDN, H);
  if (NUP < 0) return fail();

  code_ = 708;
  // The working folder's own scratch file chosen as the input is never
  // overwritten by the run.
  if (std::string refusal; !open_scratch("KBAND", kTmp, kScratch, input, &refusal))
    return fail(refusal);
  // From here on every failure (the files, an unreadable answer) is 708.
  bool write_failed = false;
  if (!convert(write_failed))
    return fail(write_failed ? io_failure_line("KBAND", true) : std::string());
  close_unit(kIn);

  float E[kBands];
  if (!energies(*unit(kTmp), NSD, interactive_, E)) return fail();
  if (!close_unit(kTmp)) return fail();

  int ITC = tuning_estimate(E);
  switch (ask_tuning(ITC, MANUAL)) {
    case Tuning::Unreadable:
      return fail(kReadFormat);
    case Tuning::Quit:
      return chosen_stop();
    case Tuning::Set:
      break;
  }
  const float EMAX = plot_emax(E, ITC);
  if (!draw_plot(E, ITC, EMAX, interactive_)) return chosen_stop();

  if (!interactive_) {
    console::line();
    console::line("        ************* KBAND PROCESSING DONE *************");
    return chosen_stop();
  }
  for (;;) {
    console::line("Enter R to repeat or Q to quit:");
    const auto ans = console::read_line();
    if (!ans) return fail(kReadFormat);
    const std::string a = field(*ans, 20);
    if (MANUAL(a) == 1) return chosen_stop();
    if ((answer_is(a, "R") || answer_is(a, "r")) && !draw_plot(E, ITC, EMAX, interactive_))
      return chosen_stop();
  }
}

}  // namespace

void TITLE() { title_box(kTitle); }

namespace {

void manual_pages() {
  manual_head("                           KBAND USER'S MANUAL", "KBAND.EXE",
              {"Author:       the KORVANE developers", "Web address:  none", "E-mail:       none",
               "Terms of use: free to use and to pass on, without any warranty"});
  show_sections(kPage1);
  if (PAUSE() == 1) return;
  SKIP(45);
  show_section(kPage2);
  PAUSE();
}

}  // namespace

int MANUAL(std::string_view ANS) { return manual_reply(ANS, manual_pages); }

int run() {
  Road road;
  return road.go();
}

}  // namespace korv::kband
