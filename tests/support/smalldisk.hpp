// A working folder on a disk of its own, small enough to fill: a tmpfs in
// a mount namespace of the test's child process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvtest {

// Runs body in a child process whose current folder is a new file system
// of `bytes` (mounted on "disk" in the current folder, gone with the
// child), and returns what body returned; nullopt when this system lets the
// test make no file system of its own.
std::optional<std::string> on_small_disk(std::uint64_t bytes,
                                         const std::function<std::string()>& body);

// A run of a program whose working folder is the current folder: setup()
// lays out what the file dialogue leaves there (the recordings stay outside
// it), run() runs the program and returns its screen.
struct ScratchRun {
  std::vector<std::string> scratch;  // the scratch files, in the order the run writes them
  std::function<void()> setup;
  std::function<std::string()> run;
};

// Runs r once with room to spare, to learn how large its scratch files
// grow; then, for each scratch file in turn, on a disk with room for the
// scratch files before it (so that it finds the disk full, unless one of
// them grows later than it is written) and on one with room for half of it
// too.  Each of these runs must stop on a failed write, and afterwards the
// disk must have all the room it had before the run: no scratch file keeps
// a byte, so the next menu choice finds its room.
void expect_scratch_space_given_back(const std::string& program, const ScratchRun& r);

}  // namespace korvtest
