// One pass of a recording's channel through the block filter: the frames
// read in whole sample blocks, about as many at a time as the filter takes
// best, the outputs of each chunk handed on, the progress bar drawn after
// each chunk (it then shows what one call per frame would).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/uds.hpp"

namespace korv {

// Receives the outputs y[0..n-1] of one chunk in time order; false stops the
// pass as failed.
using UdsSink = std::function<bool(const float* y, std::size_t n)>;

// Resets the filter and passes the NS frames of channel selector ICH of the
// recording on unit lun (at its first sample) through it.  IPREV is the
// progress bar's state (0 before the pass; drawn only in interactive mode).
// False when a read fails or sink does; the open bar line is then ended
// first, so the error lines stand alone.  On success the bar line stays
// open.
bool uds_pass(UdsBlock& uds, int lun, int ICH, int NBPS, std::int64_t NS, bool interactive,
              std::int64_t& IPREV, const UdsSink& sink);

}  // namespace korv
