/*
 * Converts floats to and from little-endian bytes and runs the buffered readers and writers of
 * value streams on the binary units that unit(lun) returns. ValueReader refills its block from the
 * unit on demand and converts it in place; ValueWriter fills its block, converts it in place and
 * writes it. copy_values pipes a reader into a writer in pieces of 4096 values. Failures surface
 * as IoFailure, whose write flag tells which side failed.
 */
#include "common/streams.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/units.hpp"

namespace korv {

static_assert(sizeof(float) == 4);

void floats_to_le(const float* x, std::size_t n, unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    // No move for no values: the pointers may then be null.
    if (n && static_cast<const void*>(x) != static_cast<const void*>(bytes)) std::memmove(bytes, x, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t u = std::bit_cast<std::uint32_t>(x[i]);
      // Byte b of value i goes to 4i + b, least significant first.
      for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(u >> (8 * b));
    }
  }
}

void floats_from_le(const unsigned char* bytes, std::size_t n, float* x) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n && static_cast<const void*>(bytes) != static_cast<const void*>(x)) std::memmove(x, bytes, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t u = 0;
      // All four bytes of value i are read into u before x[i] is stored, so converting in place
      // over the same storage works.
      for (std::size_t b = 4; b > 0; --b) u = u << 8 | bytes[4 * i + b - 1];
      x[i] = std::bit_cast<float>(u);
    }
  }
}

void rewind_unit(int lun) {
  BinFile* f = unit(lun);
  if (!f) throw IoFailure{false};
  // write_failed tells whether the flush of buffered bytes failed or the seek did.
  if (!f->rewind()) throw IoFailure{f->write_failed()};
}

ValueReader::ValueReader(int lun, std::size_t block) : lun_(lun), buf_(block) {}

void ValueReader::refill() {
  BinFile* f = unit(lun_);
  if (!f) throw IoFailure{false};
  const std::size_t got = f->read(buf_.data(), buf_.size() * 4);
  if (f->failed()) throw IoFailure{false};
  // A trailing partial value (fewer than 4 bytes) is dropped.
  len_ = got / 4;
  floats_from_le(reinterpret_cast<const unsigned char*>(buf_.data()), len_, buf_.data());
  std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(len_), buf_.end(), 0.0f);
  // The whole block counts as filled, the tail as zeros: with a 16384-value block and 100 values
  // left, 16284 zeros follow, and at end of file the block is all zeros.
  len_ = buf_.size();
  pos_ = 0;
}

void ValueReader::read(float* dst, std::int64_t n) {
  while (n > 0) {
    if (pos_ == len_) refill();
    const std::size_t k = std::min(static_cast<std::size_t>(n), len_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, k * 4);
    pos_ += k;
    dst += k;
    n -= static_cast<std::int64_t>(k);
  }
}

ValueWriter::ValueWriter(int lun, std::size_t block) : lun_(lun), buf_(block) {}

void ValueWriter::write(const float* src, std::int64_t n) {
  while (n > 0) {
    const std::size_t k = std::min(static_cast<std::size_t>(n), buf_.size() - len_);
    std::memcpy(buf_.data() + len_, src, k * 4);
    len_ += k;
    src += k;
    n -= static_cast<std::int64_t>(k);
    if (len_ == buf_.size()) flush();
  }
}

void ValueWriter::flush() {
  count_ += static_cast<std::int64_t>(len_);
  if (len_ == 0) return;
  // The buffer then holds file byte order, not native values, which is why len_ is cleared right
  // after.
  floats_to_le(buf_.data(), len_, reinterpret_cast<unsigned char*>(buf_.data()));
  BinFile* f = unit(lun_);
  const bool ok = f && f->write(buf_.data(), len_ * 4);
  len_ = 0;
  if (!ok) throw IoFailure{true};
}

void copy_values(ValueReader& in, ValueWriter& out, std::int64_t n) {
  // 4096 floats, 16 KiB on the stack.
  float tmp[4096];
  while (n > 0) {
    const std::int64_t k = std::min<std::int64_t>(n, 4096);
    in.read(tmp, k);
    out.write(tmp, k);
    n -= k;
  }
}

}  // namespace korv
