/*
 * Tests for converting between Windows-form paths on drive C and POSIX paths. They also cover the
 * check on names the Windows form can carry, counting of UTF-8 characters and the cleaning of text
 * before it reaches the terminal.
 */
#include <gtest/gtest.h>

#include "platform/winpath.hpp"

using namespace korv;

TEST(WinPath, ToPosix) {
  struct C { std::string win; std::optional<std::string> posix; PathFault fault; };
  // "C:\" and 128 letters make 131 characters. One more gives 132, which is accepted, and two more
  // give 133, which is TooLong, so the limit is 132 characters.
  const std::string long131 = "C:\\" + std::string(128, 'a');
  const C cases[] = {
      {"C:\\home\\ana\\song.wav", "/home/ana/song.wav", PathFault::None},
      {"c:\\home\\ana\\", "/home/ana/", PathFault::None},
      {"C:\\", "/", PathFault::None},
      {"C:", "/", PathFault::None},
      {"$FILES.TMP", "$FILES.TMP", PathFault::None},
      {"sub\\x.wav   ", "sub/x.wav", PathFault::None},
      {"\\tmp\\x", "/tmp/x", PathFault::None},
      {"D:\\music\\a.wav", std::nullopt, PathFault::NoDrive},
      {"", std::nullopt, PathFault::Empty},
      {"    ", std::nullopt, PathFault::Empty},
      {"C:\\a\"b", std::nullopt, PathFault::BadChar},
      {"C:\\a\tb", std::nullopt, PathFault::BadChar},
      {"C:\\a\xff", std::nullopt, PathFault::BadChar},
      {"C:\\c\x01" "d.wav", std::nullopt, PathFault::BadChar},
      {"C:\\c\xC2\x85" "d.wav", std::nullopt, PathFault::BadChar},   // C1 NEL
      {"C:\\a\xC2\xA0" "b", "/a\xC2\xA0" "b", PathFault::None},      // no-break space
      {long131 + "b", "/" + std::string(128, 'a') + "b", PathFault::None},   // 132
      {long131 + "bc", std::nullopt, PathFault::TooLong},                     // 133
      {"C:\\$(rm -rf)`x`%PATH%", "/$(rm -rf)`x`%PATH%", PathFault::None},
  };
  for (const auto& c : cases) {
    // f starts at BadChar so each case shows win_to_posix writes the fault on every outcome, None
    // included.
    PathFault f = PathFault::BadChar;
    EXPECT_EQ(win_to_posix(c.win, &f), c.posix) << c.win;
    EXPECT_EQ(f, c.fault) << c.win;
  }
  // The limit counts characters, not bytes.
  std::string umlauts = "C:\\";
  // 3 + 129 = 132 characters, but 261 bytes, so the check passes only if characters are counted.
  for (int i = 0; i < 129; ++i) umlauts += "\xC3\xA4";
  EXPECT_TRUE(win_to_posix(umlauts).has_value());
}

TEST(WinPath, ToWindows) {
  // posix_to_win accepts only absolute paths. It refuses backslash, quote, control characters and
  // a cut UTF-8 sequence. "/" and 129 letters become 132 characters with "C:\" and pass, while 130
  // letters make 133 and fail.
  EXPECT_EQ(posix_to_win("/home/ana/"), "C:\\home\\ana\\");
  EXPECT_EQ(posix_to_win("/"), "C:\\");
  EXPECT_EQ(posix_to_win("relative"), std::nullopt);
  EXPECT_EQ(posix_to_win("/a\\b"), std::nullopt);
  EXPECT_EQ(posix_to_win("/a\"b"), std::nullopt);
  EXPECT_EQ(posix_to_win("/a\nb"), std::nullopt);
  EXPECT_EQ(posix_to_win("/c\xC2\x85" "d.wav"), std::nullopt);
  EXPECT_EQ(posix_to_win("/a\xC3"), std::nullopt);
  EXPECT_EQ(posix_to_win("/" + std::string(130, 'x')), std::nullopt);
  EXPECT_EQ(posix_to_win("/" + std::string(129, 'x')), "C:\\" + std::string(129, 'x'));
}

TEST(WinPath, NamesTheWindowsFormCarries) {
  // win_name_ok refuses empty names, backslash, quote, C0 and C1 control characters, and invalid
  // or overlong UTF-8.
  EXPECT_TRUE(win_name_ok("My Song.wav"));
  EXPECT_TRUE(win_name_ok("\xC3\xA9t\xC3\xA9.wav"));
  EXPECT_FALSE(win_name_ok("a\\b.wav"));
  EXPECT_FALSE(win_name_ok("a\"b.wav"));
  EXPECT_FALSE(win_name_ok("a\x01.wav"));
  EXPECT_FALSE(win_name_ok("c\xC2\x85" "d.wav"));  // C1, U+0085
  EXPECT_FALSE(win_name_ok("\xC2\x80\xC2\x9F"));  // both ends of C1
  EXPECT_TRUE(win_name_ok("\xC2\xA0\xC2\xA9.wav"));  // past C1: no-break space, (c)
  EXPECT_FALSE(win_name_ok("\xC0\xAF.wav"));  // overlong encoding
  EXPECT_FALSE(win_name_ok(""));
  // text_chars counts code points and first_chars keeps the first n of them, so a two-byte letter
  // counts as one.
  EXPECT_EQ(text_chars("\xC3\xA4x"), 2u);
  EXPECT_EQ(first_chars("\xC3\xA4xyz", 2), "\xC3\xA4x");
}

TEST(WinPath, ScreenTextNeverSteersTheTerminal) {
  // Each control character except tab, each C1 code point and each byte that is not valid UTF-8
  // becomes one '?'. An overlong pair is invalid byte by byte, so it gives two.
  const struct { std::string in, out; } cases[] = {
      {"C:\\Musik\\\xC3\xA9t\xC3\xA9 a\tb", "C:\\Musik\\\xC3\xA9t\xC3\xA9 a\tb"},
      {"\x1B]0;title\x07", "?]0;title?"},      // OSC title, BEL
      {"a\x1B[2Jb\x7F", "a?[2Jb?"},            // clear screen, DEL
      {"\xC2\x9B" "31m", "?31m"},              // C1 CSI in UTF-8
      {"c\xC2\x85" "d.wav", "c?d.wav"},        // C1 NEL
      {"\xC2\x80\xC2\x9F\xC2\xA0", "??\xC2\xA0"},  // C1 ends; no-break space stays
      {"x\xFFy\xC3", "x?y?"},                  // bytes that are not UTF-8
      {"\xC0\xAF", "??"},                      // overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(screen_text(c.in), c.out) << c.in;
}
