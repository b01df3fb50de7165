/*
 * Runs one step of KCUT2 after the file-choosing dialogue of FNAVI. On a resumed run Road takes
 * the repeat count and last segment from the resume lines of "$009.BAT" and deletes it. It then
 * reads the recording and segmentation paths from "$FILES.TMP" and reads the WAV header. Each pass
 * lists the segmentation file, checks its signature, speed and pause lines and asks for a segment;
 * play cuts that segment into "$TEMP.WAV" behind a silent pause and writes the request batch for
 * the launcher. Road is left only by exception: fail throws ErrorStop, finish writes the OK marker
 * and throws Finished, and run catches either and closes the units.
 */
#include "segment/kcut2.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "common/conroutines.hpp"
#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/fnavi.hpp"
#include "common/manual.hpp"
#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/units.hpp"
#include "segment/segfile.hpp"

namespace korv::kcut2 {

namespace {

using segment::Listing;

// Program number written into the parameter line of the request batch that play writes.
constexpr int IPGM = 9;
// Unit of the recording; play hands it to write_temp_wav, which reads the samples from where the
// header read left the unit.
constexpr int kIn = 1;
// Upper limit of the repeat count: resume values above it are refused and a larger negative entry
// is cut down to it, so the count always fits the 4 columns it is shown in.
constexpr std::int64_t kMaxRepeats = 9999;
// Holds the recording path, then the segmentation file path, and they are read in that order.
constexpr std::string_view kFiles = "$FILES.TMP";
// The steps of reading the segmentation file, in a pass and in the play.
constexpr segment::SegSteps kSteps = {915, 917, 918, 919, 920, 922, 924, 925};

// The example segmentation file of the manual, each line after four blanks.
void example_file(bool edited) {
  // Header lines of a new file with speed .6 and pause .5, the values the example text describes.
  for (const auto& l : segment::new_file_lines(0.6f, 0.5f)) free_line("    " + l);
  // The unedited list holds only the seven segment lines, with no comments or extra segments.
  if (!edited) {
    free_lines({
        "        0.00   23.70",
        "       23.70   45.20",
        "       45.20   66.50",
        "       66.50   88.50",
        "       88.50  110.10",
        "      110.10  130.20",
        "      130.20  154.20",
    });
    return;
  }
  free_lines({
      "        1.80   23.70",
      "       23.70   45.20   ! first verse",
      "       45.20   66.50",
      "       66.50   88.50",
      "       88.50  110.10   ! the long run of quavers",
      "      110.10  130.20",
      "      130.20  154.20",
      "",
      "    140.2 145.2          ! short passage of segment 7",
      "    1.8, 154.2           ! the whole song",
  });
}

}  // namespace

void TITLE() {
  static const char* const kBox[] = {
      " ___________________________________________________________________________ ",
      "|                          KCUT2     Version 2.3                            |",
      "|                                                                           |",
      "| KCUT2 uses the TXT segmentation file created by KCUT1 to play back        |",
      "| segments of a WAV file. The input WAV file is PCM format, mono or stereo, |",
      "| 8 or 16 bit.                                                              |",
      "|                                                                           |",
      "| Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |",
      "|___________________________________________________________________________|",
  };
  title_box(kBox);
}

namespace {

// Three pages; a PAUSE result of 1 leaves the manual at the page just shown, and SKIP(45) comes
// before each later page.
void manual_pages() {
  manual_head("                          KCUT2 USER'S MANUAL", "KCUT2.EXE",
              {"Author:       The KORVANE developers", "Web:          none", "E-mail:       none",
               "Terms of use: free to use and to pass on, without any warranty."});
  free_lines({
      "_______GENERAL________________________________________________________________",
      "",
      "KCUT2 is one of a number of utilities for high-quality audio signal",
      "processing.",
      "",
      "",
      "_______PURPOSE________________________________________________________________",
      "",
      "KCUT2 plays back segments of a WAV audio file that are defined in a TXT",
      "file made by KCUT1. That file can be edited with a text editor such as",
      "Notepad. It is read in free format: blank lines are ignored, characters",
      "after a \"!\" are ignored, and data fields are separated by blanks and/or",
      "commas.",
      "",
      "",
      "_______INPUT__________________________________________________________________",
      "",
      "The input WAV file is in PCM format at one of the standard sample rates",
      "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 samples/second,",
      "8 or 16 bits per sample, mono or stereo. An application such as Audacity",
      "can convert other formats to WAV. The segmentation file is an ASCII TXT file.",
  });
  if (PAUSE() == 1) return;

  SKIP(45);
  free_lines({
      "_______OUTPUT_________________________________________________________________",
      "",
      "The most recently played segment is kept in the folder of the segmentation",
      "file as $TEMP.WAV. It can be processed further, by KBAND for example.",
      "",
      "",
      "_______EXAMPLE________________________________________________________________",
      "",
      "How a song was learnt: \"Down by the Millpond\", played by the Harbour Lane",
      "Trio, from a home recording. The example files are in C:\\Music\\Millpond\\.",
      "The recording was converted to the WAV file Millpond.wav, KSHIFT made a",
      "version at 60% speed, Millpond60.wav, and KCUT1 made this segmentation file",
      "for it, Millpond60.txt:",
      "",
  });
  example_file(false);
  if (PAUSE() == 1) return;

  SKIP(45);
  free_lines({
      "The same file after editing by hand: the first begin time was changed to",
      "1.80, comments were added after \"!\", and after an empty line two segments",
      "were added, a short passage and the whole song:",
      "",
  });
  example_file(true);
  free_lines({
      "",
      "KCUT2 was then used with Millpond60.wav to learn the song at slow speed.",
      "Finally the segmentation file was copied to Millpond.txt for the original",
      "recording, its speed changed from .60 to 1.0, and KCUT2 was used with",
      "Millpond.wav to learn the song at full speed.",
  });
  PAUSE();
}

}  // namespace

// The answer goes to manual_reply together with these pages; pass ends the run when this returns
// 1.
int MANUAL(std::string_view ANS) { return manual_reply(ANS, manual_pages); }

namespace {

// Thrown by finish once the OK marker is written; it unwinds out of Road just as ErrorStop does,
// and run catches both.
struct Finished {};  // the OK marker is written

// An error stop writes its lines and throws ErrorStop.
class Road : StepRoad {
 public:
  // MODE 4 marks a resumed run: the resume lines are read and the file names and WAV header are
  // not shown again.
  Road(int MODE, int KLUN) : StepRoad("KCUT2"), first_(MODE != 4), KLUN_(KLUN) {}
  void run();

 private:
  // A fault of the segmentation file's content, named.
  [[noreturn]] void fail_content(const segment::SegReader& r) {
    // The reader keeps the step code and message of its fault; they are copied so the error stop
    // reports them.
    code_ = r.stop().code;
    fail(r.stop().message);
  }
  [[noreturn]] void finish() {
    // Step 929 is what gets reported if writing the OK marker fails.
    code_ = 929;
    if (int err = 0; !write_ok_marker(BAT, &err)) fail_work(ok_marker_name(BAT), err);
    throw Finished{};
  }

  void resume_lines();
  void pass();
  [[noreturn]] void play(std::int64_t ISEG);

  bool first_;
  int KLUN_;

  // Set by run; folder_ is the folder part of the segmentation path and is where "$TEMP.WAV" goes.
  std::string wav_path_, seg_path_, folder_;
  // From the WAV header; write_temp_wav multiplies NBPS by NCH to get bytes per frame, so NBPS
  // counts bytes per sample.
  int NCH = 0, NSR = 0, NBPS = 0;
  std::int64_t NS = 0;
  // Opened once in run and rewound by each pass; play releases it before writing "$TEMP.WAV".
  std::unique_ptr<TextReader> seg_;
  // NREP is the repeat count passed on in the request, LAST the segment played last (0 for none),
  // and NSEG the segment count of the latest listing.
  std::int64_t NREP = 1, LAST = 0, NSEG = 0;
  // Read again from the segmentation file on every pass, so edits made between passes take effect.
  float SPEED = 1.0f, PAUSELEN = 0.0f;
};

void Road::run() {
  // Each code_ set before a step is the step number an error stop reports; 901 covers a launch
  // from any unit other than the keyboard.
  code_ = 901;
  if (KLUN_ != kKeyboard) fail();

  // LAST stays 0 on a first run, so an empty answer cannot replay anything.
  LAST = 0;
  if (!first_) resume_lines();
  else NREP = 1;

  // code_ 908 then covers both path reads from this file.
  auto files = open_signed(kFiles, work_file_flags(), {907, 908, 909});
  code_ = 908;
  wav_path_ = read_path(*files);
  if (first_) {
    console::line();
    console::line("INPUT file = " + screen_text(wav_path_));
  }

  code_ = 910;
  open_input(kIn, wav_path_);
  code_ = 911;
  std::int64_t NREM = 0;
  int ISTAT = 0;
  // Leaves unit kIn at the sample data; write_temp_wav counts its skip from that position, so
  // nothing else may read kIn before play.
  WAV_RH(kIn, NCH, NSR, NBPS, NS, NREM, ISTAT);
  if (ISTAT < 0) fail();
  code_ = 912;
  // A recording of fewer than 10 frames is refused.
  if (NS <= 9) fail();

  // A resumed run calls SKIP(50) in place of the header display.
  if (first_) header_display(NS, NCH, NBPS, NSR, 8);
  else SKIP(50);
  code_ = 908;
  seg_path_ = read_path(*files);
  files->close();
  if (first_) {
    console::line();
    console::line("INPUT file = " + screen_text(seg_path_));
  }

  code_ = 913;
  // The path up to its last backslash, e.g. "C:\Music\Millpond\" for
  // "C:\Music\Millpond\Millpond60.txt"; it is empty when no backslash follows the second
  // character, which stops the run at step 913.
  folder_ = segment::seg_folder(seg_path_);
  if (folder_.empty()) fail();
  // The player line must carry the path of "$TEMP.WAV" unchanged.
  check_player_path(folder_ + std::string(segment::kTempWav));
  if (first_) {
    console::line();
    console::line("OUTPUT audio file = " +
                  screen_text(folder_ + std::string(segment::kTempWav)));
  }
  // A play replaces "$TEMP.WAV": neither the recording nor the segmentation
  // file may be that file.
  code_ = 926;
  {
    // Empty when neither path lands at "$TEMP.WAV" in that folder; otherwise the message names
    // which of the two does.
    const std::string clash = segment::temp_wav_clash("KCUT2", folder_, wav_path_, seg_path_);
    if (!clash.empty()) fail(clash);
  }

  code_ = 914;
  OpenFlags fl;
  // Only a regular file is accepted as the segmentation file.
  fl.regular_only = true;
  seg_ = TextReader::open(seg_path_, fl);
  if (!seg_) fail_open(seg_path_);
  // pass returns only to ask again; the loop ends through finish or an error stop.
  for (;;) pass();
}

void Road::resume_lines() {
  // Reads the lines that play wrote: one line is passed over, then come two lines of "rem "
  // followed by the repeat count and the last segment in 6 columns, e.g. "rem      3".
  auto r = open_signed(BAT, work_file_flags(), {902, 903, 904});
  code_ = 905;
  if (!r->line()) fail_read_format();
  code_ = 906;
  const auto l3 = r->line();
  const auto l4 = r->line();
  if (!l3 || !l4) fail_read_format();
  // Columns 5 to 10 of the first 10, that is, the number after "rem ".
  const auto rep = read_int(field(*l3, 10).substr(4, 6));
  const auto last = read_int(field(*l4, 10).substr(4, 6));
  // Values no run of KCUT2 writes are refused like unreadable ones.
  if (!rep || !last || *rep < 1 || *rep > kMaxRepeats || *last < 0) fail_read_format();
  NREP = *rep;
  LAST = *last;
  r->close();
  // A request left in place would make the launcher play it again.
  if (!fs_remove(BAT)) fail();
}

// Example answers with NSEG 7 and LAST 3: "5" plays segment 5, an empty answer plays 3, "-4" sets
// 4 repeats, "0", "9" or "x" only beep, and "-20000" sets 9999.
void Road::pass() {
  console::line();
  console::line(screen_text(seg_path_) + " file contents:");
  Listing listing;
  // Prints every line and numbers the data lines after the first three as segments; NSEG assumes
  // those three are the signature, speed and pause lines.
  if (!segment::list_file(*seg_, true, listing)) fail_read_format();
  NSEG = listing.data_lines() - 3;

  // FREAD reads without a line budget.
  segment::SegReader r(*seg_, "KCUT2", seg_path_, kSteps);
  // A budget of -1 never counts down to 0, so the whole file can be read.
  if (!r.signature(-1)) fail_content(r);
  code_ = 916;
  if (NSEG < 1) {
    console::line();
    console::line("*** The segmentation file has no segments listed ***");
    fail();
  }
  const auto speed = r.speed();
  if (!speed) fail_content(r);
  SPEED = *speed;
  const auto pause = r.pause();
  if (!pause) fail_content(r);
  PAUSELEN = *pause;

  console::line();
  console::line("Repeats=" + fmt_int(NREP, 4));
  if (LAST >= 1) console::line("Last played =" + fmt_int(LAST, 4));
  console::line();
  if (LAST == 0) {
    console::line("Enter a Segment #, or minus the number of Repeats, or Q to quit:");
  } else {
    console::line("Enter a Segment #, or press <ENTER> to repeat the last segment, or");
    console::line("enter minus the number of Repeats, or enter Q to quit:");
  }
  code_ = 921;
  const auto raw = console::read_line();
  if (!raw) fail_read_format();
  // Only the first 20 columns of the answer are used.
  const std::string a = field(*raw, 20);
  // A result of 1 from MANUAL ends the run with the OK marker and no new request.
  if (MANUAL(a) == 1) finish();

  // An empty answer replays the last segment; when LAST is 0 it becomes 0 and only beeps.
  std::int64_t ISEG = LAST;
  if (!is_blank(a)) {
    const auto v = read_int(a);
    if (!v) {
      BEEP();
      return;
    }
    ISEG = *v;
  }
  // play never returns: it ends the run through finish or an error stop.
  if (ISEG >= 1 && ISEG <= NSEG) play(ISEG);
  if (ISEG >= 0) {
    BEEP();
    return;
  }
  // A negative entry sets the repeats for later plays, e.g. -4 gives 4, and the prompt is shown
  // again.
  NREP = std::min(-ISEG, kMaxRepeats);
  SKIP(50);
}

// Re-reads the file from the top because the listing left the reader at its end; the last segment
// read supplies the times.
void Road::play(std::int64_t ISEG) {
  // Line 1 and the speed and pause lines were checked by the pass.
  segment::SegReader r(*seg_, "KCUT2", seg_path_, kSteps);
  if (!r.restart(-1)) fail_read_format();
  // Passes over the speed and pause lines.
  r.skip(2);
  // Reads segments 1 to ISEG in order; with end_ok false, a missing or malformed one stops the
  // run.
  for (std::int64_t k = 1; k <= ISEG; ++k)
    if (!r.segment(false)) fail_content(r);
  LAST = ISEG;
  const auto T1 = r.time(1, 10);
  if (!T1) fail_content(r);
  const auto T2 = r.time(2, 10);
  if (!T2) fail_content(r);
  // The segmentation file is closed here; play always ends the run, so the file is not read again.
  seg_.reset();

  const float fsr = static_cast<float>(NSR);
  segment::TempWav job;
  job.in_lun = kIn;
  job.path = folder_ + std::string(segment::kTempWav);
  job.keep = seg_path_;
  job.NCH = NCH;
  job.NSR = NSR;
  job.NBPS = NBPS;
  // Times are at the original speed, so dividing by SPEED gives positions in this recording: NSR
  // 44100, T1 23.70 and SPEED 0.6 give 1741950 + 1, frame 1741951, clamped to 1..NS.
  job.N1 = segment::frame_index(fsr * *T1 / SPEED + 1.0f, NS);
  // T2 45.20 gives frame 3322201, so NOUT is 1580251 frames; a T2 before T1 leaves NOUT below 1,
  // which the header write refuses at step 927.
  const std::int64_t N2 = segment::frame_index(1.0f + fsr * *T2 / SPEED, NS);
  job.NOUT = N2 - job.N1 + 1;
  // A PAUSELEN of 0.5 at 44100 gives 22050 silent frames.
  job.NPAUSE = segment::pause_frames(fsr * PAUSELEN);

  code_ = 926;
  switch (segment::write_temp_wav(job)) {
    case segment::TempWavEnd::Done: break;
    case segment::TempWavEnd::Create: fail(segment::temp_wav_refusal("KCUT2", job.path, seg_path_));
    case segment::TempWavEnd::Header: code_ = 927; fail();
    case segment::TempWavEnd::Skip:
    case segment::TempWavEnd::Copy:
      // A read of the recording failed (its frames were counted when its
      // header was read).
      code_ = 911;
      fail_read_format();
    case segment::TempWavEnd::Write: fail_io(true);
  }
  close_unit(kIn);

  code_ = 928;
  {
    // An NREP of 12 formats as "  12" and is trimmed to "12", so the player line ends in " /R12".
    std::string count = fmt_int(NREP, 4);
    count.erase(0, count.find_first_not_of(' '));
    if (int err = 0; !write_work_file(BAT,
                                      {std::string(kSignatureLine), param_line(IPGM, 0, 4, KLUN_),
                                       "rem " + fmt_int(NREP, 6), "rem " + fmt_int(LAST, 6),
                                       player_line(job.path, " /R" + count)},
                                      &err))
      fail_work(BAT, err);
  }
  finish();
}

}  // namespace

// FNAVI runs the dialogue step; Stop ends this run without starting Road, and otherwise MODE and
// KLUN describe the launch.
int run() {
  int MODE = 0, KLUN = 0;
  if (FNAVI(BAT, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
  try {
    Road(MODE, KLUN).run();
  } catch (const ErrorStop&) {
  } catch (const Finished&) {
  }
  close_all_units();  // the program ends here
  return 0;
}

}  // namespace korv::kcut2
