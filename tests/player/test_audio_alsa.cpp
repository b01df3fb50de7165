// Real playback through ALSA: the bytes that reach the device, captured by
// the file plugin, and the layer's answers.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "platform/audio.hpp"
#include "platform/console.hpp"
#include "player/zoplay.hpp"
#include "tests/support/alsa_sink.hpp"
#include "tests/support/child.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// 8-bit samples scaled by g/65535 around 128, to the nearest value.
std::string scaled_u8(const std::string& d, double g) {
  // Each byte is re-centred on 128, scaled, rounded half away from zero by lround, then shifted
  // back. For example, byte 0 at g=32767 gives x=-128, then -63.999, then -64, so the result is
  // 64. The result stays within 0..255 for g up to 65535.
  std::string o = d;
  for (char& c : o) {
    const double x = static_cast<unsigned char>(c) - 128.0;
    c = static_cast<char>(128 + static_cast<int>(std::lround(x * g / 65535.0)));
  }
  return o;
}

// Reads the data as interleaved two-channel little-endian signed 16-bit samples, scales each
// sample and rounds it the same way. The loop test i+1<size leaves a trailing odd byte untouched.
std::string scaled_s16(const std::string& d, double gl, double gr) {
  std::string o = d;
  for (std::size_t i = 0; i + 1 < o.size(); i += 2) {
    // Low byte OR high byte<<8, then narrowed to int16, so bytes FF FF read back as -1 rather than
    // 65535.
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(o[i]) |
                                             static_cast<unsigned char>(o[i + 1]) << 8);
    // i/2 is the sample index: even samples get the left gain, odd samples the right.
    const double g = (i / 2) % 2 == 0 ? gl : gr;
    // Casting the rounded signed value to uint16 keeps its two's-complement bits, so -500 becomes
    // 0xFE0C before it is split into bytes.
    const auto y = static_cast<std::uint16_t>(std::lround(v * g / 65535.0));
    o[i] = static_cast<char>(y & 0xFF);
    o[i + 1] = static_cast<char>(y >> 8);
  }
  return o;
}

// A varied byte pattern (every byte value, in a scrambled order).
std::string pattern(std::size_t n, unsigned seed) {
  // A linear congruential step feeds each byte, which takes bits 16..23 of the state. The same
  // seed always gives the same bytes, so the expected data can be rebuilt to compare with the
  // device capture.
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Plays a file through the layer's command strings; the status answers.
std::vector<std::string> play(AudioBackend& a, const std::string& name, int* open_err = nullptr) {
  // Names go in double quotes because the command parser rejects unquoted names.
  const std::string q = "\"" + name + "\"";
  std::vector<std::string> modes;
  const int e = a.send("open " + q);
  if (open_err) *open_err = e;
  // On a failed open nothing else is sent and the list comes back empty; *open_err tells the
  // caller the code.
  if (e) return modes;
  EXPECT_EQ(a.send("play " + q), 0);
  // Polls until the first answer that is not "playing", so the last entry is normally "stopped".
  // After 100000 polls the loop gives up and closes anyway.
  for (int i = 0; i < 100000; ++i) {
    std::string m;
    EXPECT_EQ(a.send("status " + q + " mode", &m, 8), 0);
    modes.push_back(m);
    if (m != "playing") break;
  }
  EXPECT_EQ(a.send("close " + q), 0);
  return modes;
}

// Points this process's ALSA at the sink (ALSA keeps the configuration it
// read first, so it is dropped here for the new one).
void use_in_process(const AlsaFileSink& sink) {
  // The order matters: the sink's configuration goes in place first, then the cached global
  // configuration is freed, so the next ALSA call reads the new one.
  sink.apply();
  snd_config_update_free_global();
}

}  // namespace

TEST(AlsaPlayback, EightBitMonoTwiceAtHalfVolume) {
  TempDir td;
  AlsaFileSink sink(td.path());
  use_in_process(sink);
  // With V50 the gain is 32767, so the stored word 2147450879 is 32767*65537, that value in both
  // 16-bit halves.
  const std::string data = pattern(20001, 1);  // odd: the chunk has a pad byte
  write_file("mono8.wav", pcm_wav(1, 8000, 1, data));
  console::Capture cap;
  EXPECT_EQ(zoplay_run(std::string("\"") + td.win() + "mono8.wav /Q /R2 /V50\"", system_audio()), 0);
  EXPECT_EQ(cap.text(), "");
  const auto streams = sink.streams();
  ASSERT_EQ(streams.size(), 2u);
  // Compared with == inside EXPECT_TRUE so a failure prints only the stream length, not 20001
  // bytes.
  for (const auto& s : streams) EXPECT_TRUE(s == scaled_u8(data, 32767)) << s.size();
  // The volume word stays for the next program.
  EXPECT_EQ(read_file(td.path() + "/state/korvane/volume"), "2147450879\n");

  // With no folder to keep it in, a volume still holds for its own program.
  auto env = sink.env();
  // Both variables relative leave the program nowhere to store the volume, yet /v25 still applies
  // the gain 16384 to this run's stream.
  env.push_back({"XDG_STATE_HOME", "relative"});
  env.push_back({"HOME", "relative"});
  // The relative name is resolved in the current directory that the child inherits; the sink's
  // environment points its ALSA at the same capture files.
  const auto r = run_child(ZOPLAY_EXE, {"mono8.wav /q /v25"}, "", env);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(sink.streams().size(), 3u);
  EXPECT_TRUE(sink.streams()[2] == scaled_u8(data, 16384));
}

// No use_in_process here: only the child processes play, and sink.env() gives them the
// configuration.
TEST(AlsaPlayback, SixteenBitStereoThreeTimesThroughTheProgram) {
  TempDir td;
  AlsaFileSink sink(td.path());
  const std::string data = pattern(4 * 30000, 2);
  mkdir("My Music", 0755);
  write_file("My Music/st16.wav", pcm_wav(2, 44100, 2, data));
  // The launcher's form: the rest of the player line as one argument.
  const auto r = run_child(ZOPLAY_EXE, {std::string("\"") + td.win() + "My Music\\st16.wav /Q /R3 /V75\""}, "",
                           sink.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const auto streams = sink.streams();
  ASSERT_EQ(streams.size(), 3u);
  // 49151 is the value for level 75.
  for (const auto& s : streams) EXPECT_TRUE(s == scaled_s16(data, 49151, 49151)) << s.size();

  // A person's form in a shell (quotes removed, words split) plays the same;
  // without /V the stored volume stays in effect.
  const auto r2 = run_child(ZOPLAY_EXE, {td.win() + "My Music\\st16.wav", "/q"}, "", sink.env());
  EXPECT_EQ(r2.status, 0);
  ASSERT_EQ(sink.streams().size(), 4u);
  EXPECT_TRUE(sink.streams()[3] == scaled_s16(data, 49151, 49151));
}

TEST(AlsaPlayback, LeftAndRightHalvesOfTheVolumeWord) {
  TempDir td;
  AlsaFileSink sink(td.path());
  use_in_process(sink);
  // Low half 65535 for left, high half 0 for right. The expected stream shows the layer reads the
  // stored word: left samples unchanged, right samples zero.
  ASSERT_TRUE(store_volume_word(0x0000FFFFu));  // left full, right silent
  const std::string data = pattern(4 * 1000, 3);
  write_file("s.wav", pcm_wav(2, 22050, 2, data));
  play(system_audio(), "s.wav");
  ASSERT_EQ(sink.streams().size(), 1u);
  EXPECT_TRUE(sink.streams()[0] == scaled_s16(data, 65535, 0));
}

TEST(AlsaPlayback, EveryFormatAtUnityIsBitExact) {
  TempDir td;
  AlsaFileSink sink(td.path());
  use_in_process(sink);
  struct Case {
    int tag, nch, rate, bits;
  };
  // Tag 1 is integer PCM and tag 3 is float. Channel counts run from 1 to 8 and sample widths from
  // 8 to 32 bits.
  const std::vector<Case> cases = {{1, 1, 8000, 8},   {1, 2, 48000, 16}, {1, 2, 96000, 24},
                                   {1, 1, 44100, 32}, {3, 2, 44100, 32}, {1, 6, 48000, 16},
                                   {1, 8, 32000, 24}};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Bytes per frame, e.g. 8 channels at 24 bits gives 24, so the data holds 5000 whole frames.
    const int align = c.nch * c.bits / 8;
    std::string data = pattern(static_cast<std::size_t>(align) * 5000, static_cast<unsigned>(i));
    if (c.tag == 3)  // finite floats in [-1, 1)
      for (std::size_t k = 0; k < data.size(); k += 4) {
        // Only the first byte of each 4 is used: (b-128)/128 maps 0 to -1.0 and 255 to 0.9921875.
        const float f = static_cast<float>((static_cast<unsigned char>(data[k]) - 128) / 128.0);
        std::memcpy(&data[k], &f, 4);
      }
    const std::string name = std::string("f").append(std::to_string(i)).append(".wav");
    // Built by hand so an odd-sized "LIST" chunk, which needs a pad byte, sits between "fmt " and
    // "data"; the byte rate is rate*align.
    write_file(name, riff(chunk("fmt ", fmt16(c.tag, c.nch, c.rate,
                                              static_cast<std::int64_t>(c.rate) * align, align,
                                              c.bits)) +
                          chunk("LIST", "odd") + chunk("data", data)));
    const auto modes = play(system_audio(), name);
    ASSERT_FALSE(modes.empty()) << name;
    // A final "stopped" means the whole data chunk played out.
    EXPECT_EQ(modes.back(), "stopped") << name;
    expected.push_back(data);
  }
  const auto streams = sink.streams();
  ASSERT_EQ(streams.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(streams[i] == expected[i]) << i;
}

TEST(AlsaPlayback, LayerAnswersAndErrors) {
  TempDir td;
  AlsaFileSink sink(td.path());
  use_in_process(sink);
  AudioBackend& a = system_audio();
  write_file("ok.wav", pcm_wav(1, 8000, 2, s16_bytes({1, 2, 3, 4})));
  write_file("empty.wav", pcm_wav(1, 8000, 2, ""));
  write_file("text.wav", "hello, not a wav file at all");
  mkfifo("fifo.wav", 0644);
  mkdir("dir.wav", 0755);
  struct Case {
    std::string command;
    int code;
  };
  // The order matters: play, status and close before any open get kAudioNotOpen; then one open
  // succeeds, a second open of the same name gets kAudioAlreadyOpen, and close succeeds.
  const std::vector<Case> cases = {
      {"open \"missing.wav\"", kAudioNoFile},
      {"open \"fifo.wav\"", kAudioNotRegular},  // never opened, so never blocks
      {"open \"dir.wav\"", kAudioNotRegular},
      {"open \"text.wav\"", kAudioNotWave},
      {"open \"E:\\ok.wav\"", kAudioBadPath},
      {"open \"" + std::string(140, 'x') + ".wav\"", kAudioBadPath},
      {"open ok.wav", kAudioBadCommand},
      {"play \"ok.wav\"", kAudioNotOpen},
      {"status \"ok.wav\" mode", kAudioNotOpen},
      {"close \"ok.wav\"", kAudioNotOpen},
      {"open \"ok.wav\"", 0},
      {"open \"ok.wav\"", kAudioAlreadyOpen},
      {"close \"ok.wav\"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(a.send(c.command), c.code) << c.command;
  std::string text;
  // 64 is the buffer size, so a text may hold at most 63 characters.
  ASSERT_TRUE(a.error_text(kAudioNotWave, text, 64));
  EXPECT_EQ(text, "Not a WAV audio file");
  // An unknown code gives false.
  EXPECT_FALSE(a.error_text(12345, text, 64));

  // Opened but not played: "stopped".  An empty data chunk ends at once.
  std::string m;
  ASSERT_EQ(a.send("open \"ok.wav\""), 0);
  EXPECT_EQ(a.send("status \"ok.wav\" mode", &m, 8), 0);
  EXPECT_EQ(m, "stopped");
  EXPECT_EQ(a.send("close \"ok.wav\""), 0);
  // The first status of an empty data chunk is already "stopped", so only one poll is recorded.
  EXPECT_EQ(play(a, "empty.wav"), std::vector<std::string>{"stopped"});
  const auto streams = sink.streams();
  // Three successful opens came before this (ok.wav twice, unplayed, and empty.wav), and the sink
  // holds one stream for each. The empty file's stream has no bytes.
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[2], "");
}

TEST(AlsaPlayback, NoDeviceIsAnOpenError) {
  TempDir td;
  AlsaFileSink sink(td.path(), /*no_device=*/true);
  write_file("ok.wav", pcm_wav(1, 8000, 2, s16_bytes({1, 2, 3, 4})));
  // With no device, every open fails with code 11, and each of the five repeats adds an error line
  // right after the unfinished "Playing" line.
  const auto r = run_child(ZOPLAY_EXE, {"ok.wav /R5"}, "", sink.env());
  EXPECT_EQ(r.status, 0);
  const std::string err = "  >> Error:No audio output device is available (11) <<\n";
  EXPECT_EQ(r.out, "ZOPLAY.EXE v2.65 - Command line audio file player\n\n"
                   "Playing \"ok.wav\" 5 times" + err + err + err + err + err + "\n");
  // A negative repeat stops after the first open error, and the error is written even with /Q.
  const auto r2 = run_child(ZOPLAY_EXE, {"ok.wav /Q /R-1"}, "", sink.env());
  EXPECT_EQ(r2.out, err);
  // A name with no extension gets ".WAV" in upper case, and a file that is not found exits with
  // status 1.
  const auto r3 = run_child(ZOPLAY_EXE, {"missing /Q"}, "", sink.env());
  EXPECT_EQ(r3.status, 1);
  EXPECT_EQ(r3.out, "File not found: missing.WAV\n");
}
