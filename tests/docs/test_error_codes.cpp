// README.md's "Error codes" section against the programs' sources: each
// program's table has a row for every code the program can stop with, and
// every row is one code of the program, set by its sources or marked
// "not used".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KORV_SOURCE_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The identifier or number that ends just before position i.
std::string word_before(const std::string& s, std::size_t i) {
  std::size_t b = i;
  while (b > 0 && (ident_char(s[b - 1]) || s[b - 1] == '.' || s[b - 1] == '\'')) --b;
  return s.substr(b, i - b);
}

// The source with its comments and the contents of its string and character
// literals blanked, so that numbers there count for nothing; every line stays
// where it was.
std::string code_only(const std::string& s) {
  std::string out = s;
  const std::size_t n = s.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < n) {
    if (s.compare(i, 2, "//") == 0) {
      const std::size_t j = std::min(s.find('\n', i), n);
      blank(i, j);
      i = j;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t e = s.find("*/", i + 2);
      const std::size_t j = e == std::string::npos ? n : e + 2;
      blank(i, j);
      i = j;
    } else if (const std::string w = word_before(s, i);
               s[i] == '"' && (w == "R" || w == "u8R" || w == "uR" || w == "UR" || w == "LR")) {
      const std::size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
      const std::size_t e = s.find(close, open);
      const std::size_t j = e == std::string::npos ? n : e + close.size();
      blank(i + 1, j - 1);
      i = j;
    } else if (s[i] == '"' || (s[i] == '\'' && (w.empty() || !digit(w[0])))) {
      // A quote after the digits of a number separates them.
      const char q = s[i];
      std::size_t j = i + 1;
      while (j < n && s[j] != q && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

struct Token {
  enum Kind { Word, Number, Punct } kind;
  std::string text;
  int line;
};

std::vector<Token> tokenize(const std::string& code) {
  static const char* const kPuncts[] = {"<<=", ">>=", "->", "::", "++", "--", "==", "!=",
                                        "<=",  ">=",  "&&", "||", "+=", "-=", "*=", "/=",
                                        "%=",  "&=",  "|=", "^=", "<<", ">>"};
  std::vector<Token> t;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = code.size();
  while (i < n) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (digit(c) || (c == '.' && i + 1 < n && digit(code[i + 1]))) {
      std::size_t j = i;
      while (j < n && (ident_char(code[j]) || code[j] == '.' || code[j] == '\'')) {
        const char e = static_cast<char>(std::tolower(static_cast<unsigned char>(code[j])));
        j += (e == 'e' || e == 'p') && j + 1 < n && (code[j + 1] == '+' || code[j + 1] == '-')
                 ? 2
                 : 1;
      }
      t.push_back({Token::Number, code.substr(i, j - i), line});
      i = j;
    } else if (ident_char(c)) {
      std::size_t j = i;
      while (j < n && ident_char(code[j])) ++j;
      t.push_back({Token::Word, code.substr(i, j - i), line});
      i = j;
    } else {
      std::string p(1, c);
      for (const char* l : kPuncts)
        if (code.compare(i, std::char_traits<char>::length(l), l) == 0) {
          p = l;
          break;
        }
      t.push_back({Token::Punct, p, line});
      i += p.size();
    }
  }
  return t;
}

// The value of a decimal integer literal, else -1.
int int_value(const Token& t) {
  if (t.kind != Token::Number || t.text.size() > 6) return -1;
  if (!std::all_of(t.text.begin(), t.text.end(), digit)) return -1;
  if (t.text.size() > 1 && t.text[0] == '0') return -1;  // octal
  return std::stoi(t.text);
}

bool is(const std::vector<Token>& t, std::size_t k, const char* text) {
  return k < t.size() && t[k].text == text;
}

// The index of the bracket that closes the one at k, or t.size().
std::size_t closing(const std::vector<Token>& t, std::size_t k) {
  const std::string open = t[k].text;
  const std::string close = open == "(" ? ")" : open == "{" ? "}" : "]";
  int depth = 0;
  for (std::size_t j = k; j < t.size(); ++j) {
    if (t[j].text == open) ++depth;
    if (t[j].text == close && --depth == 0) return j;
  }
  return t.size();
}

// A program whose code line the README explains, and where its codes are set.
struct Program {
  const char* name;  // as in its heading and its code line
  int first, last;   // the range of its codes
  std::vector<const char*> paths;  // folders (their .cpp and .hpp files) or files
  const char* function;  // when set, only this function's body sets the codes
  bool utility;  // a utility: codes also in brace lists; every number of its range is a code
  bool returns_codes;  // its routines return a failed step's code (0 for none)
};

std::ostream& operator<<(std::ostream& o, const Program& p) { return o << p.name; }

const std::vector<Program>& programs() {
  static const std::vector<Program> p = {
      {"KHERZ", 201, 299, {"rate"}, nullptr, true, false},
      {"KSUR", 301, 399, {"analysis"}, nullptr, true, false},
      {"KSHIFT", 401, 499, {"shift"}, nullptr, true, false},
      {"KHEAR", 601, 699, {"hear"}, nullptr, true, false},
      {"KBAND", 701, 799, {"spectrum"}, nullptr, true, false},
      {"KCUT1", 801, 899, {"segment"}, nullptr, true, false},
      {"KCUT2", 901, 999, {"segment"}, nullptr, true, false},
      {"FNAVI", 1, 99, {"common/fnavi.cpp", "common/dirmem.cpp"}, nullptr, false, true},
      {"WAV_RH", 1, 99, {"common/wav.cpp"}, "WAV_RH", false, false},
      {"WAV_WH", 1, 99, {"common/wav.cpp"}, "WAV_WH", false, false},
  };
  return p;
}

// The variables that hold the step code printed by an error stop.
const std::set<std::string> kCodeVariables = {"code_", "ICODE", "code"};

// Routines that stop with a code given as an argument: the argument's place.
const std::multimap<std::string, std::size_t> kStopRoutines = {
    {"check_output", 1},         {"check_output", 2},    // (path, existing, create)
    {"output_stop", 2},          {"output_stop", 3},     // (program, path, existing, create)
    {"show_error_stop", 1},      {"error_code_line", 1},  // (program, code)
    {"fnavi_program_error", 1},  {"fnavi_read_error", 0}, {"fnavi_work_file_error", 1},
    {"fail_program", 1},         {"fail_work_file", 1},   {"fail_read", 0},
};

struct Site {
  std::string file;
  int line;
};

std::string where(const Site& s) { return s.file + ":" + std::to_string(s.line); }

struct Scan {
  std::map<int, Site> codes;    // every code the sources set, and one place that sets it
  std::vector<std::string> faults;  // a form the scan cannot read, a missing file
  std::vector<std::pair<int, Site>> unclaimed;  // a number of the range in no known form
};

// Codes set by the tokens [from, to) of one file.
void scan_tokens(const Program& p, const std::string& file, const std::vector<Token>& t,
                 std::size_t from, std::size_t to, Scan& scan) {
  std::set<std::size_t> claimed;
  auto in_range = [&](std::size_t k) {
    const int v = int_value(t[k]);
    return v >= p.first && v <= p.last;
  };
  auto claim = [&](std::size_t k, int code) {
    claimed.insert(k);
    scan.codes.emplace(code, Site{file, t[k].line});
  };
  auto claim_all = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = a; k < b; ++k)
      if (in_range(k)) claim(k, int_value(t[k]));
  };

  for (std::size_t k = from; k < to; ++k) {
    // code_ = 812;  ICODE = 601;  code_ = NCH == 1 ? (NBPS == 1 ? 825 : 826) : ...;
    if (t[k].kind == Token::Word && kCodeVariables.count(t[k].text) && is(t, k + 1, "=")) {
      std::size_t e = k + 2;
      for (int depth = 0; e < to && !(depth == 0 && (is(t, e, ";") || is(t, e, ","))); ++e) {
        if (is(t, e, "(")) ++depth;
        if (is(t, e, ")") && --depth < 0) break;
      }
      // code_ = 310 + n;  inside  for (int n = 0; n <= 6; ++n)
      if (e == k + 5 && in_range(k + 2) && is(t, k + 3, "+") && t[k + 4].kind == Token::Word) {
        const std::string& v = t[k + 4].text;
        bool found = false;
        for (std::size_t f = k; f-- > from && !found;) {
          if (!is(t, f, "for") || !is(t, f + 1, "(")) continue;
          const std::size_t end = closing(t, f + 1);
          int lo = -1, hi = -1;
          for (std::size_t j = f + 2; j + 2 < end; ++j) {
            if (t[j].text != v) continue;
            if (is(t, j + 1, "=") && int_value(t[j + 2]) >= 0) lo = int_value(t[j + 2]);
            if (is(t, j + 1, "<=") && int_value(t[j + 2]) >= 0) hi = int_value(t[j + 2]);
            if (is(t, j + 1, "<") && int_value(t[j + 2]) > 0) hi = int_value(t[j + 2]) - 1;
          }
          if (lo < 0 || hi < lo) continue;
          found = true;
          claimed.insert(k + 2);
          for (int i = lo; i <= hi; ++i)
            scan.codes.emplace(int_value(t[k + 2]) + i, Site{file, t[k].line});
        }
        if (!found)
          scan.faults.push_back(file + ":" + std::to_string(t[k].line) +
                                ": no loop gives the values of " + v + " in the step code " +
                                t[k + 2].text + " + " + v);
      } else {
        claim_all(k + 2, e);
      }
    }
    // check_output(path, 422, 423);  fnavi_program_error(IPGM, 27);
    if (t[k].kind == Token::Word && kStopRoutines.count(t[k].text) && is(t, k + 1, "(")) {
      const std::size_t end = std::min(closing(t, k + 1), to);
      std::vector<std::pair<std::size_t, std::size_t>> args;
      std::size_t a = k + 2;
      int depth = 0;
      for (std::size_t j = k + 2; j <= end; ++j) {
        if (j < end && (is(t, j, "(") || is(t, j, "{") || is(t, j, "["))) ++depth;
        if (j < end && (is(t, j, ")") || is(t, j, "}") || is(t, j, "]"))) --depth;
        if (j == end || (depth == 0 && is(t, j, ","))) {
          args.emplace_back(a, j);
          a = j + 1;
        }
      }
      const auto [b, e] = kStopRoutines.equal_range(t[k].text);
      for (auto it = b; it != e; ++it) {
        if (it->second >= args.size()) continue;
        const auto [s, f] = args[it->second];
        if (f == s + 1 && in_range(s)) claim(s, int_value(t[s]));
      }
    }
    // SignedSteps{201, 202, 203};  c = {false, 0, 415};
    if (p.utility && is(t, k, "{")) {
      const std::size_t end = std::min(closing(t, k), to);
      bool flat = true;
      for (std::size_t j = k + 1; j < end && flat; ++j)
        flat = !(is(t, j, ";") || is(t, j, "{") || is(t, j, "("));
      if (flat) claim_all(k + 1, end);
    }
    // return 18;  from a routine that gives the failed step's code
    if (p.returns_codes && is(t, k, "return") && k + 2 < to && in_range(k + 1) &&
        is(t, k + 2, ";"))
      claim(k + 1, int_value(t[k + 1]));
  }

  if (p.utility)
    for (std::size_t k = from; k < to; ++k)
      if (in_range(k) && !claimed.count(k))
        scan.unclaimed.emplace_back(int_value(t[k]), Site{file, t[k].line});
}

// The codes a program's sources set.
Scan scan_program(const Program& p) {
  Scan scan;
  std::vector<fs::path> files;
  for (const char* path : p.paths) {
    const fs::path full = kSource / path;
    if (fs::is_directory(full)) {
      for (const auto& e : fs::directory_iterator(full))
        if (e.path().extension() == ".cpp" || e.path().extension() == ".hpp")
          files.push_back(e.path());
    } else if (fs::is_regular_file(full)) {
      files.push_back(full);
    } else {
      scan.faults.push_back(std::string(path) + " is missing");
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const std::string rel = fs::relative(f, kSource).generic_string();
    const std::vector<Token> t = tokenize(code_only(read_file(f)));
    std::size_t from = 0, to = t.size();
    if (p.function) {
      // The function's definition: its name, its parameters, its body.
      from = to = 0;
      for (std::size_t k = 0; k + 1 < t.size() && from == to; ++k) {
        if (t[k].text != p.function || !is(t, k + 1, "(")) continue;
        const std::size_t params = closing(t, k + 1);
        if (!is(t, params + 1, "{")) continue;
        from = params + 1;
        to = closing(t, from);
      }
      if (from == to) {
        scan.faults.push_back(rel + " holds no definition of " + p.function);
        continue;
      }
    }
    scan_tokens(p, rel, t, from, to, scan);
  }
  if (scan.codes.empty()) scan.faults.push_back(std::string("no code of ") + p.name + " found");
  return scan;
}

// ------------------------------------------------------------------ README

struct Row {
  int code;
  std::string what;  // the second column
  int line;
};
struct Table {
  std::string program;
  int line;
  std::vector<Row> rows;
};
struct Readme {
  std::vector<Table> tables;        // in the order of the section
  std::vector<std::string> faults;  // rows the tables cannot hold
};

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The tables of the "Error codes" section: each "### NAME ..." heading opens
// the table of the program NAME; its rows hold one code each.
Readme readme() {
  Readme r;
  std::istringstream in(read_file(kSource / "README.md"));
  std::string l;
  int n = 0;
  bool inside = false, seen = false;
  while (std::getline(in, l)) {
    ++n;
    if (l.rfind("## ", 0) == 0) {
      inside = l == "## Error codes";
      seen = seen || inside;
      continue;
    }
    if (!inside) continue;
    if (l.rfind("### ", 0) == 0) {
      std::size_t e = 4;
      while (e < l.size() && ident_char(l[e])) ++e;
      r.tables.push_back({l.substr(4, e - 4), n, {}});
      continue;
    }
    if (l.empty() || l[0] != '|') continue;
    std::vector<std::string> cells;
    std::istringstream cs(l.substr(1));
    for (std::string c; std::getline(cs, c, '|');) cells.push_back(trim(c));
    const std::string first = cells.empty() ? "" : cells[0];
    if (first == "code" || (!first.empty() && first.find_first_not_of("-:") == std::string::npos))
      continue;  // the head of a table
    const std::string at = "README.md:" + std::to_string(n) + ": ";
    if (r.tables.empty()) {
      r.faults.push_back(at + "a table row before the first program's heading");
    } else if (first.empty() || first.size() > 4 ||
               !std::all_of(first.begin(), first.end(), digit)) {
      r.faults.push_back(at + "a row of " + r.tables.back().program +
                         "'s table that is not one code: " + first);
    } else {
      r.tables.back().rows.push_back({std::stoi(first), cells.size() > 1 ? cells[1] : "", n});
    }
  }
  if (!seen) r.faults.push_back("README.md has no section \"## Error codes\"");
  return r;
}

const Table* table_of(const Readme& r, const std::string& program) {
  for (const Table& t : r.tables)
    if (t.program == program) return &t;
  return nullptr;
}

bool not_used(const Row& row) { return row.what.rfind("not used", 0) == 0; }

// ------------------------------------------------------------------- tests

class ErrorCodes : public ::testing::TestWithParam<Program> {};

TEST_P(ErrorCodes, EveryCodeTheProgramCanStopWithHasItsRow) {
  const Program& p = GetParam();
  const Scan scan = scan_program(p);
  for (const std::string& f : scan.faults) ADD_FAILURE() << f;
  const Readme r = readme();
  const Table* table = table_of(r, p.name);
  ASSERT_NE(table, nullptr) << "README.md's \"Error codes\" section has no table for "
                            << p.name << " (a heading \"### " << p.name << ": ...\")";
  std::set<int> rows;
  for (const Row& row : table->rows) rows.insert(row.code);
  for (const auto& [code, site] : scan.codes)
    EXPECT_TRUE(rows.count(code)) << p.name << " can stop with code " << code << " (set at "
                                  << where(site) << "), but README.md's " << p.name
                                  << " table (line " << table->line
                                  << ") has no row for it";
}

TEST_P(ErrorCodes, EveryRowIsACodeTheProgramSetsOrMarksNotUsed) {
  const Program& p = GetParam();
  const Readme r = readme();
  for (const std::string& f : r.faults) ADD_FAILURE() << f;
  const Table* table = table_of(r, p.name);
  ASSERT_NE(table, nullptr) << "README.md has no table for " << p.name;
  ASSERT_FALSE(table->rows.empty()) << "README.md's " << p.name << " table has no rows";
  const Scan scan = scan_program(p);
  // One row per code, from the first code of the range on, without gaps: a
  // code no step uses keeps its row, marked "not used".
  int expected = p.first;
  for (const Row& row : table->rows) {
    const std::string at = "README.md:" + std::to_string(row.line) + ": " + p.name + " ";
    if (row.code < p.first || row.code > p.last) {
      ADD_FAILURE() << at << row.code << " lies outside " << p.name << "'s codes " << p.first
                    << " to " << p.last;
      continue;
    }
    EXPECT_EQ(row.code, expected) << at << "rows run one code each, in order, from "
                                  << p.first << "; the row of " << expected
                                  << " is missing or out of place";
    expected = row.code + 1;
    const auto set = scan.codes.find(row.code);
    if (not_used(row))
      EXPECT_TRUE(set == scan.codes.end())
          << at << row.code << " says \"not used\", but " << where(set->second) << " sets it";
    else
      EXPECT_TRUE(set != scan.codes.end())
          << at << row.code << " is set by no source of " << p.name
          << ": mark the row \"not used\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ErrorCodes, ::testing::ValuesIn(programs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every number of a utility's range in its sources is a step code in a form
// the scan reads; a new form of setting a code cannot slip past the tables.
TEST(ErrorCodeScan, ReadsEveryNumberOfAUtilitysRangeAsAStepCode) {
  for (const Program& p : programs()) {
    if (!p.utility) continue;
    const Scan scan = scan_program(p);
    for (const auto& [code, site] : scan.unclaimed)
      ADD_FAILURE() << where(site) << ": " << code << " lies in " << p.name
                    << "'s codes, but not in a form this test reads as a step code: teach "
                       "the test that form (or, if it is no step code, to pass over it)";
  }
}

TEST(ErrorCodeTables, StandInTheOrderOfTheProgramNumbers) {
  const Readme r = readme();
  std::vector<std::string> want, have;
  for (const Program& p : programs()) want.push_back(p.name);
  for (const Table& t : r.tables) have.push_back(t.program);
  EXPECT_EQ(have, want) << "the tables of README.md's \"Error codes\" section";
}

}  // namespace
