/*
 * Measures one channel's level in a single pass and formats the result. LevelPass takes samples in
 * order through add: the average, RMS and peak-to-peak use the raw values, while the frame
 * energies and the clip count use the values times the trial gain. level_pass feeds it blocks from
 * WAV_RB, and histogram_lines writes the bin counts as vertical columns of digits.
 */
#include "analysis/levels.hpp"

#include <algorithm>
#include <cmath>

#include "common/fields.hpp"
#include "common/gain.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"

namespace korv::ksur {

LevelPass::LevelPass(int NSR, int NBPS, std::int64_t NS, float DB) : NS_(NS) {
  G_ = gain_factor(DB);
  // At 44100 per second, N10 is 441 and a frame is N20 = 882 samples; at 16 bits, XMAX is 32767.5.
  // ELIM is the energy of a full-scale sine over one frame, and threshold m lies (m - 77.5) dB
  // from it, so LIMIT starts half a dB below ELIM.
  N10_ = NSR / 100;
  N20_ = 2 * N10_;
  XMAX_ = (NBPS == 1 ? 256.0f : 65536.0f) / 2.0f - 0.5f;
  XMIN_ = 1.0f - XMAX_;
  const float ELIM = XMAX_ * XMAX_ * static_cast<float>(N10_);
  const float step = 1.0f;  // dB per bin
  for (int m = 1; m < kBins; ++m)
    THR_[m - 1] = ELIM * std::pow(10.0f, 0.1f * (static_cast<float>(m) - 77.5f) * step);
  THR_[kBins - 1] = 1.0E20f;
}

void LevelPass::bin(float E) {
  int k = 0;
  while (k < kBins && !(THR_[k] > E)) ++k;
  ++s_.HIST[std::min(k, kBins - 1)];  // none above it (or not a number): LIMIT
}

void LevelPass::add(const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i];
    SUM_ += v;
    if (m_ == 0) {
      big_ = small_ = v;
    } else {
      big_ = std::max(big_, v);
      small_ = std::min(small_, v);
    }
    SUMSQ_ += static_cast<double>(v) * static_cast<double>(v);
    const float y = G_ * v;
    const float yy = y * y;
    EA_ += yy;
    EB_ += yy;
    if (y > XMAX_ || y < XMIN_) ++s_.NCLIP;
    ++m_;
    // EA closes a frame at every N20th sample and EB N10 samples later, giving two interleaved
    // frames per 20 ms. At the last sample, EA's partial frame is binned.
    if (++phase_ == N20_) phase_ = 0;
    if (phase_ == 0 || m_ == NS_) {
      bin(EA_);
      EA_ = 0.0f;
    } else if (phase_ == N10_) {
      bin(EB_);
      EB_ = 0.0f;
    }
  }
}

LevelStats LevelPass::result() const {
  LevelStats s = s_;
  if (m_ > 0) {
    s.average = SUM_ / static_cast<double>(m_);
    s.rms = std::sqrt(SUMSQ_ / static_cast<double>(m_));
  }
  s.peak_to_peak = big_ - small_;
  return s;
}

bool level_pass(int LUN, int ICH, int NSR, int NBPS, std::int64_t NS, float DB, LevelStats& out) {
  LevelPass pass(NSR, NBPS, NS, DB);
  float X[kBlock];
  for (std::int64_t done = 0; done < NS;) {
    if (WAV_RB(LUN, ICH, NBPS, X) < 0) return false;
    // WAV_RB is called for whole blocks; from the last block, only the values up to NS are passed
    // on.
    const std::int64_t take = std::min<std::int64_t>(kBlock, NS - done);
    pass.add(X, static_cast<std::size_t>(take));
    done += take;
  }
  out = pass.result();
  return true;
}

std::vector<std::string> histogram_lines(const std::int64_t* HIST) {
  std::vector<std::string> l(7, std::string(kBins, ' '));
  const char* limit = "LIMIT  ";
  for (int i = 0; i < 7; ++i) {
    l[static_cast<std::size_t>(i)][69] = '.';
    l[static_cast<std::size_t>(i)][77] = limit[i];
  }
  std::string head = "Histogram of Frame Energy (    dB/step):";
  head.replace(27, 3, fmt_real(1.0, 3, 1));
  l[0].replace(0, head.size(), head);
  for (int k = 0; k < kBins; ++k) {
    // Column k carries the count's six characters from the top and a "-" in the seventh line, and
    // a zero count shows only the "-". These digits are written after the heading, so they replace
    // its characters wherever a digit falls.
    const std::string col = (HIST[k] == 0 ? std::string(6, ' ') : fmt_int(HIST[k], 6)) + "-";
    for (int i = 0; i < 7; ++i)
      if (col[static_cast<std::size_t>(i)] != ' ')
        l[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = col[static_cast<std::size_t>(i)];
  }
  return l;
}

void level_display(const LevelStats& s) {
  console::line("Average          = " + fmt_real(s.average, 11, 2));
  console::line("Peak-to-peak     = " + fmt_real(s.peak_to_peak, 11, 2));
  console::line("RMS              = " + fmt_real(s.rms, 11, 4));
  console::line("Clipped samples  = " + fmt_int(s.NCLIP, 11));
  console::line();
  for (const std::string& l : histogram_lines(s.HIST)) console::line(l);
}

}  // namespace korv::ksur
