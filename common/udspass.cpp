/*
 * Reads NS frames in 64-frame blocks into a buffer sized near the filter's preferred block, runs
 * the filter on each filled buffer, hands its outputs to the sink and updates the progress bar
 * after each chunk.
 */
#include "common/udspass.hpp"

#include <algorithm>
#include <vector>

#include "common/conroutines.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"

namespace korv {

bool uds_pass(UdsBlock& uds, int lun, int ICH, int NBPS, std::int64_t NS, bool interactive,
              std::int64_t& IPREV, const UdsSink& sink) {
  const std::size_t blocks = std::max<std::size_t>(1, uds.preferred_block() / kBlock);
  std::vector<float> x(blocks * kBlock);
  std::vector<float> y(uds.max_outputs(x.size()));
  std::int64_t done = 0;
  uds.reset();
  auto failed = [&] {
    if (IPREV > 0) console::line();
    return false;
  };
  while (done < NS) {
    std::size_t n = 0;
    while (n < x.size() && done < NS) {
      if (WAV_RB(lun, ICH, NBPS, &x[n]) < 0) return failed();
      // The last block counts only the frames still due: with NS 100, the blocks add 64 and then
      // 36.
      const std::int64_t take = std::min<std::int64_t>(kBlock, NS - done);
      n += static_cast<std::size_t>(take);
      done += take;
    }
    const std::size_t ny = uds.run(x.data(), n, y.data());
    if (!sink(y.data(), ny)) return failed();
    if (interactive) PBAR(IPREV, done, NS);
  }
  return true;
}

}  // namespace korv
