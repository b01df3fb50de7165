// The segmentation file: the free-format reader FREAD, the listing rule, the
// lines KCUT1 writes, the segmentation folder, the exponent form of the
// resume line, and the rounding of frame positions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/protocol.hpp"
#include "common/wav.hpp"
#include "segment/kcut1.hpp"
#include "segment/segfile.hpp"
#include "tests/segment/kcut_testutil.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korv::segment;
using namespace korvtest;

namespace {

// One FREAD call: the text in the file, the line budget NLINE passed in, and the count, fields and
// NLINE expected after it. NLINE drops by one for each line read, so -1 ends at -2 after a single
// line. A budget of 3 over "!a\n!b\n1 2\n" reads all three lines and ends at 0.
struct FreadCase {
  const char* what;
  std::string text;
  std::int64_t nline;
  int NF;
  std::vector<std::string> fields;
  std::int64_t nline_after;
  std::optional<std::string> next;  // the line a reader meets next
};

}  // namespace

// Each case reads a single record from a fresh file, so no state carries from one case to the
// next.
TEST(Fread, OneRecordPerCall) {
  // "1" followed by these ten commas makes ten fields, because a last comma adds none. One more
  // comma makes eleven, and NF becomes -1 with only the first ten stored.
  const std::string c10(10, ',');
  // 131 two-byte characters plus "x y" cut at 132 characters leaves "x" as the 132nd. A cut
  // counted in bytes would end inside the accented run.
  const std::string e131 = [] {
    std::string s;
    for (int i = 0; i < 131; ++i) s += "\xC3\xA9";  // 131 characters of 2 bytes
    return s;
  }();
  // When FREAD stops on an indented comment line it returns NF 0 but has still used one line of
  // the budget (5 becomes 4). Plain comment and empty lines are skipped: 9 becomes 5 after four
  // lines.
  const std::vector<FreadCase> cases = {
      {"remark after the fields", "    0.00    0.50   ! first phrase\n", -1, 2, {"0.00", "0.50"}, -2, {}},
      {"comma", "0.00,0.50", -1, 2, {"0.00", "0.50"}, -2, {}},
      {"blanks around a comma", "0.00 , 0.50", -1, 2, {"0.00", "0.50"}, -2, {}},
      {"blank before a comma", "0.00 ,0.50", -1, 2, {"0.00", "0.50"}, -2, {}},
      {"comma after comma", "1,,2", -1, 3, {"1", "", "2"}, -2, {}},
      {"blank between commas", "1, ,2", -1, 3, {"1", "", "2"}, -2, {}},
      {"comma first", ",0.5", -1, 2, {"", "0.5"}, -2, {}},
      {"comma last", "1,", -1, 1, {"1"}, -2, {}},
      {"two commas alone", " , ,", -1, 2, {"", ""}, -2, {}},
      {"a tab is no separator", "0.00\t0.50", -1, 1, {"0.00\t0.50"}, -2, {}},
      {"\"!\" ends the data part", "a,b!c d", -1, 2, {"a", "b"}, -2, {}},
      {"indented comment line", "   ! a remark\r\n1 2\r\n", 5, 0, {}, 4, "1 2"},
      {"comment and empty lines are skipped", "! a remark\r\n\r\n   \r\n1 2\r\nx\r\n", 9, 2,
       {"1", "2"}, 5, "x"},
      {"eleven fields counting empty ones", "1" + c10 + ",", -1, -1,
       {"1", "", "", "", "", "", "", "", "", ""}, -2, {}},
      {"ten fields", "1" + c10, -1, 10, {"1", "", "", "", "", "", "", "", "", ""}, -2, {}},
      {"eleventh field", "1 2 3 4 5 6 7 8 9 10 11 12", -1, -1,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, -2, {}},
      {"budget 0 reads nothing", "1 2\n", 0, 0, {}, 0, "1 2"},
      {"budget ends before the data line", "!a\n!b\n!c\n1 2\n", 3, 0, {}, 0, "1 2"},
      {"data line within the budget", "!a\n!b\n1 2\n", 3, 2, {"1", "2"}, 0, {}},
      {"only the first 132 characters", std::string(131, ' ') + "12 34", -1, 1, {"1"}, -2, {}},
      {"characters, not bytes", e131 + "x y", -1, 1, {e131 + "x"}, -2, {}},
      {"text of other characters", "\xC3\xA4,\xC3\xB6", -1, 2, {"\xC3\xA4", "\xC3\xB6"}, -2, {}},
      {"asterisks are a field", "*********  !Speed", -1, 1, {"*********"}, -2, {}},
      {"end of the file", "! only a remark\n\n", -1, 0, {}, -3, {}},
      {"empty file", "", 7, 0, {}, 7, {}},
  };
  for (const auto& c : cases) {
    TempDir td;
    write_file("s.txt", c.text);
    auto r = TextReader::open("s.txt");
    ASSERT_TRUE(r);
    Fields F;
    // F starts as "old" and NF as 99, so any entry FREAD leaves untouched stays visible and a
    // missing NF assignment shows.
    F.fill("old");
    int NF = 99;
    std::int64_t NLINE = c.nline;
    FREAD(*r, NF, F, NLINE);
    EXPECT_EQ(NF, c.NF) << c.what;
    for (std::size_t k = 0; k < c.fields.size(); ++k) EXPECT_EQ(F[k], c.fields[k]) << c.what << k;
    // Entries past the expected fields must keep "old": FREAD writes only the fields it finds.
    for (std::size_t k = c.fields.size(); k < F.size(); ++k) EXPECT_EQ(F[k], "old") << c.what << k;
    EXPECT_EQ(NLINE, c.nline_after) << c.what;
    // The line the reader yields next shows exactly where FREAD stopped, such as a data line left
    // unread when the budget runs out.
    if (c.next) {
      EXPECT_EQ(r->line(), c.next) << c.what;
    }
  }
}

// The second record, "d", overwrites only F[0], so F[1] and F[2] still hold "b" and "c" from the
// first. The third call meets the end of the file and returns NF 0.
TEST(Fread, FieldsBeyondTheCountKeepTheirValuesAndReadErrorsShow) {
  TempDir td;
  write_file("s.txt", "a b c\r\nd\r\n");
  auto r = TextReader::open("s.txt");
  ASSERT_TRUE(r);
  Fields F;
  int NF = 0;
  std::int64_t NLINE = -1;
  FREAD(*r, NF, F, NLINE);
  FREAD(*r, NF, F, NLINE);
  EXPECT_EQ(NF, 1);
  EXPECT_EQ(F[0], "d");
  EXPECT_EQ(F[1], "b");
  EXPECT_EQ(F[2], "c");
  FREAD(*r, NF, F, NLINE);
  EXPECT_EQ(NF, 0);

  // A file whose reads fail.
  auto bad = TextReader::open("C:\\proc\\self\\mem");
  // Opening succeeds here; only the later read fails, and FREAD reports that as NF -2, apart from
  // 0 at the end of a file.
  ASSERT_TRUE(bad);
  NLINE = -1;
  FREAD(*bad, NF, F, NLINE);
  EXPECT_EQ(NF, -2);
}

// Every shown line is 78 characters: a four-column prefix and the text cut or padded to 74.
// Comment and blank lines are not data lines. The first three data lines (signature, speed, pause)
// get a blank prefix, and each later data line is numbered, an indented comment line included.
// ESC, DEL and the two-byte C1 character each become "?", while a tab is kept.
TEST(SegmentationFile, ListingRule) {
  const std::string sig(kSignatureLine);
  const std::vector<std::pair<std::string, std::string>> lines = {
      {sig, "    " + field(sig, 74)},
      {"! comment", "    ! comment" + std::string(65, ' ')},
      {" 0.6", "     0.6" + std::string(70, ' ')},
      {"", std::string(78, ' ')},
      {"   ", std::string(78, ' ')},
      {"0.5", "    0.5" + std::string(71, ' ')},
      {"    0.00    1.00", "  1     0.00    1.00" + std::string(58, ' ')},
      {"   ! indented", "  2    ! indented" + std::string(61, ' ')},
      {std::string(80, 'x'), "  3 " + std::string(74, 'x')},
      {"a\x1b[2Jb\x7f\xC2\x9B" "c\td", "  4 a?[2Jb??c\td" + std::string(63, ' ')},
  };
  Listing l;
  for (const auto& [in, out] : lines) EXPECT_EQ(l.show(in), out) << in;
  EXPECT_EQ(l.data_lines(), 7);
  EXPECT_EQ(l.numbered(), 4);
  // This brings the count to 999, so the next numbered line is the 1000th, whose number no longer
  // fits in three columns and shows as "***".
  for (int i = 5; i < 1000; ++i) l.show("1 2");
  EXPECT_EQ(l.show("1 2"), "*** 1 2" + std::string(71, ' '));
  EXPECT_EQ(l.numbered(), 1000);
  EXPECT_EQ(Listing().numbered(), 0);
}

// The speed line holds six decimals and the pause two, each before its own fixed remark.
TEST(SegmentationFile, LinesKcut1Writes) {
  EXPECT_EQ(new_file_lines(0.6f, 0.0f),
            (std::vector<std::string>{
                "rem fendrell^KORVANE  Required signature line",
                " 0.600000  !Speed as a fraction of the original recording speed",
                "  0.00     !Pause before playback in seconds",
                "!Below are begin/end times in seconds at the original recording speed:",
                "! Begin    End     Comment",
                "!------- -------   -------",
            }));
  // A speed of 100 overflows its nine-column field and is written as asterisks, which FREAD later
  // reads as one field that is not a number.
  EXPECT_EQ(new_file_lines(100.0f, 100.0f)[1],
            "*********  !Speed as a fraction of the original recording speed");
  EXPECT_EQ(new_file_lines(99.5f, 100.0f)[2], "100.00     !Pause before playback in seconds");
  // Each segment line is two eight-column fields with two decimals. 99999.99 just fits, while
  // 100000 or more, like an end of 1e6, fills its field with asterisks.
  EXPECT_EQ(segment_line(0.0f, 0.5f), "    0.00    0.50");
  EXPECT_EQ(segment_line(12.4f, 99999.99f), "   12.4099999.99");
  EXPECT_EQ(segment_line(12.4f, 100000.0f), "   12.40********");
  EXPECT_EQ(segment_line(-9999.99f, 1e6f), "-9999.99********");
}

// The folder is the path through its last backslash, but only a backslash from column 3 up to
// column 124 counts. Columns 1 and 2 and column 128 are passed over, so the deeper path falls back
// to its backslash in column 10.
TEST(SegmentationFile, SegmentationFolder) {
  const std::string deep = "C:\\" + std::string(120, 'd') + "\\a.tx";  // last backslash: column 124
  const std::string deeper = "C:\\" + std::string(6, 'e') + "\\" + std::string(117, 'f') + "\\a.t";
  const struct {
    std::string path, folder;
  } cases[] = {
      {"C:\\home\\ana\\seg.txt", "C:\\home\\ana\\"},
      {"C:\\seg.txt", "C:\\"},
      {"C:seg.txt", ""},
      {"\\seg.txt", ""},    // column 1
      {"C\\seg.txt", ""},   // column 2
      {"ab\\c.txt", "ab\\"},
      {"C:\\\xC3\xA4\\s.txt", "C:\\\xC3\xA4\\"},  // columns are characters
      {deep, deep.substr(0, 124)},
      {deeper, deeper.substr(0, 10)},  // the last backslash stands in column 128
  };
  for (const auto& c : cases) EXPECT_EQ(seg_folder(c.path), c.folder) << c.path;
}

// fmt_exp writes a sign, "0.", eight rounded digits, "E", a sign and two exponent digits: 15
// characters in all.
TEST(SegmentationFile, ResumeLineOfKcut1) {
  EXPECT_EQ(fmt_exp(12.5f), " 0.12500000E+02");
  EXPECT_EQ(fmt_exp(0.0f), " 0.00000000E+00");
  EXPECT_EQ(fmt_exp(-0.25f), "-0.25000000E+00");
  EXPECT_EQ(fmt_exp(1e-5f), " 0.99999997E-05");  // the single-precision value, rounded
  EXPECT_EQ(fmt_exp(2.0f / 3.0f), " 0.66666669E+00");  // 8 digits, rounded
  EXPECT_EQ(fmt_exp(123456789.0f), " 0.12345679E+09");
  EXPECT_EQ(fmt_exp(std::ldexp(1.0f, 100)), " 0.12676506E+31");
  // The resume line is "rem ", two 15-column exponent fields, then the frame count right-aligned
  // in 10 columns.
  EXPECT_EQ(kcut1::resume_line(12.5f, 3.0f, 100000), "rem  0.12500000E+02 0.30000000E+01    100000");
  float b = 0, l = 0;
  std::int64_t n = 0;
  // The fields are read by column, so the count may run straight on from the exponent with no
  // blank between them, and it may exceed 32 bits.
  ASSERT_TRUE(kcut1::read_resume_line("rem  0.12500000E+02 0.30000000E+015000000000", b, l, n));
  EXPECT_EQ(b, 12.5f);
  EXPECT_EQ(l, 3.0f);
  EXPECT_EQ(n, 5000000000LL);
  ASSERT_TRUE(kcut1::read_resume_line("rem  1", b, l, n));  // read as if filled with blanks
  EXPECT_EQ(b, 1.0f);
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(kcut1::read_resume_line("rem  0.1E+02 x", b, l, n));
}

// frame_index rounds halves away from zero and clamps to 1..NS: 0.49 rounds to 0 and becomes 1,
// 8000.4 becomes 8000. NaN and minus infinity both give 1.
TEST(SegmentationFile, FramePositions) {
  const std::int64_t NS = 8000;
  EXPECT_EQ(frame_index(0.0f, NS), 1);
  EXPECT_EQ(frame_index(0.49f, NS), 1);
  EXPECT_EQ(frame_index(1.5f, NS), 2);
  EXPECT_EQ(frame_index(2.5f, NS), 3);  // halves away from zero
  EXPECT_EQ(frame_index(7999.4f, NS), 7999);
  EXPECT_EQ(frame_index(8000.4f, NS), NS);
  EXPECT_EQ(frame_index(-16000.0f, NS), 1);
  EXPECT_EQ(frame_index(1e30f, NS), NS);
  EXPECT_EQ(frame_index(INFINITY, NS), NS);
  EXPECT_EQ(frame_index(-INFINITY, NS), 1);
  EXPECT_EQ(frame_index(NAN, NS), 1);
  // The float nearest 4294967000 is 4294967040. With NS at 5e9 nothing clamps it, so the 64-bit
  // result keeps it whole.
  EXPECT_EQ(frame_index(4294967000.0f, 5000000000LL), 4294967040LL);  // past 32 bits
  // pause_frames rounds as well (0.5 gives 1) and gives 0 for negatives and NaN, but has no upper
  // clamp.
  EXPECT_EQ(pause_frames(22050.0f), 22050);
  EXPECT_EQ(pause_frames(0.5f), 1);
  EXPECT_EQ(pause_frames(0.0f), 0);
  EXPECT_EQ(pause_frames(-4000.0f), 0);
  EXPECT_EQ(pause_frames(NAN), 0);
  EXPECT_GT(pause_frames(1e30f), kMaxFrames);
}

// A path of 125 characters is accepted and one of 126 refused. A slash, a double quote or a tab is
// refused, while a blank is accepted.
TEST(SegmentationFile, PlayerPathLimits) {
  const std::string base = "C:\\" + std::string(122, 'a');  // 125 characters
  EXPECT_TRUE(player_path_ok(base));
  EXPECT_FALSE(player_path_ok(base + "a"));
  EXPECT_TRUE(player_path_ok("C:\\my music\\$TEMP.WAV"));
  EXPECT_FALSE(player_path_ok("C:\\a/b\\$TEMP.WAV"));
  EXPECT_FALSE(player_path_ok("C:\\a\"b\\$TEMP.WAV"));
  EXPECT_FALSE(player_path_ok("C:\\a\tb\\$TEMP.WAV"));
  // The path, "/Q /V100" and the caller's suffix are enclosed together in one pair of double
  // quotes.
  EXPECT_EQ(player_line("C:\\x\\$TEMP.WAV", " /R12"), "ZOPLAY \"C:\\x\\$TEMP.WAV /Q /V100 /R12\"");
}
