// Runs a program as a child process: arguments, extra environment, standard
// input text; gives back its exit status and what it wrote (standard output
// and standard error).  Input and output go through files, so neither size
// can block the child.
#pragma once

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

}  // namespace korvtest
