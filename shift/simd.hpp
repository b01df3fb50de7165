// Vector types of the hot loops (GCC vector extensions).  The loops are
// built once per instruction set; a vector of 16 floats maps onto one, two
// or four registers, and the arithmetic, lane by lane, stays the same.
#pragma once

#include <cstring>

namespace korv::kshift {

typedef float f16v __attribute__((vector_size(64)));
typedef int i16v __attribute__((vector_size(64)));
typedef float f8v __attribute__((vector_size(32)));
typedef float f4v __attribute__((vector_size(16)));

inline __attribute__((always_inline)) void vload(f16v& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

// The 16 lanes combined pairwise: S[l] += S[l+w] for l < w, w = 8, 4, 2, 1.
inline __attribute__((always_inline)) float pairwise_sum(const f16v& s) {
  const f8v h = __builtin_shufflevector(s, s, 0, 1, 2, 3, 4, 5, 6, 7) +
                __builtin_shufflevector(s, s, 8, 9, 10, 11, 12, 13, 14, 15);
  const f4v q =
      __builtin_shufflevector(h, h, 0, 1, 2, 3) + __builtin_shufflevector(h, h, 4, 5, 6, 7);
  return (q[0] + q[2]) + (q[1] + q[3]);
}

}  // namespace korv::kshift
