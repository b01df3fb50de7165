// The analysis signals: the channel sum at 8000 samples per second and the
// six low-passed, decimated signals of the filter tree.
#include <algorithm>
#include <memory>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/fir.hpp"
#include "common/conroutines.hpp"
#include "common/fields.hpp"
#include "common/streams.hpp"
#include "common/uds.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"

namespace korv::ksur {

void Progress::start(std::string_view caption) {
  if (!shown_) return;
  console::line();
  console::line(caption);
  // Each stage's bar starts again from zero.
  IPREV_ = 0;
}

void Progress::to(std::int64_t cur, std::int64_t tot) {
  if (!shown_) return;
  PBAR(IPREV_, cur, tot);
  // Marks the star line as begun, so break_line knows to end it.
  open_ = true;
}

void Progress::end() {
  console::line();
  open_ = false;
}

void Progress::break_line() {
  if (open_) console::line();
  open_ = false;
}

namespace {

void flush_unit(int lun) {
  BinFile* f = unit(lun);
  // A missing unit or a failed flush counts as a write failure.
  if (!f || !f->flush()) throw IoFailure{true};
}

}  // namespace

std::int64_t convert_to_8000(int lun_in, int ICH, int NBPS, int NSR, std::int64_t NS,
                             Progress& bar) {
  std::unique_ptr<UdsBlock> uds;
  // At 8000 per second or less, the samples are written as read, unfiltered.
  if (NSR > 8000) {
    console::line();
    static float H[kUdsCapacity];
    int NUP = 0, NDN = 0;
    UDSI(kUdsCapacity, NSR, 8000, NUP, NDN, H);
    // A negative NUP means UDSI made no filter, and the caller stops.
    if (NUP < 0) return -1;
    uds = std::make_unique<UdsBlock>(NUP, NDN, H);
  }
  bar.start("Down sample to 8000 s/sec progress:");

  // Whole sample blocks, about as many as the filter takes best at a time.
  const std::size_t blocks =
      uds ? std::max<std::size_t>(1, uds->preferred_block() / kBlock) : 64;
  // x holds whole kBlock blocks: enough for the filter's preferred block but at least one, or 64
  // blocks without a filter. y has room for the filter's output from a full x.
  std::vector<float> x(blocks * kBlock);
  std::vector<float> y(uds ? uds->max_outputs(x.size()) : 0);
  ValueWriter out(kPit0);
  std::int64_t done = 0;
  while (done < NS) {
    std::size_t n = 0;
    while (n < x.size() && done < NS) {
      if (WAV_RB(lun_in, ICH, NBPS, &x[n]) < 0) throw IoFailure{false};
      // WAV_RB fills a whole block, but only the values up to NS count, so n stops at the last
      // sample.
      const std::int64_t take = std::min<std::int64_t>(kBlock, NS - done);
      n += static_cast<std::size_t>(take);
      done += take;
    }
    if (uds) {
      const std::size_t ny = uds->run(x.data(), n, y.data());
      out.write(y.data(), static_cast<std::int64_t>(ny));
    } else {
      out.write(x.data(), static_cast<std::int64_t>(n));
    }
    bar.to(done, NS);
  }
  bar.end();
  close_unit(lun_in);
  // The zeros bypass the filter and are counted in the result: 10000 samples read at 8000 per
  // second give NSAMP = 11713.
  const std::vector<float> zeros(kTail, 0.0f);
  out.write(zeros.data(), kTail);
  out.flush();
  flush_unit(kPit0);
  return out.count();
}

bool filter_tree(std::int64_t NSAMP, Progress& bar) {
  TreeDesign d;
  if (!design_tree(d)) {
    console::line(FreeLine().t("*** KSUR - NTLP ERROR ***").str());
    return false;
  }
  FirStage st[kStages];
  // Stages 1-3 take every value of "$KPIT0.TMP"; stages 4 and 6 the kept
  // outputs of stage 3, stage 5 those of stage 4.  Each keeps the outputs
  // that its output rate needs.
  const int keep[kStages] = {1, 2, 3, 2, 2, 7};
  // The rates multiply out to nout. Stage 4 keeps every second output of stage 3, giving 1/6;
  // stage 5 every second of those, giving 1/12; stage 6 every seventh of stage 3's, giving 1/21.
  for (int j = 0; j < kStages; ++j) st[j] = FirStage(d.NTLP[j], d.H[j].data(), keep[j]);

  // The conversion left "$KPIT0.TMP" at its end.
  rewind_unit(kPit0);
  bar.start("Further down sample for analysis progress:");

  ValueReader in(kPit0);
  std::vector<ValueWriter> out;
  out.reserve(kStages);
  for (int j = 1; j <= kStages; ++j) out.emplace_back(kPit0 + j);
  constexpr std::int64_t kChunk = 8192;
  std::vector<float> x(kChunk);
  std::vector<float> y[kStages];
  for (std::int64_t m = 0; m < NSAMP;) {
    const std::int64_t n = std::min(kChunk, NSAMP - m);
    in.read(x.data(), n);
    for (auto& v : y) v.clear();
    const std::size_t un = static_cast<std::size_t>(n);
    // Stage 3 runs before stages 4 and 6, and stage 4 before stage 5, because each takes the
    // outputs just made from this chunk. Each FirStage keeps its history, so the chunk size does
    // not change the outputs.
    st[0].run(x.data(), un, y[0]);
    st[1].run(x.data(), un, y[1]);
    st[2].run(x.data(), un, y[2]);
    st[3].run(y[2].data(), y[2].size(), y[3]);
    st[5].run(y[2].data(), y[2].size(), y[5]);
    st[4].run(y[3].data(), y[3].size(), y[4]);
    for (int j = 0; j < kStages; ++j)
      out[static_cast<std::size_t>(j)].write(y[j].data(), static_cast<std::int64_t>(y[j].size()));
    m += n;
    bar.to(m, NSAMP);
  }
  bar.end();
  // The input is closed here; the stage files are only flushed and stay open for the spectrum.
  if (!close_unit(kPit0)) throw IoFailure{true};
  for (int j = 1; j <= kStages; ++j) {
    out[static_cast<std::size_t>(j - 1)].flush();
    flush_unit(kPit0 + j);
  }
  return true;
}

}  // namespace korv::ksur
