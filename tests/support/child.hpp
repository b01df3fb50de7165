// Runs a program as a child process: arguments, extra environment, standard
// input text; gives back its exit status and what it wrote (standard output
// and standard error).  Input and output go through files, so neither size
// can block the child.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvtest {

struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
};

ChildResult run_child(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& input = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {});

// A conversation with a child program through pipes: at each step, once its
// output holds `prompt` (after the previous step's), `act` runs and `input`
// is written to it.  After the last step its input is closed.  A child that
// does not show a prompt within `seconds`, or does not end, is killed (status
// -1); out holds everything it wrote.
struct ChildStep {
  std::string prompt;
  std::function<void()> act;
  std::string input;
};
ChildResult converse_child(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<ChildStep>& steps, unsigned seconds = 30);

}  // namespace korvtest
