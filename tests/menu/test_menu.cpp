/*
 * Tests for the menu program, its uninstall confirmation and its folder-list check, each driven by
 * typed input and run in its own temporary working folder. Menu runs go through run_status with a
 * script of lines, then the exit status, the captured screen and the $NNN.BAT request files left
 * in the folder are checked. Helpers rebuild the exact menu block and request-file bytes, so whole
 * screens and files can be compared byte for byte. The kmnu1_run and kpaths_run cases feed input
 * or a $DIR$.TXT list through console::Capture, then check which files remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "menu/kmnu.hpp"
#include "menu/kmnu1.hpp"
#include "menu/kpaths.hpp"
#include "platform/console.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korvtest;
namespace console = korv::console;
using korv::menu::kmnu_run;

namespace {

// Menu lines in printed order; the left numbers are the only answers the tests expect to be
// accepted, 1 to 11 and 173.
const char* const kMenu[] = {
    "  1  KSYN   - Generate a test audio file",
    "  2  KHERZ  - Change the sampling rate",
    "  3  KSUR   - Analyze the energy statistics, pitch, and music key",
    "  4  KSHIFT - Alter the volume, playback speed, and pitch",
    "  5  KDUPL  - Copy an audio file",
    "  6  KHEAR  - Play an audio file",
    "  7  KBAND  - Display the frequency spectrum",
    "  8  KCUT1  - Segment a .WAV file. Create a .TXT segmentation file.",
    "  9  KCUT2  - Play a segmented .WAV file",
    " 10  KHOMES - Set the initial directories for all utilities.",
    " 11  KPEG   - Play tones to tune a guitar",
    "173  ----   - Uninstall the KORVANE software",
};

// The prompt's own line feed is part of it, so after_first_prompt starts exactly at the next
// screen line.
const std::string kPrompt = "Enter 1, 2, ... :\n";

// A blank line, the twelve menu lines and another blank line, each ending in a line feed, then the
// prompt.
std::string menu_block() {
  std::string s = "\n";
  for (const char* l : kMenu) s += std::string(l) + "\n";
  return s + "\n" + kPrompt;
}

// Splits on line feeds without keeping them; a final line feed adds no empty entry, so "a\n\nb"
// gives {"a","","b"}, "a\n" gives {"a"} and "" gives nothing.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> v;
  std::size_t p = 0;
  while (p < s.size()) {
    const auto e = s.find('\n', p);
    if (e == std::string::npos) {
      v.push_back(s.substr(p));
      break;
    }
    v.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

using MenuRun = StatusRun;

MenuRun run_kmnu(const std::string& input) { return run_status(kmnu_run, input); }

// What the screen shows after the first prompt.
std::string after_first_prompt(const std::string& screen) {
  // Only the first prompt counts, and "<no prompt>" can never equal an expected tail, so a missing
  // prompt fails the comparison instead of passing as "".
  const auto p = screen.find(kPrompt);
  return p == std::string::npos ? "<no prompt>" : screen.substr(p + kPrompt.size());
}

// The number is right-aligned in three columns, so 6 becomes "  6" and 173 stays "173"; both lines
// end in CR LF.
std::string request_bytes(int n) {
  char num[8];
  std::snprintf(num, sizeof num, "%3d", n);
  return "rem fendrell^KORVANE  Required signature line\r\nrem " + std::string(num) +
         " 01 01 05  =IPGM,IFILE,MODE,KLUN\r\n";
}

std::vector<std::string> folder_names() {
  std::vector<std::string> v;
  for (const char* f : {"$001.BAT", "$002.BAT", "$003.BAT", "$004.BAT", "$005.BAT", "$006.BAT",
                        "$007.BAT", "$008.BAT", "$009.BAT", "$010.BAT", "$011.BAT", "$173.BAT"})
    if (exists(f)) v.push_back(f);
  return v;
}

}  // namespace

TEST(Kmnu, StartScreen) {
  TempDir td;
  const MenuRun r = run_kmnu("Q\n");
  EXPECT_EQ(r.status, 0);
  const std::string& s = r.screen;
  // The screen is cleared with 45 line feeds before the date line.
  ASSERT_GE(s.size(), 45u);
  EXPECT_EQ(s.substr(0, 45), std::string(45, '\n'));
  const auto lines = split_lines(s.substr(45));
  ASSERT_GE(lines.size(), 9u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Date: \\d{4}-\\d\\d-\\d\\d   Time: \\d\\d:\\d\\d:\\d\\d")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "  " + std::string(75, '_') + " ");
  EXPECT_EQ(lines[3], " |            KORVANE Version 2.3 - a collection of audio utilities          |");
  EXPECT_EQ(lines[4], " |" + std::string(75, ' ') + "|");
  EXPECT_EQ(lines[5], " |                    MAIN MENU - SELECT A UTILITY                           |");
  EXPECT_EQ(lines[6], lines[4]);
  EXPECT_EQ(lines[7], " | Enter Q or <CRTL-C> to quit.                  Enter ? for USER'S MANUAL.  |");
  EXPECT_EQ(lines[8], " |" + std::string(75, '_') + "|");
  // All seven box lines are 78 characters wide.
  for (int i = 2; i <= 8; ++i) EXPECT_EQ(lines[i].size(), 78u) << i;
  // Then the menu block, and nothing after the prompt for Q.
  const std::size_t box_end = 45 + lines[0].size() + 1 + 1 + 7 * 79;
  // The menu starts after 45 line feeds, the date line and its line feed, the blank line's feed,
  // and seven box lines of 78 characters plus a line feed each, that is 7 * 79.
  EXPECT_EQ(s.substr(box_end), menu_block());
}

TEST(Kmnu, DateTimeLine) {
  // tm_year counts from 1900 and tm_mon from 0, so 0 is January.
  std::tm t{};
  t.tm_year = 2015 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 17;
  t.tm_hour = 7;
  t.tm_min = 6;
  t.tm_sec = 29;
  EXPECT_EQ(korv::menu::date_time_line(t), "Date: 2015-01-17   Time: 07:06:29");
  t.tm_year = 12345 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 0;
  // A five-digit year uses the blank after "Date:", so the line keeps its length.
  EXPECT_EQ(korv::menu::date_time_line(t), "Date:12345-12-31   Time: 23:59:00");
}

TEST(Kmnu, ValidAnswersWriteTheRequestFile) {
  struct C {
    const char* typed;
    int number;
  };
  // Blanks within the first 20 columns are skipped wherever they fall, so "1 7 3" reads as 173 and
  // "1 1" as 11; a leading zero, a plus sign or a CR is also accepted.
  const C cases[] = {
      {"6", 6},     {" 6", 6},       {"06", 6},   {"+6", 6},  {"6        ", 6},
      {"1 1", 11},  {"173", 173},    {"1 7 3", 173}, {"1", 1}, {"10", 10},
      {"2\r", 2},   {"       4           ", 4},  // blanks anywhere within 20 columns
      {"9                   junk", 9},             // past column 20 nothing counts
  };
  for (const C& c : cases) {
    TempDir td;
    // The Q is never read when the answer is valid, so nothing appears after the first prompt.
    const MenuRun r = run_kmnu(std::string(c.typed) + "\nQ\n");
    EXPECT_EQ(r.status, 0) << c.typed;
    EXPECT_EQ(after_first_prompt(r.screen), "") << c.typed;
    const std::string name = korv::menu::request_file_name(c.number);
    EXPECT_EQ(read_file(name), request_bytes(c.number)) << c.typed;
    // Exactly one request file is written, named after the chosen number.
    EXPECT_EQ(folder_names(), std::vector<std::string>{name}) << c.typed;
  }
  EXPECT_EQ(request_bytes(173), "rem fendrell^KORVANE  Required signature line\r\n"
                                "rem 173 01 01 05  =IPGM,IFILE,MODE,KLUN\r\n");
}

TEST(Kmnu, IncorrectEntriesShowTheMenuBlockAgain) {
  // Rejected: numbers outside the menu (0, 12, 172), a sign, a decimal point, letters, one past
  // the largest 32-bit int, a tab, blanks only and an empty line.
  const char* const wrong[] = {"", "0", "12", "-6", "6.0", "abc", " q", "QUIT",
                               "2147483648", "4 x", "172", "   ", "\t6", "1+1"};
  for (const char* w : wrong) {
    TempDir td;
    const MenuRun r = run_kmnu(std::string(w) + "\nQ\n");
    EXPECT_EQ(r.status, 0) << w;
    // Each wrong entry prints one error line and the whole menu block again, then the Q ends the
    // run.
    EXPECT_EQ(after_first_prompt(r.screen), "*** KMNU - Incorrect entry  ***\n" + menu_block()) << w;
    EXPECT_TRUE(folder_names().empty()) << w;
  }
  // Several wrong answers in a row, then a good one.
  TempDir td;
  const MenuRun r = run_kmnu("x\n\n7\n");
  EXPECT_EQ(r.status, 0);
  const std::string again = "*** KMNU - Incorrect entry  ***\n" + menu_block();
  // "x" and the empty line each cost one error and menu block before 7 is accepted.
  EXPECT_EQ(after_first_prompt(r.screen), again + again);
  EXPECT_EQ(read_file("$007.BAT"), request_bytes(7));
}

TEST(Kmnu, QuitAndManual) {
  {
    TempDir td;
    // Lower case and trailing blanks are accepted for quit.
    for (const char* q : {"Q\n", "q\n", "Q   \n"}) {
      const MenuRun r = run_kmnu(q);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(after_first_prompt(r.screen), "") << q;
    }
    EXPECT_TRUE(folder_names().empty());
  }
  const std::string cont = "\nPress <ENTER> to continue:\n";
  // "?": page 1, then Q at its continue prompt ends without page 2.
  {
    TempDir td;
    // The trailing "6" is never taken as a menu answer, which the empty folder check below
    // confirms.
    const MenuRun r = run_kmnu("?\nQ\n6\n");
    EXPECT_EQ(r.status, 0);
    const std::string rest = after_first_prompt(r.screen);
    ASSERT_EQ(rest.substr(0, 45), std::string(45, '\n'));
    const auto lines = split_lines(rest.substr(45));
    EXPECT_EQ(lines[0], "                           KORVANE USER'S MANUAL");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], " Filename:     KORVANE.BAT");
    EXPECT_EQ(lines[4], " Version:      2.3");
    EXPECT_EQ(lines[5], " Release date: 2015-01-01");
    for (const char* h : {"GENERAL", "EXECUTION", "TO UNINSTALL", "NOTES"}) {
      std::string head = std::string("_______") + h;
      // Each section heading is underscores, the title, then more underscores up to 78 columns.
      head += std::string(78 - head.size(), '_');
      EXPECT_NE(rest.find("\n " + head + "\n\n"), std::string::npos) << h;
    }
    // Every line fits in 79 columns but the one that names the working
    // folder: its path is shown whole, however long.
    const std::string folder = "     " + td.path();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), folder), 1) << rest;
    for (const auto& l : lines) {
      if (l != folder) {
        EXPECT_LE(l.size(), 79u) << l;
      }
    }
    // Started from the recordings' folder, every file choice starts there.
    EXPECT_NE(rest.find(" WAV PCM format. Start it from the folder that holds your recordings, for\n"
                        " example cd ~/Music && ~/korvane/korvane "),
              std::string::npos)
        << rest;
    // Page 1 ends at its continue prompt with nothing after it.
    EXPECT_EQ(rest.substr(rest.size() - cont.size()), cont);
    EXPECT_EQ(rest.find("ACKNOWLEDGEMENTS"), std::string::npos);
    EXPECT_TRUE(folder_names().empty());
  }
  // <ENTER> shows page 2, which ends after its continue prompt whatever the answer.
  for (const char* second : {"\n", "Q\n", ""}) {
    TempDir td;
    // An empty line at page 1's prompt shows page 2; with "" as second, end of input comes at page
    // 2's prompt.
    const MenuRun r = run_kmnu(std::string("?\n\n") + second + "6\n");
    EXPECT_EQ(r.status, 0);
    const std::string rest = after_first_prompt(r.screen);
    const auto p2 = rest.find(cont + std::string(45, '\n'));
    ASSERT_NE(p2, std::string::npos);
    const std::string page2 = rest.substr(p2 + cont.size() + 45);
    // " _______ACKNOWLEDGEMENTS" is 24 characters, so 55 underscores make the 79 compared.
    EXPECT_EQ(page2.substr(0, 79), " _______ACKNOWLEDGEMENTS" + std::string(55, '_'));
    EXPECT_EQ(page2.substr(page2.size() - cont.size()), cont);
    EXPECT_TRUE(folder_names().empty());
  }
  // End of input at page 1's continue prompt ends like Q.
  {
    TempDir td;
    const MenuRun r = run_kmnu("?\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen.find("ACKNOWLEDGEMENTS"), std::string::npos);
  }
}

TEST(Kmnu, EndOfInputWritesNothing) {
  for (const char* in : {"", "abc\n", "\n\n"}) {
    TempDir td;
    const MenuRun r = run_kmnu(in);
    // Running out of input before a valid answer gives a nonzero status and a final end-of-input
    // message.
    EXPECT_NE(r.status, 0) << in;
    EXPECT_TRUE(folder_names().empty());
    EXPECT_NE(r.screen.rfind("*** KMNU - End of keyboard input ***\n"), std::string::npos);
  }
  // A last line without its line feed still counts.
  TempDir td;
  // The unterminated "3" is still accepted, status 0.
  EXPECT_EQ(run_kmnu("3").status, 0);
  EXPECT_EQ(read_file("$003.BAT"), request_bytes(3));
}

TEST(Kmnu, ReplacesAnOldRequestFileAndTouchesNoOther) {
  TempDir td;
  // The old file is longer than a new request, so matching bytes afterwards shows it was replaced
  // whole, not overwritten in place.
  write_file("$004.BAT", "rem fendrell^KORVANE  x\r\nrem   4  2  3  5\r\nECHO OFF >$DIR.TMP\r\nmore\r\nlines\r\n");
  write_file("$006.BAT", "other\r\n");
  EXPECT_EQ(run_kmnu("4\n").status, 0);
  EXPECT_EQ(read_file("$004.BAT"), request_bytes(4));
  EXPECT_EQ(read_file("$006.BAT"), "other\r\n");
}

TEST(Kmnu, RequestFileThatCannotBeWritten) {
  TempDir td;
  // A folder in the way, and a symbolic link that must not be followed.
  mkdir("$004.BAT", 0755);
  MenuRun r = run_kmnu("4\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.screen.find("*** KMNU - $004.BAT is a folder ***\n"
                          "*** KMNU - Cannot write the request file $004.BAT in the working folder ***\n"),
            std::string::npos)
      << r.screen;
  write_file("target.txt", "keep");
  ASSERT_EQ(symlink("target.txt", "$006.BAT"), 0);
  r = run_kmnu("6\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.screen.find("*** KMNU - $006.BAT is a symbolic link ***\n"), std::string::npos);
  // The link's target keeps its content, so the write did not go through the link.
  EXPECT_EQ(read_file("target.txt"), "keep");
  // A file that cannot be written whole is named with the system's reason,
  // and none is left.
  {
    // The limit lasts only for this block; the request bytes run past 10, so the write fails with
    // the system's "File too large".
    WriteLimit limit(10);
    r = run_kmnu("3\n");
  }
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.screen.find("*** KMNU - $003.BAT cannot be written: File too large ***\n"
                          "*** KMNU - Cannot write the request file $003.BAT in the working folder ***\n"),
            std::string::npos)
      << r.screen;
  // No partial request file is left behind.
  EXPECT_FALSE(exists("$003.BAT"));
}

TEST(Kmnu1, ConfirmationTable) {
  struct C {
    std::string typed;
    bool deletes;
  };
  // Only U or u followed by nothing but blanks or a CR deletes; a leading blank, a tab, a second
  // letter or anything later on the line cancels.
  const C cases[] = {
      {"U", true},
      {"u", true},
      {"U    ", true},
      {std::string("U").append(40, ' '), true},
      {"U\r", true},
      {"", false},
      {"N", false},
      {"UU", false},
      {"yes", false},
      {" U", false},
      {std::string("U").append(25, ' ').append("x"), false},  // the whole line counts
      {"U\t", false},
  };
  for (const C& c : cases) {
    TempDir td;
    write_file("$173.BAT", request_bytes(173));
    console::Capture cap(c.typed + "\n");
    EXPECT_EQ(korv::menu::kmnu1_run(), 0) << c.typed;
    // The prompt text is the same whether or not the file is deleted.
    EXPECT_EQ(cap.text(), "\nTo UNINSTALL KORVANE enter U:\nTo CANCEL, press <ENTER>:\n\n");
    EXPECT_EQ(exists("$173.BAT"), !c.deletes) << '"' << c.typed << '"';
  }
}

TEST(Kmnu1, Failures) {
  {
    // End of input: the request stays (a cancel) and the status is nonzero.
    TempDir td;
    write_file("$173.BAT", request_bytes(173));
    console::Capture cap("");
    EXPECT_NE(korv::menu::kmnu1_run(), 0);
    EXPECT_TRUE(exists("$173.BAT"));
  }
  {
    // U without the request file: nonzero, nothing deleted.
    TempDir td;
    write_file("$004.BAT", "x");
    console::Capture cap("U\n");
    EXPECT_NE(korv::menu::kmnu1_run(), 0);
    EXPECT_TRUE(exists("$004.BAT"));
    // The message names the request file that is missing.
    EXPECT_NE(cap.text().find("$173.BAT"), std::string::npos);
  }
}

TEST(Kpaths, ListTable) {
  struct C {
    const char* name;
    std::string arg;
    std::string list;
    bool stays;
  };
  // The x after 130 blanks keeps the line from matching once trailing blanks are ignored.
  const std::string longline = "SONGS" + std::string(130, ' ') + "x";
  // The list stays only when every line, ignoring trailing blanks and CR or LF, is the name
  // (trailing blanks dropped, cut to 8 characters) or "$DIR$.TXT", both case-sensitive; an empty
  // line counts as the name only when the name is empty, and an empty list stays.
  const C cases[] = {
      {"name and list", "SONGS", "SONGS\r\n$DIR$.TXT\r\n", true},
      {"only the name", "SONGS", "SONGS\r\n", true},
      {"LF line ends", "SONGS", "$DIR$.TXT\nSONGS\nSONGS", true},
      {"trailing blanks", "SONGS  ", "SONGS   \r\n$DIR$.TXT  \r\n", true},
      {"other name", "SONGS", "SONGS\r\nSONGS.TXT\r\n", false},
      {"other case", "SONGS", "songs\r\n", false},
      {"leading blank", "SONGS", " SONGS\r\n", false},
      {"empty list", "SONGS", "", true},
      {"empty line", "SONGS", "SONGS\r\n\r\n", false},
      {"empty line, no name", "", "\r\n$DIR$.TXT\r\n", true},
      {"no name, a name", "", "SONGS\r\n", false},
      {"long arg cut to 8", "LONGNAME1", "LONGNAME1\r\n", false},
      {"long arg, 8 chars", "LONGNAME1", "LONGNAME\r\n", true},
      {"list's own name only", "SONGS", "$DIR$.TXT\r\n", true},
      {"other case of list", "SONGS", "$dir$.txt\r\n", false},
      {"long line", "SONGS", longline + "\r\n", false},
  };
  for (const C& c : cases) {
    TempDir td;
    write_file("$DIR$.TXT", c.list);
    console::Capture cap;
    EXPECT_EQ(korv::menu::kpaths_run(c.arg), 0) << c.name;
    // kpaths_run prints nothing and returns 0 whether it keeps or deletes the list.
    EXPECT_EQ(cap.text(), "") << c.name;
    EXPECT_EQ(exists("$DIR$.TXT"), c.stays) << c.name;
    if (c.stays) {
      EXPECT_EQ(read_file("$DIR$.TXT"), c.list) << c.name;
    }
  }
}

TEST(Kpaths, MissingList) {
  TempDir td;
  console::Capture cap;
  // A missing list gives a nonzero status and a message naming it, and the file is not created.
  EXPECT_NE(korv::menu::kpaths_run("SONGS"), 0);
  EXPECT_FALSE(exists("$DIR$.TXT"));
  EXPECT_NE(cap.text().find("$DIR$.TXT"), std::string::npos);
}
