// What KCUT1 and KCUT2 say alike about the files chosen: a segmentation
// file whose content is at fault (the file and its line named, the file
// left as it was), and a recording or segmentation file that is the
// "$TEMP.WAV" a segment would replace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "segment/kcut1.hpp"
#include "segment/kcut2.hpp"
#include "tests/segment/kcut_testutil.hpp"
#include "tests/support/testutil.hpp"

using namespace korv;
using namespace korvtest;
using namespace kcuttest;

namespace {

struct Program {
  const char* name;
  int ipgm;
  int (*run)();
  int temp_code;  // the "$TEMP.WAV" step
};
const Program kKcut1{"KCUT1", 8, korv::kcut1::run, 822};
const Program kKcut2{"KCUT2", 9, korv::kcut2::run, 926};

std::string marker(const Program& p) { return "$OK$00" + std::to_string(p.ipgm) + ".TMP"; }
std::string batch(const Program& p) { return "$00" + std::to_string(p.ipgm) + ".BAT"; }

// A recording of two seconds, 16-bit mono at 8000 frames per second.
const std::string kData = pattern(1, 2, 16000);
const std::string kWav = pcm_wav(1, 8000, 2, kData);
// A segmentation file that both programs take: speed 1, no pause, one
// segment of 0.1 s.
const std::string kSeg = kSig + "1\r\n0\r\n0 0.1\r\n";

}  // namespace

TEST(KcutRoads, ContentFaultsNameTheFileAndTheLine) {
  const std::string ok3 = kSig + "1\r\n0\r\n";  // signature, speed and pause lines
  const auto plain = [](const std::string& l) { return "    " + field(l, 74) + "\n"; };
  struct Case {
    const char* what;
    std::string file;
    int code1;           // KCUT1's stop, after <ENTER> (0: it stops nowhere here)
    int code2;           // KCUT2's stop (0: another stop comes first)
    std::string answer;  // KCUT2's segment number
    std::string why;     // after the file's path
    std::string shown = {};  // the whole listing before the stop
  };
  const std::vector<Case> cases = {
      {"an empty file", "", 814, 915, "", " is not a segmentation file: it is empty"},
      {"a lyrics file", "Letra\r\n! b\r\nc\r\nd\r\ne\r\n", 814, 915, "",
       " is not a segmentation file: its first line is not the signature line",
       plain("Letra") + plain("! b") + plain("c") + plain("d") + "  1 " + field("e", 74) + "\n"},
      {"a comment before the signature line", "! remark\r\n" + kSeg, 814, 915, "",
       " is not a segmentation file: its first line is not the signature line"},
      // KCUT2 finds no segment line first.
      {"no speed line", kSig + "! nothing\r\n", 815, 0, "", " has no speed line"},
      {"no pause line", kSig + "1\r\n\r\n", 817, 0, "", " has no pause line"},
      {"two speeds", kSig + "! c\r\n0.6 0.5\r\n0\r\n0 1\r\n", 815, 917, "",
       " line 3: the speed line holds 2 values, not 1"},
      {"an indented comment line for the speed", kSig + "   ! none\r\n0\r\n0 1\r\n0 2\r\n", 815,
       917, "", " line 2: the speed line holds no value"},
      {"eleven speeds", kSig + "1,,,,,,,,,,,\r\n0\r\n0 1\r\n", 815, 917, "",
       " line 2: the speed line holds more than 10 values, not 1"},
      {"a speed of 100 or more as KCUT1 writes it", kSig + "*********  !Speed\r\n0\r\n0 1\r\n",
       816, 918, "", " line 2: the speed is not a number"},
      {"a speed that is a word", kSig + "x\r\n0\r\n0 1\r\n", 816, 918, "",
       " line 2: the speed is not a number"},
      {"two pauses", kSig + "1\r\n\r\n1 2\r\n0 1\r\n", 817, 919, "",
       " line 4: the pause line holds 2 values, not 1"},
      {"a pause and an empty field", kSig + "1\r\n0,,\r\n0 1\r\n", 817, 919, "",
       " line 3: the pause line holds 2 values, not 1"},
      {"a pause that is no number", kSig + "1\r\n0.5s\r\n0 1\r\n", 818, 920, "",
       " line 3: the pause is not a number"},
      {"a segment line of three values", ok3 + "0 1\r\n\r\n1 2 3\r\n2 3\r\n", 819, 922, "3\n",
       " line 6: a segment line holds 3 values, not 2"},
      {"a segment line of one value", ok3 + "! one\r\n5\r\n", 819, 922, "1\n",
       " line 5: a segment line holds 1 value, not 2"},
      {"a segment line of eleven values", ok3 + "1,,,,,,,,,,,\r\n", 819, 922, "1\n",
       " line 4: a segment line holds more than 10 values, not 2"},
      {"an end time that is no number", ok3 + "0 1\r\n1 x\r\n", 819, 925, "2\n",
       " line 5: the end time is not a number"},
      {"a segment line as KCUT1 writes an end time of 100000 or more",
       ok3 + "    0.00********\r\n", 819, 922, "1\n",
       " line 4: a segment line holds 1 value, not 2"},
      // KCUT1 never reads a begin time, and an indented comment line ends
      // its reading of segment lines.
      {"a begin time that is no number", ok3 + "! c\r\nx 1\r\n", 0, 924, "1\n",
       " line 5: the begin time is not a number"},
      {"an indented comment line chosen", ok3 + "0 1\r\n   ! note\r\n2 3\r\n", 0, 922, "2\n",
       " line 5: a segment line holds no value"},
      {"a segment after an indented comment line", ok3 + "0 1\r\n   ! note\r\n2 3\r\n", 0, 922,
       "3\n", " line 5: a segment line holds no value"},
  };
  for (const auto& c : cases) {
    for (const Program* p : {&kKcut1, &kKcut2}) {
      const int code = p == &kKcut1 ? c.code1 : c.code2;
      if (code == 0) continue;
      SCOPED_TRACE(std::string(p->name) + ": " + c.what);
      TempDir td;
      write_file("in.wav", kWav);
      write_file("seg.txt", c.file);
      dialogue_done(p->ipgm, 5, td.win() + "in.wav", td.win() + "seg.txt");
      const std::string s = run_with(p->run, p == &kKcut1 ? "\n" : c.answer);
      EXPECT_TRUE(ends_with(s, "*** " + std::string(p->name) + " - " + td.win() + "seg.txt" +
                                   c.why + " ***\n" + code_line(p->name, code)))
          << s.substr(s.size() > 1000 ? s.size() - 1000 : 0);
      if (!c.shown.empty()) {
        EXPECT_NE(s.find(c.shown + "*** " + p->name + " - "), std::string::npos) << s;
      }
      EXPECT_TRUE(read_file("seg.txt") == c.file);
      EXPECT_FALSE(exists(marker(*p)));
      EXPECT_FALSE(exists(batch(*p)));
      EXPECT_FALSE(exists("$TEMP.WAV"));
    }
  }
}

// A recording that is the segmentation folder's "$TEMP.WAV" would be
// replaced by its own segment: refused before anything is written.  A file
// of another name that shares its data, or a "$TEMP.WAV" that is only a
// link to the recording, is safe: the segment replaces the name alone.
TEST(KcutRoads, ARecordingThatIsTempWavIsRefused) {
  struct Case {
    const char* what;
    std::string recording;  // the path chosen, in the test's folder
    std::function<void()> setup;
    bool refused;
    bool resume = false;  // chosen for the resume run after a first run's play
  };
  const std::vector<Case> cases = {
      {"by name", "$TEMP.WAV", [] { write_file("$TEMP.WAV", kWav); }, true},
      {"through a link to it",
       "take.wav",
       [] {
         write_file("$TEMP.WAV", kWav);
         ASSERT_EQ(symlink("$TEMP.WAV", "take.wav"), 0);
       },
       true},
      {"through a link to its folder",
       "here\\$TEMP.WAV",
       [] {
         write_file("$TEMP.WAV", kWav);
         ASSERT_EQ(symlink(".", "here"), 0);
       },
       true},
      {"by name, a link to another recording",
       "$TEMP.WAV",
       [] {
         write_file("take.wav", kWav);
         ASSERT_EQ(symlink("take.wav", "$TEMP.WAV"), 0);
       },
       true},
      {"in a resume run", "$TEMP.WAV", {}, true, true},
      {"a hard link under another name",
       "take.wav",
       [] {
         write_file("$TEMP.WAV", kWav);
         ASSERT_EQ(link("$TEMP.WAV", "take.wav"), 0);
       },
       false},
      {"a $TEMP.WAV that is a link to the recording",
       "take.wav",
       [] {
         write_file("take.wav", kWav);
         ASSERT_EQ(symlink("take.wav", "$TEMP.WAV"), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    for (const Program* p : {&kKcut1, &kKcut2}) {
      SCOPED_TRACE(std::string(p->name) + ": " + c.what);
      TempDir td;
      const std::string seg = td.win() + "seg.txt";
      if (p == &kKcut2) write_file("seg.txt", kSeg);  // KCUT1 makes a new one
      // KCUT1: speed 1, no pause, a trial of 0.1 s; KCUT2: segment 1.
      const std::string first = p == &kKcut1 ? "1\n0\n0.1\n" : "1\n";
      if (c.resume) {
        write_file("take.wav", kWav);
        dialogue_done(p->ipgm, 5, td.win() + "take.wav", seg);
        run_with(p->run, first);
        ASSERT_TRUE(exists(batch(*p)));
        std::remove(marker(*p).c_str());
        // The choice as the resume run reads it.
        write_file("$FILES.TMP", kSig + td.win() + c.recording + "\r\n" + seg + "\r\n");
      } else {
        c.setup();
        dialogue_done(p->ipgm, 5, td.win() + c.recording, seg);
      }
      const std::string temp_before = read_file("$TEMP.WAV");
      const bool temp_link = std::filesystem::is_symlink("$TEMP.WAV");
      const std::string seg_before = exists("seg.txt") ? read_file("seg.txt") : "";
      const std::string s = run_with(p->run, c.resume ? (p == &kKcut1 ? "0\n" : "\n") : first);
      if (c.refused) {
        EXPECT_TRUE(ends_with(s, "*** " + std::string(p->name) + " - " + td.win() +
                                     "$TEMP.WAV is the input, one of " + p->name +
                                     "'s own working files ***\n" +
                                     code_line(p->name, p->temp_code)))
            << s;
        EXPECT_EQ(s.find("\nEnter"), std::string::npos) << s;
        EXPECT_TRUE(read_file("$TEMP.WAV") == temp_before);
        EXPECT_EQ(std::filesystem::is_symlink("$TEMP.WAV"), temp_link);
        EXPECT_EQ(exists("seg.txt") ? read_file("seg.txt") : "", seg_before);
        EXPECT_FALSE(exists(marker(*p)));
        EXPECT_FALSE(exists(batch(*p)));
      } else {
        // The segment is played; the recording stays as it was.
        EXPECT_TRUE(exists(batch(*p))) << s;
        EXPECT_EQ(read_file(marker(*p)), "OK\r\n");
        EXPECT_FALSE(std::filesystem::is_symlink("$TEMP.WAV"));
        // KCUT2 places the end one frame later.
        const std::string segment = frames(kData, 1, 2, 1, p == &kKcut1 ? 800 : 801);
        EXPECT_TRUE(read_file("$TEMP.WAV") == suite_wav(1, 8000, 2, segment));
        EXPECT_TRUE(read_file("take.wav") == kWav);
      }
    }
  }
}

// A segmentation file that is the "$TEMP.WAV" of its own folder would be
// replaced by the first segment played: refused before any question.  A
// file of another name that shares its data is safe.
TEST(KcutRoads, ASegmentationFileThatIsTempWavIsRefused) {
  struct Case {
    const char* what;
    std::string chosen;
    std::function<void()> setup;
    bool refused = true;
  };
  const std::vector<Case> cases = {
      {"by name", "$TEMP.WAV", [] { write_file("$TEMP.WAV", kSeg); }},
      {"through a link to it", "seg.txt",
       [] {
         write_file("$TEMP.WAV", kSeg);
         ASSERT_EQ(symlink("$TEMP.WAV", "seg.txt"), 0);
       }},
      // KCUT1 would make it as a new segmentation file.
      {"no file of that name yet", "$TEMP.WAV", {}},
      {"a hard link under another name", "seg.txt",
       [] {
         write_file("$TEMP.WAV", kSeg);
         ASSERT_EQ(link("$TEMP.WAV", "seg.txt"), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    for (const Program* p : {&kKcut1, &kKcut2}) {
      SCOPED_TRACE(std::string(p->name) + ": " + c.what);
      TempDir td;
      write_file("in.wav", kWav);
      if (c.setup) c.setup();
      dialogue_done(p->ipgm, 5, td.win() + "in.wav", td.win() + c.chosen);
      const bool there = exists("$TEMP.WAV");
      // KCUT1: <ENTER>, the begin time after the segment, a trial of 0.1 s;
      // KCUT2: segment 1.
      const std::string s = run_with(p->run, p == &kKcut1 ? "\n\n0.1\n" : "1\n");
      if (!c.refused) {
        EXPECT_TRUE(exists(batch(*p))) << s;
        EXPECT_EQ(read_file("seg.txt"), kSeg);
        EXPECT_EQ(read_file("$TEMP.WAV").substr(0, 4), "RIFF");
        continue;
      }
      EXPECT_TRUE(ends_with(s, "*** " + std::string(p->name) + " - " + td.win() +
                                   "$TEMP.WAV is the segmentation file, one of " + p->name +
                                   "'s own working files ***\n" +
                                   code_line(p->name, p->temp_code)))
          << s;
      EXPECT_EQ(s.find("\nEnter"), std::string::npos) << s;
      EXPECT_EQ(s.find("Press <ENTER>"), std::string::npos) << s;
      EXPECT_EQ(exists("$TEMP.WAV"), there);
      if (there) {
        EXPECT_EQ(read_file("$TEMP.WAV"), kSeg);
      }
      EXPECT_FALSE(exists(marker(*p)));
      EXPECT_FALSE(exists(batch(*p)));
    }
  }
}
