#include "rate/kherz.hpp"

#include <cstdint>
#include <memory>
#include <optional>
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

namespace korv::kherz {

namespace {

// Units of a run.
constexpr int kIn = 1;     // the input recording
constexpr int kOut = 2;    // the output recording (replaces its target on commit)
constexpr int kTmp = 3;    // "$KHERZ.TMP": channel 1 between the two passes
constexpr int kCopy = 4;   // "$INPUT.TMP": the input's samples when output = input

constexpr std::string_view kFilesTmp = "$FILES.TMP";
constexpr std::string_view kScratch = "$KHERZ.TMP";
constexpr std::string_view kInputCopy = "$INPUT.TMP";

const char* const kReadFormat = "*** KHERZ - Read format error ***";

const char* const kTitle[] = {
    " ___________________________________________________________________________ ",
    "|                        KHERZ     Version 2.3                              |",
    "|                                                                           |",
    "| KHERZ changes the sampling rate of an audio file. The input is a WAV      |",
    "| audio file in PCM format, mono or stereo, 8 or 16 bit.                    |",
    "|                                                                           |",
    "| Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |",
    "|___________________________________________________________________________|",
};

const Section kPage1[] = {
    {"_______GENERAL________________________________________________________________",
     {"KHERZ is one of a number of utilities for high-quality audio signal",
      "processing."}},
    {"_______PURPOSE________________________________________________________________",
     {"KHERZ reads a WAV audio file and changes its sampling rate. An output file",
      "is created with the new sampling rate."}},
    {"_______INPUT__________________________________________________________________",
     {"The input is a WAV audio file in PCM format with a sampling rate of 8000,",
      "11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 samples per",
      "second, 8 or 16 bits per sample, mono or stereo.",
      "An application such as Audacity can convert other input formats to one of",
      "these."}},
    {"_______OUTPUT_________________________________________________________________",
     {"The output file has the same format as the input file, except for the",
      "sampling rate, which is the one entered.",
      "The same application can convert the output file to another format when",
      "needed."}},
};

const Section kPage2 = {
    "_______ALGORITHMS_____________________________________________________________",
    {"Up/down sampling gives an exact conversion between the two sampling rates,",
     "with a single anti-aliasing SIN(X)/X FIR filter with a Hamming window.",
     "The filter length is 30 cycles at the stop band edge.",
     "The stop band edge is at the Nyquist rate of the lower of the two rates.",
     "The transition band is two guitar frets (two half-notes) wide, with the",
     "cutoff frequency at its centre.",
     "Pass band ripple is less than 0.5 dB peak-to-peak.",
     "Stop band attenuation is at least 40 dB."}};

// The state of one run: the step code and the files to close on a stop.
class Road {
 public:
  int go();

 private:
  // A failing step: the given line (if any), the error code line, every
  // file closed (an output not yet complete is discarded), no OK marker.
  int fail(std::string_view message = {}) {
    show_error_stop("KHERZ", code_, message);
    files_.reset();
    close_all_units();
    return 0;
  }
  // A file that cannot be opened: a path the suite cannot carry (over 132
  // characters, another drive) is refused with its reason, never cut short;
  // a link to no file or a folder is named.
  int fail_open(std::string_view path) { return fail(open_refusal("KHERZ", path)); }
  // A file that cannot be written whole (a full disk), or read.
  int fail_io(bool write) { return fail(io_failure_line("KHERZ", write)); }
  int fail_write() { return fail_io(true); }
  // A rewind that fails: the flush of the buffered bytes is a write, the
  // seek a read.
  int fail_rewind(int lun) { return fail_io(unit(lun)->write_failed()); }
  // A scratch file of the working folder that cannot be opened.
  bool open_work(int lun, std::string_view name, std::string_view input, int& stop) {
    std::string refusal;
    if (open_scratch("KHERZ", lun, name, input, &refusal)) return true;
    stop = fail(refusal);
    return false;
  }
  // A chosen stop: the OK marker, every file closed.
  int chosen_stop() {
    files_.reset();
    code_ = 218;
    if (int err = 0; !write_ok_marker(kBat, &err))
      return fail(work_file_refusal("KHERZ", ok_marker_name(kBat), err));
    close_all_units();
    return 0;
  }
  bool convert_pass(int src, int ICH, bool& write_failed);

  int code_ = 0;
  bool interactive_ = true;
  std::unique_ptr<TextReader> files_;
  int NCH = 0, NSR = 0, NBPS = 0, NEWSR = 0;
  std::int64_t NS = 0, NSOUT = 0;
  std::unique_ptr<UdsBlock> uds_;
};

// One pass over the NS samples of channel selector ICH from unit src: the
// filter, the output values gathered in 64s and written with WAV_WB, the
// progress bar.  False when a read or write failed; write_failed tells which.
bool Road::convert_pass(int src, int ICH, bool& write_failed) {
  int rc = 0;
  float out[kBlock];
  int nout = 0;
  std::int64_t IPREV = 0;
  // The output values gathered in 64s.
  auto sink = [&](const float* y, std::size_t ny) {
    for (std::size_t k = 0; k < ny;) {
      if (nout == kBlock) {
        if ((rc = WAV_WB(kOut, kTmp, ICH, NBPS, nout, out)) < 0) {
          write_failed = rc != kReadBackFailed;
          return false;
        }
        nout = 0;
      }
      const std::size_t m = std::min<std::size_t>(ny - k, static_cast<std::size_t>(kBlock - nout));
      std::copy(y + k, y + k + m, out + nout);
      nout += static_cast<int>(m);
      k += m;
    }
    return true;
  };
  if (!uds_pass(*uds_, src, ICH, NBPS, NS, interactive_, IPREV, sink)) return false;
  console::line();
  rc = WAV_WB(kOut, kTmp, ICH, NBPS, nout, out);
  write_failed = rc < 0 && rc != kReadBackFailed;
  return rc == 0;
}

int Road::go() {
  int MODE = 0, KLUN = 0;
  if (FNAVI(kBat, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
  interactive_ = KLUN == kKeyboard;

  const SignedSteps steps{201, 202, 203};
  SignedFile files = open_signed(kFilesTmp, work_file_flags(), steps);
  code_ = files.code;
  if (!files.reader) return fail(signed_failure("KHERZ", kFilesTmp, files, steps));
  files_ = std::move(files.reader);

  // A "$FILES.TMP" cut short before a chosen path is a read failure of
  // that file.
  code_ = 202;
  const auto in = next_path(*files_);
  if (!in) return fail(kReadFormat);
  const std::string input = *in;
  if (interactive_) console::line();
  console::line("INPUT file = " + screen_text(input));

  code_ = 204;
  if (open_recording(kIn, input) != 0) return fail_open(input);
  code_ = 205;
  std::int64_t NREM = 0;
  int ISTAT = 0;
  WAV_RH(kIn, NCH, NSR, NBPS, NS, NREM, ISTAT);
  if (ISTAT < 0) return fail();

  if (interactive_) {
    console::line();
    header_display(NS, NCH, NBPS, NSR);
  }
  code_ = 206;
  if (NS <= 9)
    return fail(NS < 0 ? "*** KHERZ - Input file format error ***"
                       : "*** KHERZ - Too few samples ***");

  code_ = 202;
  const auto out = next_path(*files_);
  if (!out) return fail(kReadFormat);
  const std::string output = *out;
  console::line();
  console::line("OUTPUT file = " + screen_text(output));
  files_.reset();

  // Whether the output is the input is a matter of the file's identity,
  // not of its name.
  const bool exists = fs_exists(output);
  const bool same = exists && fs_same_file(input, output);
  // An output that can take no file is refused before the overwrite
  // question.
  std::string refusal;
  if (const int stop = output_stop("KHERZ", output, 209, 210, &refusal)) {
    code_ = stop;
    return fail(refusal);
  }

  if (exists && interactive_) {
    code_ = 207;
    console::line();
    console::line(
        "This file already exists. Enter Y to overwrite (omit this entry in batch mode):");
    const auto ans = console::read_line();
    if (!ans) return fail(kReadFormat);
    const std::string a = field(*ans, 20);
    if (MANUAL(a) == 1) return chosen_stop();
    if (!answer_is(a, "Y") && !answer_is(a, "y")) return chosen_stop();
    // Checked again: the output may have changed while the question waited.
    if (const int stop = output_stop("KHERZ", output, 209, 210, &refusal)) {
      code_ = stop;
      return fail(refusal);
    }
  }

  // The user's files stay as they are until the new recording is complete:
  // the output is written under a temporary name beside its target and
  // renamed into place at the end; nothing is deleted before.
  int src = kIn;
  if (same) {
    code_ = 208;
    // The working folder's own scratch files are never the input they
    // would overwrite.
    if (int stop = 0; !open_work(kCopy, kInputCopy, input, stop)) return stop;
    switch (copy_sample_bytes(kIn, kCopy, NS * NCH * NBPS)) {
      case SampleCopy::Done: break;
      case SampleCopy::ReadFailed: return fail_io(false);
      case SampleCopy::WriteFailed: return fail_write();
    }
    // The rewind hands the last bytes of the copy to the file.
    if (!unit(kCopy)->rewind()) return fail_rewind(kCopy);
    close_unit(kIn);
    src = kCopy;
  }

  // An output that is a link replaces the file it leads to; the link stays.
  code_ = 210;
  if (open_unit_replacing(kOut, output, FileMode::Write, true) != 0)
    return fail(output_refusal("KHERZ", output));

  for (;;) {
    std::optional<std::string> ans;
    if (interactive_) {
      console::line();
      console::line("Enter one of the following OUTPUT sample rates:");
      RCHECK(77777, NSR);
      code_ = 211;
      ans = console::read_line();
      if (!ans) return fail(kReadFormat);
      if (MANUAL(field(*ans, 20)) == 1) return chosen_stop();
    } else {
      code_ = 212;
      ans = read_answer(KLUN);
      if (!ans) return fail(answer_failure("KHERZ", KLUN));
    }
    code_ = 213;
    const auto v = read_int(field(*ans, 20));
    if (!v) return fail(kReadFormat);
    if (*v != 77777 && RCHECK(*v, NSR) == 0) {
      NEWSR = *v;
      break;
    }
    console::line("*** KHERZ - Incorrect sample rate ***");
    if (!interactive_) {
      code_ = 214;
      return fail();
    }
  }

  if (NCH == 2) {
    code_ = 215;
    if (int stop = 0; !open_work(kTmp, kScratch, input, stop)) return stop;
  }

  code_ = 216;
  static float tap[kUdsMaxTaps];
  int NUP = 0, NDN = 0;
  UDSI(kUdsMaxTaps, NSR, NEWSR, NUP, NDN, tap);
  if (NUP < 0) return fail();
  // The count the phase accumulator makes over NS samples, in 64 bits.
  NSOUT = NS * NUP / NDN;

  code_ = 217;
  int IERR = 0;
  WAV_WH(kOut, NCH, NEWSR, NBPS, NSOUT, IERR);
  if (IERR < 0) return fail();

  // A failed read or write during the passes stops the run with this code,
  // a failed write after the write-error line.
  uds_ = std::make_unique<UdsBlock>(NUP, NDN, tap);
  const int passes = NCH == 2 ? 2 : 1;
  for (int pass = 1; pass <= passes; ++pass) {
    const int ICH = NCH == 2 ? pass : 0;
    if (pass == 2) {
      if (!unit(src)->rewind()) return fail_rewind(src);
      if (src == kIn) {
        int n1 = 0, r1 = 0, b1 = 0;
        std::int64_t s1 = 0;
        WAV_RH(kIn, n1, r1, b1, s1, NREM, ISTAT);
        if (ISTAT < 0) return fail_io(false);
      }
      // The rewind hands the last bytes of channel 1 to the scratch file.
      if (!unit(kTmp)->rewind()) return fail_rewind(kTmp);
    }
    console::line();
    if (interactive_) {
      if (NCH == 1) console::line("Up/down sample progress:");
      else console::line("Channel" + fmt_int(ICH, 2) + " up/down sample progress:");
    }
    bool write_failed = false;
    if (!convert_pass(src, ICH, write_failed)) return fail_io(write_failed);
  }

  close_unit(src);
  if ((NSOUT * NCH * NBPS) % 2 == 1) {
    const unsigned char pad = 0;
    if (!unit(kOut)->write(&pad, 1)) return fail_write();
  }
  if (NCH == 2 && !close_unit(kTmp)) return fail_write();
  if (!commit_unit(kOut)) return fail_write();
  console::line();
  console::line("         ************* KHERZ PROCESSING DONE *************");
  PAUSE();
  return chosen_stop();
}

}  // namespace

void TITLE() { title_box(kTitle); }

namespace {

void manual_pages() {
  manual_head("                          KHERZ USER'S MANUAL", "KHERZ.EXE",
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

int RCHECK(int NEWSR, int NSR) {
  if (NEWSR == 77777) {
    std::string l = " ";
    bool first = true;
    for (int r : kStandardRates) {
      const int shown = r == NSR ? 123456 : r;
      l += first ? fmt_int(shown, 4) : "   " + fmt_int(shown, 5);
      first = false;
    }
    console::line(l);
    return 0;
  }
  return is_standard_rate(NEWSR) && NEWSR != NSR ? 0 : 1;
}

int run() {
  Road road;
  return road.go();
}

}  // namespace korv::kherz
