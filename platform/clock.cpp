#include "platform/clock.hpp"

#include <time.h>

namespace korv {

namespace {
ClockReading system_clock() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Microseconds, wrapping like a 32-bit tick counter would never matter here:
  // a 63-bit count of microseconds does not wrap.
  const std::int64_t us = static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  return {us, 1000000, INT64_MAX};
}
ClockSource g_source = nullptr;
}  // namespace

ClockReading read_clock() { return g_source ? g_source() : system_clock(); }
void set_clock_source(ClockSource src) { g_source = src; }

}  // namespace korv
