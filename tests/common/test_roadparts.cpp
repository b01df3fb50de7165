// The pieces every program's road shares: manual pages, error stops, the
// signed files of the working folder, files written whole or not at all,
// and the copy of an input's sample bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/errorstop.hpp"
#include "common/manual.hpp"
#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "platform/console.hpp"
#include "platform/units.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;

namespace {

// Counts calls of show_page so each reply case can check how many times manual_reply showed the
// page; the loop resets it before each case.
int g_shown = 0;
void show_page() {
  ++g_shown;
  console::line("[page]");
}

// A road of program "KTEST" whose steps the tests call one at a time.
struct TestRoad : StepRoad {
  // The using-declarations make the protected code_, open_signed and read_path of StepRoad
  // reachable, so a test can run single steps and read the code the road would stop with.
  TestRoad() : StepRoad("KTEST") {}
  using StepRoad::code_;
  using StepRoad::open_signed;
  using StepRoad::read_path;
};

}  // namespace

TEST(ManualParts, HeadSectionsAndReplyRule) {
  const std::string head = run_with([] {
    manual_head("   KTEST USER'S MANUAL", "KTEST.EXE", {"Author:       someone", "E-mail:       none"});
    manual_head("   KSUR", "KSUR.EXE");
  });
  // The title gains one leading space and is followed by two blank lines; then come the Filename,
  // Version and Release date lines, any extra lines given, each with one leading space, and two
  // blank lines; the second call shows that without extra lines only the three fixed lines appear.
  EXPECT_EQ(head,
            "    KTEST USER'S MANUAL\n\n\n Filename:     KTEST.EXE\n Version:      2.3\n"
            " Release date: 2015-01-01\n Author:       someone\n E-mail:       none\n\n\n"
            "    KSUR\n\n\n Filename:     KSUR.EXE\n Version:      2.3\n Release date: 2015-01-01\n\n\n");

  // The name and each body line get one leading space and are each followed by a blank line, an
  // empty body entry prints as a blank line, and sections are parted by two blank lines with none
  // after the last.
  const std::vector<Section> sections = {{"_A", {"one", "", "two"}}, {"_B", {"three"}}};
  EXPECT_EQ(run_with([&] { show_sections(sections); }),
            " _A\n\n one\n\n two\n\n\n _B\n\n three\n");
  // 45 newlines come before the box, and the empty entry prints a blank line.
  EXPECT_EQ(run_with([] { title_box(std::vector<const char*>{"|x|", ""}); }),
            std::string(45, '\n') + " |x|\n\n");

  struct Reply {
    const char* ans;
    int result, shown;
  };
  // Q in either case, even with trailing blanks, returns 1 without the page; a question mark with
  // optional trailing blanks shows the page once after 45 newlines and also returns 1; a leading
  // blank, an empty answer or a doubled letter returns 0 and prints nothing.
  for (const Reply& r : {Reply{"Q", 1, 0}, Reply{"q   ", 1, 0}, Reply{"?", 1, 1}, Reply{"? ", 1, 1},
                         Reply{" ?", 0, 0}, Reply{"", 0, 0}, Reply{"QQ", 0, 0}}) {
    g_shown = 0;
    // -1 is not among the expected results, so a call that never assigns result fails the check.
    int result = -1;
    const std::string screen = run_with([&] { result = manual_reply(r.ans, show_page); });
    EXPECT_EQ(result, r.result) << r.ans;
    EXPECT_EQ(g_shown, r.shown) << r.ans;
    EXPECT_EQ(screen, r.shown ? std::string(45, '\n') + "[page]\n" : "") << r.ans;
  }
}

TEST(ErrorStops, PathRefusalAndStopLines) {
  // f starts at a fault value, so the first check proves that an accepted path resets it to None.
  PathFault f = PathFault::BadChar;
  EXPECT_EQ(path_refusal("KTEST", "C:\\tmp\\a.wav", &f), "");
  EXPECT_EQ(f, PathFault::None);
  // Three characters of drive and separator plus 140 gives 143, over the limit of 132.
  EXPECT_EQ(path_refusal("KTEST", "C:\\" + std::string(140, 'a'), &f),
            "*** KTEST - path longer than 132 characters ***");
  EXPECT_EQ(f, PathFault::TooLong);
  EXPECT_EQ(path_refusal("KTEST", "D:\\a.wav", &f), "*** KTEST - no such drive ***");
  EXPECT_EQ(f, PathFault::NoDrive);

  // The code is right-aligned in four characters: "   7" and " 812".
  EXPECT_EQ(run_with([] { show_error_stop("KTEST", 7); }), "*** KTEST Error, Code =   7 ***\n");
  EXPECT_EQ(run_with([] { show_error_stop("KTEST", 812, message_line("KTEST", "Read format error")); }),
            "*** KTEST - Read format error ***\n*** KTEST Error, Code = 812 ***\n");
}

// A stop in the middle of a progress bar starts its lines on a line of their
// own; after a prompt answered by a typed line nothing is added.
TEST(ErrorStops, StopLinesStartALineOfTheirOwn) {
  const std::string stop = "*** KTEST - File write error ***\n*** KTEST Error, Code = 432 ***\n";
  const auto stop_now = [] { show_error_stop("KTEST", 432, message_line("KTEST", "File write error")); };
  EXPECT_EQ(run_with([&] {
              console::put("*****");
              stop_now();
            }),
            "*****\n" + stop);
  // Capture feeds "12\n" as the typed line; the captured text does not hold that line, yet the
  // stop adds no newline after the prompt because the typed line ended it.
  console::Capture cap("12\n");
  console::put("Enter a gain: ");
  ASSERT_EQ(console::read_line(), "12");
  stop_now();
  EXPECT_EQ(cap.text(), "Enter a gain: " + stop);
}

TEST(ErrorStops, PlayerPathRefusals) {
  // Three characters of drive and separator plus 122 gives exactly 125, the longest path accepted;
  // the third case adds one.
  const std::string longest = "C:\\" + std::string(122, 'a');  // 125 characters
  const struct {
    std::string path, line;
  } cases[] = {
      {longest, ""},
      {"C:\\my music\\$TEMP.WAV", ""},
      {longest + "a", "*** KTEST - path longer than the player's 125 characters ***"},
      {"C:\\a/b\\$TEMP.WAV", "*** KTEST - path holds a \"/\", which the player takes for a switch ***"},
      {"C:\\a\"b\\$TEMP.WAV", "*** KTEST - path holds a double quote the player cannot take ***"},
      {"C:\\a\tb\\$TEMP.WAV", "*** KTEST - path holds a control character the player cannot take ***"},
      {"C:\\a\x01" "b\\$TEMP.WAV", "*** KTEST - path holds a control character the player cannot take ***"},
      {"C:\\c\xC2\x85" "d\\$TEMP.WAV",
       "*** KTEST - path holds a control character the player cannot take ***"},
  };
  // A space is accepted, while a slash, a double quote, a tab, byte 0x01 and the UTF-8 form of
  // U+0085 are refused, each with its own line.
  for (const auto& c : cases) EXPECT_EQ(player_path_refusal("KTEST", c.path), c.line) << c.path;
}

TEST(ErrorStops, SignedFileStepsAndPaths) {
  TempDir td;
  // The signature line followed by CRLF makes a valid first line.
  const std::string sig = std::string(kSignatureLine) + "\r\n";
  struct Case {
    const char* what;
    bool write;
    std::string text;
    bool opened;                     // all three steps passed
    std::vector<std::string> paths;  // read before the stop
    std::string screen;              // the step road's stop
  };
  // A missing file stops with the first of the three codes, an empty one with the second and a
  // read format line, and a wrong first line with the third; a good file yields its paths with
  // trailing blanks dropped, whether lines end in CRLF or LF.
  const std::vector<Case> cases = {
      {"missing", false, "", false, {}, "*** KTEST Error, Code =  11 ***\n"},
      {"empty", true, "", false, {}, "*** KTEST - Read format error ***\n*** KTEST Error, Code =  12 ***\n"},
      {"no signature", true, "rem fendrell^KORVANX  Required signature line\r\nC:\\a.wav\r\n", false, {},
       "*** KTEST Error, Code =  13 ***\n"},
      {"two paths", true, sig + "C:\\a.wav   \r\nb.txt\n", true, {"C:\\a.wav", "b.txt"},
       "*** KTEST - Read format error ***\n*** KTEST Error, Code =  13 ***\n"},
  };
  for (const Case& c : cases) {
    // Removing the file first keeps the missing case from finding a file written by an earlier
    // case.
    fs_remove("$FILES.TMP");
    if (c.write) write_file("$FILES.TMP", c.text);
    const SignedFile f = open_signed("$FILES.TMP", work_file_flags(), {11, 12, 13});
    EXPECT_EQ(static_cast<bool>(f.reader), c.opened) << c.what;

    // The road reads paths until there is none: the stop of the last step.
    std::vector<std::string> paths;
    const std::string screen = run_with([&] {
      TestRoad road;
      try {
        auto files = road.open_signed("$FILES.TMP", work_file_flags(), {11, 12, 13});
        // After a successful open, code_ already holds the third code, and the expected screen
        // shows read_path stopping with it.
        EXPECT_EQ(road.code_, 13);
        // The loop ends only through the ErrorStop thrown when no path remains; catching it lets
        // the captured screen be compared.
        for (;;) paths.push_back(road.read_path(*files));
      } catch (const ErrorStop&) {
      }
    });
    EXPECT_EQ(paths, c.paths) << c.what;
    EXPECT_EQ(screen, c.screen) << c.what;
  }
}

TEST(WorkFiles, WrittenWholeOrNotAtAll) {
  TempDir td;
  EXPECT_TRUE(write_work_file("$001.BAT", {"rem a", "", "rem b"}));
  EXPECT_EQ(read_file("$001.BAT"), "rem a\r\n\r\nrem b\r\n");
  // The second write replaces the earlier three lines entirely, so nothing of the longer old
  // content survives.
  EXPECT_TRUE(write_work_file("$001.BAT", {"x"}));  // an old file is emptied first
  EXPECT_EQ(read_file("$001.BAT"), "x\r\n");

  // What cannot be created is left as it is: a folder, a link (never followed).
  ASSERT_EQ(mkdir("$002.BAT", 0755), 0);
  EXPECT_FALSE(write_work_file("$002.BAT", {"x"}));
  struct stat st{};
  EXPECT_EQ(stat("$002.BAT", &st), 0);
  // The link dangles, so any write that followed it would create target.txt; its absence proves it
  // was not followed.
  ASSERT_EQ(symlink("target.txt", "$003.BAT"), 0);
  EXPECT_FALSE(write_work_file("$003.BAT", {"x"}));
  EXPECT_EQ(lstat("$003.BAT", &st), 0);
  EXPECT_FALSE(exists("target.txt"));
}

TEST(SampleCopy, CopiesUpToTheEndOfTheData) {
  TempDir td;
  const std::string samples = "0123456789";
  write_file("in.wav", pcm_wav(1, 8000, 2, samples));
  struct Case {
    std::int64_t n;
    std::string want;
  };
  // 10 data bytes: a count of 4 copies 4, and counts of 10 and 30 both copy all 10 and still
  // report Done.
  for (const Case& c : {Case{4, "0123"}, Case{10, samples}, Case{30, samples}}) {
    ASSERT_EQ(open_recording(1, "in.wav"), 0);
    // The test expects the sample bytes of pcm_wav's file to begin at byte 44.
    ASSERT_TRUE(unit(1)->seek(44));
    ASSERT_EQ(open_unit(2, "copy.tmp", FileMode::Write), 0);
    EXPECT_EQ(copy_sample_bytes(1, 2, c.n), SampleCopy::Done);
    EXPECT_TRUE(close_unit(2));
    close_unit(1);
    EXPECT_EQ(read_file("copy.tmp"), c.want) << c.n;
  }
  // Only an existing regular file opens as a recording.
  EXPECT_NE(open_recording(1, "none.wav"), 0);
  ASSERT_EQ(mkdir("dir.wav", 0755), 0);
  EXPECT_NE(open_recording(1, "dir.wav"), 0);
}
