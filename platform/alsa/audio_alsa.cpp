// The real audio layer: WAV files played through the ALSA PCM device
// "default" (which reaches PulseAudio or PipeWire where they run), without
// blocking, so that the player can poll the mode and the keyboard.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "platform/audio.hpp"
#include "platform/keys.hpp"
#include "platform/winpath.hpp"

namespace korv {

namespace {

constexpr unsigned kLatencyUs = 200000;    // device buffer
constexpr std::int64_t kChunkFrames = 4096;  // frames read from the file at a time
constexpr int kPollWaitMs = 10;              // longest wait of one status command

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t pcm_format(SampleKind k) {
  switch (k) {
    case SampleKind::U8: return SND_PCM_FORMAT_U8;
    case SampleKind::S16: return SND_PCM_FORMAT_S16_LE;
    case SampleKind::S24: return SND_PCM_FORMAT_S24_3LE;
    case SampleKind::S32: return SND_PCM_FORMAT_S32_LE;
    case SampleKind::F32: return SND_PCM_FORMAT_FLOAT_LE;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

// One opened file and its PCM stream.
struct Device {
  int fd = -1;
  WavStream s;
  ChannelGains gains{};
  snd_pcm_t* pcm = nullptr;
  std::int64_t next = 0;  // next frame to take from the file
  std::vector<unsigned char> buf;
  std::size_t buf_off = 0, buf_len = 0;  // bytes not yet given to the device
  bool playing = false;
  bool all_written = false;
  bool done = false;

  ~Device() {
    if (pcm) {
      snd_pcm_drop(pcm);  // silence at once
      snd_pcm_close(pcm);
    }
    if (fd >= 0) ::close(fd);
  }

  // Gives the device as many frames as it takes now.
  void pump() {
    const auto fb = static_cast<std::size_t>(s.frame_bytes);
    while (!done && !all_written) {
      if (buf_off == buf_len) {
        if (next >= s.frames) {
          all_written = true;
          break;
        }
        const std::int64_t n = std::min(kChunkFrames, s.frames - next);
        if (!read_at(fd, buf.data(), static_cast<std::size_t>(n) * fb,
                     s.data_offset + next * s.frame_bytes)) {
          s.frames = next;  // the file shrank: play what was read
          continue;
        }
        apply_gain(buf.data(), static_cast<std::size_t>(n), s, gains);
        buf_off = 0;
        buf_len = static_cast<std::size_t>(n) * fb;
        next += n;
      }
      const snd_pcm_sframes_t w =
          snd_pcm_writei(pcm, buf.data() + buf_off, (buf_len - buf_off) / fb);
      if (w == -EAGAIN) return;
      if (w < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(w), 1) < 0) done = true;
        continue;
      }
      buf_off += static_cast<std::size_t>(w) * fb;
    }
    if (all_written && !done) check_drained();
  }

  // After the last frame: playing until the device has sounded everything.
  void check_drained() {
    if (next == 0) {
      done = true;
      return;
    }
    switch (snd_pcm_state(pcm)) {
      case SND_PCM_STATE_PREPARED:  // less than a buffer: start it now
        if (snd_pcm_start(pcm) < 0) done = true;
        return;
      case SND_PCM_STATE_RUNNING:
      case SND_PCM_STATE_DRAINING: {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm, &d) < 0 || d <= 0) done = true;
        return;
      }
      default:  // underrun after the last frame, or the device went away
        done = true;
        return;
    }
  }

  // Waits at most kPollWaitMs for the device to want more or to play on.
  void wait_a_little() {
    if (!all_written) {
      snd_pcm_wait(pcm, kPollWaitMs);
      return;
    }
    snd_pcm_sframes_t d = 0;
    int ms = kPollWaitMs;
    if (snd_pcm_delay(pcm, &d) == 0 && d > 0)
      ms = static_cast<int>(std::min<std::int64_t>(kPollWaitMs, d * 1000 / s.rate + 1));
    poll(nullptr, 0, ms);
  }
};

class AlsaAudio : public AudioBackend {
 public:
  int send(std::string_view command, std::string* answer, std::size_t answer_size) override {
    std::string reply;
    const int code = run(command, reply);
    if (answer) *answer = answer_size > 0 ? reply.substr(0, answer_size - 1) : std::string();
    return code;
  }

  bool error_text(int code, std::string& text, std::size_t size) override {
    const char* t = audio_error_text(code);
    if (!t) return false;
    text = size > 0 ? first_chars(t, size - 1) : std::string();
    return true;
  }

  void set_volume(std::uint32_t word) override {
    // The stored word is the volume; only when it cannot be stored does
    // this program keep it for itself.
    if (store_volume_word(word)) volume_.reset();
    else volume_ = word;
    for (auto& [name, d] : devices_) d->gains = gains_from_word(word, d->s.channels);
  }

  int read_key() override { return read_key_nowait(); }

 private:
  int run(std::string_view command, std::string& reply) {
    const auto cmd = parse_audio_command(command);
    if (!cmd) return kAudioBadCommand;
    if (cmd->verb == AudioVerb::Open) return open(cmd->name);
    const auto it = devices_.find(cmd->name);
    if (it == devices_.end()) return kAudioNotOpen;
    Device& d = *it->second;
    switch (cmd->verb) {
      case AudioVerb::Play:
        if (!d.playing) {
          d.playing = true;
          d.pump();
        }
        return 0;
      case AudioVerb::StatusMode:
        if (d.playing && !d.done) {
          d.pump();
          if (!d.done) {
            d.wait_a_little();
            d.pump();
          }
        }
        reply = d.playing && !d.done ? "playing" : "stopped";
        return 0;
      case AudioVerb::Close:
        devices_.erase(it);
        return 0;
      case AudioVerb::Open:
        break;
    }
    return kAudioBadCommand;
  }

  int open(const std::string& name) {
    if (devices_.count(name)) return kAudioAlreadyOpen;
    const auto posix = win_to_posix(name);
    if (!posix) return kAudioBadPath;
    struct stat st {};
    if (stat(posix->c_str(), &st) != 0)
      return (errno == ENOENT || errno == ENOTDIR) ? kAudioNoFile : kAudioCannotRead;
    if (!S_ISREG(st.st_mode)) return kAudioNotRegular;  // never open a FIFO or a device
    auto d = std::make_unique<Device>();
    d->fd = ::open(posix->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (d->fd < 0) return errno == ENOENT ? kAudioNoFile : kAudioCannotRead;
    if (fstat(d->fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAudioNotRegular;
    if (const int e = probe_wav(d->fd, st.st_size, d->s)) return e;
    d->gains = gains_from_word(volume_ ? *volume_ : load_volume_word(), d->s.channels);
    d->buf.resize(static_cast<std::size_t>(kChunkFrames * d->s.frame_bytes));

    snd_lib_error_set_handler(quiet_alsa);
    if (snd_pcm_open(&d->pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      d->pcm = nullptr;
      return kAudioNoDevice;
    }
    if (snd_pcm_set_params(d->pcm, pcm_format(d->s.kind), SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(d->s.channels),
                           static_cast<unsigned>(d->s.rate), 1, kLatencyUs) < 0)
      return kAudioDeviceFormat;
    devices_[name] = std::move(d);
    return 0;
  }

  std::map<std::string, std::unique_ptr<Device>> devices_;
  std::optional<std::uint32_t> volume_;  // set by this program but not stored
};

}  // namespace

AudioBackend& system_audio() {
  static AlsaAudio a;
  return a;
}

}  // namespace korv
