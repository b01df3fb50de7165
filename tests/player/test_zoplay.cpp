// The player's command line, volume rule and play loop, against a scripted
// audio backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <deque>
#include <map>
#include <vector>

#include "platform/console.hpp"
#include "player/zoplay.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// Records every command; answers from a script.
class ScriptedAudio : public AudioBackend {
 public:
  // Per play (each "open"): the mode answers of the polls, then "stopped".
  std::deque<std::vector<std::string>> modes;
  // Per play: the key read after each poll (-1 none).
  std::deque<std::vector<int>> keys;
  int open_error = 0;               // error code of every "open"
  std::map<int, std::string> texts; // error texts
  std::vector<std::string> log;
  std::vector<std::uint32_t> volumes;
  std::vector<std::size_t> answer_sizes;

  // Every command is logged. An open fails with open_error before consuming the script; otherwise
  // it takes the next modes and keys entries (empty once exhausted) and resets the poll count.
  // Each status answers the next scripted mode, or "stopped" past the end, and arms the key for
  // the next read_key. Every other command returns 0.
  int send(std::string_view c, std::string* answer, std::size_t size) override {
    log.emplace_back(c);
    if (answer) answer_sizes.push_back(size);
    if (c.substr(0, 5) == "open ") {
      if (open_error) return open_error;
      cur_modes_ = modes.empty() ? std::vector<std::string>{} : modes.front();
      cur_keys_ = keys.empty() ? std::vector<int>{} : keys.front();
      if (!modes.empty()) modes.pop_front();
      if (!keys.empty()) keys.pop_front();
      poll_ = 0;
    } else if (c.substr(0, 7) == "status ") {
      const std::size_t i = poll_++;
      if (answer) *answer = i < cur_modes_.size() ? cur_modes_[i] : "stopped";
      key_ = i < cur_keys_.size() ? cur_keys_[i] : -1;
    }
    return 0;
  }
  bool error_text(int code, std::string& text, std::size_t size) override {
    const auto it = texts.find(code);
    if (it == texts.end()) return false;
    // Cut to size-1 characters, as a C buffer of size bytes with its terminator would be.
    text = it->second.substr(0, size - 1);
    return true;
  }
  void set_volume(std::uint32_t word) override { volumes.push_back(word); }
  // Each armed key is returned once; later reads give -1 until the next status.
  int read_key() override {
    const int k = key_;
    key_ = -1;
    return k;
  }

 private:
  std::vector<std::string> cur_modes_;
  std::vector<int> cur_keys_;
  std::size_t poll_ = 0;
  int key_ = -1;
};

// The expected log of one play: open, play, the given number of status polls, close.
std::vector<std::string> one_play(const std::string& q, int polls) {
  std::vector<std::string> v = {"open " + q, "play " + q};
  for (int i = 0; i < polls; ++i) v.push_back("status " + q + " mode");
  v.push_back("close " + q);
  return v;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

using PlayerRun = StatusRun;

PlayerRun run_player(const std::string& text, ScriptedAudio& a) {
  return run_status([&] { return zoplay_run(text, a); });
}

const std::string kBanner = "ZOPLAY.EXE v2.65 - Command line audio file player\n\n";
const std::string kUsage =
    "Usage:  ZOPLAY filename[.wav] [/Q] [/Rn] [/Vn]\n"
    "\n"
    "  /Q    Quiet mode - no header is displayed\n"
    "  /Rn   Repeat 'n' times\n"
    "  /Vn   Volume level\n"
    "\n"
    "  If no file extension is specified, .WAV is assumed.\n"
    "\n"
    "ZOPLAY.EXE will continue playing the audio file until it finishes,\n"
    "or the user presses the Esc key.\n";

}  // namespace

TEST(ZoplayCommandLine, ParseTable) {
  struct Case {
    std::string text, name;
    bool quiet;
    int repeat, volume;
  };
  const std::string long_name(140, 'a');
  // Cases show: the name keeps a blank before the first switch; a fully quoted launcher line loses
  // its outer quotes; switches before the name leave it empty; names are cut to 127 characters.
  // Numbers round half to even (2.5 to 2, 3.5 to 4), accept &H, &O, &Q, a bare & (octal, so &18
  // stops at 8) and &B, and clamp to INT_MAX or INT_MIN. The first /R and first /V win, and a
  // missing number gives 0.
  const std::vector<Case> cases = {
      {"song", "song", false, 1, -1},
      {"song.wav /r3", "song.wav ", false, 3, -1},
      {"\"C:\\My Music\\song.wav /Q /V100\"", "C:\\My Music\\song.wav ", true, 1, 100},
      {"\"C:\\My Music\\song.wav\" /Q", "C:\\My Music\\song.wav\" ", true, 1, -1},
      {"Song.Wav/v10/q", "Song.Wav", true, 1, 10},
      {"/Q", "", true, 1, -1},
      {"/q song.wav", "", true, 1, -1},
      {"", "", false, 1, -1},
      {"\"\"\"x.wav\"\"", "x.wav", false, 1, -1},
      {long_name, long_name.substr(0, 127), false, 1, -1},
      // Numbers: signs, points, exponents, blanks before, ends at any other character.
      {"a /R-1", "a ", false, -1, -1},
      {"a /R-2", "a ", false, -2, -1},
      {"a /R2.5", "a ", false, 2, -1},
      {"a /R3.5", "a ", false, 4, -1},
      {"a /R-2.5", "a ", false, -2, -1},
      {"a /R+4", "a ", false, 4, -1},
      {"a /R \t7", "a ", false, 7, -1},
      {"a /R1e1", "a ", false, 10, -1},
      {"a /R1d1", "a ", false, 10, -1},
      {"a /R25E-1", "a ", false, 2, -1},
      {"a /R.6", "a ", false, 1, -1},
      {"a /R2E/Q", "a ", true, 2, -1},
      {"a /R5\"", "a ", false, 5, -1},
      {"a /R7 8", "a ", false, 7, -1},
      {"a /R", "a ", false, 0, -1},
      {"a /R0", "a ", false, 0, -1},
      {"a /Rx5", "a ", false, 0, -1},
      {"a /R+-5", "a ", false, 0, -1},
      {"a /R&H1f", "a ", false, 31, -1},
      {"a /r&o17", "a ", false, 15, -1},
      {"a /R&Q17", "a ", false, 15, -1},
      {"a /R&17", "a ", false, 15, -1},
      {"a /R&18", "a ", false, 1, -1},
      {"a /R&B101", "a ", false, 5, -1},
      {"a /R99999999999", "a ", false, INT_MAX, -1},
      {"a /R-1E400", "a ", false, INT_MIN, -1},
      {"a /R2 /R5 /V1 /V9", "a ", false, 2, 1},
      {"a /V-5", "a ", false, 1, -5},
      {"a /V0", "a ", false, 1, 0},
      {"a /Vx /r", "a ", false, 0, 0},
  };
  for (const auto& c : cases) {
    const ZoplayRequest q = zoplay_parse(c.text);
    EXPECT_EQ(q.name, c.name) << c.text;
    EXPECT_EQ(q.quiet, c.quiet) << c.text;
    EXPECT_EQ(q.repeat, c.repeat) << c.text;
    EXPECT_EQ(q.volume, c.volume) << c.text;
  }
}

TEST(ZoplayCommandLine, CommandTextFromArguments) {
  const auto text = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return zoplay_command_text(static_cast<int>(argv.size()), argv.data());
  };
  // Arguments after the program name are joined with single spaces; leading blanks go, trailing
  // ones stay, and a single argument keeps its quotes.
  EXPECT_EQ(text({"zoplay"}), "");
  // The launcher's one argument, quotes kept, and a shell's split words.
  EXPECT_EQ(text({"zoplay", "\"C:\\a b\\s.wav /Q /V100\""}), "\"C:\\a b\\s.wav /Q /V100\"");
  EXPECT_EQ(text({"zoplay", "C:\\a b\\s.wav", "/Q", "/R2"}), "C:\\a b\\s.wav /Q /R2");
  EXPECT_EQ(text({"zoplay", "  song /r2 "}), "song /r2 ");
}

TEST(ZoplayCommandLine, UsageAndMissingFiles) {
  TempDir td;
  write_file("song.wav", "x");
  mkdir("dir.wav", 0755);
  write_file(".hidden.wav", "x");
  write_file("e\xC2\x9B" "2J.wav", "x");  // C1 CSI: clear the screen
  ASSERT_EQ(mkfifo("pipe.wav", 0644), 0);
  struct Case {
    std::string text, screen;
    int status;
    std::vector<std::uint32_t> volumes;
  };
  // In every case nothing reaches the audio layer and the status is 1. /V is applied before the
  // file search, so "missing.wav /V50" still sets 32767 in both halves. Control characters in a
  // name print as '?', a two-byte C1 character as one '?'.
  const std::vector<Case> cases = {
      {"", kBanner + kUsage, 1, {}},
      {"/Q /V50", kUsage, 1, {}},
      {"missing.wav /V50", kBanner + "File not found: missing.wav \n", 1, {32767u * 65537u}},
      {"song /q", "File not found: song.WAV\n", 1, {}},  // names keep their case
      {"\"song.wav\" /Q", "File not found: song.wav\" \n", 1, {}},
      {"dir.wav /Q", "File not found: dir.wav \n", 1, {}},
      {".hidden.wav /Q", "File not found: .hidden.wav \n", 1, {}},
      {"pipe.wav /Q", "File not found: pipe.wav \n", 1, {}},
      {"D:\\song.wav /Q", "File not found: D:\\song.wav \n", 1, {}},
      {"*.mp3 /Q", "File not found: *.mp3 \n", 1, {}},
      {"\x1b]0;t\x07\x1b[2Jx.wav /Q", "File not found: ?]0;t??[2Jx.wav \n", 1, {}},
      // A name holding a control character is never found, though it exists.
      {"e\xC2\x9B" "2J.wav", kBanner + "File not found: e?2J.wav\n", 1, {}},
  };
  for (const auto& c : cases) {
    ScriptedAudio a;
    const PlayerRun r = run_player(c.text, a);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.screen, c.screen) << c.text;
    EXPECT_EQ(a.volumes, c.volumes) << c.text;
    EXPECT_TRUE(a.log.empty()) << c.text;
  }
}

TEST(ZoplayRun, NamesLinesAndPlayCounts) {
  TempDir td;
  write_file("song.WAV", "x");
  write_file("song.wav", "x");
  mkdir("my.songs", 0755);
  write_file("my.songs/track", "x");
  write_file("my.songs/track.WAV", "x");
  mkdir("My Music", 0755);
  write_file("My Music/a.wav", "x");
  const std::string dir = td.win();
  struct Case {
    std::string text, line, quoted;
    int plays;
  };
  // /R0 and /R1 both play once with no count shown, and /R2.5 plays twice. "track" gets no ".WAV"
  // although track.WAV exists, because the dot in "my.songs" counts as an extension.
  const std::vector<Case> cases = {
      {"song", "Playing \"song.WAV\"\n", "\"song.WAV\"", 1},
      {"song.wav /r3", "Playing \"song.wav\" 3 times\n", "\"song.wav\"", 3},
      {"song.wav /R1", "Playing \"song.wav\"\n", "\"song.wav\"", 1},
      {"song.wav /R0", "Playing \"song.wav\"\n", "\"song.wav\"", 1},
      {"song.wav /R2.5", "Playing \"song.wav\" 2 times\n", "\"song.wav\"", 2},
      {"song.wav /R3.5", "Playing \"song.wav\" 4 times\n", "\"song.wav\"", 4},
      {dir + "my.songs\\track", "Playing \"" + dir + "my.songs\\track\"\n",
       "\"" + dir + "my.songs\\track\"", 1},
      {"\"" + dir + "My Music\\a.wav /Q /V100\"", "", "\"" + dir + "My Music\\a.wav\"", 1},
      {"s*.wav /Q", "", "\"s*.wav\"", 1},  // found by the search, opened as named
  };
  for (const auto& c : cases) {
    ScriptedAudio a;
    const PlayerRun r = run_player(c.text, a);
    EXPECT_EQ(r.status, 0) << c.text;
    const std::string banner = c.line.empty() ? "" : kBanner;
    EXPECT_EQ(r.screen, banner + c.line) << c.text;
    // With no script, the first status answers "stopped", so each play has exactly one poll.
    std::vector<std::vector<std::string>> plays(static_cast<std::size_t>(c.plays),
                                                one_play(c.quoted, 1));
    EXPECT_EQ(a.log, concat(plays)) << c.text;
  }
}

TEST(ZoplayRun, UntilEscWithAndWithoutItsText) {
  TempDir td;
  write_file("s.wav", "x");
  // Both negative repeats loop until Esc, but only -1 adds the "until ESC is pressed" text.
  for (const std::string sw : {"/R-1", "/r-2"}) {
    ScriptedAudio a;
    for (int i = 0; i < 4; ++i) {
      a.modes.push_back({"playing"});
      a.keys.push_back({-1});
    }
    a.modes.push_back({"playing", "playing"});
    // 27 is the Esc key code; it arrives after the second poll of the fifth play.
    a.keys.push_back({-1, 27});  // Esc in the fifth play
    const PlayerRun r = run_player("s.wav " + sw, a);
    EXPECT_EQ(r.status, 0);
    const std::string tail = sw == "/R-1" ? " until ESC is pressed" : "";
    EXPECT_EQ(r.screen, kBanner + "Playing \"s.wav\"" + tail + "\n");
    std::vector<std::vector<std::string>> plays(4, one_play("\"s.wav\"", 2));
    plays.push_back(one_play("\"s.wav\"", 2));
    EXPECT_EQ(a.log, concat(plays));
  }
}

TEST(ZoplayPlayLoop, CommandsInOrderAndEscInTheSecondOfThree) {
  TempDir td;
  write_file("s.wav", "x");
  ScriptedAudio a;
  // The first play ends by itself at its third poll, and Esc after the second poll of the second
  // play stops the run, so the third script entry is never used.
  a.modes = {{"playing", "playing", "stopped"}, {"playing", "playing", "playing"}, {}};
  a.keys = {{-1, -1, -1}, {-1, 27, -1}, {}};
  const PlayerRun r = run_player("s.wav /R3 /V50", a);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, kBanner + "Playing \"s.wav\" 3 times\n");
  // The volume is set once, before any play, not per repeat.
  EXPECT_EQ(a.volumes, std::vector<std::uint32_t>{32767u * 65537u});
  EXPECT_EQ(a.log, concat({one_play("\"s.wav\"", 3), one_play("\"s.wav\"", 2)}));
  for (std::size_t s : a.answer_sizes) EXPECT_EQ(s, 8u);
}

TEST(ZoplayPlayLoop, OtherKeysAreIgnored) {
  ScriptedAudio a;
  a.modes = {{"playing", "playing", "playing", "stopped"}};
  // No key but 27 stops a play, not even 'q', 13 or 256; the play runs until "stopped".
  a.keys = {{'a', 256, 13, 'q'}};
  console::Capture cap;
  EXPECT_EQ(PlayFile(a, "\"x.wav\""), 0);
  EXPECT_EQ(a.log, one_play("\"x.wav\"", 4));
  EXPECT_EQ(cap.text(), "");
}

TEST(ZoplayPlayLoop, PlayThatNeverStartsClosesAtOnce) {
  ScriptedAudio a;
  // Any mode other than "playing" ends polling after one status.
  a.modes = {{"not ready"}};
  EXPECT_EQ(PlayFile(a, "\"x.wav\""), 0);
  EXPECT_EQ(a.log, one_play("\"x.wav\"", 1));
}

TEST(ZoplayPlayLoop, OpenErrorWithPositiveAndNegativeRepeat) {
  TempDir td;
  write_file("s.wav", "x");
  const std::string err = "  >> Error:Not a WAV audio file (8) <<\n";
  {
    ScriptedAudio a;
    a.open_error = 8;
    a.texts[8] = "Not a WAV audio file";
    // With a positive repeat each play tries open again and sends no close; the run still exits 0.
    const PlayerRun r = run_player("s.wav /R3", a);
    EXPECT_EQ(r.status, 0);
    // The error lines continue the open "Playing" line; no close is sent.
    EXPECT_EQ(r.screen, kBanner + "Playing \"s.wav\" 3 times" + err + err + err + "\n");
    EXPECT_EQ(a.log, std::vector<std::string>(3, "open \"s.wav\""));
  }
  {
    ScriptedAudio a;
    a.open_error = 8;
    a.texts[8] = "Not a WAV audio file";
    // A negative repeat gives up after the first open error.
    const PlayerRun r = run_player("s.wav /Q /R-1", a);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen, err);  // written in quiet mode too
    EXPECT_EQ(a.log, std::vector<std::string>{"open \"s.wav\""});
  }
  {
    // No text for the code; a text longer than 63 characters is cut.
    ScriptedAudio a;
    a.open_error = 99;
    console::Capture cap;
    // PlayFile gives 2 on an open error. With no text the message is empty before the code, and a
    // 70-character text is cut to 63.
    EXPECT_EQ(PlayFile(a, "\"x\""), 2);
    a.open_error = 7;
    a.texts[7] = std::string(70, 'e');
    EXPECT_EQ(PlayFile(a, "\"x\""), 2);
    EXPECT_EQ(cap.text(),
              "  >> Error: (99) <<\n  >> Error:" + std::string(63, 'e') + " (7) <<\n");
  }
}

TEST(ZoplayVolume, LevelTable) {
  // Values are pinned exactly, e.g. level 50 gives 32767 and level 101 gives 654, so levels above
  // 100 do not saturate.
  const std::vector<std::pair<int, int>> table = {
      {0, 0},         {1, 655},       {10, 6553},     {25, 16384},    {50, 32767},
      {75, 49151},    {100, 65535},   {101, 654},     {150, 32766},   {200, 65534},
  };
  for (auto [level, value] : table) {
    EXPECT_EQ(volume_value(level), value) << level;
    ScriptedAudio a;
    SetVolume(a, level);
    ASSERT_EQ(a.volumes.size(), 1u);
    // Multiplying by 65537 puts the same value in both 16-bit halves, so left and right match.
    EXPECT_EQ(a.volumes[0], static_cast<std::uint32_t>(value) * 65537u) << level;
  }
}
