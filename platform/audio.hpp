// Audio output for the player: the four operations it needs, and the parts
// of the Linux layer behind them (command strings, WAV streams, the player's
// own volume, the Esc key).
//
// The player talks to the layer only through AudioBackend, so its logic can
// run against a scripted backend in tests as well as against the real one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korv {

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Sends a command string; 0 on success, else an error code.  When answer
  // is given, it receives the reply, at most answer_size - 1 characters.
  virtual int send(std::string_view command, std::string* answer = nullptr,
                   std::size_t answer_size = 0) = 0;
  // The text of an error code, at most size - 1 characters; false when the
  // code has no text.
  virtual bool error_text(int code, std::string& text, std::size_t size) = 0;
  // Sets the volume word of output device 0 (left in the low 16 bits, right
  // in the high 16 bits, 65535 full); the setting outlives the program.
  virtual void set_volume(std::uint32_t word) = 0;
  // One key from the keyboard without waiting: its code, 27 for Esc, or -1
  // when no key is waiting.
  virtual int read_key() = 0;
};

// The real layer: ALSA playback through the PCM device "default".
AudioBackend& system_audio();

// ---- Command strings -------------------------------------------------------
//
// The layer takes exactly four shapes, a name always between double quotes
// (holding no double quote itself), words separated by one blank:
//   open "<name>"     play "<name>"     status "<name>" mode     close "<name>"

enum class AudioVerb { Open, Play, StatusMode, Close };

struct AudioCommand {
  AudioVerb verb;
  std::string name;  // without the quotes
};

std::optional<AudioCommand> parse_audio_command(std::string_view command);

// The layer's error codes and their texts.
enum AudioError : int {
  kAudioBadCommand = 1,
  kAudioNotOpen = 2,
  kAudioAlreadyOpen = 3,
  kAudioBadPath = 4,
  kAudioNoFile = 5,
  kAudioNotRegular = 6,
  kAudioCannotRead = 7,
  kAudioNotWave = 8,
  kAudioBadFormat = 9,
  kAudioDamaged = 10,
  kAudioNoDevice = 11,
  kAudioDeviceFormat = 12,
};
// nullptr for a code that has no text.
const char* audio_error_text(int code);

// ---- WAV streams -----------------------------------------------------------

enum class SampleKind { U8, S16, S24, S32, F32 };

struct WavStream {
  SampleKind kind = SampleKind::S16;
  int channels = 0;
  std::int64_t rate = 0;
  int frame_bytes = 0;          // bytes of one frame (all channels)
  std::int64_t data_offset = 0; // first sample byte in the file
  std::int64_t frames = 0;      // whole frames present in the file
};

// Whole frames of a data chunk that claims `claimed` bytes from offset
// `start` of a file of `file_size` bytes: the claim, cut at the end of the
// file (a recording stopped abnormally may claim far more than it holds).
std::int64_t data_frames(std::int64_t claimed, std::int64_t start, std::int64_t file_size,
                         int frame_bytes);

// Reads n bytes of the open file fd from offset pos (interrupted reads
// resumed); false on a failed or short read.
bool read_at(int fd, void* buf, std::size_t n, std::int64_t pos);

// Reads the header of the open file fd of file_size bytes: RIFF/WAVE, a
// "fmt " chunk (PCM 8/16/24/32-bit, IEEE float 32-bit, or the extensible
// form of either; 1 to 8 channels) before the "data" chunk, which is found
// by walking the chunks.  A data chunk reaching past the end of the file is
// taken up to the last whole frame present.  Returns 0 or an AudioError.
int probe_wav(int fd, std::int64_t file_size, WavStream& out);

// Per-channel gains from a volume word: channel 0 the low half, channel 1
// the high half, further channels the mean of both (a mono stream takes
// the low half).  65535 is exact unity.
struct ChannelGains {
  std::uint16_t g[8];
};
ChannelGains gains_from_word(std::uint32_t word, int channels);

// Scales n frames of interleaved samples in place by the gains: integer
// samples are multiplied by g/65535 and rounded to the nearest value
// (8-bit samples around 128); unity leaves samples bit for bit.
void apply_gain(unsigned char* data, std::size_t n_frames, const WavStream& s,
                const ChannelGains& gains);

// ---- The player's volume ---------------------------------------------------
//
// The volume word lives in ${XDG_STATE_HOME:-$HOME/.local/state}/korvane/volume
// as one decimal line; full volume (0xFFFFFFFF) when it is absent or unreadable.

// The file's POSIX path; nullopt when neither variable gives an absolute folder.
std::optional<std::string> volume_file_path();
std::uint32_t load_volume_word();
// Writes the word (replacing the file as a whole); false when it cannot.
bool store_volume_word(std::uint32_t word);

}  // namespace korv
