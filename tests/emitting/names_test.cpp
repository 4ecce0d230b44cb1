// The symbol-name tables of docs/EMITTING.md, read from the guide itself.
// A table of names has the header row kHeader, and each of its rows holds
// one name, its pieces and what corvane-filt prints for it:
//
//   | `NAME` | `PIECE` `PIECE` ... | `TEXT` |
//
// The pieces joined must give the name. TEXT equal to the name means the
// name has no readable form (the tool prints such a name unchanged); any
// other TEXT must be the name's readable form, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backtrace/demangle.h"
#include "host/host.h"

namespace {

const char kHeader[] = "| name | pieces | corvane-filt prints |";
const char kRule[] = "|---|---|---|";

// The guide's lines without their line ends; false when it cannot be read.
bool read_guide(std::vector<std::string>* lines) {
  std::string path = CORVANE_EMITTING_DOC;
#if defined(_WIN32)
  path = "Z:" + path;  // the Unix root, as Wine maps it
#endif
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string line;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    if (c == '\n') {
      lines->push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines->push_back(line);
  std::fclose(f);
  return true;
}

// A cell of code spans separated by single spaces, padded by one space on
// each side: stores the spans' texts joined and their number. False for a
// cell of any other form.
bool code_spans(const std::string& cell, std::string* joined, size_t* count) {
  if (cell.size() < 4 || cell.front() != ' ' || cell.back() != ' ') return false;
  size_t at = 1;
  const size_t end = cell.size() - 1;
  joined->clear();
  *count = 0;
  while (true) {
    if (cell[at] != '`') return false;
    size_t close = cell.find('`', at + 1);
    if (close == std::string::npos || close >= end || close == at + 1) return false;
    joined->append(cell, at + 1, close - at - 1);
    ++*count;
    at = close + 1;
    if (at == end) return true;
    if (cell[at] != ' ') return false;
    ++at;
  }
}

struct Row {
  std::string name;
  std::string pieces;
  std::string prints;
};

bool parse_row(const std::string& line, Row* row) {
  std::vector<std::string> cells;
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return false;
  size_t at = 1;
  for (size_t bar = line.find('|', at); bar != std::string::npos; bar = line.find('|', at)) {
    cells.push_back(line.substr(at, bar - at));
    at = bar + 1;
  }
  size_t n_name = 0, n_pieces = 0, n_prints = 0;
  return cells.size() == 3 && code_spans(cells[0], &row->name, &n_name) && n_name == 1 &&
         code_spans(cells[1], &row->pieces, &n_pieces) && code_spans(cells[2], &row->prints, &n_prints) &&
         n_prints == 1;
}

TEST(EmittingGuide, SymbolNamesReadAsShown) {
  std::vector<std::string> lines;
  ASSERT_TRUE(read_guide(&lines)) << "cannot read " << CORVANE_EMITTING_DOC;
  size_t readable = 0, unchanged = 0, name_rows = 0;
  for (const std::string& line : lines) {
    if (line.rfind("| `_Q0", 0) == 0) ++name_rows;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != kHeader) continue;
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], kRule) << "EMITTING.md:" << i + 2;
    for (i += 2; i < lines.size() && !lines[i].empty() && lines[i][0] == '|'; ++i) {
      SCOPED_TRACE("EMITTING.md:" + std::to_string(i + 1));
      Row row;
      ASSERT_TRUE(parse_row(lines[i], &row)) << "not a row of the fixed form: " << lines[i];
      EXPECT_EQ(row.pieces, row.name) << "the pieces do not join to the name";
      char* got = corvane::cvn_demangle_symbol(row.name.c_str());
      if (row.prints == row.name) {
        ++unchanged;
        EXPECT_EQ(got, nullptr) << row.name << " reads as " << got;
      } else {
        ++readable;
        EXPECT_NE(got, nullptr) << row.name << " has no readable form";
        if (got != nullptr) {
          EXPECT_EQ(std::string(got), row.prints) << row.name;
        }
      }
      corvane::host::free(got);
    }
  }
  // The section must show names that read and names that do not, and no
  // table of names may escape the check through a header of another form.
  EXPECT_GE(readable, 1u);
  EXPECT_GE(unchanged, 1u);
  EXPECT_EQ(readable + unchanged, name_rows) << "rows starting with a _Q0 name outside a checked table";
}

}  // namespace
