// Title boxes and users' manuals: free-form text lines, manual sections, the
// identification head of a manual's first page, and the reply rule of every
// program's MANUAL.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace korv {

// Version and release date of every program of the suite.
inline constexpr std::string_view kVersion = "2.3";
inline constexpr std::string_view kReleaseDate = "2015-01-01";

// A free-form text line: one blank, then the text; an empty text is an
// empty line.
void free_line(std::string_view text);
// Free-form text lines, one after the other.
void free_lines(std::initializer_list<std::string_view> lines);
void free_lines(std::span<const char* const> lines);

// A title box: the screen clear, then its lines as free-form lines.
void title_box(std::span<const char* const> lines);

// A manual section: its 78-character rule, an empty line, its text.
struct Section {
  const char* heading;
  std::vector<const char*> text;
};
void show_section(const Section& s);
// Sections one after the other, two empty lines between two of them.
void show_sections(std::span<const Section> sections);

// The head of a manual's first page: the title line, two empty lines,
// "Filename:     <filename>", "Version:      2.3", "Release date: 2015-01-01",
// the maker's lines (author, web address, e-mail address, terms of use;
// none for some programs), two empty lines.
void manual_head(std::string_view title, std::string_view filename,
                 std::initializer_list<std::string_view> maker = {});

// The reply rule of a program's MANUAL: 1 for "Q" or "q"; for "?" the
// screen clear, the manual's pages (show), then 1; 0 for any other reply
// (trailing blanks ignored throughout).
int manual_reply(std::string_view ANS, void (*show)());

}  // namespace korv
