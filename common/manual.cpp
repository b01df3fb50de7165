/*
 * Builds the suite's screen text on free_line, which puts one blank before any non-empty text and
 * hands it to console::line. Title boxes, manual sections, the manual head and the "?" branch of
 * manual_reply all print through it, and title_box and manual_reply issue the same SKIP(45) first.
 */
#include "common/manual.hpp"

#include <string>

#include "common/conroutines.hpp"
#include "common/fields.hpp"
#include "platform/console.hpp"

namespace korv {

void free_line(std::string_view text) {
  std::string s;
  // An empty text stays an empty line rather than a lone blank.
  if (!text.empty()) s.append(1, ' ').append(text);
  console::line(s);
}

void free_lines(std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) free_line(l);
}

void free_lines(std::span<const char* const> lines) {
  for (const char* l : lines) free_line(l);
}

void title_box(std::span<const char* const> lines) {
  SKIP(45);
  free_lines(lines);
}

void show_section(const Section& s) {
  free_line(s.heading);
  console::line();
  for (const char* t : s.text) free_line(t);
}

void show_sections(std::span<const Section> sections) {
  bool first = true;
  for (const Section& s : sections) {
    // Gaps go only between sections: three sections give two gaps of two blank lines, none before
    // the first or after the last.
    if (!first) console::blank_lines(2);
    first = false;
    show_section(s);
  }
}

void manual_head(std::string_view title, std::string_view filename,
                 std::initializer_list<std::string_view> maker) {
  free_line(title);
  console::blank_lines(2);
  free_line("Filename:     " + std::string(filename));
  free_line("Version:      " + std::string(kVersion));
  free_line("Release date: " + std::string(kReleaseDate));
  free_lines(maker);
  console::blank_lines(2);
}

// "Q" and "q" return before "?" is tested; any other reply returns 0 without SKIP or show.
int manual_reply(std::string_view ANS, void (*show)()) {
  if (answer_is(ANS, "Q") || answer_is(ANS, "q")) return 1;
  if (!answer_is(ANS, "?")) return 0;
  SKIP(45);
  show();
  return 1;
}

}  // namespace korv
