// The launcher's loop, run in-process with real child programs (the menu
// programs and a stand-in utility), and one session of the real `korvane`
// driven through its standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fields.hpp"
#include "common/protocol.hpp"
#include "menu/launcher.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/textfile.hpp"
#include "platform/winpath.hpp"
#include "tests/support/child.hpp"
#include "tests/support/road.hpp"
#include "tests/support/testutil.hpp"

extern char** environ;

using namespace korvtest;
using korv::launcher::Config;

namespace {

const std::string kBin = KORV_BIN_DIR;
const std::string kTestUtil = KTESTUTIL;
const std::string kMenuPrompt = "Enter 1, 2, ... :\n";
const std::string kWait = "\nPress <ENTER> to return to the menu:\n";

// A temporary installation: programs in bin/, the working folder work/, the
// state folder state/ and the start folder music/.
struct Suite {
  TempDir td;
  std::string bin, work, state, music;
  Config cfg;

  // programs: name -> what it runs ("" for the real program of that name,
  // "util" for the stand-in utility).
  explicit Suite(const std::map<std::string, std::string>& programs) {
    bin = td.path() + "/bin";
    work = td.path() + "/wdir";
    state = td.path() + "/state";
    music = td.path() + "/music";
    for (const auto& d : {bin, work, state, music}) mkdir(d.c_str(), 0755);
    for (const auto& [name, what] : programs) {
      const std::string target = what.empty() ? kBin + "/" + name : kTestUtil;
      EXPECT_EQ(symlink(target.c_str(), (bin + "/" + name).c_str()), 0) << name;
    }
    cfg.workdir = work;
    cfg.bin_dir = bin;
    cfg.state_dir = state;
    cfg.start_dir_win = *korv::posix_to_win(music) + "\\";
  }
  static std::map<std::string, std::string> menu_and(const std::string& util) {
    std::map<std::string, std::string> m = {{"kmnu", ""}, {"kmnu1", ""}, {"kpaths", ""}};
    if (!util.empty()) m[util] = "util";
    m["zoplay"] = "util";
    return m;
  }
  std::string w(const std::string& name) const { return work + "/" + name; }

  struct Session {
    int status;
    std::string screen;
  };
  // Runs the launcher in this process with the keyboard read from input and
  // the screen written to a file; the child programs share both.
  Session run(const std::string& input) {
    write_file(td.path() + "/keys.txt", input);
    const int in = open((td.path() + "/keys.txt").c_str(), O_RDONLY);
    const int out = open((td.path() + "/screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::fflush(stdout);
    const int save0 = dup(0), save1 = dup(1);
    dup2(in, 0);
    dup2(out, 1);
    const int st = korv::launcher::run_launcher(cfg);
    dup2(save0, 0);
    dup2(save1, 1);
    for (int fd : {in, out, save0, save1}) close(fd);
    EXPECT_EQ(chdir(td.path().c_str()), 0);
    return {st, read_file(td.path() + "/screen.txt")};
  }
  int runs() const { return exists(w("runs.txt")) ? std::stoi(read_file(w("runs.txt"))) : 0; }
  // Request batch files and OK markers left in the working folder.
  std::vector<std::string> requests_left() const {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(work)) {
      const std::string n = e.path().filename();
      if ((n.size() == 8 && n[0] == '$' && n.substr(4) == ".BAT") || n.rfind("$OK", 0) == 0)
        v.push_back(n);
    }
    return v;
  }
};

std::vector<std::string> file_lines(const std::string& text) {
  std::vector<std::string> v;
  std::string_view rest = text;
  while (auto l = korv::next_text_line(rest)) v.push_back(*l);
  return v;
}

}  // namespace

TEST(Launcher, FirstStartWritesTheDirectoryMemoryAndClearsStaleRequests) {
  Suite s(Suite::menu_and(""));
  for (const char* f : {"$004.BAT", "$OK$004.TMP", "$173.BAT", "$OK$009.TMP"})
    write_file(s.w(f), "stale\r\n");
  const auto r = s.run("Q\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.screen, kMenuPrompt), 1u);
  EXPECT_TRUE(s.requests_left().empty());

  const auto lines = file_lines(read_file(s.w("KORVDATA.TXT")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rem fendrell^KORVANE KORVDATA  Required signature line");
  // Records: program, slot, IO in 3-column fields, a blank, a caption; then
  // the extension and the start folder.
  std::set<std::string> got;
  std::size_t i = 1;
  for (; i + 2 < lines.size(); i += 3) {
    const std::string& l = lines[i];
    ASSERT_GE(l.size(), 10u) << l;
    const int pgm = *korv::read_int(l.substr(0, 3));
    const int slot = *korv::read_int(l.substr(3, 3));
    const int io = *korv::read_int(l.substr(6, 3));
    EXPECT_EQ(l[9], ' ');
    EXPECT_LE(l.size(), 34u);
    EXPECT_FALSE(korv::is_blank(l.substr(10))) << "a caption for " << pgm << "/" << slot;
    EXPECT_EQ(lines[i + 2], s.cfg.start_dir_win);
    got.insert(std::to_string(pgm) + "/" + std::to_string(slot) + " " + (io ? "OUT " : "IN ") +
               lines[i + 1]);
  }
  ASSERT_EQ(i, lines.size() - 1);
  EXPECT_EQ(korv::rtrim(lines[i]), "999  0  0");
  const std::set<std::string> want = {"2/1 IN WAV",  "2/2 OUT WAV", "3/1 IN WAV", "4/1 IN WAV",
                                      "4/2 OUT WAV", "6/1 IN WAV",  "7/1 IN WAV", "8/1 IN WAV",
                                      "8/2 OUT TXT", "9/1 IN WAV",  "9/2 IN TXT"};
  EXPECT_EQ(got, want);

  // A later start never overwrites it.
  write_file(s.w("KORVDATA.TXT"), "mine\r\n");
  s.run("Q\n");
  EXPECT_EQ(read_file(s.w("KORVDATA.TXT")), "mine\r\n");
}

TEST(Launcher, UtilityRunsFollowMarkersAndRequestFiles) {
  struct C {
    const char* name;
    std::string script;
    std::string input;
    int runs;
    bool waits;            // the launcher asks for <ENTER> before the menu
    int menus;             // menu runs in the session
    std::string shows;     // text the screen must hold
    int status = 0;        // the launcher's exit status
  };
  const std::string played = "\"C:\\a b $(touch x) `id` %PATH% & 'c'.wav /Q /V100\"";
  const C cases[] = {
      {"done", "done", "2\nQ\n", 1, false, 2, "ARG1="},
      {"error stop", "error", "2\n\nQ\n", 1, true, 2, "*** KTEST Error, Code = 201 ***\n" + kWait},
      {"marker, bad status", "markfail", "2\n\nQ\n", 1, true, 2, kWait},
      {"play, then done", "play " + played + "\ndone", "2\nQ\n", 2, false, 2, ""},
      {"refused line", "batch DEL *.*", "2\n\nQ\n", 1, true, 2, "DEL *.*"},
      {"refused line with terminal controls", "batch \x1b]0;t\x07\x1b[2J\x9b" "1m \xff", "2\n\nQ\n",
       1, true, 2, "$002.BAT line 3 is not a command this suite runs: ?]0;t??[2J?1m ? ***\n"},
      // The player would take its argument cut at the NUL, without the switches.
      {"player line holding a NUL", "batch ZOPLAY \"C:\\a.wav" + std::string(1, '\0') + " /Q /V100\"",
       "2\n\nQ\n", 1, true, 2,
       "$002.BAT line 3 is not a command this suite runs: ZOPLAY \"C:\\a.wav? /Q /V100\" ***\n"},
      {"keyboard passes through", "keyboard\nkeydone", "2\nalpha\nbeta\nQ\n", 2, false, 2,
       "READ alpha\n"},
      {"end of input at the wait", "error", "2\n", 1, true, 1, "", 1},
      {"menu ends at once", "done", "Q\n", 0, false, 1, ""},
  };
  for (const C& c : cases) {
    Suite s(Suite::menu_and("kherz"));
    write_file(s.w("script.txt"), c.script + "\n");
    const auto r = s.run(c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(s.runs(), c.runs) << c.name;
    EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(count(r.screen, kWait), c.waits ? 1u : 0u) << c.name;
    EXPECT_EQ(count(r.screen, kMenuPrompt), static_cast<std::size_t>(c.menus)) << c.name;
    EXPECT_NE(r.screen.find(c.shows), std::string::npos) << c.name << "\n" << r.screen;
    EXPECT_EQ(r.screen.find("End of keyboard input"), std::string::npos) << c.name;
    if (c.runs > 0) {
      EXPECT_EQ(count(r.screen, "ARG1=" + *korv::posix_to_win(s.work) + "\n"),
                static_cast<std::size_t>(c.runs))
          << c.name;
    }
    if (c.script.rfind("play", 0) == 0) {
      // One argument, the player line's rest as written; nothing expanded or run.
      EXPECT_EQ(read_file(s.w("played.txt")), "argc=2 arg1=" + played + "\r\n");
      EXPECT_FALSE(exists(s.w("x")));
    } else {
      EXPECT_FALSE(exists(s.w("played.txt"))) << c.name;
    }
    if (c.menus == 2) {
      EXPECT_TRUE(s.requests_left().empty()) << c.name;
    }
  }
}

TEST(Launcher, ListingLinesWriteTheListingFile) {
  Suite s(Suite::menu_and("kherz"));
  write_file(s.music + "/song.wav", "RIFF");
  write_file(s.music + "/notes.txt", "x");
  const std::string dir = s.cfg.start_dir_win;
  write_file(s.w("script.txt"), "batch " + korv::file_listing_command(dir, "WAV") + "\ndone\n");
  s.run("2\nQ\n");
  EXPECT_EQ(s.runs(), 2);
  const std::string listing = read_file(s.w("$DIR.TMP"));
  EXPECT_NE(listing.find(" song.wav\r\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("notes.txt"), std::string::npos);

  write_file(s.w("runs.txt"), "0");
  write_file(s.w("script.txt"), "batch " + korv::folder_listing_command(dir + "none\\") + "\n");
  write_file(s.w("$DIR.TMP"), "old");
  s.run("2\nQ\n");
  EXPECT_EQ(read_file(s.w("$DIR.TMP")), "old");  // no such folder: nothing written
}

TEST(Launcher, WorkingFilesThatAreNotRegularFiles) {
  struct C {
    const char* name;
    const char* file;  // made a FIFO or a folder in the working folder
    bool fifo;
    std::string script;
    std::string shows;
  };
  const std::string marker_line =
      "*** KORVANE - $OK$002.TMP is a folder: KHERZ ended without its OK "
      "marker ***\n";
  const C cases[] = {
      {"FIFO at the listing, emptied", "$DIR.TMP", true, "batch ECHO OFF >$DIR.TMP",
       "*** KORVANE - $DIR.TMP is not a regular file ***\n"},
      {"FIFO at the listing, written", "$DIR.TMP", true, "listing",
       "*** KORVANE - $DIR.TMP is not a regular file ***\n"},
      {"folder at the listing", "$DIR.TMP", false, "batch ECHO OFF >$DIR.TMP",
       "*** KORVANE - $DIR.TMP is a folder ***\n"},
      {"folder at the OK marker", "$OK$002.TMP", false, "done", marker_line},
  };
  for (const C& c : cases) {
    Suite s(Suite::menu_and("kherz"));
    write_file(s.music + "/song.wav", "RIFF");
    const std::string script =
        c.script == "listing" ? "batch " + korv::file_listing_command(s.cfg.start_dir_win, "WAV")
                              : c.script;
    write_file(s.w("script.txt"), script + "\n");
    const std::string f = s.w(c.file);
    ASSERT_EQ(c.fifo ? mkfifo(f.c_str(), 0644) : mkdir(f.c_str(), 0755), 0) << c.name;
    // A launcher that waits on the FIFO is released (and the case fails)
    // when the run has not ended long after it should have.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false, released = false;
    std::thread watchdog([&] {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }) || !c.fifo) return;
      released = true;
      const int fd = open(f.c_str(), O_RDWR | O_NONBLOCK);
      cv.wait(lock, [&] { return ended; });
      if (fd >= 0) close(fd);
    });
    const auto r = s.run("2\n\nQ\n");
    {
      std::lock_guard lock(m);
      ended = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(released) << c.name << ": the launcher waited on the FIFO";
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(s.runs(), 1) << c.name;
    // The error stop: the line naming the file, the wait, the menu again.
    EXPECT_NE(r.screen.find(c.shows + kWait), std::string::npos) << c.name << "\n" << r.screen;
    EXPECT_EQ(count(r.screen, kMenuPrompt), 2u) << c.name;
  }
}

TEST(Launcher, ExitStatus) {
  struct C {
    const char* name;
    std::string input;
    int status;
    std::string script = "error";
    const char* folder = nullptr;  // a folder in the working folder
  };
  const C cases[] = {
      {"Q", "Q\n", 0},
      {"? at the menu", "?\nQ\n", 0},
      {"end of input at the menu", "", 1},
      {"end of input after a utility's work", "2\n", 1, "done"},
      {"end of input after an error stop", "2\n", 1},
      {"end of input after an entry outside the suite", "5\n", 1},
      {"request file not written", "2\n", 1, "done", "$002.BAT"},
      {"OK marker not a file", "2\n", 1, "done", "$OK$002.TMP"},
  };
  for (const C& c : cases) {
    Suite s(Suite::menu_and("kherz"));
    write_file(s.w("script.txt"), c.script + "\n");
    if (c.folder) {
      ASSERT_EQ(mkdir(s.w(c.folder).c_str(), 0755), 0);
    }
    EXPECT_EQ(s.run(c.input).status, c.status) << c.name;
  }
}

TEST(Launcher, EntriesOutsideTheSuiteAndUtilitiesNotBuilt) {
  Suite s(Suite::menu_and("kherz"));
  const auto r = s.run("1\n\n11\n\n3\n\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.screen.find("*** KORVANE - Utility 1 (KSYN) is not part of this suite ***\n" + kWait),
            std::string::npos);
  EXPECT_NE(r.screen.find("*** KORVANE - Utility 11 (KPEG) is not part of this suite ***\n" + kWait),
            std::string::npos);
  EXPECT_NE(r.screen.find("*** KORVANE - Utility 3 (KSUR) is not built yet ***\n" + kWait),
            std::string::npos);
  EXPECT_EQ(count(r.screen, kMenuPrompt), 4u);
  EXPECT_EQ(s.runs(), 0);
  EXPECT_TRUE(s.requests_left().empty());
}

TEST(Launcher, UninstallRemovesOnlyWhatTheSuiteMade) {
  const char* const ours[] = {"KORVDATA.TXT", "$FILES.TMP", "$DIR.TMP", "$LONGA.TMP", "$KPIT6.TMP",
                              "$DATA.TMP"};
  auto fill = [&](Suite& s) {
    for (const char* f : ours) write_file(s.w(f), "x");
    write_file(s.state + "/volume", "vol");
  };
  {
    // Confirmed: the suite's files go, then its folders, now empty.
    Suite s(Suite::menu_and(""));
    fill(s);
    const auto r = s.run("173\nU\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(s.work));
    EXPECT_FALSE(exists(s.state));
    EXPECT_TRUE(exists(s.bin + "/kmnu"));
    EXPECT_TRUE(exists(s.music));
    EXPECT_NE(r.screen.find("is removed"), std::string::npos);
  }
  {
    // Other files stay, and so do their folders.
    Suite s(Suite::menu_and(""));
    fill(s);
    write_file(s.w("fort.5"), "answers");
    write_file(s.w("mine.wav"), "user data");
    write_file(s.state + "/other", "x");
    s.run("173\nu\n");
    for (const char* f : ours) EXPECT_FALSE(exists(s.w(f))) << f;
    EXPECT_EQ(read_file(s.w("fort.5")), "answers");
    EXPECT_EQ(read_file(s.w("mine.wav")), "user data");
    EXPECT_FALSE(exists(s.w("$DIR$.TXT")));
    EXPECT_FALSE(exists(s.state + "/volume"));
    EXPECT_TRUE(exists(s.state + "/other"));
  }
  {
    // The working folder is the state folder (the default).
    Suite s(Suite::menu_and(""));
    s.cfg.state_dir = s.work;
    fill(s);
    write_file(s.w("volume"), "vol");
    s.run("173\nU\n");
    EXPECT_FALSE(exists(s.work));
    EXPECT_TRUE(exists(s.state + "/volume"));  // another folder: not the suite's
  }
  {
    // A link in the working folder is not followed.
    Suite s(Suite::menu_and(""));
    write_file(s.music + "/keep.txt", "keep");
    ASSERT_EQ(symlink((s.music + "/keep.txt").c_str(), s.w("$FILES.TMP").c_str()), 0);
    s.run("173\nU\n");
    EXPECT_EQ(read_file(s.music + "/keep.txt"), "keep");
  }
}

TEST(Launcher, UninstallFailsClosed) {
  struct C {
    const char* name;
    std::map<std::string, std::string> programs;
    std::string input;
  };
  auto fake_kmnu1 = Suite::menu_and("");
  fake_kmnu1["kmnu1"] = "util";  // deletes the request, then exits with status 3
  const C cases[] = {
      {"cancelled", Suite::menu_and(""), "173\n\nQ\n"},
      {"other answer", Suite::menu_and(""), "173\nyes\nQ\n"},
      {"end of input", Suite::menu_and(""), "173\n"},
      {"abnormal end of the confirmation", fake_kmnu1, "173\nQ\n"},
  };
  for (const C& c : cases) {
    Suite s(c.programs);
    write_file(s.w("$FILES.TMP"), "x");
    write_file(s.state + "/volume", "vol");
    const auto r = s.run(c.input);
    EXPECT_EQ(r.status, c.input.ends_with("Q\n") ? 0 : 1) << c.name;
    EXPECT_TRUE(exists(s.w("KORVDATA.TXT"))) << c.name;
    EXPECT_TRUE(exists(s.w("$FILES.TMP"))) << c.name;
    EXPECT_TRUE(exists(s.state + "/volume")) << c.name;
    EXPECT_EQ(r.screen.find("removed"), std::string::npos) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The whole suite through the real `korvane` and its standard input.

namespace {

// Runs the launcher in the current folder with the keyboard from input.
struct Child {
  int status;
  std::string screen;
};

Child run_child(const std::vector<std::string>& args, const std::string& input,
                const std::string& /*scratch*/, const std::vector<std::string>& env_add) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& a : env_add) env.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
  const auto r = korvtest::run_child(args[0], {args.begin() + 1, args.end()}, input, env);
  return {r.status, r.out};
}

}  // namespace

// Every file the uninstall removes is one the programs refuse as an output,
// and a user's names that resemble them are not.
TEST(Launcher, TheSuitesOwnFilesAreKnownToThePrograms) {
  for (const std::string& name : korv::launcher::suite_work_files())
    EXPECT_TRUE(korv::is_suite_work_file(name)) << name;
  for (const char* name : {"fort.9", "$OK$173.TMP", "$173.BAT", "$LONGF.TMP", "$KPIT6.TMP"})
    EXPECT_TRUE(korv::is_suite_work_file(name)) << name;
  for (const char* name : {"korvdata.txt", "$004.bat", "$OK$04.TMP", "$0041.BAT", "fort.",
                           "fort.9a", "$TEMP.WAV", "$LONGG.TMP", "song.wav", ""})
    EXPECT_FALSE(korv::is_suite_work_file(name)) << name;
}

TEST(Korvane, CommandLine) {
  TempDir td;
  auto r = run_child({kBin + "/korvane", "--bogus"}, "", td.path(), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.screen.find("Usage: korvane [--workdir DIR]"), std::string::npos);
  r = run_child({kBin + "/korvane", "--workdir", "/"}, "Q\n", td.path(), {});
  EXPECT_NE(r.status, 0);
  // The default working folder follows XDG_STATE_HOME; a relative --workdir
  // is taken from the current folder.
  r = run_child({kBin + "/korvane"}, "Q\n", td.path(),
                {"XDG_STATE_HOME=" + td.path() + "/xdg", "HOME=" + td.path()});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(exists(td.path() + "/xdg/korvane/KORVDATA.TXT"));
  r = run_child({kBin + "/korvane", "--workdir", "rel/w"}, "Q\n", td.path(), {});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(read_file(td.path() + "/rel/w/KORVDATA.TXT").find("\r\n" + td.win() + "\r\n"),
            std::string::npos);
}

// A user's session: the menu, a two-slot dialogue with a move between
// folders, the utility's work, back to the menu, and Q.  Uses the stand-in
// utility under the name of program 2 (its dialogue is the real one; its
// work is showing "$FILES.TMP").
TEST(Korvane, EndToEndSession) {
  TempDir td;
  const std::string bin = td.path() + "/bin", music = td.path() + "/music";
  mkdir(bin.c_str(), 0755);
  mkdir(music.c_str(), 0755);
  mkdir((music + "/sub").c_str(), 0755);
  // 8-bit mono recordings: the one chosen holds 1000 frames of +-100.
  std::string samples;
  for (int k = 0; k < 1000; ++k) samples += static_cast<char>(k % 2 ? 228 : 28);
  write_file(music + "/top.wav", pcm_wav(1, 8000, 1, samples));
  write_file(music + "/sub/a.wav", pcm_wav(1, 8000, 1, samples));
  write_file(music + "/sub/b.wav", pcm_wav(1, 8000, 1, samples));
  // The launcher finds the programs beside itself: a copy of it, with the
  // menu programs and KSHIFT.
  std::filesystem::copy_file(kBin + "/korvane", bin + "/korvane");
  chmod((bin + "/korvane").c_str(), 0755);
  for (const char* p : {"kmnu", "kmnu1", "kpaths", "kshift"})
    ASSERT_EQ(symlink((kBin + "/" + p).c_str(), (bin + "/" + p).c_str()), 0);

  const std::string m = td.win() + "music\\";
  ASSERT_EQ(chdir(music.c_str()), 0);
  const auto r = run_child({bin + "/korvane", "--workdir", td.path() + "/wdir"},
                           "4\n"        // KSHIFT
                           "-1\n"       // slot 1: change the folder
                           "1\n"        // into sub
                           "0\n"        // select sub
                           "2\n"        // b.wav
                           "new.wav\n"  // slot 2: a new output name
                           "-6.0206\n"  // channel 1 gain: half
                           "\n\n"       // speed and pitch unchanged
                           "\n"         // continue after the done line
                           "Q\n",
                           td.path(), {"XDG_STATE_HOME=" + td.path() + "/state"});
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(count(r.screen, kMenuPrompt), 2u) << r.screen;
  EXPECT_NE(r.screen.find("INPUT file = " + m + "sub\\b.wav\n"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("OUTPUT file = " + m + "new.wav\n"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("KSHIFT PROCESSING DONE"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("Error"), std::string::npos) << r.screen;
  std::string halved;
  for (int k = 0; k < 1000; ++k) halved += static_cast<char>(k % 2 ? 178 : 78);
  const std::string out = read_file(music + "/new.wav");
  ASSERT_EQ(out.size(), 46u + 1000u);
  EXPECT_EQ(out.substr(46), halved);
  // The move was remembered for slot 1 only.
  const std::string mem = read_file(td.path() + "/wdir/KORVDATA.TXT");
  EXPECT_NE(mem.find("Input WAV file          \r\nWAV\r\n" + m + "sub\\\r\n"), std::string::npos)
      << mem;
  EXPECT_NE(mem.find("Output WAV file         \r\nWAV\r\n" + m + "\r\n"), std::string::npos) << mem;
}

// A working folder on a full disk: KSHIFT's scratch file that cannot be
// written whole gives its space back, so the menu still writes its next
// request; and a request that finds no room says why.  The working folder
// is a small file system of its own, mounted in a namespace of the test's
// (skipped where the system allows none).
TEST(Korvane, AFullWorkingFolderDoesNotLockTheSuite) {
  TempDir td;
  const std::string music = td.path() + "/music", work = td.path() + "/wdir";
  mkdir(music.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  std::string samples;
  for (int k = 0; k < 8000; ++k) samples += static_cast<char>(128 + (k % 16 < 8 ? 60 : -60));
  write_file(music + "/in.wav", pcm_wav(1, 8000, 1, samples));
  write_file(td.path() + "/session.txt",
             "4\n1\nout.wav\n"  // KSHIFT: the recording and a new output
             "\n0.5\n\n"        // no gain, half the speed, no pitch change
             "\n"                // <ENTER> after the write error
             "4\nQ\n"            // KSHIFT once more: its request is written
             "Q\n");
  write_file(td.path() + "/full.txt", "4\n");
  // 256 KiB hold the suite's files and the recording's copy, not KSHIFT's
  // scratch file at about 90000 samples a second.
  const std::string script =
      "mount -t tmpfs -o size=256k korvtest \"$1\" || exit 99\n"
      "cd \"$2\" && \"$3\" --workdir \"$1\" <../session.txt; echo \"status $?\"\n"
      "echo ===\n"
      "head -c 1048576 /dev/zero >\"$1/filler\" 2>/dev/null\n"
      "\"$3\" --workdir \"$1\" <../full.txt; echo \"status $?\"\n"
      "echo ===\n"
      "\"$3\" --workdir \"$1/new\" </dev/null; echo \"status $?\"; ls -A \"$1/new\"\n";
  const auto r = korvtest::run_child(
      "/usr/bin/unshare", {"-Urm", "/bin/sh", "-c", script, "sh", work, music, kBin + "/korvane"});
  if (r.out.find("status ") == std::string::npos)
    GTEST_SKIP() << "no file system of the test's own: " << r.out;
  const auto parts = r.out.find("===\n");
  ASSERT_NE(parts, std::string::npos) << r.out;
  const auto parts2 = r.out.find("===\n", parts + 4);
  ASSERT_NE(parts2, std::string::npos) << r.out;
  const std::string session = r.out.substr(0, parts), full = r.out.substr(parts, parts2 - parts),
                    first = r.out.substr(parts2 + 4);

  EXPECT_NE(session.find("*** KSHIFT - File write error ***\n"), std::string::npos) << session;
  EXPECT_EQ(count(session, kMenuPrompt), 3u) << session;
  EXPECT_EQ(session.find("Cannot write the request file"), std::string::npos) << session;
  EXPECT_TRUE(ends_with(session, "status 0\n")) << session;
  EXPECT_FALSE(exists(music + "/out.wav"));

  EXPECT_NE(full.find("*** KMNU - $004.BAT cannot be written: No space left on device ***\n"
                      "*** KMNU - Cannot write the request file $004.BAT in the working folder ***\n"),
            std::string::npos)
      << full;
  EXPECT_TRUE(ends_with(full, "status 1\n")) << full;

  // A new working folder on the full disk: its first folder memory finds no
  // room, and nothing is left there.
  EXPECT_EQ(first,
            "*** KORVANE - KORVDATA.TXT cannot be written: No space left on device ***\n"
            "*** KORVANE - Cannot create KORVDATA.TXT in the working folder " + work +
                "/new ***\nstatus 1\n");
}

namespace {

// Runs `korvane --workdir work` with the keyboard from input under a
// file-size limit of `limit` bytes, with SIGXFSZ at its default action as a
// login shell leaves it.  The screen reaches the test through a pipe, which
// the limit does not touch; its last line is "status N", the launcher's exit
// status (128 + the signal's number when a signal ended it).
Child run_limited(const std::string& korvane, const std::string& work, std::uint64_t limit,
                  const std::string& input) {
  const std::string script =
      "{ prlimit --fsize=\"$1\" env --default-signal=XFSZ \"$2\" --workdir \"$3\" 2>&1;"
      " echo \"status $?\"; } | cat\n";
  const auto r = korvtest::run_child(
      "/bin/sh", {"-c", script, "sh", std::to_string(limit), korvane, work}, input);
  return {r.status, r.out};
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(folder)) v.push_back(e.path().filename());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// The first "KORVDATA.TXT" under a file-size limit below its size: the
// launcher says why it cannot be written and ends with status 1, not by the
// signal, and leaves nothing in the working folder.
TEST(Korvane, FirstDirectoryMemoryThatFindsNoRoom) {
  TempDir td;
  const auto free_run = run_child({kBin + "/korvane", "--workdir", td.path() + "/free"}, "Q\n",
                                  td.path(), {});
  ASSERT_EQ(free_run.status, 0) << free_run.screen;
  const std::string first = read_file(td.path() + "/free/KORVDATA.TXT");
  const std::uint64_t size = first.size();
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, size / 2, size - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string work = td.path() + "/w" + std::to_string(limit);
    const auto r = run_limited(kBin + "/korvane", work, limit, "Q\n");
    EXPECT_EQ(r.screen,
              "*** KORVANE - KORVDATA.TXT cannot be written: File too large ***\n"
              "*** KORVANE - Cannot create KORVDATA.TXT in the working folder " +
                  work + " ***\nstatus 1\n");
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
  }
  const std::string work = td.path() + "/whole";
  const auto r = run_limited(kBin + "/korvane", work, size, "Q\n");
  EXPECT_TRUE(ends_with(r.screen, kMenuPrompt + "status 0\n")) << r.screen;
  EXPECT_EQ(read_file(work + "/KORVDATA.TXT"), first);
}

// A listing line of a request batch file under a file-size limit below the
// listing's size: the launcher names "$DIR.TMP" with the reason, leaves no
// cut listing, and the menu comes back after <ENTER>.
TEST(Korvane, FolderListingThatFindsNoRoom) {
  Suite s(Suite::menu_and("kherz"));
  // The launcher finds the programs beside itself.
  std::filesystem::copy_file(kBin + "/korvane", s.bin + "/korvane");
  chmod((s.bin + "/korvane").c_str(), 0755);
  for (int k = 0; k < 40; ++k) write_file(s.music + "/recording " + std::to_string(k) + ".wav", "1");
  const std::string korvane = s.bin + "/korvane";
  write_file(s.w("script.txt"),
             "batch " + korv::file_listing_command(s.cfg.start_dir_win, "WAV") + "\ndone\n");
  auto r = run_child({korvane, "--workdir", s.work}, "2\nQ\n", s.td.path(), {});
  ASSERT_EQ(r.status, 0) << r.screen;
  ASSERT_EQ(s.runs(), 2);
  const std::uint64_t size = read_file(s.w("$DIR.TMP")).size();
  // The other files written under the limit (the request files, the run
  // count) are far smaller.
  ASSERT_GT(size, 2000u);
  for (const std::uint64_t limit : {std::uint64_t{1000}, size / 2, size - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::filesystem::remove(s.w("$DIR.TMP"));
    write_file(s.w("runs.txt"), "0");
    r = run_limited(korvane, s.work, limit, "2\n\nQ\n");
    EXPECT_NE(r.screen.find("*** KORVANE - $DIR.TMP cannot be written: File too large ***\n" +
                            kWait),
              std::string::npos)
        << r.screen;
    EXPECT_TRUE(ends_with(r.screen, kMenuPrompt + "status 0\n")) << r.screen;
    EXPECT_EQ(s.runs(), 1);
    EXPECT_FALSE(exists(s.w("$DIR.TMP")));
  }
  write_file(s.w("runs.txt"), "0");
  r = run_limited(korvane, s.work, size, "2\nQ\n");
  EXPECT_TRUE(ends_with(r.screen, kMenuPrompt + "status 0\n")) << r.screen;
  EXPECT_EQ(s.runs(), 2);
  EXPECT_EQ(read_file(s.w("$DIR.TMP")).size(), size);
}

// The manual names the working folder in use.
TEST(Korvane, ManualNamesTheWorkingFolder) {
  TempDir td;
  const struct {
    std::vector<std::string> args;
    std::string folder;
  } cases[] = {
      {{"--workdir", td.path() + "/chosen"}, td.path() + "/chosen"},
      {{}, td.path() + "/xdg/korvane"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {kBin + "/korvane"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r =
        run_child(args, "?\nQ\n", td.path(), {"XDG_STATE_HOME=" + td.path() + "/xdg"});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find(" The suite keeps its working files in the folder\n     " + c.folder +
                            "\n"),
              std::string::npos)
        << r.screen;
  }
}

// ./korvane shows a build's progress as a few percentage lines, and nothing
// for a build that has nothing to do.
TEST(Korvane, BuildProgressLines) {
  const struct {
    const char* what;
    std::string build;  // what the build tool writes
    std::string shown;
  } cases[] = {
      {"a first build",
       "[  1%] Building CXX object a.o\n[  4%] Building CXX object b.o\n"
       "[ 12%] Linking CXX static library liba.a\n[ 12%] Built target a\n"
       "[ 57%] Building CXX object c.o\n[ 63%] Building CXX object d.o\n"
       "[100%] Linking CXX executable k\n[100%] Built target k\n",
       "Building... 1%\nBuilding... 12%\nBuilding... 57%\nBuilding... 100%\n"},
      {"an up-to-date build", "[ 50%] Built target a\n[100%] Built target k\n", ""},
  };
  for (const auto& c : cases) {
    const auto r = korvtest::run_child(
        "/bin/bash", {"-c", "source \"$0\" && korv_progress", KORV_SOURCE_DIR "/scripts/setup.sh"},
        c.build);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.shown) << c.what;
  }
}

namespace {
// Stand-ins for the package tools, so that a test of ./korvane installs
// nothing; returns the PATH that puts them first.
std::string tools_that_install_nothing(const std::string& tools) {
  mkdir(tools.c_str(), 0755);
  for (const std::string tool : {"apt-get", "sudo"}) {
    write_file(tools + "/" + tool, "#!/bin/sh\necho \"$0: no package is installed here\" >&2\nexit 1\n");
    chmod((tools + "/" + tool).c_str(), 0755);
  }
  const char* path = std::getenv("PATH");
  return tools + ":" + (path ? path : "/usr/bin:/bin");
}
}  // namespace

// ./korvane builds and starts in a build folder that an earlier version of
// the build files left, from ./korvane (tests off) or ./run-tests (tests
// on): a small project of the same layout, whose build files gain the
// target ./korvane builds only after the build folder was made.
TEST(Korvane, StartsInABuildFolderLeftByAnEarlierVersion) {
  namespace fs = std::filesystem;
  const std::string earlier =
      "cmake_minimum_required(VERSION 3.18)\nproject(k LANGUAGES CXX)\n"
      "option(KORVANE_TESTS \"Build the tests\" ON)\n"
      "set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\n"
      "add_executable(korvane k.cpp)\n";
  const std::string today = earlier +
                            "target_compile_definitions(korvane PRIVATE TODAY)\n"
                            "add_custom_target(programs)\nadd_dependencies(programs korvane)\n";
  for (const char* tests : {"OFF", "ON"}) {
    SCOPED_TRACE(std::string("tests ") + tests);
    TempDir td;
    const std::string src = td.path() + "/src", build = td.path() + "/build";
    fs::create_directories(src + "/scripts");
    fs::copy_file(KORV_SOURCE_DIR "/korvane", src + "/korvane");
    fs::copy_file(KORV_SOURCE_DIR "/scripts/setup.sh", src + "/scripts/setup.sh");
    write_file(src + "/k.cpp",
               "#include <cstdio>\n"
               "#ifdef TODAY\nint main() { std::puts(\"today's build\"); }\n"
               "#else\nint main() { std::puts(\"the earlier build\"); }\n#endif\n");
    write_file(src + "/CMakeLists.txt", earlier);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"KORV_BUILD", build}, {"PATH", tools_that_install_nothing(td.path() + "/tools")}};
    auto r = korvtest::run_child(
        "/bin/bash",
        {"-c", "source \"$0\" && korv_build Release all -DKORVANE_TESTS=$1",
         src + "/scripts/setup.sh", tests},
        "", env);
    ASSERT_EQ(r.status, 0) << r.out;
    // The update: the build files change after the build folder was made.
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(10);
    for (const auto& e : fs::recursive_directory_iterator(build))
      if (!e.is_symlink()) fs::last_write_time(e.path(), before);
    write_file(src + "/CMakeLists.txt", today);

    r = korvtest::run_child(src + "/korvane", {}, "", env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("today's build\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Build failed"), std::string::npos) << r.out;
  }
}

// A first ./korvane, where GoogleTest is installed too, builds the suite's
// programs and no test, shows that build's progress, and starts the launcher
// (which ends with its input).  It runs the real build, into a temporary
// build folder, with stand-ins that fail for the package tools.
TEST(Korvane, FirstStartBuildsOnlyThePrograms) {
  namespace fs = std::filesystem;
  TempDir td;
  const std::string build = td.path() + "/build";
  const auto r = korvtest::run_child(KORV_SOURCE_DIR "/korvane", {}, "",
                                     {{"KORV_BUILD", build},
                                      {"XDG_STATE_HOME", td.path() + "/state"},
                                      {"PATH", tools_that_install_nothing(td.path() + "/tools")}});
  EXPECT_EQ(r.out.find("no package is installed here"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Building KORVANE for its first start...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nBuilding... 100%\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kMenuPrompt), std::string::npos) << r.out;

  // Every executable file the build made, leaving out CMake's own checks.
  std::set<std::string> made;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(build, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == "CMakeFiles") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() &&
               (it->status().permissions() & fs::perms::owner_exec) != fs::perms::none) {
      made.insert(fs::relative(it->path(), build).string());
    }
  }
  const std::set<std::string> programs = {
      "bin/kband", "bin/kcut1", "bin/kcut2", "bin/khear", "bin/kherz",  "bin/kmnu",
      "bin/kmnu1", "bin/korvane", "bin/kpaths", "bin/kshift", "bin/ksur", "bin/zoplay"};
  EXPECT_EQ(made, programs);
}
