// Streams of single-precision values (4 bytes, little-endian, no header) on
// binary units: the temporary sample files that join the stages of the
// processing and analysis utilities.  Values move in large blocks through
// the unit's buffer, never one call per value.
#pragma once

#include <cstdint>
#include <vector>

namespace korv {

// Values as their 4 little-endian bytes (the order of every temporary sample
// file) and back.  The source and the destination may be the same storage.
void floats_to_le(const float* x, std::size_t n, unsigned char* bytes);
void floats_from_le(const unsigned char* bytes, std::size_t n, float* x);

// Thrown when a read or write of a unit fails; the program's road turns it
// into an error stop with its current step code.
struct IoFailure {
  bool write;  // false: a read failed
};

// Rewinds the file on unit lun.  The rewind first hands the buffered bytes
// to the file: a failure there throws a write failure, a failed seek (or no
// file on the unit) a read failure.
void rewind_unit(int lun);

// Reads values from a unit from its current position.
class ValueReader {
 public:
  explicit ValueReader(int lun, std::size_t block = 1 << 14);
  // The next n values into dst.  Values past the end of the file read as 0
  // (no caller asks for more than the file holds); a read error throws.
  void read(float* dst, std::int64_t n);
  float next() {
    if (pos_ == len_) refill();
    return buf_[pos_++];
  }

 private:
  void refill();
  int lun_;
  std::vector<float> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

// Writes values to a unit from its current position; flush() (or the
// destructor's check in the caller) hands the last block to the unit.
class ValueWriter {
 public:
  explicit ValueWriter(int lun, std::size_t block = 1 << 14);
  void put(float v) {
    buf_[len_++] = v;
    if (len_ == buf_.size()) flush();
  }
  void write(const float* src, std::int64_t n);
  // Hands the buffered values to the unit; a failed write throws.
  void flush();
  // Values accepted so far (buffered ones included).
  std::int64_t count() const { return count_ + static_cast<std::int64_t>(len_); }

 private:
  int lun_;
  std::vector<float> buf_;
  std::size_t len_ = 0;
  std::int64_t count_ = 0;  // values handed to the unit
};

// Copies n values from a reader to a writer.
void copy_values(ValueReader& in, ValueWriter& out, std::int64_t n);

}  // namespace korv
