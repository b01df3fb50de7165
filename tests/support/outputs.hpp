// Outputs that no file can replace, as the programs refuse them where the
// output's path is read: what stands at the name, or its folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvtest {

struct RefusedOutput {
  const char* what;
  std::function<void()> setup;  // in the test folder, after the input "in.wav" is written
  const char* out;              // the output, relative to the test folder (Windows form)
  const char* in;               // the input, likewise
  bool at_name;                 // the fault lies with what stands at the name
  const char* why;              // the reason after the output's path
  bool ordinary_user = false;   // run with an ordinary user's ids (ReadOnlyFolder "ro")
  bool root_only = false;       // the setup needs root (another user's file)
};
const std::vector<RefusedOutput>& refused_outputs();

// The POSIX form of a name relative to the test folder.
std::string posix_rel(const std::string& win_rel);

}  // namespace korvtest
