/*
 * Tests for the DIR-style listing writer, the batch line parser and the batch runner. Listing rows
 * use fixed columns, with the name starting at offset 39. parse_batch_line accepts only a few
 * exact line shapes and classes everything else as Refused. run_batch_file stops at a refused line
 * and passes player lines to a callback instead of starting a program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/batch.hpp"
#include "platform/listing.hpp"
#include "platform/textfile.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {
// Header and summary lines of a listing start with a space, while entry rows start with their
// date, so this keeps just the entries in order.
std::vector<std::string> entry_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string_view rest = text;
  // next_text_line moves rest past each line it returns, and gives nothing at the end.
  while (auto l = next_text_line(rest))
    if (!l->empty() && (*l)[0] != ' ') out.push_back(*l);
  return out;
}
}  // namespace

// The layout is a date with '/' at offset 2, AM or PM at 18, "<DIR>" at 24, a size right-aligned
// in offsets 20 to 37, a space at 38 and the name from 39. 1234567 becomes "1,234,567", nine
// characters padded to 18.
TEST(Listing, EntryLineColumns) {
  const ListedEntry d{"My Folder", true, 0, 0};
  const ListedEntry f{"song.wav", false, 1234567, 0};
  const std::string dl = listing_entry_line(d), fl = listing_entry_line(f);
  EXPECT_EQ(dl.substr(24, 5), "<DIR>");
  EXPECT_EQ(dl.substr(39), "My Folder");
  EXPECT_EQ(fl.substr(20, 18), "         1,234,567");
  EXPECT_EQ(fl[38], ' ');
  EXPECT_EQ(fl.substr(39), "song.wav");
  EXPECT_EQ(fl[2], '/');
  EXPECT_TRUE(fl.substr(18, 2) == "AM" || fl.substr(18, 2) == "PM");
}

// Only three files qualify. The extension matches in any case, while hidden names, names with a
// backslash or a C0 or C1 control character, and folders are all left out. Sorting ignores case:
// "A.wav", then "b song.WAV", then the non-ASCII name.
TEST(Listing, FilesAndFolders) {
  TempDir td;
  mkdir("music", 0755);
  write_file("music/b song.WAV", "xx");
  write_file("music/A.wav", "x");
  write_file("music/c.txt", "x");
  write_file("music/.hidden.wav", "x");
  write_file("music/bad\\name.wav", "x");
  write_file("music/\xC3\xA9t\xC3\xA9.wav", "x");
  write_file("music/c\xC2\x85" "d.wav", "x");  // C1 control character
  write_file("music/c\x01" "d.wav", "x");
  mkdir("music/sub.wav", 0755);  // a folder never shows as a file
  mkdir("music/Zeta", 0755);
  mkdir("music/.git", 0755);
  mkdir("music/Zeta ", 0755);  // a reader would take it for "Zeta"
  mkdir("music/ctl\xC2\x9B" "d", 0755);
  symlink("Zeta", "music/alink");
  const std::string dir = td.win() + "music\\";

  EXPECT_TRUE(any_file_matches(dir, "WAV"));
  EXPECT_FALSE(any_file_matches(dir, "MP3"));
  ASSERT_TRUE(write_file_listing(dir, "WAV", "$DIR.TMP"));
  const std::string text = read_file("$DIR.TMP");
  // The header names the folder without its trailing backslash.
  EXPECT_NE(text.find(" Directory of " + dir.substr(0, dir.size() - 1) + "\r\n"), std::string::npos);
  auto lines = entry_lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(39), "A.wav");
  EXPECT_EQ(lines[1].substr(39), "b song.WAV");
  EXPECT_EQ(lines[2].substr(39), "\xC3\xA9t\xC3\xA9.wav");

  ASSERT_TRUE(write_folder_listing(dir, "$DIR.TMP"));
  lines = entry_lines(read_file("$DIR.TMP"));
  // The folder listing shows "." and "..", then alink (a link to a folder is listed as a folder),
  // sub.wav and Zeta. .git, "Zeta " and the name with a control character are left out.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(39), ".");
  EXPECT_EQ(lines[1].substr(39), "..");
  EXPECT_EQ(lines[2].substr(39), "alink");
  EXPECT_EQ(lines[3].substr(39), "sub.wav");
  EXPECT_EQ(lines[4].substr(39), "Zeta");
  for (auto& l : lines) EXPECT_EQ(l.substr(24, 5), "<DIR>");

  // The root has no "." and "..".
  ASSERT_TRUE(write_folder_listing("C:\\", "$DIR.TMP"));
  lines = entry_lines(read_file("$DIR.TMP"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].substr(39), ".");
}

TEST(Batch, LineForms) {
  const std::string dir = "C:\\home\\a b\\";
  EXPECT_EQ(file_listing_command(dir, "WAV"),
            "IF EXIST \"C:\\home\\a b\\*.WAV\" DIR \"C:\\home\\a b\\*.WAV\" >$DIR.TMP");
  EXPECT_EQ(folder_listing_command(dir),
            "IF EXIST \"C:\\home\\a b\\\" DIR /AD \"C:\\home\\a b\\\" >$DIR.TMP");
  BatchLine b = parse_batch_line(file_listing_command(dir, "WAV"));
  EXPECT_EQ(b.kind, BatchLine::FileListing);
  EXPECT_EQ(b.dir, dir);
  EXPECT_EQ(b.ext, "WAV");
  b = parse_batch_line(folder_listing_command(dir));
  EXPECT_EQ(b.kind, BatchLine::FolderListing);
  EXPECT_EQ(b.dir, dir);
  // For a player line, everything after "ZOPLAY " is kept as rest, quotes included.
  b = parse_batch_line("ZOPLAY \"C:\\a.wav /Q /V100\"");
  EXPECT_EQ(b.kind, BatchLine::Player);
  EXPECT_EQ(b.rest, "\"C:\\a.wav /Q /V100\"");

  struct C { std::string line; BatchLine::Kind kind; };
  // Only exact forms are accepted. REM in any case with any text, and an empty line, are remarks.
  // ECHO OFF must redirect with no space. A listing line must name the same path twice, redirect
  // only to $DIR.TMP and end there. "*.*" is not a valid extension, and ZOPLAY must be in
  // capitals.
  const C cases[] = {
      {"rem fendrell^KORVANE  Required signature line", BatchLine::Remark},
      {"REM anything & rm -rf /", BatchLine::Remark},
      {"", BatchLine::Remark},
      {"ECHO OFF >$DIR.TMP", BatchLine::EchoOff},
      {"remove", BatchLine::Refused},
      {"ECHO OFF > $DIR.TMP", BatchLine::Refused},
      {"DEL *.*", BatchLine::Refused},
      {"IF EXIST \"C:\\a\\*.WAV\" DIR \"C:\\b\\*.WAV\" >$DIR.TMP", BatchLine::Refused},
      {"IF EXIST \"C:\\a\\*.WAV\" DIR \"C:\\a\\*.WAV\" >x.txt", BatchLine::Refused},
      {"IF EXIST \"C:\\a\\*.WAV\" DIR \"C:\\a\\*.WAV\" >$DIR.TMP & calc", BatchLine::Refused},
      {"IF EXIST \"C:\\a\\\" DIR /AD \"C:\\a\\\" >$DIR.TMP", BatchLine::FolderListing},
      {"IF EXIST \"C:\\a\\*.*\" DIR \"C:\\a\\*.*\" >$DIR.TMP", BatchLine::Refused},
      // A folder name may hold "*" and "?"; only the extension is a pattern.
      {"IF EXIST \"C:\\a*.b?\\*.WAV\" DIR \"C:\\a*.b?\\*.WAV\" >$DIR.TMP", BatchLine::FileListing},
      {"zoplay x", BatchLine::Refused},
      {"KHERZ", BatchLine::Refused},
      // A NUL would cut the text at it: no line holding one is run.
      {"ZOPLAY \"C:\\a.wav" + std::string(1, '\0') + " /Q /V100\"", BatchLine::Refused},
      {"rem x" + std::string(1, '\0'), BatchLine::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_batch_line(c.line).kind, c.kind) << c.line;
}

// Folder names full of shell syntax are used literally: missing pwned files show that nothing in
// the name was run.
TEST(Batch, RunsListingsAndPlayerLiterally) {
  TempDir td;
  const std::string weird = "a $(touch pwned) `touch pwned2` %PATH% & b";
  mkdir(weird.c_str(), 0755);
  write_file(weird + "/x.wav", "1");
  const std::string dir = td.win() + weird + "\\";
  {
    auto w = TextWriter::create("$007.BAT");
    w->line("rem fendrell^KORVANE  Required signature line");
    w->line("rem   7  1  2  5");
    w->line("ECHO OFF >$DIR.TMP");
    w->line(file_listing_command(dir, "WAV"));
    w->line("ZOPLAY \"" + dir + "x.wav /Q /V100\"");
    w->close();
  }
  std::vector<std::string> played;
  // Each player line's rest goes to this callback; nothing is started.
  auto out = run_batch_file("$007.BAT", [&](const std::string& rest) {
    played.push_back(rest);
    return 0;
  });
  EXPECT_TRUE(out.ok) << out.message;
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0], "\"" + dir + "x.wav /Q /V100\"");
  EXPECT_NE(read_file("$DIR.TMP").find(" x.wav\r\n"), std::string::npos);
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists("pwned2"));

  // A folder whose name holds "*" and "?" is listed like any other.
  mkdir("star*.dir?", 0755);
  write_file("star*.dir?/s.wav", "1");
  write_file("$007.BAT", "ECHO OFF >$DIR.TMP\r\n" + file_listing_command(td.win() + "star*.dir?\\", "WAV") +
                             "\r\n");
  out = run_batch_file("$007.BAT", [](const std::string&) { return 0; });
  EXPECT_TRUE(out.ok) << out.message;
  EXPECT_NE(read_file("$DIR.TMP").find(" s.wav\r\n"), std::string::npos);

  // No match: "$DIR.TMP" stays as ECHO OFF left it, empty.
  {
    auto w = TextWriter::create("$007.BAT");
    w->line("ECHO OFF >$DIR.TMP");
    w->line(file_listing_command(dir, "TXT"));
    w->line("DEL $DIR.TMP");
    w->line("ZOPLAY never");
    w->close();
  }
  played.clear();
  out = run_batch_file("$007.BAT", [&](const std::string& r) {
    played.push_back(r);
    return 0;
  });
  // DEL is refused, so the run stops there with that line in the message, and the later ZOPLAY
  // never reaches the callback. $DIR.TMP stays empty because ECHO OFF made it and no file matched
  // TXT.
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.message.find("DEL $DIR.TMP"), std::string::npos);
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(read_file("$DIR.TMP"), "");
}

TEST(Batch, FolderListingOddNamesAndLineEnds) {
  TempDir td;
  const std::string weird = "x; touch pwned3 | cat > y 'q' $HOME";
  mkdir(weird.c_str(), 0755);
  mkdir((weird + "/sub $(id)").c_str(), 0755);
  const std::string dir = td.win() + weird + "\\";
  write_file("$DIR.TMP", "old listing\r\n");
  // LF line ends; ECHO OFF empties the old listing first.
  write_file("$002.BAT", "rem fendrell^KORVANE  Required signature line\nrem   2  1  3  5\n"
                         "ECHO OFF >$DIR.TMP\n" + folder_listing_command(dir) + "\n");
  auto out = run_batch_file("$002.BAT", [](const std::string&) { return 0; });
  EXPECT_TRUE(out.ok) << out.message;
  const std::string listing = read_file("$DIR.TMP");
  EXPECT_EQ(listing.find("old listing"), std::string::npos);
  EXPECT_NE(listing.find(" sub $(id)\r\n"), std::string::npos) << listing;
  EXPECT_FALSE(exists("pwned3"));
  EXPECT_FALSE(exists("y"));

  // A double quote inside a path ends the quoted text: the line is refused.
  const std::string q = "IF EXIST \"C:\\a\"b\\\" DIR /AD \"C:\\a\"b\\\" >$DIR.TMP";
  EXPECT_EQ(parse_batch_line(q).kind, BatchLine::Refused);
  write_file("$002.BAT", "ECHO OFF >$DIR.TMP\r\n" + q + "\r\nZOPLAY never\r\n");
  int plays = 0;
  // The callback returns ++plays, so plays counts how many player lines were passed on.
  out = run_batch_file("$002.BAT", [&](const std::string&) { return ++plays; });
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(plays, 0);

  // A missing batch file is a failed run, not an empty one.
  EXPECT_FALSE(run_batch_file("$009.BAT", [](const std::string&) { return 0; }).ok);
}

// A listing written by a batch line under a file-size limit smaller than
// the listing: the run stops naming "$DIR.TMP" with the system's errno
// value, and no cut listing is left.
TEST(Batch, ListingThatFindsNoRoomIsRemoved) {
  // Each command is run once without a limit to measure the full listing. It is then run under
  // limits from 0 up to one byte short, each of which must fail with EFBIG and leave no $DIR.TMP.
  // A limit equal to the size must succeed.
  TempDir td;
  mkdir("music", 0755);
  // Thirty files and thirty folders make a listing long enough that size / 2 is well inside the
  // text.
  for (int k = 0; k < 30; ++k) {
    const std::string n = "music/recording number " + std::to_string(k);
    write_file(n + ".wav", "1");
    mkdir(n.c_str(), 0755);
  }
  const std::string dir = td.win() + "music\\";
  for (const std::string& cmd : {file_listing_command(dir, "WAV"), folder_listing_command(dir)}) {
    write_file("$002.BAT", "ECHO OFF >$DIR.TMP\r\n" + cmd + "\r\n");
    auto out = run_batch_file("$002.BAT", [](const std::string&) { return 0; });
    ASSERT_TRUE(out.ok) << out.message;
    const std::uint64_t size = read_file("$DIR.TMP").size();
    // With a 4000-byte listing, for example, the limits are 0, 1, 2000 and 3999, each short of the
    // full text.
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, size / 2, size - 1}) {
      SCOPED_TRACE(cmd + " limit " + std::to_string(limit));
      {
        // WriteLimit holds only inside this block, so the reads and exists checks below run
        // without it.
        WriteLimit lim(limit);
        out = run_batch_file("$002.BAT", [](const std::string&) { return 0; });
      }
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.unwritten, "$DIR.TMP");
      EXPECT_EQ(out.err, EFBIG);
      EXPECT_FALSE(exists("$DIR.TMP"));
    }
    {
      WriteLimit lim(size);
      out = run_batch_file("$002.BAT", [](const std::string&) { return 0; });
    }
    EXPECT_TRUE(out.ok) << out.message;
    EXPECT_EQ(read_file("$DIR.TMP").size(), size);
  }
}
