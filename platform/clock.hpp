// The system clock as a tick count with its rate and its largest count.
#pragma once

#include <cstdint>

namespace korv {

struct ClockReading {
  std::int64_t count;  // 0 .. max, then from 0 again
  std::int64_t rate;   // ticks per second
  std::int64_t max;    // largest count
};

using ClockSource = ClockReading (*)();

ClockReading read_clock();
// Replaces the clock (tests); null restores the system clock.
void set_clock_source(ClockSource src);

}  // namespace korv
