/*
 * Reads and writes PCM WAV data through numbered units. WAV_RH walks the RIFF chunks to find the
 * format and data chunks and leaves the unit at the first sample. WAV_WH writes a fixed 46-byte
 * header with an 18-byte fmt chunk. WAV_RB and WAV_WB then move samples in 64-frame blocks,
 * converting between little-endian PCM and floats. A stereo output takes two passes: the first
 * channel goes to a scratch unit, and the second pass reads it back and interleaves it with the
 * second channel.
 */
#include "common/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/fields.hpp"
#include "common/streams.hpp"
#include "platform/audio.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"

namespace korv {

bool is_standard_rate(std::int64_t nsr) {
  for (int r : kStandardRates)
    if (r == nsr) return true;
  return false;
}

int open_recording(int lun, std::string_view path) {
  OpenFlags flags;
  flags.regular_only = true;
  return open_unit(lun, path, FileMode::Read, flags);
}

// Copies in 64 KiB pieces. A short read without a read error ends the copy as Done, so a truncated
// data chunk gives fewer bytes rather than a failure.
SampleCopy copy_sample_bytes(int from, int to, std::int64_t nbytes) {
  BinFile* in = unit(from);
  BinFile* out = unit(to);
  std::vector<unsigned char> buf(1 << 16);
  while (nbytes > 0) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(nbytes, static_cast<std::int64_t>(buf.size())));
    const std::size_t got = in->read(buf.data(), want);
    if (in->failed()) return SampleCopy::ReadFailed;
    if (got > 0 && !out->write(buf.data(), got)) return SampleCopy::WriteFailed;
    if (got < want) break;
    nbytes -= static_cast<std::int64_t>(got);
  }
  return SampleCopy::Done;
}

namespace {

// A little-endian 32-bit read: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// A little-endian 16-bit read taken as signed: the bytes FF FF give -1.
std::int16_t s16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Skips n bytes; fails when that would pass the real end of the file.
bool skip(BinFile* f, std::int64_t n, std::int64_t file_size) {
  // A zero or negative count moves nothing and succeeds.
  if (n <= 0) return true;
  if (f->tell() + n > file_size) return false;
  return f->seek(f->tell() + n);
}

}  // namespace

void WAV_RH(int LUN, int& NCH, int& NSR, int& NBPS, std::int64_t& NS, std::int64_t& NREM,
            int& ISTAT) {
  // code names the step being checked. Each check sets it first, so fail() prints that step and
  // stores minus it in ISTAT.
  int code = 1;
  auto fail = [&] {
    console::line("*** WAV_RH error, Code =" + fmt_int(code, 4) + " ***");
    ISTAT = -code;
  };
  BinFile* f = unit(LUN);
  unsigned char b[16];
  if (!f || !f->read_exact(b, 12)) return fail();
  code = 2;
  if (std::memcmp(b, "RIFF", 4) != 0) return fail();
  code = 3;
  if (std::memcmp(b + 8, "WAVE", 4) != 0) return fail();
  const std::int64_t file_size = f->size();

  // The RIFF size counts the 4-byte WAVE tag, which is already read, so NREM starts as the rest of
  // the RIFF body.
  NREM = static_cast<std::int64_t>(u32(b + 4)) - 4;
  std::int64_t fact = 0;
  bool fmt_seen = false;
  ISTAT = 0;
  for (;;) {
    code = 4;
    // Each chunk needs an 8-byte header, so 7 or fewer bytes left means the body ended without a
    // data chunk.
    if (NREM <= 7) return fail();
    code = 5;
    if (!f->read_exact(b, 8)) return fail();
    std::int64_t S = u32(b + 4);
    // A data chunk counts only the bytes the file holds: a recording stopped
    // abnormally may claim far more (up to 0xFFFFFFFF, past any RIFF size).
    if (std::memcmp(b, "data", 4) == 0)
      S = std::min(S, std::max<std::int64_t>(file_size - f->tell(), 0));
    // Chunks are padded to an even length, and K is the size in 2-byte words: S 17 gives K 9,
    // which is 18 bytes consumed.
    const std::int64_t K = (S + 1) / 2;
    code = 6;
    // NREM drops by the padded body and the 8-byte header. A negative result means the chunk
    // claims more than the RIFF body holds.
    NREM = NREM - 2 * K - 8;
    if (NREM < 0) return fail();

    if (std::memcmp(b, "fmt ", 4) == 0) {
      code = 7;
      if (fmt_seen) return fail();
      code = 8;
      // A PCM fmt body needs at least the 16 bytes read below.
      if (S <= 15) return fail();
      code = 9;
      unsigned char w[16];
      if (!f->read_exact(w, 16)) return fail();
      code = 10;
      // Skips the rest of the padded fmt body after its first 16 bytes: S 18 gives K 9, so 2 bytes
      // are skipped.
      if (!skip(f, 2 * (K - 8), file_size)) return fail();
      code = 11;
      // Format tag 1 is PCM; any other tag is refused.
      if (s16(w) != 1) return fail();
      code = 12;
      NCH = s16(w + 2);
      if (NCH != 1 && NCH != 2) return fail();
      code = 13;
      const std::int64_t rate = u32(w + 4);
      if (!is_standard_rate(rate)) return fail();
      NSR = static_cast<int>(rate);
      code = 14;
      // Bits per sample are rounded up to whole bytes: 12 or 16 bits give 2, and 8 bits give 1.
      NBPS = (s16(w + 14) + 7) / 8;
      if (NBPS != 1 && NBPS != 2) return fail();
      code = 15;
      // The block align must equal the frame size, and the byte rate must equal the rate times the
      // frame size: 44100 Hz 16-bit stereo needs 176400.
      if (s16(w + 12) != NCH * NBPS) return fail();
      code = 16;
      if (static_cast<std::int64_t>(u32(w + 8)) != static_cast<std::int64_t>(NSR) * NBPS * NCH)
        return fail();
      fmt_seen = true;
    } else if (std::memcmp(b, "fact", 4) == 0) {
      code = 17;
      if (S <= 3) return fail();
      code = 18;
      unsigned char c[4];
      if (!f->read_exact(c, 4)) return fail();
      fact = u32(c);
      code = 19;
      // Skips the rest of the padded fact body after its 4-byte frame count.
      if (!skip(f, 2 * (K - 2), file_size)) return fail();
    } else if (std::memcmp(b, "data", 4) == 0) {
      code = 20;
      if (!fmt_seen) return fail();
      // Only what the file really holds counts: the frames present of the
      // claimed ones, and the bytes present after the padded chunk.
      const std::int64_t start = f->tell();
      NS = data_frames(S, start, file_size, NBPS * NCH);
      // NREM becomes the bytes after the padded data chunk that the file really holds, never more
      // than the RIFF size had left.
      NREM = std::clamp<std::int64_t>(file_size - start - 2 * K, 0, NREM);
      if (NREM != 0) ISTAT |= kMoreAfterData;
      // A fact count that disagrees with the frames present is only flagged, not refused.
      if (fact != 0 && fact != NS) ISTAT |= kFactDiffers;
      return;
    } else {
      code = 21;
      // Unknown chunks are skipped whole, padding included, and flagged.
      ISTAT |= kSkippedChunk;
      if (!skip(f, 2 * K, file_size)) return fail();
    }
  }
}

void WAV_WH(int LUN, int NCH, int NSR, int NBPS, std::int64_t NS, int& IERR) {
  int code = 1;
  auto fail = [&] {
    console::line("*** WAV_WH error code =" + fmt_int(code, 4) + " ***");
    IERR = -1;
  };
  if (LUN <= 0) return fail();
  code = 2;
  if (NCH != 1 && NCH != 2) return fail();
  code = 3;
  if (!is_standard_rate(NSR)) return fail();
  code = 4;
  if (NBPS != 1 && NBPS != 2) return fail();
  code = 5;
  if (NS < 1 || NS > kMaxFrames) return fail();

  // D is the sample byte count, and DP rounds it up to even for the pad byte: 3 mono 8-bit frames
  // give D 3 and DP 4.
  const std::int64_t D = NS * NBPS * NCH;
  const std::int64_t DP = D + (D & 1);
  BinFile* f = unit(LUN);
  unsigned char h[46];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size is DP plus the 4-byte WAVE tag, the 26-byte fmt chunk and the 8-byte data
  // header, which add up to 38.
  put32(h + 4, static_cast<std::uint32_t>(DP + 38));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  // The fmt body is 18 bytes long, and its final two bytes are written as zero.
  put32(h + 16, 18);
  put16(h + 20, 1);
  put16(h + 22, static_cast<std::uint16_t>(NCH));
  put32(h + 24, static_cast<std::uint32_t>(NSR));
  put32(h + 28, static_cast<std::uint32_t>(NSR * NCH * NBPS));
  put16(h + 32, static_cast<std::uint16_t>(NCH * NBPS));
  put16(h + 34, static_cast<std::uint16_t>(8 * NBPS));
  put16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  put32(h + 42, static_cast<std::uint32_t>(D));

  code = 6;
  // The header goes out in three parts, each flushed, so a failure reports the part it reached.
  if (!f || !f->write(h, 12) || !f->flush()) return fail();
  code = 7;
  if (!f->write(h + 12, 26) || !f->flush()) return fail();
  code = 8;
  if (!f->write(h + 38, 8) || !f->flush()) return fail();
  IERR = 0;
}

int WAV_RB(int LUN, int ICH, int NBPS, float* X) {
  unsigned char b[4 * kBlock];
  // A frame is NBPS bytes for mono (ICH 0) and 2*NBPS bytes for any other ICH, which reads stereo.
  const int per_frame = NBPS * (ICH == 0 ? 1 : 2);
  const std::size_t want = static_cast<std::size_t>(kBlock * per_frame);
  BinFile* f = unit(LUN);
  std::size_t got = f ? f->read(b, want) : 0;
  const bool error = !f || f->failed();
  // Bytes past the end of the file read as silence: their values are 0.
  std::memset(b + got, NBPS == 1 ? 128 : 0, want - got);
  // Only whole frames count; a trailing partial frame is read but not counted.
  const int frames = static_cast<int>(got / static_cast<std::size_t>(per_frame));
  // 8-bit samples are unsigned with 128 as zero, so subtracting 128 centres them; this is also why
  // the fill byte is 128.
  if (NBPS == 1) {
    switch (ICH) {
      case 0:
        for (int k = 0; k < kBlock; ++k) X[k] = static_cast<float>(b[k] - 128);
        break;
      case 1:
      case 2:
        // Takes one channel of the interleaved pair: ICH 1 reads byte 2k and ICH 2 reads byte
        // 2k+1.
        for (int k = 0; k < kBlock; ++k) X[k] = static_cast<float>(b[2 * k + ICH - 1] - 128);
        break;
      default:
        // Any other ICH sums both channels, so a value can reach twice the range of one channel.
        for (int k = 0; k < kBlock; ++k)
          X[k] = static_cast<float>((b[2 * k] - 128) + (b[2 * k + 1] - 128));
    }
  } else {
    switch (ICH) {
      case 0:
        for (int k = 0; k < kBlock; ++k) X[k] = s16(b + 2 * k);
        break;
      case 1:
      case 2:
        // ICH 1 reads bytes 4k and 4k+1; ICH 2 reads bytes 4k+2 and 4k+3.
        for (int k = 0; k < kBlock; ++k) X[k] = s16(b + 4 * k + 2 * (ICH - 1));
        break;
      default:
        for (int k = 0; k < kBlock; ++k)
          X[k] = static_cast<float>(s16(b + 4 * k) + s16(b + 4 * k + 2));
    }
  }
  // X is filled even on a read error, with silence past what was read.
  return error ? -1 : frames;
}

namespace {
// A value limited to [lo, hi] (a NaN gives lo), then rounded to the nearest
// integer with halves away from zero: c +- 0.5 is exact in double and the
// conversion truncates.
inline int limit_round(float x, double lo, double hi) {
  double c = x;
  c = c > lo ? c : lo;
  c = c < hi ? c : hi;
  // For example, 2.5 gives int(3.0) = 3, and -2.5 gives int(-3.0) = -3.
  return static_cast<int>(c + std::copysign(0.5, c));
}
}  // namespace

std::int16_t pcm16(float x) { return static_cast<std::int16_t>(limit_round(x, -32768.0, 32767.0)); }

// Shifts the signed value by 128 into the unsigned range: -128 maps to 0 and 127 to 255, and a NaN
// limits to -128 and gives 0.
std::uint8_t pcm8(float x) { return static_cast<std::uint8_t>(limit_round(x, -128.0, 127.0) + 128); }

namespace {
#if defined(__SSE2__)
// limit_round for pairs of values: MAXPD gives its second operand for a NaN.
inline void limit_round_all(const float* x, int n, double lo, double hi, int* out) {
  const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi), half = _mm_set1_pd(0.5);
  const __m128d sign = _mm_set1_pd(-0.0);
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    // Loads two floats as 64 bits and widens them to two doubles.
    __m128d c = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + k))));
    c = _mm_min_pd(_mm_max_pd(c, vlo), vhi);
    // Adds 0.5 carrying c's sign bit, so halves round away from zero once the conversion
    // truncates.
    c = _mm_add_pd(c, _mm_or_pd(half, _mm_and_pd(c, sign)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_cvttpd_epi32(c));
  }
  // An odd count leaves one value for the scalar path.
  for (; k < n; ++k) out[k] = limit_round(x[k], lo, hi);
}
#else
inline void limit_round_all(const float* x, int n, double lo, double hi, int* out) {
  for (int k = 0; k < n; ++k) out[k] = limit_round(x[k], lo, hi);
}
#endif

// n values as PCM samples of nbps bytes at p, every `stride` bytes.
void to_pcm(const float* X, int n, int nbps, unsigned char* p, int stride) {
  // lo and hi are the signed ranges of 8-bit and 16-bit samples.
  const double lo = nbps == 1 ? -128.0 : -32768.0, hi = nbps == 1 ? 127.0 : 32767.0;
  // v holds kBlock values, so n must not exceed 64; WAV_WB caps N to keep it so.
  int v[kBlock];
  limit_round_all(X, n, lo, hi, v);
  if (nbps == 1) {
    for (int k = 0; k < n; ++k) p[k * stride] = static_cast<unsigned char>(v[k] + 128);
    return;
  }
  // The cast keeps the two's-complement bits, so -1 is written as FF FF.
  for (int k = 0; k < n; ++k) put16(p + k * stride, static_cast<std::uint16_t>(v[k]));
}
}  // namespace

int WAV_WB(int LUN, int LUNS, int ICH, int NBPS, int N, const float* X) {
  if (N <= 0) return 0;
  // N is capped at one block, the size of the local buffers.
  if (N > kBlock) N = kBlock;
  unsigned char out[4 * kBlock];
  unsigned char one[2 * kBlock];
  // ICH 0 writes mono samples to LUN; ICH 1 stores the first channel of a stereo output on LUNS.
  if (ICH == 0 || ICH == 1) {
    to_pcm(X, N, NBPS, one, NBPS);
    BinFile* f = unit(ICH == 0 ? LUN : LUNS);
    return f && f->write(one, static_cast<std::size_t>(N * NBPS)) ? 0 : -1;
  }
  BinFile* s = unit(LUNS);
  BinFile* f = unit(LUN);
  if (!f) return -1;
  // The second pass reads back N first-channel samples from LUNS, in the order they were written,
  // before building the frames.
  if (!s || !s->read_exact(one, static_cast<std::size_t>(N * NBPS))) return kReadBackFailed;
  if (NBPS == 1) {
    for (int k = 0; k < N; ++k) out[2 * k] = one[k];
  } else {
    for (int k = 0; k < N; ++k) {
      out[4 * k] = one[2 * k];
      out[4 * k + 1] = one[2 * k + 1];
    }
  }
  // The second-channel samples fill the gaps after each first-channel sample: offset NBPS, with a
  // stride of one frame.
  to_pcm(X, N, NBPS, out + NBPS, 2 * NBPS);
  return f->write(out, static_cast<std::size_t>(2 * N * NBPS)) ? 0 : -1;
}

void write_block(int LUN, int LUNS, int ICH, int NBPS, int N, const float* X) {
  // The exception's flag is true for a write failure and false for a failed read-back.
  if (const int rc = WAV_WB(LUN, LUNS, ICH, NBPS, N, X); rc < 0)
    throw IoFailure{rc != kReadBackFailed};
}

void header_display(std::int64_t NS, int NCH, int NBPS, int NSR, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  console::line(pad + "Length in samples =" + fmt_int(NS, 11));
  // Seconds are frames over the rate: 88200 frames at 44100 give 2.00.
  console::line(pad + "Length in seconds =" +
                fmt_real(static_cast<float>(NS) / static_cast<float>(NSR), 11, 2));
  console::line(pad + "Channels =         " + fmt_int(NCH, 11));
  console::line(pad + "Bytes per sample = " + fmt_int(NBPS, 11));
  console::line(pad + "Sample frequency = " + fmt_int(NSR, 11));
}

}  // namespace korv
