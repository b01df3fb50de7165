// The device-free parts of the audio layer: command shapes, WAV stream
// headers, gains, the stored volume word and the key decoder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/audio.hpp"
#include "platform/dirsearch.hpp"
#include "platform/keys.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

// Accepted shapes: a lower-case verb, one space, a non-empty quoted name with no inner quote, and
// for status exactly " mode", with nothing after it.
TEST(AudioCommands, OnlyTheFourShapes) {
  const auto ok = [](std::string_view c, AudioVerb v, std::string_view name) {
    const auto p = parse_audio_command(c);
    ASSERT_TRUE(p) << c;
    EXPECT_EQ(p->verb, v) << c;
    EXPECT_EQ(p->name, name) << c;
  };
  ok("open \"C:\\My Music\\a.wav\"", AudioVerb::Open, "C:\\My Music\\a.wav");
  ok("play \"a.wav\"", AudioVerb::Play, "a.wav");
  ok("status \"a.wav\" mode", AudioVerb::StatusMode, "a.wav");
  ok("close \"a.wav\"", AudioVerb::Close, "a.wav");
  for (const char* bad :
       {"", "open", "open a.wav", "open \"\"", "open \"a\"b\"", "open \"a.wav", "open  \"a.wav\"",
        "OPEN \"a.wav\"", "open \"a.wav\" ", "status \"a.wav\"", "status \"a.wav\" mode ",
        "status \"a.wav\" position", "play \"a.wav\" wait", "close all", "seek \"a.wav\""})
    EXPECT_FALSE(parse_audio_command(bad)) << bad;
  // Every code from kAudioBadCommand to kAudioDeviceFormat has a text short enough for a 64-byte
  // buffer with its terminator; code 0 has none.
  for (int code = kAudioBadCommand; code <= kAudioDeviceFormat; ++code) {
    ASSERT_NE(audio_error_text(code), nullptr) << code;
    EXPECT_LE(std::strlen(audio_error_text(code)), 63u) << code;
  }
  EXPECT_EQ(audio_error_text(0), nullptr);
}

namespace {

int probe(const std::string& bytes, WavStream& s) {
  write_file("p.wav", bytes);
  // probe_wav gets the file size from the caller instead of finding it itself, so the size passed
  // must match the bytes written.
  const int fd = ::open("p.wav", O_RDONLY);
  const int r = probe_wav(fd, static_cast<std::int64_t>(bytes.size()), s);
  ::close(fd);
  return r;
}

// An extensible "fmt " body (40 bytes) for sub-format tag sub.
std::string fmt_ext(int sub, int nch, int rate, int bits) {
  // The 40 bytes are the 16-byte base with tag 0xFFFE, then the extension size 22, valid bits, a
  // channel mask, and a 16-byte sub-format whose first two bytes hold sub.
  const int align = nch * bits / 8;
  std::string guid = le16(sub) + std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
  return fmt16(0xFFFE, nch, rate, static_cast<std::int64_t>(rate) * align, align, bits) +
         le16(22) + le16(bits) + le32(3) + guid;
}

}  // namespace

TEST(AudioWav, FormatsAndTheDataChunk) {
  TempDir td;
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    SampleKind kind;
    int channels;
    std::int64_t frames, offset;
  };
  // Offsets: a plain header is 12 RIFF + 24 "fmt " + 8 "data" header = 44; the extensible one adds
  // 24 to make 68. Frames are data bytes over frame size, e.g. 12 bytes of 16-bit stereo give 3.
  const std::string d12(12, '\x11');
  // 8 header + 5 body + 1 pad = 14 bytes, which together with the 12-byte "fact" chunk gives the
  // offset 44+14+12.
  const std::string list = chunk("LIST", std::string(5, 'x'));  // odd size, padded
  const std::vector<Case> cases = {
      {"8-bit mono", pcm_wav(1, 8000, 1, d12), 0, SampleKind::U8, 1, 12, 44},
      {"16-bit stereo", pcm_wav(2, 44100, 2, d12), 0, SampleKind::S16, 2, 3, 44},
      {"24-bit mono at 96000", riff(chunk("fmt ", fmt16(1, 1, 96000, 288000, 3, 24)) +
                                    chunk("data", d12)),
       0, SampleKind::S24, 1, 4, 44},
      {"32-bit int", riff(chunk("fmt ", fmt16(1, 1, 8000, 32000, 4, 32)) + chunk("data", d12)), 0,
       SampleKind::S32, 1, 3, 44},
      {"32-bit float stereo", riff(chunk("fmt ", fmt16(3, 2, 8000, 64000, 8, 32)) +
                                   chunk("data", std::string(16, '\0'))),
       0, SampleKind::F32, 2, 2, 44},
      {"extensible 24-bit, 3 channels", riff(chunk("fmt ", fmt_ext(1, 3, 48000, 24)) +
                                             chunk("data", std::string(18, '\0'))),
       0, SampleKind::S24, 3, 2, 68},
      {"extensible float, 8 channels", riff(chunk("fmt ", fmt_ext(3, 8, 48000, 32)) +
                                            chunk("data", std::string(64, '\0'))),
       0, SampleKind::F32, 8, 2, 68},
      {"chunks before data", riff(chunk("fmt ", fmt16(1, 1, 8000, 16000, 2, 16)) + list +
                                  chunk("fact", le32(6)) + chunk("data", d12)),
       0, SampleKind::S16, 1, 6, 44 + 14 + 12},
      {"data past the end: whole frames present", "RIFF" + le32(1000) + "WAVE" +
           chunk("fmt ", fmt16(1, 2, 8000, 32000, 4, 16)) + "data" + le32(4000) +
           std::string(11, '\0'),
       0, SampleKind::S16, 2, 2, 44},
      {"empty data", pcm_wav(1, 8000, 2, ""), 0, SampleKind::S16, 1, 0, 44},
      {"not RIFF", "RIFX" + le32(4) + "WAVE", kAudioNotWave, {}, 0, 0, 0},
      {"too short", "RIFF", kAudioNotWave, {}, 0, 0, 0},
      {"64-bit float", riff(chunk("fmt ", fmt16(3, 1, 8000, 64000, 8, 64)) + chunk("data", d12)),
       kAudioBadFormat, {}, 0, 0, 0},
      {"9 channels", riff(chunk("fmt ", fmt16(1, 9, 8000, 144000, 18, 16)) + chunk("data", d12)),
       kAudioBadFormat, {}, 0, 0, 0},
      {"block align wrong", riff(chunk("fmt ", fmt16(1, 2, 8000, 32000, 2, 16)) + chunk("data", d12)),
       kAudioBadFormat, {}, 0, 0, 0},
      {"ADPCM", riff(chunk("fmt ", fmt16(2, 1, 8000, 4000, 1, 4)) + chunk("data", d12)),
       kAudioBadFormat, {}, 0, 0, 0},
      {"data before fmt", riff(chunk("data", d12) + chunk("fmt ", fmt16(1, 1, 8000, 8000, 1, 8))),
       kAudioDamaged, {}, 0, 0, 0},
      {"no data", riff(chunk("fmt ", fmt16(1, 1, 8000, 8000, 1, 8))), kAudioDamaged, {}, 0, 0, 0},
      {"fmt cut short", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + "\1\0", kAudioDamaged, {}, 0,
       0, 0},
  };
  // For rejected files only the code is checked; the remaining fields of the case are not read.
  for (const auto& c : cases) {
    WavStream s;
    EXPECT_EQ(probe(c.bytes, s), c.result) << c.what;
    if (c.result != 0) continue;
    EXPECT_EQ(s.kind, c.kind) << c.what;
    EXPECT_EQ(s.channels, c.channels) << c.what;
    EXPECT_EQ(s.frames, c.frames) << c.what;
    EXPECT_EQ(s.data_offset, c.offset) << c.what;
  }
}

TEST(AudioGain, UnityIsExactAndHalvesAreRounded) {
  WavStream s;
  // Unity leaves every kind bit for bit, NaN payloads included.
  std::string bytes;
  // 37 is odd, so i*37+11 mod 256 reaches every byte value once over 256 steps; some 4-byte groups
  // form float NaNs.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i * 37 + 11);
  for (auto [kind, size] : {std::pair{SampleKind::U8, 1}, {SampleKind::S16, 2},
                            {SampleKind::S24, 3}, {SampleKind::S32, 4}, {SampleKind::F32, 4}}) {
    s.kind = kind;
    s.channels = 2;
    s.frame_bytes = 2 * size;
    // Eight frames of each kind, two channels each.
    std::string d = bytes.substr(0, static_cast<std::size_t>(s.frame_bytes * 8));
    // The word 0xFFFFFFFF is full gain on both halves, which must leave the bytes untouched.
    apply_gain(reinterpret_cast<unsigned char*>(d.data()), 8, s, gains_from_word(0xFFFFFFFFu, 2));
    EXPECT_EQ(d, bytes.substr(0, d.size()));
  }
  // Left at half (32767/65535), right silent.
  const ChannelGains g = gains_from_word(32767u | (0u << 16), 2);
  s.kind = SampleKind::S16;
  s.frame_bytes = 4;
  // Trace with left at 32767/65535: 1000 gives 499.99, so 500; -1001 gives -500.49, so -500;
  // -32768 gives -16383.75, so -16384; 3 gives 1.49, so 1. Every right sample becomes 0.
  std::string d = s16_bytes({1000, 1000, -1001, 32767, -32768, -32768, 3, 3});
  apply_gain(reinterpret_cast<unsigned char*>(d.data()), 4, s, g);
  EXPECT_EQ(d, s16_bytes({500, 0, -500, 0, -16384, 0, 1, 0}));
  s.kind = SampleKind::U8;
  s.frame_bytes = 2;
  // Unsigned samples: 0x00 (-128) becomes -64, so 0x40; 0xFF (127) gives 63.498, so 63, which is
  // 0xBF; 0x80 stays. A silenced right channel becomes 0x80, not 0.
  std::string u = std::string("\x00\xFF\xFF\x00\x80\x80", 6);
  apply_gain(reinterpret_cast<unsigned char*>(u.data()), 3, s, g);
  EXPECT_EQ(u, std::string("\x40\x80\xBF\x80\x80\x80", 6));
  s.kind = SampleKind::S24;
  s.frame_bytes = 6;
  // Two stereo 24-bit frames: left -8388608 then 8388607, both right samples at -8388608 muted to
  // zero.
  std::string t = std::string("\x00\x00\x80\x00\x00\x80\xFF\xFF\x7F\x00\x00\x00", 12);
  apply_gain(reinterpret_cast<unsigned char*>(t.data()), 2, s, g);
  // Low three bytes of v, little-endian; a negative v keeps its two's-complement bits.
  const auto bytes24 = [](long long v) {
    std::string b;
    for (int k = 0; k < 3; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
    return b;
  };
  EXPECT_EQ(t.substr(0, 3), bytes24(std::llround(-8388608.0 * 32767.0 / 65535.0)));
  EXPECT_EQ(t.substr(6, 3), bytes24(std::llround(8388607.0 * 32767.0 / 65535.0)));
  EXPECT_EQ(t.substr(3, 3), std::string(3, '\0'));
  // Mono takes the low half; a third channel the mean of both halves.
  EXPECT_EQ(gains_from_word(0x0000FFFFu, 1).g[0], 65535);
  // (65535+4096)/2 with integer division is 34815.
  EXPECT_EQ(gains_from_word(0x1000FFFFu, 3).g[2], (65535 + 0x1000) / 2);
}

TEST(AudioVolume, StoredWordOutlivesTheProgram) {
  TempDir td;
  // An absolute XDG_STATE_HOME puts the file at state/korvane/volume beneath it.
  setenv("XDG_STATE_HOME", (td.path() + "/state").c_str(), 1);
  EXPECT_EQ(*volume_file_path(), td.path() + "/state/korvane/volume");
  EXPECT_EQ(load_volume_word(), 0xFFFFFFFFu);  // no file: full volume
  // The word is stored as decimal text plus a newline.
  ASSERT_TRUE(store_volume_word(32767u * 65537u));
  EXPECT_EQ(read_file(td.path() + "/state/korvane/volume"), "2147450879\n");
  EXPECT_EQ(load_volume_word(), 32767u * 65537u);
  ASSERT_TRUE(store_volume_word(0));
  EXPECT_EQ(load_volume_word(), 0u);
  // An empty file, non-digits, a value beyond 32 bits, two numbers or a sign all fall back to full
  // volume.
  for (const char* junk : {"", "abc\n", "99999999999\n", "12 34\n", "-5\n"}) {
    write_file(td.path() + "/state/korvane/volume", junk);
    EXPECT_EQ(load_volume_word(), 0xFFFFFFFFu) << junk;
  }
  // Without XDG_STATE_HOME (or with a relative one) the home folder decides.
  setenv("XDG_STATE_HOME", "relative/state", 1);
  setenv("HOME", td.path().c_str(), 1);
  EXPECT_EQ(*volume_file_path(), td.path() + "/.local/state/korvane/volume");
  unsetenv("XDG_STATE_HOME");
  ASSERT_TRUE(store_volume_word(5));
  EXPECT_EQ(read_file(td.path() + "/.local/state/korvane/volume"), "5\n");
  unsetenv("HOME");
  EXPECT_FALSE(volume_file_path());
  EXPECT_EQ(load_volume_word(), 0xFFFFFFFFu);
}

namespace {

// Bytes come from a deque so that unread can push a byte back at the front, which lets decode_key
// look ahead and return what it does not consume. next ignores its argument and gives -1 once the
// script is used up.
class ScriptBytes : public KeyBytes {
 public:
  explicit ScriptBytes(std::string s) : q_(s.begin(), s.end()) {}
  int next(int) override {
    if (q_.empty()) return -1;
    const int b = static_cast<unsigned char>(q_.front());
    q_.pop_front();
    return b;
  }
  void unread(int b) override { q_.push_front(static_cast<char>(b)); }

 private:
  std::deque<char> q_;
};

std::vector<int> keys_of(const std::string& bytes) {
  ScriptBytes in(bytes);
  std::vector<int> out;
  // Stops at the first -1.
  for (int k; (k = decode_key(in)) != -1;) out.push_back(k);
  return out;
}

}  // namespace

// Esc counts alone only when nothing follows it or another Esc follows it. A CSI or SS3 sequence,
// or Esc before any other character, collapses to one kKeySequence, and bytes after the sequence's
// final byte are separate keys.
TEST(AudioKeys, OnlyALoneEscIsEsc) {
  using V = std::vector<int>;
  EXPECT_EQ(keys_of(""), V{});
  EXPECT_EQ(keys_of("\x1b"), V{kKeyEsc});
  EXPECT_EQ(keys_of("a\x1b"), (V{'a', kKeyEsc}));
  EXPECT_EQ(keys_of("\x1b[A"), V{kKeySequence});            // arrow
  EXPECT_EQ(keys_of("\x1b[1;5Cx"), (V{kKeySequence, 'x'}));  // Ctrl+arrow, then a key
  EXPECT_EQ(keys_of("\x1bOP"), V{kKeySequence});            // F1
  EXPECT_EQ(keys_of("\x1b[15~"), V{kKeySequence});          // F5
  EXPECT_EQ(keys_of("\x1bx"), V{kKeySequence});             // Alt+x
  EXPECT_EQ(keys_of("\x1b\x1b"), (V{kKeyEsc, kKeyEsc}));
}

TEST(AudioKeys, NoKeysFromAPipe) {
  // Standard input that is not a terminal is never read: scripted input
  // meant for the next program stays in place.  (In a child, so that this
  // process's keyboard state stays untried.)
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "\x1bQ\n", 3), 3);
  close(p[1]);
  // In the child, read_key_nowait must give -1, and the three bytes must still be readable
  // afterwards.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[0], 0);
    const int k = read_key_nowait();
    // Four zeroed bytes, so the three read bytes form a terminated string.
    char buf[4] = {};
    const bool left = read(0, buf, 3) == 3 && std::string(buf) == "\x1bQ\n";
    _exit(k == -1 && left ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(p[0]);
}

// Matching is case-sensitive, and ? matches one UTF-8 character, not one byte. The search trims
// trailing blanks, follows symlinks, and skips dangling links, hidden files, folders and names
// with control characters.
TEST(DirSearch, WildcardsAndEntries) {
  EXPECT_TRUE(wildcard_match("*.wav", "song.wav"));
  EXPECT_TRUE(wildcard_match("s?ng*", "song.wav"));
  EXPECT_TRUE(wildcard_match("*a*b*", "xxaxxbxx"));
  EXPECT_TRUE(wildcard_match("?.wav", "é.wav"));  // one character, two bytes
  EXPECT_FALSE(wildcard_match("*.wav", "song.WAV"));
  EXPECT_FALSE(wildcard_match("s?.wav", "song.wav"));
  TempDir td;
  write_file("a.wav", "x");
  mkdir("sub.d", 0755);
  write_file("sub.d/.h", "x");
  mkdir("only.d", 0755);
  mkdir("only.d/inner", 0755);
  mkdir("ctl.d", 0755);
  write_file("ctl.d/c\xC2\x85" "d.wav", "x");  // a name holding a C1 control character
  ASSERT_EQ(symlink("a.wav", "link.wav"), 0);
  ASSERT_EQ(symlink("gone.wav", "dangling.wav"), 0);
  const std::string w = td.win();
  EXPECT_TRUE(dir_search_finds_file("a.wav   "));
  EXPECT_TRUE(dir_search_finds_file(w + "a.wav"));
  EXPECT_TRUE(dir_search_finds_file("link.wav"));
  EXPECT_FALSE(dir_search_finds_file("dangling.wav"));
  EXPECT_TRUE(dir_search_finds_file(w + "?.wav"));
  EXPECT_TRUE(dir_search_finds_file(w));                 // ends in "\": any entry
  EXPECT_FALSE(dir_search_finds_file(w + "sub.d\\"));    // only a hidden file
  EXPECT_FALSE(dir_search_finds_file(w + "only.d\\"));   // only a folder
  EXPECT_FALSE(dir_search_finds_file(w + "sub.d"));      // a folder itself
  EXPECT_FALSE(dir_search_finds_file(w + "ctl.d\\"));    // only a name with a control character
  EXPECT_FALSE(dir_search_finds_file(w + "ctl.d\\c?d.wav"));
  EXPECT_FALSE(dir_search_finds_file(""));
  EXPECT_FALSE(dir_search_finds_file("E:\\a.wav"));
}

namespace {

// Reads exactly n bytes (tests' sync pipes).
bool read_n(int fd, void* buf, std::size_t n) {
  // Loops over short reads; end of file or an error before n bytes gives false.
  auto* b = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

TEST(AudioKeys, TerminalRawWhileReadingAndRestoredOnCtrlC) {
  // Sequence: the child makes the pty slave its terminal and calls read_key_nowait once, which
  // switches the terminal to raw, then sends "r". The parent types the keys, sends "g", and the
  // child reads four keys, reports them, and dies by SIGINT. The parent then checks that the
  // terminal settings were restored.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  int go[2], res[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(res), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // A session whose controlling terminal is the pty, on standard input.
    setsid();
    // A session leader opening a terminal without O_NOCTTY makes it its controlling terminal.
    const int s = ::open(slave_name.c_str(), O_RDWR);
    dup2(s, 0);
    int out[6];
    out[0] = read_key_nowait();  // nothing typed yet; the terminal goes raw
    struct termios t {};
    tcgetattr(0, &t);
    // Raw here means ICANON and ECHO off with ISIG kept, so Ctrl-C still raises a signal.
    out[1] = (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0;
    char c;
    if (write(res[1], "r", 1) != 1 || !read_n(go[0], &c, 1)) _exit(2);
    out[2] = read_key_nowait();
    out[3] = read_key_nowait();
    out[4] = read_key_nowait();
    out[5] = read_key_nowait();
    if (write(res[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(2);
    raise(SIGINT);  // as Ctrl-C would
    _exit(3);
  }
  char r;
  ASSERT_TRUE(read_n(res[0], &r, 1));
  // "a", an arrow sequence and a lone Esc must decode as 'a', kKeySequence, kKeyEsc, then -1.
  ASSERT_EQ(write(master, "a\x1b[A\x1b", 5), 5);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int out[6];
  ASSERT_TRUE(read_n(res[0], out, sizeof out));
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 'a');
  EXPECT_EQ(out[3], kKeySequence);
  EXPECT_EQ(out[4], kKeyEsc);
  EXPECT_EQ(out[5], -1);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT);
  // The terminal is back in canonical mode with echo.
  const int s = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(s, 0);
  struct termios t {};
  ASSERT_EQ(tcgetattr(s, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  for (int fd : {s, master, go[0], go[1], res[0], res[1]}) close(fd);
}
