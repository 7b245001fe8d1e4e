// Text handling of the SQL tool that does not need a server: reading input into batches
// and batch commands, parsing --param arguments, and writing result tables as aligned
// text or CSV.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::sqltool {

// Reads the tool's input: lines of SQL into a buffer, and the batch commands, each alone
// on its line (blanks around it and any letter case allowed); none of them is ever sent.
//   go [N]      (or the terminator of -c) runs the buffer, N times (default 1)
//   reset       empties the buffer
//   :r FILE     appends the text of FILE to the buffer as it stands
//   quit, exit  leave the tool at once; the buffer is dropped
//   !! COMMAND  runs COMMAND through the shell
// A non-blank buffer left at the end of the input is a last batch, run once.
class CommandReader {
 public:
  // Returns the next line without its line feed, or nullopt at the end of the input.
  // lineNo is the number the line will have in the buffer (1, 2, ...), for a prompt.
  using LineSource = std::function<std::optional<std::string>(int lineNo)>;

  struct Event {
    enum class Kind { Batch, Shell, Quit, Error, End };
    Kind What = Kind::End;
    std::string Text;  // Batch: the SQL; Shell: the command; Error: the message
    int Repeat = 1;    // Batch: how many times to run it
  };

  explicit CommandReader(LineSource source, std::string terminator = "go");
  Event Next();
  // Empties the buffer (what reset does; also after an interrupt at the prompt).
  void Reset() { FBuffer.clear(); }
  bool BufferEmpty() const { return FBuffer.empty(); }
  int LineNo() const;

  // The batch commands' recognisers.
  bool IsTerminator(const std::string& line, std::string& countText) const;
  static bool IsQuit(const std::string& line);

 private:
  LineSource FSource;
  std::string FTerminator;
  std::string FBuffer;
  bool FEnded = false;
};

// CommandReader over a stream (files, pipes, tests).
CommandReader::LineSource StreamLines(std::istream& in);

// Whether a line typed at the prompt may enter the history: not when it is blank, nor when
// it holds "-P", the word "password" in any letter case (sp_password, "with password"), or
// the login password itself.
bool KeepInHistory(const std::string& line, const std::string& password);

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

// How aligned tables look (the options -s, -w, -h and -b).
struct TableStyle {
  std::string Separator = " ";  // between columns
  size_t Width = 0;             // 0: one line per row; else rows wrap onto further lines
  int HeaderEvery = 0;          // 0: the header once; N: again before every N rows
  bool Header = true;           // false: no header and no line of dashes
};

// Aligned text in the manner of isql: header, a line of dashes, rows; NULL as "NULL";
// then a blank line and the count (RowsAffected). With a width, the columns are laid out
// in groups that fit it (a wider column alone), each group of a row on a line of its own.
void WriteAligned(std::ostream& out, const Table& t, const TableStyle& style = {});
// "(N rows affected)" ("(1 row affected)").
std::string RowsAffected(long long n);
// A decimal text with at least `places` digits after the point ("38.5", 3 -> "38.500").
std::string PadPlaces(const std::string& text, int places);
// CSV (RFC 4180): header line, then rows; NULL is an empty unquoted field, an empty
// string is "" so that the two stay apart; fields with a comma, quote or line break are
// quoted, quotes doubled.
void WriteCsv(std::ostream& out, const Table& t);

}  // namespace ostrel::sqltool
