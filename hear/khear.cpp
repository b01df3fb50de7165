/*
 * Runs one KHEAR step between launcher calls. It reads the chosen path from the signed file list
 * and the WAV header, then writes a request batch file with a player line, and an OK marker last.
 * A first run shows the file's format. A resume run (MODE 4) reads and deletes the earlier batch
 * file, skips the answers that earlier resumes consumed, and asks whether to play again. ICODE
 * tracks the step so that error stops name where they happened.
 */
#include "hear/khear.hpp"

#include <cstdint>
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

namespace korv::khear {

namespace {

// This number matches KHEAR's entry 6 in the launcher's program table and goes into the request's
// parameter line.
constexpr int IPGM = 6;
constexpr int kInputUnit = 1;
constexpr std::string_view kFiles = "$FILES.TMP";
constexpr std::string_view kReadFormat = "*** KHEAR - Read format error ***";

}  // namespace

void TITLE() {
  static const char* const box[] = {
      " ___________________________________________________________________________ ",
      "|                          KHEAR     Version 2.3                            |",
      "|                                                                           |",
      "| KHEAR plays a WAV audio file. The input is a WAV audio file in PCM        |",
      "| format, mono or stereo, 8 or 16 bit.                                      |",
      "|                                                                           |",
      "| Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |",
      "|___________________________________________________________________________|",
  };
  title_box(box);
}

namespace {

void manual_pages() {
  manual_head("                          KHEAR USER'S MANUAL", "KHEAR.EXE",
              {"Author:       The KORVANE developers", "Web:          none", "E-mail:       none",
               "Terms of use: free to use and to pass on, without any warranty."});
  free_lines({
      "_______GENERAL________________________________________________________________",
      "",
      "KHEAR is one of a number of utilities for high-quality audio signal",
      "processing.",
      "",
      "",
      "_______PURPOSE________________________________________________________________",
      "",
      "KHEAR plays a WAV audio file.",
      "",
      "",
      "_______INPUT__________________________________________________________________",
      "",
      "The input is a WAV audio file in PCM format at 8000, 11025, 12000, 16000,",
      "22050, 24000, 32000, 44100 or 48000 samples per second, 8 or 16 bits per",
      "sample, mono or stereo. An application such as Audacity can convert other",
      "formats to this one.",
      "",
      "",
      "_______OUTPUT_________________________________________________________________",
      "",
      "There is no output file. Temporary files are created and later deleted.",
  });
  PAUSE();
}

}  // namespace

int MANUAL(std::string_view ANS) { return manual_reply(ANS, manual_pages); }

std::string answers_line(int nread) { return "rem " + fmt_int(nread, 6) + "  =answers read"; }

bool read_answers_line(std::string_view line, int& nread) {
  // The line must hold "rem " and a six-column count, as answers_line writes it; an unreadable or
  // negative count is refused.
  if (line.size() < 10 || line.substr(0, 4) != "rem ") return false;
  const auto v = read_int(line.substr(4, 6));
  if (!v || *v < 0) return false;
  nread = *v;
  return true;
}

namespace {
int road();
}

int run() {
  const int status = road();
  close_all_units();  // the program ends here: every unit and answer channel closes
  return status;
}

namespace {

int road() {
  int MODE = 0, KLUN = 0;
  // FNAVI runs the file-choosing dialogue and sets MODE and the answer channel KLUN; a stop ends
  // the run with status 0.
  if (FNAVI(BAT, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
  const bool first = MODE != 4;
  const bool batch = KLUN != kKeyboard;
  int ICODE = 0;
  auto stop = [&](std::string_view message = {}) {
    show_error_stop("KHEAR", ICODE, message);
    return 0;
  };

  // Resume run: take the resume lines, then delete the batch file.  In batch
  // mode they hold how many answers this dialogue has read from channel KLUN.
  int nread = 0;
  if (!first) {
    ICODE = 601;
    auto r = TextReader::open(BAT, work_file_flags());
    if (!r) return stop(work_file_refusal("KHEAR", BAT));
    bool lines_ok = true;
    if (batch) {
      // The first two resume lines are skipped; the third is the answers line that this program
      // writes into its request in batch mode.
      r->line();
      r->line();
      const auto l3 = r->line();
      lines_ok = l3 && read_answers_line(*l3, nread);
    }
    r->close();
    // The batch file is removed before a bad answers line stops the run.
    if (!fs_remove(BAT) || !lines_ok) return stop();
  }

  const SignedSteps steps{602, 603, 604};
  SignedFile files = open_signed(kFiles, work_file_flags(), steps);
  ICODE = files.code;
  if (!files.reader) return stop(signed_failure("KHEAR", kFiles, files, steps));
  ICODE = 603;
  const auto chosen = next_path(*files.reader);
  if (!chosen) return stop(kReadFormat);
  files.reader->close();
  const std::string path = *chosen;

  ICODE = 605;
  // A path the suite cannot carry (too long, another drive) is refused with
  // its reason; a link to no file or a folder is named.
  if (open_recording(kInputUnit, path) != 0) return stop(open_refusal("KHEAR", path));
  ICODE = 606;
  int NCH = 0, NSR = 0, NBPS = 0, ISTAT = 0;
  std::int64_t NS = 0, NREM = 0;
  WAV_RH(kInputUnit, NCH, NSR, NBPS, NS, NREM, ISTAT);
  // The unit is closed right after the header, because the player plays the file from its path.
  close_unit(kInputUnit);
  if (ISTAT < 0) return stop();

  if (first) {
    console::line();
    console::line("INPUT file = " + screen_text(path));
    header_display(NS, NCH, NBPS, NSR);
  }
  ICODE = 607;
  if (NS < 0) return stop("*** KHEAR - Input file format error ***");
  // At least ten frames are needed.
  if (NS <= 9) return stop("*** KHEAR - Too few samples ***");

  if (!first) {
    console::line();
    console::line("Enter Q quit or         NTER> to play again:");
    console::line("(Omit this entry in batch mode)");
    ICODE = 608;
    // Every unit closes at the end of each run, so the answers consumed by earlier resumes are
    // read again and dropped first.
    for (int i = 0; i < nread; ++i)
      if (!read_answer(KLUN)) return stop(answer_failure("KHEAR", KLUN));  // earlier resumes
    const auto ans = read_answer(KLUN);
    if (!ans) return stop(answer_failure("KHEAR", KLUN));
    ++nread;
    // A reply of 1 ends the run with only the OK marker written and no request, so the launcher
    // finds no batch file and returns to the menu.
    if (MANUAL(field(*ans, 20)) == 1) {
      ICODE = 610;
      if (int err = 0; !write_ok_marker(BAT, &err))
        return stop(work_file_refusal("KHEAR", ok_marker_name(BAT), err));
      return 0;
    }
  }

  ICODE = 609;
  // A path the player would misread is refused with its reason.
  if (!player_path_ok(path)) return stop(player_path_refusal("KHEAR", path));
  // The request holds the signature, the parameter line, the answers count in batch mode, and the
  // player line. The launcher runs it and then starts this program again.
  std::vector<std::string> request = {std::string(kSignatureLine), param_line(IPGM, 0, 4, KLUN)};
  if (batch) request.push_back(answers_line(nread));
  request.push_back(player_line(path));
  if (int err = 0; !write_work_file(BAT, request, &err))
    return stop(work_file_refusal("KHEAR", BAT, err));
  console::line();
  if (!batch) {
    console::line("Press <ESC> to stop the playback");
  } else {
    console::line("        ************* KHEAR PROCESSING DONE *************");
    console::line();
  }
  // The OK marker comes last: the launcher counts the step as done only with exit status 0 and
  // this marker present.
  ICODE = 610;
  if (int err = 0; !write_ok_marker(BAT, &err))
    return stop(work_file_refusal("KHEAR", ok_marker_name(BAT), err));
  return 0;
}

}  // namespace

}  // namespace korv::khear
