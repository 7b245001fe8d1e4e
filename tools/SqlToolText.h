// Text handling of the SQL tool that does not need a server: splitting input into
// batches, parsing --param arguments, and writing result tables as aligned text or CSV.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::sqltool {

// Reads batches: lines up to a line that holds only "go" (any letter case, blanks
// around it allowed). A non-empty text left at the end of the input is a last batch.
class BatchReader {
 public:
  explicit BatchReader(std::istream& in) : FIn(in) {}
  // The next batch, or nullopt at the end of the input. `prompt` (may be null) is called
  // before each line is read, with the number of the line within the batch (1, 2, ...).
  template <typename Prompt>
  std::optional<std::string> Next(Prompt&& prompt);
  std::optional<std::string> Next() {
    return Next([](int) {});
  }

  // True when the line ends a batch.
  static bool IsGo(const std::string& line);
  // True when the line asks to leave the tool ("quit" or "exit", alone on the line).
  static bool IsQuit(const std::string& line);

 private:
  std::istream& FIn;
};

template <typename Prompt>
std::optional<std::string> BatchReader::Next(Prompt&& prompt) {
  std::string batch, line;
  int lineNo = 1;
  bool any = false;
  for (;;) {
    prompt(lineNo);
    if (!std::getline(FIn, line)) break;
    any = true;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsGo(line)) return batch;
    if (lineNo == 1 && batch.empty() && IsQuit(line)) return std::nullopt;
    batch += line;
    batch += '\n';
    ++lineNo;
  }
  if (!any || batch.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return batch;
}

// A parameter given on the command line as NAME[:TYPE]=VALUE.
struct ParamArg {
  enum class Type { String, Int, Float, DateTime, Bool, Binary, Null };
  std::string Name;
  Type Kind = Type::String;
  std::string Value;  // text after '=' (for Binary: the raw bytes, decoded from hex)
};
// Parses one --param argument; throws std::invalid_argument with a message naming the
// argument when it is malformed (no '=', empty name, unknown type, bad hex).
ParamArg ParseParamArg(const std::string& arg);

// The --sort argument COLUMNS[:OPTIONS]: the result is shown sorted by the dataset on the
// ';'- or ','-separated COLUMNS; OPTIONS, separated by ',', are "desc" (descending) and
// "nocase" (letter case ignored).
struct SortArg {
  std::string Fields;  // ';'-separated, as the dataset's SortOn takes them
  bool Descending = false;
  bool CaseInsensitive = false;
};
// Parses one --sort argument; throws std::invalid_argument naming the argument when the
// column list is empty or an option is unknown.
SortArg ParseSortArg(const std::string& arg);

// One result table, as text cells; a missing value is std::nullopt (NULL).
struct Table {
  std::vector<std::string> Columns;
  std::vector<bool> RightAligned;  // numbers are right-aligned
  std::vector<std::vector<std::optional<std::string>>> Rows;
};

// Aligned text in the manner of isql: header, a line of dashes, rows; NULL as "NULL";
// then a blank line and "(N rows affected)" (one row: "(1 row affected)").
void WriteAligned(std::ostream& out, const Table& t);
// CSV (RFC 4180): header line, then rows; NULL is an empty unquoted field, an empty
// string is "" so that the two stay apart; fields with a comma, quote or line break are
// quoted, quotes doubled.
void WriteCsv(std::ostream& out, const Table& t);

}  // namespace ostrel::sqltool
