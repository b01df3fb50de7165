#include "common/streams.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/units.hpp"

namespace korv {

namespace {

static_assert(sizeof(float) == 4);

void to_host(float* v, std::size_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t u;
      std::memcpy(&u, v + i, 4);
      u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
      std::memcpy(v + i, &u, 4);
    }
  } else {
    (void)v;
    (void)n;
  }
}

}  // namespace

ValueReader::ValueReader(int lun, std::size_t block) : lun_(lun), buf_(block) {}

void ValueReader::refill() {
  BinFile* f = unit(lun_);
  if (!f) throw IoFailure{false};
  const std::size_t got = f->read(buf_.data(), buf_.size() * 4);
  if (f->failed()) throw IoFailure{false};
  len_ = got / 4;
  to_host(buf_.data(), len_);
  std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(len_), buf_.end(), 0.0f);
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
  to_host(buf_.data(), len_);  // the same swap turns host order into file order
  BinFile* f = unit(lun_);
  const bool ok = f && f->write(buf_.data(), len_ * 4);
  len_ = 0;
  if (!ok) throw IoFailure{true};
}

void copy_values(ValueReader& in, ValueWriter& out, std::int64_t n) {
  float tmp[4096];
  while (n > 0) {
    const std::int64_t k = std::min<std::int64_t>(n, 4096);
    in.read(tmp, k);
    out.write(tmp, k);
    n -= k;
  }
}

}  // namespace korv
