// The parts of the audio layer that need no sound device: command strings,
// error texts, WAV stream headers, gains and the stored volume word.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/audio.hpp"

namespace korv {

// ---- Command strings -------------------------------------------------------

std::optional<AudioCommand> parse_audio_command(std::string_view c) {
  // One accepted command form: the text must start with head and end with tail, and the file name
  // is whatever lies between them.
  struct Shape {
    std::string_view head, tail;
    AudioVerb verb;
  };
  static const Shape shapes[] = {
      {"open \"", "\"", AudioVerb::Open},
      {"play \"", "\"", AudioVerb::Play},
      {"status \"", "\" mode", AudioVerb::StatusMode},
      {"close \"", "\"", AudioVerb::Close},
  };
  // Each shape is tried in table order. For example, `play "a.wav"` fails the open head, then
  // matches head `play "` and tail `"`, which leaves the name a.wav.
  for (const Shape& s : shapes) {
    // The +1 asks for at least one name character. So `open ""` (7 characters against 6+1+1)
    // matches no shape and ends as nullopt.
    if (c.size() < s.head.size() + s.tail.size() + 1) continue;
    if (c.substr(0, s.head.size()) != s.head) continue;
    if (c.substr(c.size() - s.tail.size()) != s.tail) continue;
    const std::string_view name =
        c.substr(s.head.size(), c.size() - s.head.size() - s.tail.size());
    // A quote inside the name, as in `close "a"b"`, refuses the whole string at once; later shapes
    // are not tried.
    if (name.find('"') != std::string_view::npos) return std::nullopt;
    return AudioCommand{s.verb, std::string(name)};
  }
  return std::nullopt;
}

// Maps each kAudio code to its message. Any code not listed gives nullptr, so a caller must check
// the result before printing it.
const char* audio_error_text(int code) {
  switch (code) {
    case kAudioBadCommand: return "Unrecognized command string";
    case kAudioNotOpen: return "The device is not open";
    case kAudioAlreadyOpen: return "The device is already open";
    case kAudioBadPath: return "The file name cannot be used";
    case kAudioNoFile: return "The file does not exist";
    case kAudioNotRegular: return "Not a regular file";
    case kAudioCannotRead: return "The file cannot be read";
    case kAudioNotWave: return "Not a WAV audio file";
    case kAudioBadFormat: return "Unsupported WAV sample format";
    case kAudioDamaged: return "The WAV file is damaged or holds no data chunk";
    case kAudioNoDevice: return "No audio output device is available";
    case kAudioDeviceFormat: return "The audio device cannot play this format";
    default: return nullptr;
  }
}

// ---- WAV streams -----------------------------------------------------------

namespace {

// Little-endian reads from a byte buffer: u32 takes four bytes, and u16 takes two (bytes 0x10 0x00
// give 16).
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
unsigned u16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }

// The tail of the KSDATAFORMAT_SUBTYPE GUIDs after their first two bytes.
const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// Reads exactly n bytes at absolute offset pos using pread, which leaves the descriptor's own
// offset alone. Short reads are continued and EINTR is retried. An error, or end of file before n
// bytes arrive, returns false.
bool read_at(int fd, void* buf, std::size_t n, std::int64_t pos) {
  auto* b = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t r = pread(fd, b, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    pos += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Frames that can really be read: the claimed data size, capped by the bytes present after start,
// divided by the frame size with any remainder dropped. For example, claimed 1000, start 44,
// file_size 844 and frame_bytes 4 give present 800 and 200 frames. A start past the end gives 0.
std::int64_t data_frames(std::int64_t claimed, std::int64_t start, std::int64_t file_size,
                         int frame_bytes) {
  const std::int64_t present = std::max<std::int64_t>(file_size - start, 0);
  return std::min(claimed, present) / frame_bytes;
}

// Checks the 12-byte RIFF/WAVE header, then walks the chunks from offset 12. Each fmt chunk fills
// kind, channels, rate and frame_bytes in out. The first data chunk after a fmt sets data_offset
// and frames and returns 0; any other return is a kAudio code.
int probe_wav(int fd, std::int64_t file_size, WavStream& out) {
  unsigned char h[12];
  if (file_size < 12 || !read_at(fd, h, 12, 0)) return kAudioNotWave;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return kAudioNotWave;
  bool have_fmt = false;
  std::int64_t pos = 12;
  // A chunk header is a 4-byte id plus a 4-byte little-endian body size. The walk stops once a
  // full header no longer fits.
  while (pos + 8 <= file_size) {
    unsigned char c[8];
    if (!read_at(fd, c, 8, pos)) return kAudioCannotRead;
    // The size is held as int64, so body + size cannot overflow even for a size near 2^32.
    const std::int64_t size = u32(c + 4);
    const std::int64_t body = pos + 8;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      // The fmt body must hold at least the 16 basic bytes and must lie wholly inside the file.
      if (size < 16 || body + size > file_size) return kAudioDamaged;
      unsigned char f[40] = {};
      // Reads 40 bytes when the body has them, which is enough for the fields at offsets 24..39,
      // and otherwise only 16. The rest of f stays zero.
      const std::size_t n = size >= 40 ? 40 : 16;
      if (!read_at(fd, f, n, body)) return kAudioCannotRead;
      unsigned tag = u16(f);
      const int channels = static_cast<int>(u16(f + 2));
      const std::int64_t rate = u32(f + 4);
      const int align = static_cast<int>(u16(f + 12));
      const int bits = static_cast<int>(u16(f + 14));
      // For tag 0xFFFE the real tag is read from offset 24, but only after the 14 bytes at offset
      // 26 equal kGuidTail. A body of 16..39 bytes with this tag is refused.
      if (tag == 0xFFFE) {
        if (n < 40 || std::memcmp(f + 26, kGuidTail, 14) != 0) return kAudioBadFormat;
        tag = u16(f + 24);
      }
      if (channels < 1 || channels > 8 || rate < 1 || rate > 0x7FFFFFFF) return kAudioBadFormat;
      // Tag 1 accepts 8, 16, 24 or 32 bits as integer kinds. Tag 3 accepts only 32 bits, as F32.
      if (tag == 1 && bits == 8) out.kind = SampleKind::U8;
      else if (tag == 1 && bits == 16) out.kind = SampleKind::S16;
      else if (tag == 1 && bits == 24) out.kind = SampleKind::S24;
      else if (tag == 1 && bits == 32) out.kind = SampleKind::S32;
      else if (tag == 3 && bits == 32) out.kind = SampleKind::F32;
      else return kAudioBadFormat;
      // The block align must equal the packed frame size, e.g. 2 channels × 24 bits / 8 = 6.
      // apply_gain relies on frame_bytes / channels being the width of one sample.
      if (align != channels * bits / 8) return kAudioBadFormat;
      out.channels = channels;
      out.rate = rate;
      out.frame_bytes = align;
      have_fmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      // A data chunk seen before any fmt chunk cannot be decoded, so the file counts as damaged.
      if (!have_fmt) return kAudioDamaged;
      out.data_offset = body;
      // frame_bytes is at least 1 here, because the align check passed with at least one channel
      // of at least 8 bits.
      out.frames = data_frames(size, body, file_size, out.frame_bytes);
      return 0;
    }
    // Chunk bodies are padded to even length: a 7-byte chunk at pos 12 moves pos to 12+8+7+1 = 28.
    // A later fmt chunk overwrites the fields an earlier one set.
    pos = body + size + (size & 1);
  }
  // Reached when the chunks run out before a data chunk that follows a fmt chunk.
  return kAudioDamaged;
}

// The low 16 bits of word are the left gain and the high 16 bits the right. All 8 slots start at
// their mean, then slot 0 takes left and slot 1 takes right only for two or more channels. For
// word 0x8000FFFF, left is 65535, right is 32768, and slots 2..7 get 49151.
ChannelGains gains_from_word(std::uint32_t word, int channels) {
  const auto left = static_cast<std::uint16_t>(word & 0xFFFF);
  const auto right = static_cast<std::uint16_t>(word >> 16);
  const auto mean = static_cast<std::uint16_t>((static_cast<unsigned>(left) + right) / 2);
  ChannelGains g{};
  for (int c = 0; c < 8; ++c) g.g[c] = mean;
  g.g[0] = left;
  if (channels >= 2) g.g[1] = right;
  return g;
}

namespace {

// x * g / 65535 rounded to the nearest integer (65535 is odd, so there are
// no halves to break).
std::int64_t scale(std::int64_t x, unsigned g) {
  // The product is at most about 2^31 × 65535, which fits in int64. Rounding works on the
  // magnitude, so scale(-x, g) equals -scale(x, g).
  const std::int64_t p = x * static_cast<std::int64_t>(g);
  return p >= 0 ? (p + 32767) / 65535 : -((-p + 32767) / 65535);
}

}  // namespace

// Scales the samples in place, frame by frame and channel by channel, using each channel's gain
// over 65535. When every channel of the stream is at 65535, the data is left untouched.
void apply_gain(unsigned char* d, std::size_t n_frames, const WavStream& s,
                const ChannelGains& gains) {
  bool unity = true;
  // Only the slots for the stream's own channels decide the unity case; the other slots are
  // ignored.
  for (int c = 0; c < s.channels; ++c) unity = unity && gains.g[c] == 65535;
  if (unity) return;
  // Width of one sample, for example 6 / 2 = 3 bytes for stereo S24.
  const int bytes = s.frame_bytes / s.channels;
  for (std::size_t f = 0; f < n_frames; ++f) {
    for (int c = 0; c < s.channels; ++c, d += bytes) {
      const unsigned g = gains.g[c];
      switch (s.kind) {
        case SampleKind::U8:
          // U8 samples are centred on 128. Sample 200 with g = 32768 gives 72 → scale 36 → 164.
          d[0] = static_cast<unsigned char>(128 + scale(static_cast<int>(d[0]) - 128, g));
          break;
        case SampleKind::S16: {
          // Two little-endian bytes, read as a signed 16-bit value.
          const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[0] | d[1] << 8));
          const auto y = static_cast<std::uint16_t>(scale(v, g));
          d[0] = static_cast<unsigned char>(y);
          d[1] = static_cast<unsigned char>(y >> 8);
          break;
        }
        case SampleKind::S24: {
          std::int32_t v = d[0] | d[1] << 8 | d[2] << 16;
          // Sign-extends the 24-bit value, so 0xFFFFFF becomes -1.
          if (v & 0x800000) v -= 0x1000000;
          const auto y = static_cast<std::uint32_t>(scale(v, g));
          // Since g is at most 65535, the scaled value is never larger in magnitude than v, so its
          // low three bytes hold it.
          for (int k = 0; k < 3; ++k) d[k] = static_cast<unsigned char>(y >> (8 * k));
          break;
        }
        case SampleKind::S32: {
          const auto v = static_cast<std::int32_t>(u32(d));
          const auto y = static_cast<std::uint32_t>(scale(v, g));
          for (int k = 0; k < 4; ++k) d[k] = static_cast<unsigned char>(y >> (8 * k));
          break;
        }
        case SampleKind::F32: {
          float v;
          std::memcpy(&v, d, 4);
          // Floats are scaled in double and not rounded to whole numbers.
          v = static_cast<float>(static_cast<double>(v) * g / 65535.0);
          std::memcpy(d, &v, 4);
          break;
        }
      }
    }
  }
}

// ---- The player's volume ---------------------------------------------------

std::optional<std::string> volume_file_path() {
  // XDG_STATE_HOME is used only when it is an absolute path; otherwise HOME + "/.local/state" is
  // used, and an unset or relative HOME gives nullopt. HOME=/h gives
  // /h/.local/state/korvane/volume.
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    base = std::string(home) + "/.local/state";
  }
  return base + "/korvane/volume";
}

// Every failure gives kFull, which gains_from_word turns into 65535 for both channels.
std::uint32_t load_volume_word() {
  constexpr std::uint32_t kFull = 0xFFFFFFFFu;
  const auto path = volume_file_path();
  if (!path) return kFull;
  // O_NONBLOCK keeps a FIFO at this path from stalling the open. The fstat check that follows
  // reads only from a regular file.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kFull;
  struct stat st {};
  char buf[32] = {};
  ssize_t n = -1;
  // At most 31 bytes are read, so buf keeps a terminating zero.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return kFull;
  std::uint64_t v = 0;
  ssize_t i = 0;
  // Decimal digits are accepted one at a time. Once the value passes 32 bits it gives kFull;
  // checking at each step keeps v far from uint64 overflow.
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(buf[i] - '0');
    if (v > kFull) return kFull;
  }
  // At least one digit is needed, and the digits must end the bytes read or be followed by a line
  // feed. "123\n" gives 123, while "12x" and "\n" give kFull.
  if (i == 0 || (i < n && buf[i] != '\n')) return kFull;
  return static_cast<std::uint32_t>(v);
}

namespace {

// Creates the parent folders first, each with mode 0700. A path that already exists counts only if
// it is a folder, and EEXIST from a folder made at the same moment counts as success.
bool make_dirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = dir.rfind('/');
  // slash > 0 stops the recursion at the root: for "/a" the parent "" is never made.
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// Writes the word as decimal text plus a line feed into a temporary file in the volume folder,
// named with the process id. rename then puts it in place of the old file in one step. On any
// failure the temporary file is removed and false is returned.
bool store_volume_word(std::uint32_t word) {
  const auto path = volume_file_path();
  if (!path) return false;
  const std::string dir = path->substr(0, path->rfind('/'));
  if (!make_dirs(dir)) return false;
  const std::string tmp = dir + "/.volume." + std::to_string(getpid()) + ".part";
  // O_EXCL and O_NOFOLLOW make the open fail if a file or link of that name is already there,
  // instead of reusing it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(word) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // An error from close also counts as a failed store, even after a full write.
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tmp.c_str(), path->c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace korv
