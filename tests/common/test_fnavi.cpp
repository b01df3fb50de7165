/*
 * Drives the FNAVI dialogue through whole sequences of runs. Each run reads a request batch file,
 * whose signature line is followed by a parameter line giving program, slot, MODE and KLUN, and
 * reads the directory memory KORVDATA.TXT. It then either writes the next request with a listing
 * command, records a chosen path in $FILES.TMP, or returns to the utility. Dialogue feeds keyboard
 * text, captures the screen and reports whether the request file and OK marker remain;
 * launcher_step must succeed between runs of one sequence. Error paths end with literal program
 * and code report lines, checked to the character.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "common/dirmem.hpp"
#include "common/fields.hpp"
#include "common/fnavi.hpp"
#include "common/protocol.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/listing.hpp"
#include "platform/winpath.hpp"
#include "tests/support/dialogue.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// Every request and $FILES.TMP begins with kSig, and KORVDATA.TXT with kHead; all of these files
// use CRLF line ends.
const std::string kSig = "rem fendrell^KORVANE  Required signature line\r\n";
const std::string kHead = "rem fendrell^KORVANE KORVDATA  Required signature line\r\n";

// Listing numbers are right-aligned in three columns after 11 blanks: entry(2, "b.WAV") is 13
// blanks, "2", two blanks, "b.WAV".
std::string entry(int n, const std::string& name) {  // a file entry as shown
  return std::string(11, ' ') + fmt_int(n, 3) + "  " + name + "\n";
}

// The report lines, formatted here independently of the code under test.
std::string code_line(int code) {
  // Code 5 gives "Code =   5"; the number is four columns wide.
  char b[64];
  std::snprintf(b, sizeof b, "*** FNAVI Error, Code =%4d ***\n", code);
  return b;
}
// Program 4 shows as " 4", two columns wide.
std::string prog_line(int pgm) {
  char b[64];
  std::snprintf(b, sizeof b, "*** FNAVI - Program# %2d ***\n", pgm);
  return b;
}

// The folder line as shown: caption, " DIRECTORY = " and the folder, the
// rest of a longer line on the next one after 71 characters.
std::string folder_line(const std::string& caption, const std::string& dir) {
  std::string s = caption + " DIRECTORY = " + dir;
  if (s.size() > 71) s.insert(71, "\n");
  return s + "\n";
}

// Names of access-test probes in a folder (POSIX path).
std::vector<std::string> probes_in(const std::string& dir) {
  // Used to check that the dialogue removes its own write probe and leaves probes it did not
  // create.
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string_view(e->d_name).substr(0, 13) == "$ACCESS_TEST_") found.emplace_back(e->d_name);
    closedir(d);
  }
  return found;
}

// The WAV files differ in extension case, c.txt must be left out of a WAV listing, and .cache must
// be left out of the folder listing; music and out hold Windows-style paths with a trailing
// backslash.
struct Tree {
  TempDir td;
  std::string music, out;
  Tree() {
    mkdir("music", 0755);
    mkdir("music/sub", 0755);
    mkdir("music/.cache", 0755);
    mkdir("out", 0755);
    write_file("music/A take.wav", "1");
    write_file("music/b.WAV", "22");
    write_file("music/c.txt", "3");
    write_file("music/sub/s.wav", "4");
    music = td.win() + "music\\";
    out = td.win() + "out\\";
  }
};

// The batch file a step leaves for the next run.
std::string next_batch(int ifile, int nmode, const std::string& cmd = "") {
  char param[32];
  std::snprintf(param, sizeof param, "rem   4%3d%3d  5\r\n", ifile, nmode);
  std::string s = kSig + param;
  if (!cmd.empty()) s += "ECHO OFF >$DIR.TMP\r\n" + cmd + "\r\n";
  return s;
}

}  // namespace

// One key string serves all nine runs; each run consumes only its own lines, and the empty string
// at the end shows that nothing was left over or read twice.
TEST(Fnavi, TwoSlotDialogueFromTheMenuToTheUtility) {
  Tree t;
  write_dirmem({{4, 1, 0, "Input file", "WAV", t.music}, {4, 2, 1, "Output file", "WAV", t.out}});
  write_menu_batch(4);
  Dialogue d("$004.BAT");

  std::string keys = "-1\n1\n-1\n0\n2\n*\n";
  // Run 1: next-slot mode for slot 1 shows nothing and asks for the file listing.
  RunResult r = d.run(keys);
  EXPECT_EQ(r.end, FnaviEnd::Stop);
  // Next-slot mode finds slot 1's record and silently requests the file listing, leaving the OK
  // marker.
  EXPECT_EQ(r.screen, "");
  EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 2, file_listing_command(t.music, "WAV")));
  EXPECT_EQ(read_file("$OK$004.TMP"), "OK\r\n");
  ASSERT_TRUE(d.launcher_step());

  // Run 2: the file listing; -1 asks for the folder listing.
  r = d.run(keys);
  // An input slot (IO 0) asks for the IN FILE; only the two WAV files are listed.
  EXPECT_EQ(r.screen, "[TITLE]\n\n" + folder_line("Input file", t.music) + "\n" +
                          std::string(12, ' ') + "-1  to change the DIRECTORY\n" +
                          entry(1, "A take.wav") + entry(2, "b.WAV") +
                          "\nTo select the IN FILE enter -1, 1, ...  2:\n");
  EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command(t.music)));
  ASSERT_TRUE(d.launcher_step());

  // Run 3: into the subfolder; the move is saved at once.
  r = d.run(keys);
  EXPECT_EQ(r.screen, "[TITLE]\n\n" + folder_line("Input file", t.music) +
                          "\n -1  to go up one level\n  0  to select this DIRECTORY\n"
                          "  1  sub\n\nTo change or select the DIRECTORY enter -1, 0, ...  1:\n");
  // A move is written to KORVDATA.TXT straight away in normalised layout, captions padded to 24
  // columns and the end line completed, and the scratch copy is removed.
  EXPECT_EQ(read_file("KORVDATA.TXT"),
            kHead + "  4  1  0 Input file              \r\nWAV\r\n" + t.music + "sub\\\r\n" +
                "  4  2  1 Output file             \r\nWAV\r\n" + t.out + "\r\n" +
                "999  0  0                         \r\n");
  EXPECT_FALSE(exists("$DATA.TMP"));
  EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command(t.music + "sub\\")));
  ASSERT_TRUE(d.launcher_step());

  // Run 4: up again.  Run 5: select the folder.
  r = d.run(keys);
  // The subfolder holds no folders, so only -1 and 0 are offered.
  EXPECT_NE(r.screen.find("To change or select the DIRECTORY enter -1 or 0:"), std::string::npos);
  EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command(t.music)));
  ASSERT_TRUE(d.launcher_step());
  r = d.run(keys);
  EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 2, file_listing_command(t.music, "WAV")));
  ASSERT_TRUE(d.launcher_step());

  // Run 6: entry 2 is chosen for slot 1.
  r = d.run(keys);
  // The chosen path follows the signature, the request moves on to slot 2 in next-slot mode, and
  // the write probe is gone.
  EXPECT_EQ(read_file("$FILES.TMP"), kSig + t.music + "b.WAV\r\n");
  EXPECT_EQ(read_file("$004.BAT"), next_batch(2, 1));
  EXPECT_TRUE(probes_in(t.td.path() + "/music").empty());
  ASSERT_TRUE(d.launcher_step());

  // Run 7: slot 2 has a record.  Run 8: its (empty) listing and the star.
  r = d.run(keys);
  EXPECT_EQ(r.screen, "");
  ASSERT_TRUE(d.launcher_step());
  // Slot 2's folder is empty, so its listing is empty.
  EXPECT_EQ(read_file("$DIR.TMP"), "");
  r = d.run(keys);
  // An output slot (IO 1) offers the star and a typed name.
  EXPECT_EQ(r.screen, "[TITLE]\n\n" + folder_line("Output file", t.out) + "\n" +
                          std::string(12, ' ') + "-1  to change the DIRECTORY\n" +
                          std::string(13, ' ') + "*  to use the most recently selected filename\n" +
                          "\nTo select the OUT FILE enter -1, *, or enter a new filename\n"
                          "including .WAV:\n");
  // The star reuses slot 1's chosen name in slot 2's folder, on the second line.
  EXPECT_EQ(read_file("$FILES.TMP"), kSig + t.music + "b.WAV\r\n" + t.out + "b.WAV\r\n");
  EXPECT_EQ(read_file("$004.BAT"), next_batch(3, 1));
  ASSERT_TRUE(d.launcher_step());

  // Run 9: no record for slot 3: the title box, and the utility goes on.
  r = d.run(keys);
  // With no record for slot 3, FNAVI returns MODE and KLUN from the request and removes both the
  // request and the marker.
  EXPECT_EQ(r.end, FnaviEnd::Return);
  EXPECT_EQ(r.MODE, 1);
  EXPECT_EQ(r.KLUN, 5);
  EXPECT_EQ(r.screen, "[TITLE]\n");
  EXPECT_FALSE(r.batch);
  EXPECT_FALSE(r.marker);
  EXPECT_EQ(keys, "");
}

// Dialogue is given 2 here and the pages hold two entries. Numbering carries across pages, so the
// second page asks for 1 to 4 and entry 1 from the first page can still be chosen.
TEST(Fnavi, PagingHoldsTheNextEntry) {
  TempDir td;
  mkdir("m", 0755);
  for (const char* n : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}) write_file(std::string("m/") + n, "x");
  const std::string dir = td.win() + "m\\";
  write_dirmem({{3, 1, 0, "In", "WAV", dir}});
  write_file("$003.BAT", kSig + "rem   3  1  2  5\r\n");
  write_file_listing(dir, "WAV", "$DIR.TMP");
  Dialogue d("$003.BAT", 2);
  // Page 1, blank (page 2 starts with the held entry 3), then entry 1 from page 1.
  std::string keys = "\n1\n";
  RunResult r = d.run(keys);
  const std::string more = "\nTo select the IN FILE enter -1, 1, ...  2, or press <ENTER> to list more:\n";
  EXPECT_EQ(r.screen.substr(r.screen.find(entry(1, "1.wav"))),
            entry(1, "1.wav") + entry(2, "2.wav") + more + entry(3, "3.wav") + entry(4, "4.wav") +
                "\nTo select the IN FILE enter -1, 1, ...  4, or press <ENTER> to list more:\n");
  EXPECT_EQ(read_file("$FILES.TMP"), kSig + dir + "1.wav\r\n");

  // Four entries, an exact multiple of the page: no empty page at the end.
  fs_remove(td.win() + "m\\5.wav");
  write_file_listing(dir, "WAV", "$DIR.TMP");
  write_file("$003.BAT", kSig + "rem   3  1  2  5\r\n");
  keys = "\n\n";
  r = d.run(keys);
  EXPECT_NE(r.screen.find(entry(4, "4.wav") + "\nTo select the IN FILE enter -1, 1, ...  4:\n"),
            std::string::npos);
  EXPECT_NE(r.screen.find("*** Incorrect entry ***"), std::string::npos);
}

// Each case gets a fresh tree; Q follows the reply so that a refused reply ends the run, keeping
// the marker and removing the request.
TEST(Fnavi, FileChoiceReplies) {
  struct C {
    const char* what;
    int io, slot;
    std::string reply;
    std::string chosen;  // name in the folder; "" = refused; "-1" = to navigation
  };
  // The cases show that only the first three columns of a reply count and that an input slot takes
  // only listed entries. A typed name is accepted in an output slot when its last three characters
  // match the extension in any case and it is longer than four characters. The star is refused for
  // slot 1, which has no earlier choice.
  const std::vector<C> cases = {
      {"entry", 0, 1, "2", "b.WAV"},
      {"leading zeros", 0, 1, "002", "b.WAV"},
      {"only three columns count", 0, 1, "1  9", "A take.wav"},
      {"blank then -1", 0, 1, " -1", "-1"},
      {"zero", 0, 1, "0", ""},
      {"past the entries", 0, 1, "3", ""},
      {"not a number", 0, 1, "abc", ""},
      {"a name in an input slot", 0, 1, "new.wav", ""},
      {"star for slot 1", 1, 1, "*", ""},
      {"new name", 1, 1, "new song.wav", "new song.wav"},
      {"new name, upper case", 1, 1, "X.WAV", "X.WAV"},
      {"dot need not precede", 1, 1, "a.bwav", "a.bwav"},
      {"four characters", 1, 1, ".wav", ""},
      {"other extension", 1, 1, "a.mp3", ""},
      {"no-break space", 1, 1, "a\xC2\xA0" "b.wav", "a\xC2\xA0" "b.wav"},
      {"entry in an output slot", 1, 1, "1", "A take.wav"},
  };
  for (const auto& c : cases) {
    Tree t;
    write_dirmem({{4, 1, c.io, "Slot", "wav", t.music}});  // lower-case extension works too
    write_file("$004.BAT", kSig + "rem   4  1  2  5\r\n");
    write_file_listing(t.music, "WAV", "$DIR.TMP");
    Dialogue d("$004.BAT");
    std::string keys = c.reply + "\nQ\n";
    RunResult r = d.run(keys);
    const bool refused = r.screen.find("*** Incorrect entry ***") != std::string::npos;
    if (c.chosen.empty()) {
      EXPECT_TRUE(refused) << c.what;
      EXPECT_EQ(keys, "") << c.what;  // the Q after it ended the run
      EXPECT_TRUE(r.marker && !r.batch) << c.what;
    } else if (c.chosen == "-1") {
      EXPECT_FALSE(refused) << c.what;
      EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command(t.music))) << c.what;
    } else {
      EXPECT_FALSE(refused) << c.what;
      EXPECT_EQ(read_file("$FILES.TMP"), kSig + t.music + c.chosen + "\r\n") << c.what;
      EXPECT_EQ(read_file("$004.BAT"), next_batch(2, 1)) << c.what;
    }
  }
}

TEST(Fnavi, StarRule) {
  struct C { std::string prev; int io; std::string want; int code; };
  const std::vector<C> cases = {
      {"C:\\a\\take.one.wav", 1, "take.WAV", 0},
      {"C:\\a\\take.one.wav", 0, "take.WAV", 0},  // accepted in an input slot too
      {"C:\\a\\song.wav", 1, "song.WAV", 0},
      {"C:take.wav", 1, "", 25},
      {"C:\\a\\noext", 1, "", 26},
      {"C:\\a.b\\x.", 1, "", 26},  // the last character is never examined
  };
  for (const auto& c : cases) {
    Tree t;
    write_dirmem({{4, 2, c.io, "Out", "WAV", t.out}});
    write_file("$004.BAT", kSig + "rem   4  2  2  5\r\n");
    write_file("$FILES.TMP", kSig + c.prev + "\r\nstale line\r\n");
    Dialogue d("$004.BAT");
    std::string keys = "*\n";
    RunResult r = d.run(keys);
    if (c.code) {
      EXPECT_TRUE(ends_with(r.screen, prog_line(4) + code_line(c.code))) << c.prev;
      EXPECT_FALSE(r.marker || r.batch) << c.prev;
    } else {
      EXPECT_EQ(read_file("$FILES.TMP"), kSig + c.prev + "\r\n" + t.out + c.want + "\r\n") << c.prev;
    }
  }
}

// Both prompt modes end with Stop on Q (trailing blanks allowed) or ?, keeping the marker and
// removing the request; only ? shows the manual first.
TEST(Fnavi, QuitAndManualAtEveryPrompt) {
  for (const std::string mode : {"2", "3"}) {
    for (const std::string ans : {"Q", "q  ", "?"}) {
      Tree t;
      write_dirmem({{4, 1, 0, "In", "WAV", t.music}});
      write_file("$004.BAT", kSig + "rem   4  1  " + mode + "  5\r\n");
      Dialogue d("$004.BAT");
      std::string keys = ans + "\n";
      RunResult r = d.run(keys);
      EXPECT_EQ(r.end, FnaviEnd::Stop);
      EXPECT_TRUE(r.marker);
      EXPECT_FALSE(r.batch);
      EXPECT_EQ(r.screen.find("[MANUAL]") != std::string::npos, ans == "?");
    }
  }
  // The drive-letter question also goes through MANUAL.
  Tree t;
  write_dirmem({{4, 1, 0, "In", "WAV", "C:\\"}});
  write_file("$004.BAT", kSig + "rem   4  1  3  5\r\n");
  Dialogue d("$004.BAT");
  std::string keys = "-1\nq\n";
  RunResult r = d.run(keys);
  EXPECT_NE(r.screen.find(" -1  to change the drive letter\n"), std::string::npos);
  EXPECT_NE(r.screen.find("\nEnter a new drive letter:\n"), std::string::npos);
  EXPECT_TRUE(r.marker && !r.batch);
}

// Each case counts the refusals and, where a move is made, checks the saved folder and the next
// request. The empty $DIR.TMP gives the folder no entries, so any number above 0 is past them; the
// trailing Q ends runs that make no move.
TEST(Fnavi, NavigationMoves) {
  struct C { std::string dir; std::string keys; std::string new_dir; int incorrect; };
  // At the drive question "1" and "[" are refused and "Q:" gives Q:\; a lower-case letter is kept
  // as typed.
  const std::vector<C> cases = {
      {"C:\\home\\", "-1\n", "C:\\", 0},
      {"C:\\", "-1\n1\n[\nQ:\n", "Q:\\", 2},   // digits and brackets are no letters
      {"C:\\", "-1\nd\n", "d:\\", 0},
      {"C:\\home\\", "5\n", "", 1},             // past the entries, then Q quits
      {"C:\\home\\", "\n", "", 1},              // blank without a pause
  };
  for (const auto& c : cases) {
    TempDir td;
    write_dirmem({{4, 1, 0, "In", "WAV", c.dir}});
    write_file("$004.BAT", kSig + "rem   4  1  3  5\r\n");
    write_file("$DIR.TMP", "");
    Dialogue d("$004.BAT");
    std::string keys = c.keys + "Q\n";
    RunResult r = d.run(keys);
    std::size_t n = 0;
    for (std::size_t p = 0; (p = r.screen.find("*** Incorrect entry ***", p)) != std::string::npos; ++p) ++n;
    EXPECT_EQ(n, static_cast<std::size_t>(c.incorrect)) << c.keys;
    if (!c.new_dir.empty()) {
      EXPECT_NE(read_file("KORVDATA.TXT").find("\r\n" + c.new_dir + "\r\n"), std::string::npos) << c.keys;
      EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command(c.new_dir))) << c.keys;
    }
  }
}

// Listings written from a real folder are parsed back: dot folders, the .txt file and names
// holding a backslash or quote are dropped, and a name with non-ASCII UTF-8 is kept. Choosing that
// folder builds its path with a trailing backslash.
TEST(Fnavi, ListingRoundTrip) {
  TempDir td;
  mkdir("m", 0755);
  mkdir("m/Sub Folder", 0755);
  mkdir("m/.hidden", 0755);
  mkdir("m/\xC3\xA9t\xC3\xA9", 0755);
  mkdir("m/bad\\dir", 0755);
  write_file("m/lower song.wav", "1");
  write_file("m/UPPER.WAV", "12345");
  write_file("m/\xC3\xBC.wav", "1");
  write_file("m/bad\"name.wav", "1");
  write_file("m/notes.txt", "1");
  const std::string dir = td.win() + "m\\";
  write_dirmem({{4, 1, 0, "In", "WAV", dir}});

  write_file_listing(dir, "WAV", "$DIR.TMP");
  write_file("$004.BAT", kSig + "rem   4  1  2  5\r\n");
  Dialogue d("$004.BAT");
  std::string keys = "Q\n";
  RunResult r = d.run(keys);
  EXPECT_NE(r.screen.find(entry(1, "lower song.wav") + entry(2, "UPPER.WAV") + entry(3, "\xC3\xBC.wav") + "\n"),
            std::string::npos) << r.screen;

  write_folder_listing(dir, "$DIR.TMP");
  write_file("$004.BAT", kSig + "rem   4  1  3  5\r\n");
  keys = "2\n";
  r = d.run(keys);
  EXPECT_NE(r.screen.find("  1  Sub Folder\n  2  \xC3\xA9t\xC3\xA9\n\n"), std::string::npos) << r.screen;
  EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command(dir + "\xC3\xA9t\xC3\xA9\\")));
}

// Each case gives a refusal, the reply that follows it, and the files expected afterwards.
// Lengths: 13 letters and ".wav" make 17 and 133 in all, so that entry is refused and g.wav taken;
// 12 letters and ".wav" make exactly 132. The star with 14 letters gives 18 characters and is
// refused, and with 12 letters it gives 16 and is accepted. A bad character is reported ahead of a
// length that is also too long.
TEST(Fnavi, RefusalsSayWhy) {
  // A folder whose path is 116 characters: a file name of 17 characters, or
  // a subfolder of 16 with its backslash, would pass 132.
  TempDir td;
  // Sized so that td.win(), the fill and a backslash come to 116 characters.
  const std::string fill(116 - td.win().size() - 1, 'd');
  const std::string deep = td.path() + "/" + fill;
  const std::string win = td.win() + fill + "\\";
  ASSERT_EQ(win.size(), 116u);
  mkdir(deep.c_str(), 0755);
  mkdir((deep + "/short").c_str(), 0755);
  mkdir((deep + "/" + std::string(16, 's')).c_str(), 0755);  // folder entry 2
  write_file(deep + "/" + std::string(13, 'f') + ".wav", "1");  // file entry 1
  write_file(deep + "/g.wav", "1");                             // file entry 2

  const std::string too_long = "*** Incorrect entry: the path would be longer than 132 characters ***";
  const std::string colon = "*** Incorrect entry: a name cannot hold \":\" ***";
  const std::string control = "*** Incorrect entry: a name cannot hold a control character ***";
  const std::string not_utf8 = "*** Incorrect entry: a name cannot hold bytes that are not UTF-8 ***";
  const std::string bare = "*** Incorrect entry ***";
  // "$FILES.TMP" after slot 1 (the star reuses p "p"s of its name).
  auto slot1 = [](int p) { return kSig + "C:\\a\\" + std::string(p, 'p') + ".x.wav\r\n"; };
  const std::string to_folders = next_batch(1, 3, folder_listing_command(win));
  struct C {
    const char* what;
    std::string mode;  // "2" file choice, "3" folders
    int slot, io;
    std::string reply;
    std::string line;   // the refusal shown; "" = accepted
    std::string then;   // the answer after the refusal
    std::string batch;  // the request batch file left at the end
    std::string files;  // "$FILES.TMP" at the end; "" = none
    std::string dir;    // the slot's folder in "KORVDATA.TXT" at the end
    std::string before = "";  // "$FILES.TMP" before the run
  };
  const std::vector<C> cases = {
      {"listed file", "2", 1, 0, "1", too_long, "2", next_batch(2, 1), kSig + win + "g.wav\r\n", win},
      {"listed subfolder", "3", 1, 0, "2", too_long, "1",
       next_batch(1, 3, folder_listing_command(win + "short\\")), "", win + "short\\"},
      {"typed name", "2", 1, 1, std::string(13, 'n') + ".wav", too_long, "-1", to_folders, "", win},
      {"typed name of exactly 132", "2", 1, 1, std::string(12, 'n') + ".wav", "", "", next_batch(2, 1),
       kSig + win + std::string(12, 'n') + ".wav\r\n", win},
      {"star", "2", 2, 1, "*", too_long, "-1", next_batch(2, 3, folder_listing_command(win)),
       slot1(14), win, slot1(14)},
      {"star of exactly 132", "2", 2, 1, "*", "", "", next_batch(3, 1),
       slot1(12) + win + std::string(12, 'p') + ".WAV\r\n", win, slot1(12)},
      {"colon", "2", 1, 1, "C:x.wav", colon, "-1", to_folders, "", win},
      {"the first bad character is named", "2", 1, 1, "a:b\\c.wav", colon, "-1", to_folders, "", win},
      {"a bad character before the length", "2", 1, 1, "x:" + std::string(20, 'n') + ".wav", colon,
       "-1", to_folders, "", win},
      {"slash", "2", 1, 1, "../x.wav", "*** Incorrect entry: a name cannot hold \"/\" ***", "-1",
       to_folders, "", win},
      {"backslash", "2", 1, 1, "..\\x.wav", "*** Incorrect entry: a name cannot hold \"\\\" ***", "-1",
       to_folders, "", win},
      {"quote", "2", 1, 1, "a\"b.wav", "*** Incorrect entry: a name cannot hold '\"' ***", "-1",
       to_folders, "", win},
      {"tab", "2", 1, 1, "a\tb.wav", control, "-1", to_folders, "", win},
      {"C0 control character", "2", 1, 1, "a\x01" "b.wav", control, "-1", to_folders, "", win},
      {"escape sequence", "2", 1, 1, "a\x1b[2Jb.wav", control, "-1", to_folders, "", win},
      {"DEL", "2", 1, 1, "a\x7f" "b.wav", control, "-1", to_folders, "", win},
      {"C1 control character", "2", 1, 1, "a\xC2\x9B" "2Jb.wav", control, "-1", to_folders, "", win},
      {"not UTF-8", "2", 1, 1, "a\xff" "b.wav", not_utf8, "-1", to_folders, "", win},
      {"cut UTF-8 sequence", "2", 1, 1, "a\xC3.wav", not_utf8, "-1", to_folders, "", win},
      {"other extension", "2", 1, 1, "a.mp3", bare, "-1", to_folders, "", win},
      {"past the entries", "2", 1, 0, "3", bare, "-1", to_folders, "", win},
      {"past the folders", "3", 1, 0, "3", bare, "0",
       next_batch(1, 2, file_listing_command(win, "WAV")), "", win},
  };
  // One Dialogue serves all cases; each case rewrites the memory, request, listing and $FILES.TMP
  // before its run.
  Dialogue d("$004.BAT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_dirmem({{4, c.slot, c.io, "Slot", "WAV", win}});
    write_file("$004.BAT", kSig + "rem   4  " + std::to_string(c.slot) + "  " + c.mode + "  5\r\n");
    if (c.mode == "2") write_file_listing(win, "WAV", "$DIR.TMP");
    else write_folder_listing(win, "$DIR.TMP");
    fs_remove("$FILES.TMP");
    if (!c.before.empty()) write_file("$FILES.TMP", c.before);
    // With no follow-up reply, the single reply must end the run by itself.
    std::string keys = c.reply + "\n" + (c.then.empty() ? "" : c.then + "\n");
    const RunResult r = d.run(keys);
    EXPECT_EQ(keys, "");
    if (c.line.empty()) {
      EXPECT_EQ(r.screen.find("Incorrect entry"), std::string::npos) << r.screen;
    } else {
      // The refusal, then the same prompt again; the listing is not shown anew.
      const std::size_t at = r.screen.find("\n" + c.line + "\n");
      const std::string again = at == std::string::npos ? "" : r.screen.substr(at + c.line.size() + 2);
      EXPECT_TRUE(again.starts_with("\nTo ") && at + 1 >= again.size()) << r.screen;
      if (again.starts_with("\nTo ") && at + 1 >= again.size()) {
        EXPECT_EQ(r.screen.substr(at + 1 - again.size(), again.size()), again) << r.screen;
      }
      // The refusal line starts "\n*** ", so "Incorrect entry" lies five characters past the
      // newline; matching the first occurrence proves no earlier refusal.
      EXPECT_EQ(r.screen.find("Incorrect entry"), at + 5) << r.screen;  // shown once
    }
    // Nothing the user typed reaches the terminal raw.
    std::string flat = r.screen;
    std::erase(flat, '\n');
    // Typed control characters and invalid UTF-8 must never appear in the screen text.
    EXPECT_TRUE(valid_utf8(flat) && !holds_control(flat)) << r.screen;
    EXPECT_EQ(read_file("$004.BAT"), c.batch);
    EXPECT_EQ(exists("$FILES.TMP") ? read_file("$FILES.TMP") : "", c.files);
    DirRecord rec;
    int code = 0;
    // Only an accepted subfolder changes the saved folder; every other case leaves the record's
    // folder as it was.
    ASSERT_EQ(DIRMEM_LOOKUP(4, c.slot, rec, &code), LookupResult::Found);
    EXPECT_EQ(rec.DIR, c.dir);
  }
}

// Resume mode returns MODE 4 and KLUN 7 straight away, writes nothing to the screen, leaves the
// request unchanged and removes the marker.
TEST(Fnavi, ResumeModeShowsNothingAndKeepsTheFile) {
  TempDir td;
  const std::string bat = kSig + "rem   6  0  4  7\r\nrem resume line\r\n";
  write_file("$006.BAT", bat);
  write_file("$OK$006.TMP", "OK\r\n");
  Dialogue d("$006.BAT");
  std::string keys;
  RunResult r = d.run(keys);  // no KORVDATA.TXT: it is not opened
  EXPECT_EQ(r.end, FnaviEnd::Return);
  EXPECT_EQ(r.MODE, 4);
  EXPECT_EQ(r.KLUN, 7);
  EXPECT_EQ(r.screen, "");
  EXPECT_FALSE(r.marker);
  EXPECT_EQ(read_file("$006.BAT"), bat);
}

// Codes by case: 1 for no request (program 0 because it was never read), 2 for an unreadable
// parameter line, 3 for a bad signature, 4 for no KORVDATA.TXT, 5 for damaged records including an
// IO of 2, 6 for a bad header and 20 for end of input at the file prompt. Every stop removes the
// marker written beforehand, and only code 2 leaves the request in place.
TEST(Fnavi, ErrorStops) {
  struct C {
    const char* what;
    std::string bat;       // "" = no batch file
    std::string dirmem;    // "" = no directory memory file
    std::string keys;
    std::string tail;      // the report at the end of the screen
    bool batch_stays;
  };
  const std::string rec = "  4  1  0 In\r\nWAV\r\nC:\\nonexistent-folder\\\r\n";
  const std::string end = "999\r\n";
  const std::string m2 = kSig + "rem   4  1  2  5\r\n";
  const std::vector<C> cases = {
      {"no batch file", "", kHead + end, "", prog_line(0) + code_line(1), false},
      {"empty batch file", " ", kHead + end, "", "*** FNAVI - Read format error ***\n" + code_line(2), true},
      {"no parameter line", kSig, kHead + end, "", "*** FNAVI - Read format error ***\n" + code_line(2), true},
      {"mode 7", kSig + "rem   4  1  7  5\r\n", kHead + end, "", "*** FNAVI - Read format error ***\n" + code_line(2), true},
      {"slot 0", kSig + "rem   4  0  1  5\r\n", kHead + end, "", "*** FNAVI - Read format error ***\n" + code_line(2), true},
      {"letters", kSig + "rem   4  x  1  5\r\n", kHead + end, "", "*** FNAVI - Read format error ***\n" + code_line(2), true},
      {"signature", "rem fendrell^KORVANX\r\nrem   4  1  1  5\r\n", kHead + end, "", code_line(3), false},
      {"no directory memory", m2, "", "", prog_line(4) + code_line(4), false},
      {"empty directory memory", m2, " ", "", "*** FNAVI - Read format error ***\n" + code_line(5), false},
      {"wrong header", m2, "rem fendrell^KORVANE KORVDATx\r\n" + end, "", prog_line(4) + code_line(6), false},
      {"records end early", m2, kHead + "  3  1  0 x\r\nWAV\r\n", "", "*** FNAVI - Read format error ***\n" + code_line(5), false},
      {"IO 2", m2, kHead + "  4  1  2 In\r\nWAV\r\nC:\\\r\n" + end, "", "*** FNAVI - Read format error ***\n" + code_line(5), false},
      {"end of keyboard input", m2, kHead + rec + end, "", "*** FNAVI - Read format error ***\n" + code_line(20), false},
  };
  for (const auto& c : cases) {
    TempDir td;
    // A single blank stands for an empty file, since an empty string means no file at all.
    if (!c.bat.empty()) write_file("$004.BAT", c.bat == " " ? "" : c.bat);
    if (!c.dirmem.empty()) write_file("KORVDATA.TXT", c.dirmem == " " ? "" : c.dirmem);
    write_file("$OK$004.TMP", "OK\r\n");
    Dialogue d("$004.BAT");
    std::string keys = c.keys;
    RunResult r = d.run(keys);
    EXPECT_EQ(r.end, FnaviEnd::Stop) << c.what;
    EXPECT_FALSE(r.marker) << c.what;
    EXPECT_EQ(r.batch, c.batch_stays) << c.what;
    if (!c.tail.empty()) {
      ASSERT_GE(r.screen.size(), c.tail.size()) << c.what;
      EXPECT_EQ(r.screen.substr(r.screen.size() - c.tail.size()), c.tail) << c.what;
    } else {
      EXPECT_NE(r.screen.find("Error, Code ="), std::string::npos) << c.what;
    }
  }
}

// An output slot whose folder is absent stops with code 27. A foreign probe keeps its name and
// content. The VirtualStore link makes the redirection folder show the chosen folder's files, so
// the choice is recorded first and the run then stops with code 28, removing its probe.
TEST(Fnavi, AccessTest) {
  {
    // The chosen folder does not exist: the probe cannot be created.
    Tree t;
    write_dirmem({{4, 1, 1, "Out", "WAV", t.td.win() + "gone\\"}});
    write_file("$004.BAT", kSig + "rem   4  1  2  5\r\n");
    Dialogue d("$004.BAT");
    std::string keys = "x.wav\n";
    RunResult r = d.run(keys);
    EXPECT_TRUE(ends_with(r.screen, prog_line(4) + code_line(27))) << r.screen;
    EXPECT_FALSE(r.marker || r.batch);
  }
  {
    // A probe left by an earlier run does not block the folder, and is
    // left alone.
    Tree t;
    write_file("music/$ACCESS_TEST_282495805$.TMP", "someone else's");
    write_dirmem({{4, 1, 0, "In", "WAV", t.music}});
    write_file_listing(t.music, "WAV", "$DIR.TMP");
    write_file("$004.BAT", kSig + "rem   4  1  2  5\r\n");
    Dialogue d("$004.BAT");
    std::string keys = "1\n";
    RunResult r = d.run(keys);
    EXPECT_EQ(r.screen.find("Error"), std::string::npos) << r.screen;
    EXPECT_EQ(read_file("$004.BAT"), next_batch(2, 1));
    EXPECT_EQ(read_file("music/$ACCESS_TEST_282495805$.TMP"), "someone else's");
    EXPECT_EQ(probes_in(t.td.path() + "/music"),
              std::vector<std::string>{"$ACCESS_TEST_282495805$.TMP"});
  }
  {
    // A redirected copy under the base folder marks the folder protected:
    // here the redirection folder shows the chosen folder's files.
    Tree t;
    mkdir("base", 0755);
    ASSERT_EQ(symlink("../music", "base/VirtualStore"), 0);
    // Named relative to the current folder, so that the probe's path under
    // it stays within the suite's 132 characters wherever the test's folder
    // lies.
    std::string arg1 = "base";
    char* argv[] = {const_cast<char*>("kx"), arg1.data(), nullptr};
    // The base folder comes from the command line and is reset after the run so later tests do not
    // see it.
    set_command_line(2, argv);
    write_dirmem({{4, 1, 0, "In", "WAV", t.music}});
    write_file_listing(t.music, "WAV", "$DIR.TMP");
    write_file("$004.BAT", kSig + "rem   4  1  2  5\r\n");
    Dialogue d("$004.BAT");
    std::string keys = "1\n";
    RunResult r = d.run(keys);
    set_command_line(0, nullptr);
    EXPECT_TRUE(ends_with(r.screen, "\n\n *** FNAVI - This directory is protected by the OS and cannot be used. ***\n" +
                  prog_line(4) + code_line(28)));
    EXPECT_EQ(read_file("$FILES.TMP"), kSig + t.music + "A take.wav\r\n");
    EXPECT_FALSE(r.marker || r.batch);
    EXPECT_TRUE(probes_in(t.td.path() + "/music").empty());
  }
}

TEST(DirMem, SaveNormalisesAndReplacesWhole) {
  TempDir td;
  write_file("KORVDATA.TXT",
             "rem fendrell^KORVANE KORVDATA and more\r\n"
             "4    1  0 Input caption that is longer than 24\r\n"
             "wav  \r\n"
             "C:\\old\\   \r\n"
             "  2  1  0 Other\r\n"
             "WAV\r\n"
             "C:\\x\\\r\n"
             "  4  1  0 Second copy\r\n"
             "WAVE\r\n"
             "C:\\old2\\\r\n"
             "999\r\n"
             "dropped after the end line\r\n");
  EXPECT_EQ(DIRMEM_SAVE(4, 1, "C:\\new\\", 7), 0);
  EXPECT_EQ(read_file("KORVDATA.TXT"),
            kHead +
                "  4  1  0 Input caption that is lo\r\nwav\r\nC:\\new\\\r\n"
                "  2  1  0 Other                   \r\nWAV\r\nC:\\x\\\r\n"
                "  4  1  0 Second copy             \r\nWAV\r\nC:\\new\\\r\n"
                "999  0  0                         \r\n");
  EXPECT_FALSE(exists("$DATA.TMP"));

  DirRecord rec;
  int code = 0;
  ASSERT_EQ(DIRMEM_LOOKUP(4, 1, rec, &code), LookupResult::Found);
  EXPECT_EQ(rec.DIR, "C:\\new\\");
  EXPECT_EQ(rec.LDIR, 7);
  EXPECT_EQ(rec.EXT, "wav");
  EXPECT_EQ(rec.LABEL, "Input caption that is lo");
  EXPECT_EQ(DIRMEM_LOOKUP(4, 2, rec, &code), LookupResult::NoRecord);
}

TEST(DirMem, SaveWithoutEndLineKeepsTheFile) {
  TempDir td;
  const std::string old = kHead + "  4  1  0 In\r\nWAV\r\nC:\\a\\\r\n";
  write_file("KORVDATA.TXT", old);
  DirRecord rec;
  int code = 0;
  console::Capture cap;
  EXPECT_EQ(DIRMEM_LOOKUP(4, 1, rec, &code), LookupResult::Found);  // found before the end
  EXPECT_EQ(DIRMEM_SAVE(4, 1, "C:\\b\\", 5), 16);
  EXPECT_EQ(cap.text(),
            "\n*** KORVDATA.TXT file is corrupted. Re-install the software. ***\n" + prog_line(4) +
                code_line(16));
  EXPECT_EQ(read_file("KORVDATA.TXT"), old);
  EXPECT_EQ(read_file("$DATA.TMP"), "  4  1  0 In\r\nWAV\r\nC:\\a\\\r\n");
}

// Runs the utility as a real process with stdin empty and stdout in out.txt. With no records slot
// 1 returns at once, so the utility prints its line, removes the request and exits with status 0.
// _exit(127) stops a child whose exec failed from running on inside the test binary.
TEST(Fnavi, RealProcessEndsWithStatusZero) {
  TempDir td;
  write_dirmem({});
  write_menu_batch(4);
  const std::string exe = std::string(KORV_TEST_UTIL);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "r", stdin);
    freopen("out.txt", "w", stdout);
    execl(exe.c_str(), exe.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file("out.txt"), "[TITLE]\nreturned MODE 1 KLUN 5\n");
  EXPECT_FALSE(exists("$004.BAT"));
}

// Stops inside a step, each with its literal report: 7 and 17 when the listing is a folder, 8 for
// <DIR> without a name, 9 and 11 for end of input at the folder or drive prompt, 18 and 19 for
// malformed file lines, 23 for no $FILES.TMP and 24 for no signature. A server-share folder starts
// at C:\, so its -1 reaches the drive question.
TEST(Fnavi, StepErrorsReportLiterally) {
  struct C {
    const char* what;
    std::string mode;    // MODE of the request
    int slot, io;
    std::string dir;     // the slot's folder
    std::string listing; // "$DIR.TMP"; "<folder>" makes it a folder
    std::string files;   // "$FILES.TMP"; "" = none
    std::string keys;
    std::string tail;
  };
  const std::string rf = "*** FNAVI - Read format error ***\n";
  const std::string p4 = "*** FNAVI - Program#  4 ***\n";
  const std::vector<C> cases = {
      {"listing is a folder (navigation)", "3", 1, 0, "C:\\a\\", "<folder>", "", "",
       p4 + "*** FNAVI Error, Code =   7 ***\n"},
      {"no name after <DIR>", "3", 1, 0, "C:\\a\\",
       "12/17/2026  04:05 AM    <DIR>\r\n", "", "", p4 + "*** FNAVI Error, Code =   8 ***\n"},
      {"end of input at the folder prompt", "3", 1, 0, "C:\\a\\", "", "", "",
       rf + "*** FNAVI Error, Code =   9 ***\n"},
      {"no drive root: starts at C:\\, whose -1 asks for a drive", "3", 1, 0, "\\\\server\\", "",
       "", "-1\n", rf + "*** FNAVI Error, Code =  11 ***\n"},
      {"end of input at the drive letter", "3", 1, 0, "C:\\", "", "", "-1\n",
       rf + "*** FNAVI Error, Code =  11 ***\n"},
      {"listing is a folder (file choice)", "2", 1, 0, "C:\\a\\", "<folder>", "", "",
       p4 + "*** FNAVI Error, Code =  17 ***\n"},
      {"nothing in columns 28 to 43", "2", 1, 0, "C:\\a\\", "12/17/2026  04:05 AM\r\n", "", "",
       p4 + "*** FNAVI Error, Code =  18 ***\n"},
      {"no blank after the size", "2", 1, 0, "C:\\a\\", std::string(60, 'x') + "\r\n", "", "",
       p4 + "*** FNAVI Error, Code =  19 ***\n"},
      {"no chosen-files file", "2", 2, 1, "C:\\a\\", "", "", "*\n",
       rf + "*** FNAVI Error, Code =  23 ***\n"},
      {"chosen-files file without the signature", "2", 2, 1, "C:\\a\\", "",
       "rem fendrell^KORVANX\r\nC:\\a\\b.wav\r\n", "*\n", p4 + "*** FNAVI Error, Code =  24 ***\n"},
  };
  for (const auto& c : cases) {
    TempDir td;
    write_dirmem({{4, c.slot, c.io, "In", "WAV", c.dir}});
    write_file("$004.BAT", kSig + "rem   4  " + std::to_string(c.slot) + "  " + c.mode + "  5\r\n");
    if (c.listing == "<folder>") mkdir("$DIR.TMP", 0755);
    else write_file("$DIR.TMP", c.listing);
    if (!c.files.empty()) write_file("$FILES.TMP", c.files);
    Dialogue d("$004.BAT");
    std::string keys = c.keys;
    RunResult r = d.run(keys);
    EXPECT_EQ(r.end, FnaviEnd::Stop) << c.what;
    EXPECT_TRUE(ends_with(r.screen, c.tail)) << c.what << "\n" << r.screen;
    EXPECT_FALSE(r.marker || r.batch) << c.what;
  }
}

// "In DIRECTORY = C:\" takes 18 columns and 53 letters fill the line to 71; the other 13 and the
// backslash go on the next line.
TEST(Fnavi, LongFolderLineWrapsAfter71Characters) {
  TempDir td;
  const std::string dir = "C:\\" + std::string(66, 'a') + "\\";  // 70 characters
  write_dirmem({{4, 1, 0, "In", "WAV", dir}});
  write_file("$004.BAT", kSig + "rem   4  1  3  5\r\n");
  Dialogue d("$004.BAT");
  std::string keys = "q\n";
  RunResult r = d.run(keys);
  EXPECT_EQ(r.screen.substr(0, r.screen.find(" -1")),
            "[TITLE]\n\nIn DIRECTORY = C:\\" + std::string(53, 'a') + "\n" + std::string(13, 'a') +
                "\\\n\n");
}

// Under a two-byte limit the four-byte marker cannot be written whole, and no partial file is
// left.
TEST(Fnavi, FailedWritesLeaveNoRequestAndNoMarker) {
  {
    TempDir td;
    WriteLimit lim(2);
    EXPECT_FALSE(write_ok_marker("$004.BAT"));
    EXPECT_FALSE(exists("$OK$004.TMP"));
  }
  {
    // The next request cannot be written whole (code 29).
    TempDir td;
    write_dirmem({{4, 1, 0, "In", "WAV", td.win()}});
    write_menu_batch(4);
    Dialogue d("$004.BAT");
    std::string keys;
    RunResult r;
    {
      // Ten bytes cannot hold even the signature line, so writing the next request fails with code
      // 29 and nothing is kept.
      WriteLimit lim(10);
      r = d.run(keys);
    }
    EXPECT_EQ(r.screen,
              "*** FNAVI - $004.BAT cannot be written: File too large ***\n"
              "*** FNAVI - Program#  4 ***\n*** FNAVI Error, Code =  29 ***\n");
    EXPECT_FALSE(r.marker || r.batch);
  }
  {
    // The OK marker cannot be created (code 30): the request written just
    // before goes too.
    TempDir td;
    write_dirmem({{4, 1, 0, "In", "WAV", td.win()}});
    write_menu_batch(4);
    // A folder in the marker's place makes creating it fail with code 30, and the request just
    // written is removed again.
    mkdir("$OK$004.TMP", 0755);
    Dialogue d("$004.BAT");
    std::string keys;
    RunResult r = d.run(keys);
    EXPECT_EQ(r.screen,
              "*** FNAVI - $OK$004.TMP is a folder ***\n*** FNAVI - Program#  4 ***\n"
              "*** FNAVI Error, Code =  30 ***\n");
    EXPECT_FALSE(r.batch);
  }
}

// The dialogue's folder save under a file-size limit: the scratch copy
// "$DATA.TMP" (code 15) or the new "KORVDATA.TXT" (code 12) cannot be
// written whole.  The file is named with the system's reason, the folder
// memory stays as it was, and no part of either file is left.
TEST(Fnavi, FolderSaveThatFindsNoRoom) {
  // The long name makes the saved file grow; the folder's path stays within
  // the suite's 132 characters wherever the test folder is.
  std::string sub;
  // The subfolder name is at most 131 minus the base length, so base, name and backslash stay
  // within 132 characters.
  auto make = [&](const TempDir& td) {
    sub.assign(std::min<std::size_t>(100, 131 - td.win().size()), 's');
    mkdir(sub.c_str(), 0755);
    write_dirmem({{4, 1, 0, "In", "WAV", td.win()}, {4, 2, 1, "Out", "WAV", td.win()}});
    write_file("$004.BAT", kSig + "rem   4  1  3  5\r\n");
    write_folder_listing(td.win(), "$DIR.TMP");
    return read_file("KORVDATA.TXT");
  };
  // The sizes of the scratch copy (the records without trailing blanks) and
  // of the saved file, from a save without limit.
  std::uint64_t scratch = 0, saved = 0;
  {
    TempDir td;
    const std::string before = make(td);
    std::string_view rest = before;
    // Skips the header; each record line counts without trailing blanks, plus two bytes for CRLF.
    next_text_line(rest);
    while (auto l = next_text_line(rest)) scratch += rtrim(*l).size() + 2;
    std::string keys = "1\n";
    Dialogue d("$004.BAT");
    d.run(keys);
    const std::string after = read_file("KORVDATA.TXT");
    ASSERT_NE(after.find(td.win() + sub + "\\\r\n"), std::string::npos) << after;
    saved = after.size();
  }
  ASSERT_LT(scratch, saved);
  // Limits below the scratch size fail on $DATA.TMP with code 15, and limits from the scratch size
  // up to one byte short of the saved size fail on KORVDATA.TXT with code 12.
  const struct {
    std::uint64_t limit;
    std::string file;
    int code;
  } cases[] = {
      {0, "$DATA.TMP", 15},
      {scratch / 2, "$DATA.TMP", 15},
      {scratch - 1, "$DATA.TMP", 15},
      {scratch, "KORVDATA.TXT", 12},
      {(scratch + saved) / 2, "KORVDATA.TXT", 12},
      {saved - 1, "KORVDATA.TXT", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    TempDir td;
    const std::string before = make(td);
    std::string keys = "1\n";
    Dialogue d("$004.BAT");
    RunResult r;
    {
      WriteLimit lim(c.limit);
      r = d.run(keys);
    }
    EXPECT_TRUE(ends_with(r.screen, "*** FNAVI - " + c.file +
                                        " cannot be written: File too large ***\n" +
                                        prog_line(4) + code_line(c.code)))
        << r.screen;
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(read_file("KORVDATA.TXT"), before);
    EXPECT_FALSE(exists("$DATA.TMP"));
    // A .part file here would be a partly written save left behind.
    for (const auto& e : std::filesystem::directory_iterator("."))
      EXPECT_NE(e.path().extension(), ".part") << e.path();
  }
}

namespace {
// A directory memory file holding one record of program 4, slot 1.
std::string one_record(const std::string& ext, const std::string& dir,
                       const std::string& line1 = "  4  1  0 In") {
  // Writes the header, the three record lines and the end line "999".
  return kHead + line1 + "\r\n" + ext + "\r\n" + dir + "\r\n999\r\n";
}
}  // namespace

TEST(DirMem, DamagedRecordsOnLookup) {
  const std::string refused_long =
      "*** FNAVI - KORVDATA.TXT: the folder of program 4 slot 1 is longer than 132 characters ***\n" +
      code_line(5);
  const std::string refused_closing =
      "*** FNAVI - KORVDATA.TXT: the folder of program 4 slot 1 is longer than 132 characters "
      "with its closing backslash ***\n" + code_line(5);
  const std::string refused_ext =
      "*** FNAVI - KORVDATA.TXT: the extension of program 4 slot 1 holds a character that cannot be "
      "used ***\n" + code_line(5);
  const std::string root = "<root>";  // the slot starts at C:\ with a notice
  struct C {
    const char* what;
    std::string ext, dir;
    std::string want;    // the folder found, root, or "" when refused
    std::string screen;  // what the lookup writes
  };
  const std::string d130 = "C:\\" + std::string(126, 'd') + "\\";  // 130 characters
  const std::vector<C> cases = {
      {"good", "WAV", "C:\\data\\mixed\\", "C:\\data\\mixed\\", ""},
      {"no trailing backslash", "WAV", "C:\\data\\mixed", "C:\\data\\mixed\\", ""},
      {"no backslash, trailing blanks", "WAV", "C:\\data\\mixed   ", "C:\\data\\mixed\\", ""},
      {"132 characters", "WAV", d130 + "e\\", d130 + "e\\", ""},
      {"131 without its backslash", "WAV", d130 + "e", d130 + "e\\", ""},
      {"133 characters", "WAV", d130 + "ee\\", "", refused_long},
      {"132 without its backslash", "WAV", d130 + "ee", "", refused_closing},
      {"133 without its backslash", "WAV", d130 + "eee", "", refused_long},
      {"another drive", "WAV", "D:\\music\\", "D:\\music\\", ""},
      {"empty", "WAV", "", root, ""},
      {"blanks", "WAV", "     ", root, ""},
      {"quote", "WAV", "C:\\a\"b\\", root, ""},
      {"escape", "WAV", "C:\\a\x1b[2Jb\\", root, ""},
      {"C1 control character", "WAV", "C:\\a\xC2\x9B" "2Jb\\", root, ""},
      {"not UTF-8", "WAV", "C:\\a\xff\\", root, ""},
      {"no drive", "WAV", "music\\", root, ""},
      {"drive without its root", "WAV", "C:music\\", root, ""},
      {"server share", "WAV", "\\\\server\\share\\", root, ""},
      {"quote in the extension", "W\"V", "C:\\a\\", "", refused_ext},
      {"star in the extension", "*", "C:\\a\\", "", refused_ext},
      {"control character in the extension", "W\x01V", "C:\\a\\", "", refused_ext},
      {"C1 control character in the extension", "\xC2\x9B" "2J", "C:\\a\\", "", refused_ext},
  };
  for (const auto& c : cases) {
    TempDir td;
    write_file("KORVDATA.TXT", one_record(c.ext, c.dir));
    DirRecord rec;
    int code = 0;
    console::Capture cap;
    const LookupResult res = DIRMEM_LOOKUP(4, 1, rec, &code);
    EXPECT_EQ(cap.text(), c.screen) << c.what;
    if (c.want.empty()) {
      EXPECT_EQ(res, LookupResult::Failed) << c.what;
      EXPECT_EQ(code, 5) << c.what;
      continue;
    }
    ASSERT_EQ(res, LookupResult::Found) << c.what;
    const std::string want = c.want == root ? "C:\\" : c.want;
    EXPECT_EQ(rec.DIR, want) << c.what;
    // LDIR must equal the folder's length, including after the fallback.
    EXPECT_EQ(rec.LDIR, static_cast<int>(want.size())) << c.what;
    EXPECT_EQ(rec.notice, c.want == root
                              ? "*** FNAVI - KORVDATA.TXT: no usable folder for program 4 slot 1; "
                                "starting at C:\\ ***"
                              : "")
        << c.what;
  }
}

TEST(Fnavi, DamagedFolderLinesInTheDialogue) {
  {
    // Without its backslash the folder listed is the folder paths are built in.
    Tree t;
    const std::string bare = t.music.substr(0, t.music.size() - 1);
    write_file("KORVDATA.TXT", one_record("WAV", bare));
    write_menu_batch(4);
    Dialogue d("$004.BAT");
    std::string keys = "2\n";
    d.run(keys);
    EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 2, file_listing_command(t.music, "WAV")));
    ASSERT_TRUE(d.launcher_step());
    d.run(keys);
    EXPECT_EQ(read_file("$FILES.TMP"), kSig + t.music + "b.WAV\r\n");
  }
  {
    // An empty folder line: the slot starts at C:\ with a notice, -1 reaches
    // the folder step, and a move saves a good record.
    TempDir td;
    write_file("KORVDATA.TXT", one_record("WAV", ""));
    write_file("$004.BAT", kSig + "rem   4  1  2  5\r\n");
    write_file("$DIR.TMP", "");
    Dialogue d("$004.BAT");
    std::string keys = "-1\n";
    RunResult r = d.run(keys);
    EXPECT_EQ(r.screen.substr(0, r.screen.find(std::string(12, ' ') + "-1")),
              "[TITLE]\n*** FNAVI - KORVDATA.TXT: no usable folder for program 4 slot 1; starting "
              "at C:\\ ***\n\nIn DIRECTORY = C:\\\n\n");
    EXPECT_EQ(read_file("$004.BAT"), next_batch(1, 3, folder_listing_command("C:\\")));
    ASSERT_TRUE(d.launcher_step());
    write_file("$DIR.TMP", "12/17/2026  04:05 AM    <DIR>          tmp\r\n");
    keys = "1\n";
    d.run(keys);
    EXPECT_EQ(read_file("KORVDATA.TXT"),
              kHead + "  4  1  0 In                      \r\nWAV\r\nC:\\tmp\\\r\n" +
                  "999  0  0                         \r\n");
  }
  {
    // Control characters of a folder line never reach the terminal raw: the
    // caption shows them as "?", a folder holding one is not used.
    TempDir td;
    write_file("KORVDATA.TXT", one_record("WAV", "C:\\a\xC2\x9B" "2Jb\\", "  4  1  0 In\x07"));
    write_file("$004.BAT", kSig + "rem   4  1  3  5\r\n");
    Dialogue d("$004.BAT");
    std::string keys = "q\n";
    RunResult r = d.run(keys);
    EXPECT_NE(r.screen.find("\nIn? DIRECTORY = C:\\\n"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("\xC2\x9B"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find('\x07'), std::string::npos) << r.screen;
  }
}

// The caption is read from the eleventh character, so the two-byte character in the tenth is
// dropped, and it is cut to 24 characters. Another slot's folder longer than 132 is written back
// unchanged, and a second identical save gives the same file.
TEST(DirMem, SaveKeepsCaptionsAndLongFoldersWhole) {
  TempDir td;
  // A two-byte character in column 10, the column the layout skips.
  const std::string caption = "Entr\xC3\xA9" "e \xC3\xBC" "ber alles, very long caption";
  const std::string too_long = "C:\\" + std::string(140, 'x') + "\\";
  write_file("KORVDATA.TXT", kHead + "  4  1  0\xC3\xA9" + caption + "\r\nWAV\r\nC:\\a\\\r\n" +
                                 "  4  2  1 Out\r\nWAV\r\n" + too_long + "\r\n999\r\n");
  ASSERT_EQ(DIRMEM_SAVE(4, 1, "C:\\b\\", 5), 0);
  const std::string once = read_file("KORVDATA.TXT");
  EXPECT_EQ(once, kHead + "  4  1  0 " + first_chars(caption, 24) + "\r\nWAV\r\nC:\\b\\\r\n" +
                      "  4  2  1 Out                     \r\nWAV\r\n" + too_long + "\r\n" +
                      "999  0  0                         \r\n");
  ASSERT_EQ(DIRMEM_SAVE(4, 1, "C:\\b\\", 5), 0);
  EXPECT_EQ(read_file("KORVDATA.TXT"), once);
  DirRecord rec;
  int code = 0;
  ASSERT_EQ(DIRMEM_LOOKUP(4, 1, rec, &code), LookupResult::Found);
  EXPECT_EQ(rec.LABEL, first_chars(caption, 24));
}

// NUL, CR and invalid bytes appear as "?" and other characters as they are, yet choosing any of
// these entries is refused, with no $FILES.TMP written and no folder saved.
TEST(Fnavi, DamagedListingEntriesAreRefused) {
  // An entry line in the listing's layout, for a file or a folder.
  auto file_line = [](const std::string& name) {
    return "12/17/2026  04:05 AM" + std::string(17, ' ') + "1 " + name + "\r\n";
  };
  auto dir_line = [](const std::string& name) {
    return "12/17/2026  04:05 AM    <DIR>          " + name + "\r\n";
  };
  struct C {
    const char* what;
    std::string name;
    std::string shown;  // as the listing shows it
  };
  const std::vector<C> cases = {
      {"NUL", std::string("a\0b", 3), "a?b"},
      {"CR", "a\rb", "a?b"},
      {"quote", "a\"b", "a\"b"},
      {"backslash", "a\\b", "a\\b"},
      {"slash", "a/b", "a/b"},
      {"not UTF-8", "a\xff" "b", "a?b"},
  };
  const std::string refused =
      "*** FNAVI - $DIR.TMP entry 1 holds a character a file name cannot carry ***\n";
  for (const auto& c : cases) {
    for (const bool folders : {false, true}) {
      Tree t;
      write_dirmem({{4, 1, 0, "In", "WAV", t.music}});
      const std::string before = read_file("KORVDATA.TXT");
      write_file("$004.BAT", kSig + "rem   4  1  " + (folders ? "3" : "2") + "  5\r\n");
      write_file("$DIR.TMP", folders ? dir_line(c.name + ".wav") + dir_line("good")
                                     : file_line(c.name + ".wav") + file_line("good.wav"));
      Dialogue d("$004.BAT");
      std::string keys = "1\nq\n";
      RunResult r = d.run(keys);
      const std::string what = std::string(c.what) + (folders ? " (folder)" : " (file)");
      EXPECT_NE(r.screen.find("  1  " + c.shown + ".wav\n"), std::string::npos) << what;
      EXPECT_NE(r.screen.find(refused), std::string::npos) << what;
      EXPECT_TRUE(r.marker && !r.batch) << what;  // the q after it ended the run
      EXPECT_FALSE(exists("$FILES.TMP")) << what;
      EXPECT_EQ(read_file("KORVDATA.TXT"), before) << what;
    }
  }
}

// Each working file is replaced in turn by something other than a regular file; the run must stop,
// naming the file with the reason from not_regular_why followed by its program and code, and leave
// no marker.
TEST(Fnavi, WorkingFilesThatAreNotRegularFilesAreNamed) {
  struct C {
    std::string name;  // the working file put out of shape
    std::string mode;  // MODE of the request
    int slot, io;
    std::string keys;
    int pgm, code;
  };
  const std::vector<C> cases = {
      {"$004.BAT", "1", 1, 0, "", 0, 1},
      {"KORVDATA.TXT", "1", 1, 0, "", 4, 4},
      {"$DIR.TMP", "3", 1, 0, "", 4, 7},
      {"$DATA.TMP", "3", 1, 0, "-1\n", 4, 15},  // the parent folder is saved
      {"$DIR.TMP", "2", 1, 0, "", 4, 17},
      {"$FILES.TMP", "2", 2, 1, "*\n", 4, 21},
  };
  for (const auto& c : cases) {
    for (const NotRegular kind : kNotRegular) {
      SCOPED_TRACE(c.name + " " + not_regular_why(kind) + " (code " + std::to_string(c.code) + ")");
      TempDir td;
      write_dirmem({{4, c.slot, c.io, "In", "WAV", td.win() + "sub\\"}});
      write_file("$004.BAT", kSig + "rem   4  " + std::to_string(c.slot) + "  " + c.mode + "  5\r\n");
      write_file("$DIR.TMP", "");
      write_file("$FILES.TMP", kSig + td.win() + "a.wav\r\n");
      put_not_regular(c.name, kind);
      // The lambda gives status 0 only when FNAVI stops, so status 0 proves that it stopped rather
      // than returned.
      const StatusRun r = run_guarded(
          [] {
            int MODE = 0, KLUN = 0;
            return FNAVI("$004.BAT", 30, MODE, KLUN, test_title, test_manual) == FnaviEnd::Stop
                       ? 0
                       : 1;
          },
          c.keys);
      EXPECT_EQ(r.status, 0) << r.screen;
      EXPECT_TRUE(ends_with(r.screen, "*** FNAVI - " + c.name + " " + not_regular_why(kind) +
                                          " ***\n" + prog_line(c.pgm) + code_line(c.code)))
          << r.screen;
      EXPECT_FALSE(exists("$OK$004.TMP"));
    }
  }
}
