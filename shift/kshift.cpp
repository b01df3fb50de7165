/*
 * Runs KSHIFT once it has its files: reads the input and output paths from "$FILES.TMP", reads the
 * input WAV header, then asks for gain, speed and pitch, from the keyboard or, in batch, from unit
 * KLUN. With no speed or pitch change, gain_only scales each channel straight into the output.
 * Otherwise full_path moves each channel through scratch files: up-sampling into $LONGA/$LONGB, an
 * optional speed stage into $LONGC/$LONGD, an optional pitch stage into $LONGE/$LONGF, and
 * down-sampling into the output. The header must be read before the questions, because NCH decides
 * whether a channel 2 gain is asked. Every stop throws, and process then closes all units.
 */
#include "shift/kshift.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/conroutines.hpp"
#include "common/errorstop.hpp"
#include "common/fields.hpp"
#include "common/fnavi.hpp"
#include "common/gain.hpp"
#include "common/manual.hpp"
#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"
#include "platform/units.hpp"
#include "shift/hpf.hpp"
#include "shift/pitch.hpp"
#include "shift/resample.hpp"
#include "shift/speed.hpp"
#include "common/streams.hpp"

namespace korv::kshift {

void TITLE() {
  static const char* const kBox[] = {
      " ___________________________________________________________________________ ",
      "|                        KSHIFT     Version 2.3                             |",
      "|                                                                           |",
      "| KSHIFT changes the loudness, speed, and pitch of an audio file.           |",
      "| The input is a WAV audio file in PCM format, mono or stereo, 8 or 16 bit. |",
      "| The output file has the same format and sample rate as the input file.    |",
      "|                                                                           |",
      "| Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |",
      "|___________________________________________________________________________|",
  };
  title_box(kBox);
}

namespace {

// Three pages, each ended by PAUSE; a PAUSE result of 1 leaves the manual at once, so the later
// pages are not shown.
void manual_pages() {
  manual_head("                          KSHIFT USER'S MANUAL", "KSHIFT.EXE",
              {"Author:       the KORVANE developers", "Web address:  none", "E-mail:       none",
               "Terms of use: free to use, copy and change; no warranty of any kind."});
  free_lines({
      "_______GENERAL________________________________________________________________",
      "",
      "KSHIFT is one of a number of utilities for high-quality audio signal",
      "processing.",
      "",
      "",
      "_______PURPOSE________________________________________________________________",
      "",
      "KSHIFT reads a WAV audio file, alters its loudness, speed and pitch, and",
      "writes the result to an output WAV file. Pressing <ENTER> bypasses any of",
      "the three operations.",
  });
  if (PAUSE() == 1) return;

  SKIP(45);
  free_lines({
      "_______INPUT__________________________________________________________________",
      "",
      "The input file format is WAV PCM at 8000, 11025, 12000, 16000, 22050, 24000,",
      "32000, 44100 or 48000 samples per second, 8 or 16 bits per sample, mono or",
      "stereo. An application such as Audacity can convert other formats to WAV.",
      "",
      "The loudness is changed by a gain in decibels (dB), entered separately for",
      "the two channels of a stereo file. Gains may be positive or negative; zero",
      "means no change. Press <ENTER> to bypass this step.",
      "",
      "The speed is entered as the OUTPUT speed as a fraction of the INPUT speed:",
      "0.6 slows playback to 60%. This is useful for learning a new song, though",
      "the quality is not perfect. Press <ENTER> to bypass this step.",
      "",
      "The pitch change is entered in half-tones (guitar frets): -0.25 lowers the",
      "pitch by a quarter fret, 1/48 of an octave, and also slows playback",
      "slightly (by 1.45% in this example). Press <ENTER> to bypass this step.",
      "",
      "",
      "_______OUTPUT_________________________________________________________________",
      "",
      "The output WAV file has the same format and sample rate as the input file.",
      "An application such as Audacity can convert it to other formats.",
  });
  if (PAUSE() == 1) return;

  SKIP(45);
  free_lines({
      "_______ALGORITHMS_____________________________________________________________",
      "",
      "The loudness is changed by multiplying each sample (both channels of a",
      "stereo file) by the requested gain; zero decibels give a gain of 1.0.",
      "",
      "For speed and pitch changes the audio is first up-sampled by a factor from",
      "2 to 8 to about 90000 samples per second and adjusted there, for more",
      "accurate interpolation between sample times; it is then down-sampled back",
      "to the input's sample rate, with anti-aliasing filters both ways.",
      "",
      "The speed is changed by \"time domain harmonic compression/expansion\":",
      "variable-length frames, chosen by the periodicity of the audio (normally",
      "present in music, maybe not in a drum solo), are dropped (to speed up) or",
      "replicated (to slow down), with a sliding interpolation that removes steps",
      "at the frame edges.",
      "",
      "The pitch is changed by changing the sampling rate: the new samples are",
      "linearly interpolated between the up-sampled samples.",
  });
  PAUSE();
}

}  // namespace

// The questions treat a result of 1 as the user quitting, so entering the manual request at any
// prompt can end the run.
int MANUAL(std::string_view ANS) { return manual_reply(ANS, manual_pages); }

// Maps a speed to its MREP class: 0 for 1.0, 3 for [0.25, 1/3), 2 for [1/3, 0.5), 1 for [0.5, 1),
// and -1 for (1, 2]. For example, 0.6 gives MREP 1 and 1.5 gives -1. Below 0.25 is invalid with
// code 415; above 2 is invalid with 416. A NaN fails every comparison and so also lands on 416.
SpeedClass classify_speed(float SPEED) {
  SpeedClass c;
  c.valid = true;
  // Near 1.0 adjacent floats are about 6e-8 apart, so this 1e-20 test holds only for exactly 1.0.
  if (std::fabs(SPEED - 1.0f) <= 1e-20f) c.MREP = 0;
  else if (SPEED < 0.25f) c = {false, 0, 415};
  else if (SPEED < 0.33333334f) c.MREP = 3;
  else if (SPEED < 0.5f) c.MREP = 2;
  else if (SPEED < 1.0f) c.MREP = 1;
  else if (SPEED <= 2.0f) c.MREP = -1;
  else c = {false, 0, 416};
  return c;
}

// Allows 0.01 beyond each end, so an entry of exactly -12 or 12 passes whatever its float
// rounding.
bool pitch_valid(float PITCH) { return !(PITCH < -12.01f) && !(PITCH > 12.01f); }

namespace {

constexpr std::string_view kDone = "         ************* KSHIFT PROCESSING DONE *************";

// An error stop writes its lines and throws ErrorStop; the road then closes
// every file.
class Road : StepRoad {
 public:
  // inter_ is true only when the answers come from the keyboard; otherwise no prompts are shown
  // and the overwrite question is skipped.
  explicit Road(int KLUN) : StepRoad("KSHIFT"), KLUN_(KLUN), inter_(KLUN == kKeyboard) {}
  void run();

 private:

  // One answer as a 20-character field; a failed read stops with the step code.
  std::string answer(int lun) {
    // A failed read stops with the current code_, so each caller sets code_ before asking.
    auto a = read_answer(lun);
    if (!a) fail_answer(lun);
    return field(*a, 20);
  }
  void open_work(int lun, std::string_view name) { open_scratch(lun, name, in_path_); }
  bool questions();  // false: the user quit
  void gain_only();
  void full_path();
  void finish();     // step 33

  int KLUN_;
  bool inter_;

  std::string in_path_, out_path_;
  int NCH = 0, NSR = 0, NBPS = 0;
  std::int64_t NS = 0;
  bool out_exists_ = false, same_ = false;
  // Gain factors from gain_factor of the entered dB; 1.0 means the channel is unchanged.
  float G1 = 1.0f, G2 = 1.0f;
  float SPEED = 1.0f;
  // Speed class from classify_speed; 0 means no speed stage.
  int MREP = 0;
  // PF is 2^(PITCH/12); for example, -0.25 half-tones gives about 0.9857.
  float PITCH = 0.0f, PF = 1.0f;
  bool pitch_ = false;
};


void Road::run() {
  auto files = open_signed("$FILES.TMP", work_file_flags(), {401, 402, 403});
  in_path_ = read_path(*files);
  if (inter_) console::line();
  console::line("INPUT file = " + screen_text(in_path_));

  // code_ is the step number a following fail() reports; it is reset before every step that can
  // stop.
  code_ = 404;
  open_input(kIn, in_path_);
  code_ = 405;
  std::int64_t NREM = 0;
  int ISTAT = 0;
  WAV_RH(kIn, NCH, NSR, NBPS, NS, NREM, ISTAT);
  if (ISTAT < 0) fail();
  if (inter_) korv::header_display(NS, NCH, NBPS, NSR);
  code_ = 406;
  if (NS < 0) fail("*** KSHIFT - Input file format error ***");
  // At least 10 frames are required: 9 frames stop here with "Too few samples".
  if (NS <= 9) fail("*** KSHIFT - Too few samples ***");

  // The output path is read only after the input header passed its checks, so a bad input stops
  // first.
  out_path_ = read_path(*files);
  console::line();
  console::line("OUTPUT file = " + screen_text(out_path_));
  files->close();

  // Whether the output is the input is a matter of the file's identity: on
  // this system two names that differ in case are two files.
  out_exists_ = fs_exists(out_path_);
  same_ = fs_same_file(in_path_, out_path_);
  // An output that can take no file is refused now, before the questions
  // and before any processing.
  check_output(out_path_, 422, 423);

  // Quitting skips all processing but still goes through finish, which writes the ok marker.
  if (!questions()) return finish();

  try {
    // A run without speed and pitch needs no resampling; IoFailure from either path is reported by
    // fail_io as a read or write fault.
    if (MREP == 0 && !pitch_) gain_only();
    else full_path();
  } catch (const IoFailure& e) {
    fail_io(e.write);
  }

  console::line();
  console::line(kDone);
  PAUSE();
  finish();
}

bool Road::questions() {
  if (inter_ && out_exists_) {
    console::line();
    console::line(
        "This file already exists. Enter Y to overwrite (omit this entry in batch mode):");
    code_ = 407;
    // The overwrite answer always comes from the keyboard; anything but Y or y, or a manual quit,
    // ends the run.
    const std::string a = answer(kKeyboard);
    if (MANUAL(a) == 1 || !(answer_is(a, "Y") || answer_is(a, "y"))) return false;
  }

  if (inter_) {
    console::line();
    console::line("GAIN - Enter the channel 1 gain in dB");
    console::line("or press <ENTER> to skip:");
  }
  code_ = 408;
  std::string a = answer(KLUN_);
  if (inter_ && MANUAL(a) == 1) return false;
  // A blank channel 1 answer leaves both gains at 1 and skips the channel 2 question.
  if (is_blank(a)) {
    G1 = G2 = 1.0f;
  } else {
    code_ = 409;
    // The gain is read from the first 10 characters of the answer; an unreadable number stops,
    // even interactively.
    auto d = read_real(field(a, 10));
    if (!d) fail_read_format();
    G1 = gain_factor(*d);
    if (NCH == 2) {
      if (inter_) console::line("Enter the channel 2 gain in dB:");
      code_ = 410;
      a = answer(KLUN_);
      if (inter_ && MANUAL(a) == 1) return false;
      code_ = 411;
      auto d2 = read_real(field(a, 10));
      if (!d2) fail_read_format();
      G2 = gain_factor(*d2);
    }
  }

  for (;;) {
    if (inter_) {
      console::line();
      console::line("SPEED - Enter OUTPUT speed as a fraction of INPUT speed, from .25 to 2.0:");
      console::line("or press <ENTER> to skip:");
      code_ = 412;
      a = answer(kKeyboard);
      if (MANUAL(a) == 1) return false;
    } else {
      code_ = 413;
      a = answer(KLUN_);
    }
    if (is_blank(a)) {
      MREP = 0;
      break;
    }
    code_ = 414;
    // Unlike the gain, the speed is read from the whole 20-character answer.
    auto v = read_real(a);
    if (!v) fail_read_format();
    SPEED = *v;
    const SpeedClass c = classify_speed(SPEED);
    if (c.valid) {
      MREP = c.MREP;
      break;
    }
    // Interactively an out-of-range speed just asks again; in batch it stops with the class's
    // code, 415 or 416.
    if (!inter_) {
      code_ = c.code;
      fail();
    }
  }

  for (;;) {
    if (inter_) {
      console::line();
      console::line("PITCH - Enter the pitch change in half-tones (frets), from -12.0 to 12.0:");
      console::line("or press <ENTER> to skip:");
      code_ = 417;
      a = answer(kKeyboard);
      if (MANUAL(a) == 1) return false;
    } else {
      code_ = 418;
      a = answer(KLUN_);
    }
    if (is_blank(a)) {
      pitch_ = false;
      break;
    }
    code_ = 419;
    auto v = read_real(a);
    if (!v) fail_read_format();
    PITCH = *v;
    if (pitch_valid(PITCH)) {
      // Only a valid pitch sets pitch_, so a blank answer leaves PF at 1 and no pitch stage runs.
      PF = std::pow(2.0f, PITCH / 12.0f);
      pitch_ = true;
      break;
    }
    // Batch stops with code 420 on an out-of-range pitch; interactively the question repeats.
    if (!inter_) {
      code_ = 420;
      fail();
    }
  }
  return true;
}

void Road::gain_only() {
  int src = kIn;
  // $INPUT.TMP holds only the sample bytes, so after a rewind it is positioned at the first
  // sample; for kIn the header must be read again before the second channel pass.
  if (same_) {
    // The input's sample bytes go to "$INPUT.TMP", the source of the passes.
    // The input itself stays until the output replaces it.
    code_ = 421;
    open_work(kInputTmp, "$INPUT.TMP");
    switch (copy_sample_bytes(kIn, kInputTmp, NS * NCH * NBPS)) {
      case SampleCopy::Done: break;
      case SampleCopy::ReadFailed: throw IoFailure{false};
      case SampleCopy::WriteFailed: throw IoFailure{true};
    }
    rewind_unit(kInputTmp);
    close_unit(kIn);
    src = kInputTmp;
  }

  // The existing output is replaced only once the new one is complete.  An
  // output that is a link replaces the file it leads to; the link stays.
  check_output(out_path_, 422, 423);
  code_ = 423;
  if (open_unit_replacing(kOut, out_path_, FileMode::Write, true) != 0) fail_output(out_path_);
  if (NCH == 2) {
    code_ = 424;
    open_work(kLongB, "$LONGB.TMP");
  }
  code_ = 426;
  int IERR = 0;
  // The header carries NS frames, because a gain change keeps the length.
  WAV_WH(kOut, NCH, NSR, NBPS, NS, IERR);
  if (IERR < 0) fail();

  float X[kBlock];
  // Each pass reads the whole source for one channel (0 mono, 1 or 2 stereo). Full blocks of
  // kBlock are scaled and written first; then one more block is read, and only its first rem = NS
  // % kBlock samples are scaled and written.
  auto pass = [&](int ICH, float gain) {
    const std::int64_t whole = NS / kBlock;
    for (std::int64_t b = 0; b < whole; ++b) {
      if (WAV_RB(src, ICH, NBPS, X) < 0) throw IoFailure{false};
      for (int k = 0; k < kBlock; ++k) X[k] = gain * X[k];
      write_block(kOut, kLongB, ICH, NBPS, kBlock, X);
    }
    const int rem = static_cast<int>(NS % kBlock);
    if (WAV_RB(src, ICH, NBPS, X) < 0) throw IoFailure{false};
    for (int k = 0; k < rem; ++k) X[k] = gain * X[k];
    write_block(kOut, kLongB, ICH, NBPS, rem, X);
  };

  if (NCH == 1) {
    pass(0, G1);
  } else {
    pass(1, G1);
    rewind_unit(src);
    if (src == kIn) {
      int nch, nsr, nbps, istat;
      std::int64_t ns, nrem;
      WAV_RH(kIn, nch, nsr, nbps, ns, nrem, istat);
      if (istat < 0) throw IoFailure{false};
    }
    // $LONGB.TMP, given to write_block with every block, starts again from its beginning for the
    // channel 2 pass.
    rewind_unit(kLongB);
    pass(2, G2);
  }

  close_unit(src);
  // The data size in bytes must be even: mono 8-bit with NS = 11 gives 11 bytes, so one zero byte
  // is added.
  if ((NCH * NBPS * NS) % 2 != 0) {
    const unsigned char zero = 0;
    if (!unit(kOut)->write(&zero, 1)) throw IoFailure{true};
  }
  // Only here does the new output replace the old file; a failed commit counts as a write fault.
  if (!commit_unit(kOut)) throw IoFailure{true};
  if (NCH == 2 && !close_unit(kLongB)) throw IoFailure{true};
}

void Road::full_path() {
  const bool stereo = NCH == 2;
  code_ = 427;
  open_work(kLongA, "$LONGA.TMP");
  if (stereo) {
    code_ = 428;
    open_work(kLongB, "$LONGB.TMP");
  }
  code_ = 429;
  open_work(kLongC, "$LONGC.TMP");
  if (stereo) {
    code_ = 430;
    open_work(kLongD, "$LONGD.TMP");
    code_ = 431;
    open_work(kLongF, "$LONGF.TMP");
  }
  code_ = 432;
  open_work(kLongE, "$LONGE.TMP");

  if (inter_) {
    console::line();
    console::line("Type <CTRL-C> to halt.");
  }

  // The same IUP and filter coefficients HAA are used for up- and down-sampling, so both use one
  // factor.
  const int IUP = up_factor(NSR);
  std::vector<float> HAA(static_cast<std::size_t>(NL * IUP));
  FILTI(NL, IUP, HAA.data());

  UpChannel up;
  up.lun_in = kIn;
  up.ICH = stereo ? 1 : 0;
  up.NBPS = NBPS;
  up.NS = NS;
  up.NSR = NSR;
  up.IUP = IUP;
  up.HAA = HAA.data();
  up.gain = G1;
  // The high-pass filter is applied during up-sampling only when the speed changes.
  up.hpf = MREP != 0;
  up.lun_out = kLongA;
  up.interactive = inter_;
  up.progress_line = stereo ? "Channel 1 up sample progress:" : "Up sample progress:";
  // The value upsample_channel returns for each channel goes to the speed stage as LAST1 or LAST2.
  const float last1 = upsample_channel(up);
  float last2 = 0.0f;
  if (stereo) {
    // The second channel re-reads the input from its start, so the header is read again to reach
    // the first sample.
    rewind_unit(kIn);
    int nch, nsr, nbps, istat;
    std::int64_t ns, nrem;
    WAV_RH(kIn, nch, nsr, nbps, ns, nrem, istat);
    if (istat < 0) throw IoFailure{false};
    up.ICH = 2;
    up.gain = G2;
    up.lun_out = kLongB;
    up.progress_line = "Channel 2 up sample progress:";
    last2 = upsample_channel(up);
  }
  // The input stays in place: when the output is the input, the new output
  // replaces it only once it is complete.
  close_unit(kIn);

  // count is the per-channel sample count at the raised rate; each stage returns the new count,
  // and src1/src2 follow the units holding the latest data.
  std::int64_t count = IUP * NS;
  int src1 = kLongA, src2 = kLongB;
  if (MREP != 0) {
    SpeedArgs sp;
    sp.SPEED = SPEED;
    sp.MREP = MREP;
    sp.NSR = NSR;
    sp.IUP = IUP;
    sp.NCH = NCH;
    sp.NS = NS;
    sp.lun_a = kLongA;
    sp.lun_b = kLongB;
    sp.lun_c = kLongC;
    sp.lun_d = kLongD;
    sp.LAST1 = last1;
    sp.LAST2 = last2;
    sp.interactive = inter_;
    count = speed_change(sp);
    src1 = kLongC;
    src2 = kLongD;
  }
  if (pitch_) {
    PitchArgs p;
    p.PF = PF;
    p.NCH = NCH;
    p.COUNT = count;
    p.lun_src1 = src1;
    p.lun_src2 = src2;
    p.lun_out1 = kLongE;
    p.lun_out2 = kLongF;
    p.interactive = inter_;
    count = pitch_change(p);
    src1 = kLongE;
    src2 = kLongF;
  }

  // Integer division truncates: with IUP 2, a count of 4001 gives NSOUT 2000.
  const std::int64_t NSOUT = count / IUP;
  // Checked again: the processing took a while.
  check_output(out_path_, 433, 434);
  code_ = 434;
  if (open_unit_replacing(kOut, out_path_, FileMode::Write, true) != 0) fail_output(out_path_);
  code_ = 435;
  int IERR = 0;
  WAV_WH(kOut, NCH, NSR, NBPS, NSOUT, IERR);
  if (IERR < 0) fail();

  DownChannel down;
  down.lun_src = src1;
  down.ICH = stereo ? 1 : 0;
  down.NBPS = NBPS;
  down.NSOUT = NSOUT;
  down.IUP = IUP;
  down.HAA = HAA.data();
  down.lun_out = kOut;
  // $LONGA.TMP can serve as scratch because it is never the source here: full_path always runs a
  // speed or pitch stage, and these leave the data in $LONGC or $LONGE.
  down.lun_scratch = kLongA;
  down.interactive = inter_;
  const std::string line1 = stereo ? "Channel" + fmt_int(1, 2) + " Down sample Progress:"
                                   : std::string("Down sample progress:");
  down.progress_line = line1;
  downsample_channel(down);
  if (stereo) {
    const std::string line2 = "Channel" + fmt_int(2, 2) + " Down sample Progress:";
    down.lun_src = src2;
    down.ICH = 2;
    down.progress_line = line2;
    downsample_channel(down);
  }
  // The same even-length rule applies, now to the NSOUT frames of the new length.
  if ((NCH * NBPS * NSOUT) % 2 != 0) {
    const unsigned char zero = 0;
    if (!unit(kOut)->write(&zero, 1)) throw IoFailure{true};
  }
  if (!commit_unit(kOut)) throw IoFailure{true};
}

void Road::finish() {
  code_ = 436;
  // A marker that cannot be written stops with code 436, naming the marker file and its error.
  if (int err = 0; !write_ok_marker(kBat, &err)) fail_work(ok_marker_name(kBat), err);
}

}  // namespace

// ErrorStop and HpfRateStop have already written their messages, so they end the run quietly;
// close_all_units then closes whatever files the road left open.
void process(int KLUN) {
  try {
    Road(KLUN).run();
  } catch (const ErrorStop&) {
  } catch (const HpfRateStop&) {
  }
  close_all_units();
}

int run(int argc, char** argv) {
  set_command_line(argc, argv);
  int MODE = 0, KLUN = 0;
  // When FNAVI ends with Stop, nothing is processed; both ways return 0.
  if (FNAVI(kBat, 30, MODE, KLUN, TITLE, MANUAL) == FnaviEnd::Stop) return 0;
  process(KLUN);
  return 0;
}

}  // namespace korv::kshift
