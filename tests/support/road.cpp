#include "tests/support/road.hpp"

#include <cstdio>

#include "common/protocol.hpp"
#include "tests/support/testutil.hpp"

namespace korvtest {

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

void finished_dialogue(int IPGM, int KLUN, const std::vector<std::string>& paths) {
  char bat[16];
  std::snprintf(bat, sizeof bat, "$%03d.BAT", IPGM);
  const int IFILE = static_cast<int>(paths.size()) + 1;
  write_file(bat, crlf({std::string(korv::kSignatureLine), korv::param_line(IPGM, IFILE, 1, KLUN)}));
  write_file("KORVDATA.TXT",
             crlf({"rem fendrell^KORVANE KORVDATA  Required signature line", "999  0  0"}));
  std::vector<std::string> files = {std::string(korv::kSignatureLine)};
  files.insert(files.end(), paths.begin(), paths.end());
  write_file("$FILES.TMP", crlf(files));
}

bool has_line(const std::string& screen, const std::string& line) {
  return ("\n" + screen).find("\n" + line + "\n") != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  for (std::size_t p = 0, e; (e = s.find('\n', p)) != std::string::npos; p = e + 1)
    v.push_back(s.substr(p, e - p));
  return v;
}

}  // namespace korvtest
