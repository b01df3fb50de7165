// The octave spectrum: 16 correlations per semitone over 60 semitones,
// folded into 192 bins; smoothing, tuning estimate and note energies.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/fir.hpp"
#include "common/fields.hpp"
#include "common/streams.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"

namespace korv::ksur {

// Labels indexed by note group n, which owns bins 16n to 16n+15; octave_rows puts sub-bin 0 of n =
// 5 at 110.
const char* const cnote[12] = {"E  ", "F  ", "F# ", "G  ", "G# ", "A  ",
                               "A# ", "B  ", "C  ", "C# ", "D  ", "D# "};

namespace {

// Sub-frequencies per semitone.
constexpr int kSub = 16;

// The correlation sums of one semitone over the values of its stage file:
// per window of NT values (the last one shorter) the energy of each
// sub-frequency, weighted by SCALE, added to bins[0..15].  The tables hold
// row i (position i + 1 in the window) as 16 consecutive values.
void correlate(ValueReader& in, std::int64_t NJ, int NT, const float* sine, const float* cosine,
               float SCALE, float* bins) {
  // Sine and cosine projections of the current window, one pair per sub-frequency.
  float SS[kSub] = {}, SC[kSub] = {};
  constexpr std::int64_t kChunk = 4096;
  float x[kChunk];
  int i = 0;  // window position - 1
  for (std::int64_t n = 0; n < NJ;) {
    const std::int64_t c = std::min(kChunk, NJ - n);
    in.read(x, c);
    for (std::int64_t k = 0; k < c; ++k) {
      const float v = x[k];
      const float* s = sine + static_cast<std::ptrdiff_t>(i) * kSub;
      const float* co = cosine + static_cast<std::ptrdiff_t>(i) * kSub;
      for (int L = 0; L < kSub; ++L) {
        SS[L] += s[L] * v;
        SC[L] += co[L] * v;
      }
      // A window closes after NT values or at the last value, so a short final window still
      // counts: NJ = 10, NT = 4 gives windows of 4, 4 and 2 values.
      if (i + 1 == NT || n + k + 1 == NJ) {
        for (int L = 0; L < kSub; ++L) {
          bins[L] += (SS[L] * SS[L] + SC[L] * SC[L]) * SCALE;
          SS[L] = 0.0f;
          SC[L] = 0.0f;
        }
        i = 0;
      } else {
        ++i;
      }
    }
    n += c;
  }
}

}  // namespace

// Each of the 60 semitones K is correlated against its stage file, and its 16 energies are added
// into its note's bins, folding five octaves into one. Returns false when a window would not fit
// the tables.
bool spectrum(std::int64_t NSAMP, Progress& bar, float* ESUM) {
  std::fill(ESUM, ESUM + kOctave, 0.0f);
  bar.start("Spectral analysis progress:");
  static float sine[kMaxWindow * kSub], cosine[kMaxWindow * kSub];
  for (int K = 1; K <= 60; ++K) {
    // K 1 to 10 read stage 6 and K 51 to 60 read stage 1; each stage has its own rate FSJ.
    const int J = (70 - K) / 10;
    const float FSJ = 8000.0f / static_cast<float>(nout[J - 1]);
    const float F0 =
        109.80162f * std::pow(2.0f, static_cast<float>(K - 6) / 12.0f + 0.041666668f);
    const int NT = static_cast<int>(nint(242.0f * FSJ / F0));
    if (NT > kMaxWindow) {
      bar.break_line();
      console::line(FreeLine().t("NT=").i(NT).str());
      console::line(FreeLine().t("*** KSUR - INTERNAL ERROR, NT DIMENSION ***").str());
      return false;
    }
    const std::int64_t NJ = NSAMP / nout[J - 1];
    // Normalising by NT and NJ makes stages with different window lengths and value counts
    // comparable.
    const float SCALE = (1.0f / static_cast<float>(NT)) / static_cast<float>(NJ);
    for (int L = 1; L <= kSub; ++L) {
      // Sub-frequencies step by 1/192 octave around F0: L = 9 is F0 itself, L = 1 is eight steps
      // below and L = 16 seven above. W is the phase step per value.
      const float W = std::pow(2.0f, static_cast<float>(L - 9) / 192.0f) * F0 * 6.2831855f / FSJ;
      for (int i = 1; i <= NT; ++i) {
        const float a = static_cast<float>(i) * W;
        sine[(i - 1) * kSub + L - 1] = std::sin(a);
        cosine[(i - 1) * kSub + L - 1] = std::cos(a);
      }
    }
    rewind_unit(kPit0 + J);
    ValueReader in(kPit0 + J, 1 << 13);
    // K = 1 and K = 13 both add into bins 0 to 15.
    correlate(in, NJ, NT, sine, cosine, SCALE, ESUM + kSub * ((K - 1) % 12));
    bar.to(K, 60);
  }
  bar.end();
  return true;
}

Tuning estimate_tuning(const float* raw) {
  Tuning t;
  std::copy(raw, raw + kOctave, t.ESUM);
  float* E = t.ESUM;
  const float first = E[0];
  // Each bin gains its upper neighbour, and the last bin wraps to the original bin 0, which is
  // saved first because the loop overwrites it.
  for (int i = 0; i < kOctave - 1; ++i) E[i] = E[i] + E[i + 1];
  E[kOctave - 1] = E[kOctave - 1] + first;
  t.ESUM_max = 0.0f;
  for (int i = 0; i < kOctave; ++i) t.ESUM_max = std::max(t.ESUM_max, E[i]);

  for (int c = 0; c < 16; ++c) {
    float s = 0.0f;
    for (int k = 0; k < 12; ++k) s += E[c + 16 * k];
    t.EFRET[c] = s;
  }
  float best = -1.0f;
  for (int c = 0; c < 16; ++c)
    if (t.EFRET[c] > best) {
      best = t.EFRET[c];
      t.IBEST = c;
    }
  t.EFRET_max = std::max(best, 0.0f);
  const float EC = t.EFRET[t.IBEST];
  const float EP = t.EFRET[(t.IBEST + 15) % 16];
  const float EN = t.EFRET[(t.IBEST + 17) % 16];
  // Parabola vertex through the peak and its circular neighbours: EP = 1, EC = 3, EN = 2 gives 0.5
  // / 3.0003, about 0.167 sub-bin.
  t.DELTA = 0.5f * (EN - EP) / (2.0001f * EC - EP - EN);
  // A flat profile (a silent recording: every sum 0) gives no offset.
  if (!std::isfinite(t.DELTA)) t.DELTA = 0.0f;
  // 1/16 semitone per sub-bin; an offset above half a semitone is taken downward, so IBEST 10
  // gives 0.625, then -0.375 with IBEST -6.
  t.CORR = (static_cast<float>(t.IBEST) + t.DELTA) * 0.0625f;
  if (t.CORR > 0.5f) {
    t.CORR = t.CORR - 1.0f;
    t.IBEST -= 16;
  }

  // Wraps any index, including the negative ones a lowered IBEST produces.
  auto bin = [&](int q) { return E[((q % kOctave) + kOctave) % kOctave]; };
  t.ENOTE_max = 0.0f;
  for (int n = 0; n < 12; ++n) {
    const int q0 = t.IBEST + 16 * n;
    float S1 = 0.0f, S2 = 0.0f, S3 = 0.0f;
    for (int q = q0 - 3; q <= q0 + 3; ++q) S1 += bin(q);
    for (int q = q0 - 9; q <= q0 - 4; ++q) S2 += bin(q);
    for (int q = q0 + 4; q <= q0 + 9; ++q) S3 += bin(q);
    // The 7 bins at the note's centre minus the larger of the two 6-bin flanks; a negative or NaN
    // result counts as 0.
    float e = S1 - std::max(S2, S3);
    if (!(e > 0.0f)) e = 0.0f;
    t.ENOTE[n] = e;
    t.ANOTE[n] = std::sqrt(e);
    t.ENOTE_max = std::max(t.ENOTE_max, e);
  }
  return t;
}

float ratio(float value, float ref) { return ref == 0.0f ? 0.0f : value / ref; }

std::string ratio_bar(float r) {
  std::string b = "|" + std::string(23, ' ') + "|";
  // r = 0 puts the star over the left bar, r = 1 over the right bar and r = 0.5 at position 13; a
  // non-finite r goes to position 1.
  std::int64_t k = std::isfinite(r) ? nint(24.0f * r) + 1 : 1;
  k = std::clamp<std::int64_t>(k, 1, 25);
  b[static_cast<std::size_t>(k - 1)] = '*';
  return b;
}

std::string tuning_line(float CORR) {
  // Zero and NaN also take this branch and print as raising by the negated value.
  if (!(CORR > 0.0f))
    return "Correction for standard tuning: RAISE the music pitch by" +
           fmt_real(0.0f - CORR, 5, 2) + " fret.";
  return "Correction for standard tuning: LOWER the music pitch by" + fmt_real(CORR, 5, 2) +
         " fret.";
}

std::vector<std::string> note_table(const Tuning& t) {
  std::vector<std::string> l = {
      "           ENERGY PER NOTE OVER ONE OCTAVE (After tuning correction)", "",
      "NOTE  ENERGY   ENERGY PLOT (linear)"};
  for (int n = 0; n < 12; ++n) {
    const float r = std::sqrt(ratio(t.ENOTE[n], t.ENOTE_max));
    l.push_back(std::string(cnote[n]) + fmt_real(r, 9, 4) + "   " + ratio_bar(r));
  }
  return l;
}

std::vector<std::string> octave_rows(const Tuning& t, int n) {
  std::vector<std::string> l;
  for (int s = 0; s < 16; ++s) {
    const float f = 110.0f * std::pow(2.0f, static_cast<float>(n - 5) / 12.0f +
                                                static_cast<float>(s) / 192.0f);
    l.push_back((s == 0 ? std::string(cnote[n]) : std::string(3, ' ')) + fmt_int(s, 3) +
                std::string(5, ' ') + fmt_real(f, 7, 2) + fmt_real(2.0f * f, 7, 2) +
                fmt_real(4.0f * f, 7, 2) + fmt_real(8.0f * f, 8, 2) + fmt_real(16.0f * f, 8, 2) +
                std::string(4, ' ') + ratio_bar(ratio(t.ESUM[16 * n + s], t.ESUM_max)));
  }
  return l;
}

std::vector<std::string> fret_rows(const Tuning& t) {
  std::vector<std::string> l;
  for (int s = 0; s < 16; ++s) {
    const float r = ratio(t.EFRET[s], t.EFRET_max);
    l.push_back(fmt_int(s, 2) + fmt_real(r, 14, 4) + std::string(4, ' ') + ratio_bar(r));
  }
  return l;
}

}  // namespace korv::ksur
