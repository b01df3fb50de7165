// The scale fits: 16 patterns at 12 roots against the note energies, and
// the ranked table of the best of them.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "common/fields.hpp"

namespace korv::ksur {

namespace {

constexpr int kPatterns = 16;

// type picks the form of the label suffix; k2 and k3 are the semitones above the root of the notes
// the label names.
struct Pattern {
  const char* ckey;         // 6 characters
  std::uint16_t degrees;    // bit d: the degree d semitones above the root
  int type, k2, k3;         // the label: kkey
};

constexpr std::uint16_t deg(std::initializer_list<int> ds) {
  std::uint16_t m = 0;
  // deg({0, 3, 5, 7, 10}) is 1 + 8 + 32 + 128 + 1024 = 1193.
  for (int d : ds) m = static_cast<std::uint16_t>(m | 1u << d);
  return m;
}

constexpr Pattern kPattern[kPatterns] = {
    {"Major ", deg({0, 2, 4, 5, 7, 9, 11}), 1, 0, 0},
    {"minor ", deg({0, 2, 3, 5, 7, 8, 10}), 1, 0, 0},
    {"Penta ", deg({0, 3, 5, 7, 10}), 1, 0, 0},
    {"Penta ", deg({0, 3, 5, 7, 8, 10}), 2, 8, 0},
    {"Penta ", deg({0, 3, 5, 7, 9, 10}), 2, 9, 0},
    {"Penta ", deg({0, 2, 3, 5, 7, 10}), 2, 2, 0},
    {"Penta ", deg({0, 2, 3, 5, 7, 8, 9, 10}), 3, 8, 9},
    {"Penta ", deg({0, 2, 3, 4, 5, 7, 9, 10, 11}), 4, 0, 0},
    {"Blues ", deg({0, 3, 5, 6, 7, 10}), 1, 0, 0},
    {"Blues ", deg({0, 3, 5, 6, 7, 8, 10}), 2, 8, 0},
    {"Blues ", deg({0, 3, 5, 6, 7, 9, 10}), 2, 9, 0},
    {"Blues ", deg({0, 2, 3, 5, 6, 7, 10}), 2, 2, 0},
    {"Blues ", deg({0, 2, 3, 5, 6, 7, 8, 10}), 4, 3, 0},
    {"Blues ", deg({0, 2, 3, 5, 6, 7, 9, 10}), 4, 10, 0},
    {"Blues ", deg({0, 2, 3, 4, 5, 6, 7, 9, 10, 11}), 4, 0, 0},
    {"Penta ", deg({0, 2, 3, 4, 5, 7, 8, 9, 10, 11}), 5, 0, 8},
};

// Gives the pitch class k semitones above root r, wrapping after 12.
std::string note(int k, int r) { return cnote[(k + r) % 12]; }

// The 25 characters after the root and pattern names.
std::string suffix(const Pattern& p, int r) {
  switch (p.type) {
    case 2: return "+ " + note(p.k2, r) + "note                ";
    case 3: return "+ " + note(p.k2, r) + "note + " + note(p.k3, r) + "note      ";
    case 4: return "+ " + note(p.k2, r) + "Major               ";
    case 5: return "+ " + note(p.k2, r) + "Major + " + note(p.k3, r) + "note     ";
    // Type 1 has no label, so 25 blanks keep the values in the same columns.
    default: return std::string(25, ' ');
  }
}

}  // namespace

FitTable fit_table(const float* ENOTE, const float* ANOTE) {
  FitTable f;
  for (int P = 0; P < kPatterns; ++P)
    for (int r = 0; r < 12; ++r) {
      float D = 0.0f, XE = 0.0f, XS = 0.0f, YE = 0.0f;
      for (int t = 0; t < 12; ++t) {
        // d is t's interval above the root, kept in 0..11: t = 2 and r = 5 give 9.
        const int d = ((t - r) % 12 + 12) % 12;
        if (kPattern[P].degrees >> d & 1u) {
          D += 1.0f;
          XE += ENOTE[t];
          XS += ANOTE[t];
        } else {
          YE += ENOTE[t];
        }
      }
      // The 1 added to D * XE keeps Q finite when every scale note has zero energy.
      const float Q = XS * XS / (D * XE + 1.0f);
      float den = XE + 5.0f * YE;
      // den is held at 1 or more, also when it is NaN. With YE = 0 and XE at least 1, RT is 1 and
      // FIT equals Q, clipped to 0..1 below.
      if (std::isnan(den) || den < 1.0f) den = 1.0f;
      const float RT = (XE - 5.0f * YE) / den;
      float FIT = Q * RT;
      if (std::isnan(FIT) || FIT < 0.0f) FIT = 0.0f;
      if (FIT > 1.0f) FIT = 1.0f;
      f.v[r][P][0] = FIT;
      f.v[r][P][1] = Q;
      f.v[r][P][2] = RT;
    }
  return f;
}

std::vector<std::string> scale_table(FitTable& f, int NVAL) {
  std::vector<std::string> l = {"             SCALE FIT VALUES (After tuning correction)", "",
                                "SCALE                              FIT"};
  for (int row = 1; row <= 14; ++row) {
    // Each row takes the largest FIT not yet taken. The strict comparison gives a tie to the
    // earlier pattern, then to the lower root.
    float best = -1000.0f;
    int bp = 0, br = 0;
    for (int P = 0; P < kPatterns; ++P)
      for (int r = 0; r < 12; ++r)
        if (f.v[r][P][0] > best) {
          best = f.v[r][P][0];
          bp = P;
          br = r;
        }
    // A best FIT under 0.01 ends the table; on the first row, NONE is shown instead.
    if (best < 0.01f) {
      if (row == 1) l.push_back(std::string(25, ' ') + "*** NONE ***");
      break;
    }
    std::string s = std::string(cnote[br]) + kPattern[bp].ckey + suffix(kPattern[bp], br);
    // NVAL 1 shows FIT only; NVAL 3, set by the DIAG answer, also shows Q and RT.
    for (int k = 0; k < NVAL; ++k) s += fmt_real(f.v[br][bp][k], 6, 3);
    l.push_back(s);
    // Negating marks the entry as taken: a chosen FIT is at least 0.01, so it falls below every
    // unchosen one.
    f.v[br][bp][0] = -f.v[br][bp][0];
  }
  // Undoing the marks gives the table back unchanged.
  for (auto& root : f.v)
    for (auto& p : root)
      if (p[0] < 0.0f) p[0] = -p[0];
  return l;
}

}  // namespace korv::ksur
