// Input reading, --param parsing and table output of the SQL tool.
#include "SqlToolText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrel::sqltool {

namespace {

// Turns input lines into batches and commands, parses the sort and parameter arguments, and writes
// result tables as aligned text or CSV. CommandReader pulls lines from its source and gathers them
// in FBuffer until a terminator, a command or the end of input makes Next() return an event.
// FBuffer lives on between calls, so errors and shell commands leave a half-typed batch in place.
// Reader errors come back as events, while malformed arguments throw std::invalid_argument. Both
// table writers take the same Table, in which a cell without a value is NULL.
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Display width of UTF-8 text: code points, not bytes, so that accented names align.
size_t Width(const std::string& s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped. The two bytes C3 A9 of an accented
  // e count once: C3 & C0 is C0, A9 & C0 is 80. The unsigned type keeps bytes above 7F from being
  // negative.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void Pad(std::ostream& out, const std::string& cell, size_t width, bool right) {
  size_t w = Width(cell);
  // The comparison comes first because both sizes are unsigned and the subtraction would wrap. A
  // cell that is too wide is written whole.
  std::string fill(width > w ? width - w : 0, ' ');
  if (right)
    out << fill << cell;
  else
    out << cell << fill;
}

}  // namespace

// The terminator is lowered once here; IsTerminator lowers only the line it compares.
CommandReader::CommandReader(LineSource source, std::string terminator)
    : FSource(std::move(source)), FTerminator(Lower(std::move(terminator))) {}

// The number of the line about to be read within the batch: with two lines in the buffer it is 3,
// and after a batch is handed out it is 1 again. Lines added by :r count too.
int CommandReader::LineNo() const {
  return 1 + static_cast<int>(std::count(FBuffer.begin(), FBuffer.end(), '\n'));
}

bool CommandReader::IsTerminator(const std::string& line, std::string& countText) const {
  const std::string t = TrimBlanks(line);
  const size_t n = FTerminator.size();
  if (t.size() < n || Lower(t.substr(0, n)) != FTerminator) return false;
  if (t.size() == n) {
    countText.clear();
    return true;
  }
  // A blank must follow the word. With the terminator "go", "GO 5" matches with the count text
  // "5", while "gopher" is ordinary text.
  if (t[n] != ' ' && t[n] != '\t') return false;
  countText = TrimBlanks(t.substr(n));
  return true;
}

bool CommandReader::IsQuit(const std::string& line) {
  std::string t = Lower(TrimBlanks(line));
  return t == "quit" || t == "exit";
}

// Reads until there is something to report. The order of the tests matters: terminator, quit,
// reset, shell, file, and only then plain text for the buffer. After the end of input each call
// returns a default event without asking the source again.
CommandReader::Event CommandReader::Next() {
  Event e;
  if (FEnded) return e;
  for (;;) {
    std::optional<std::string> got = FSource(LineNo());
    if (!got) {
      FEnded = true;
      // Text left without a terminator is still returned as a last batch, unless it is blank.
      if (TrimBlanks(FBuffer).empty()) return e;
      e.What = Event::Kind::Batch;
      e.Text.swap(FBuffer);
      return e;
    }
    std::string line = std::move(*got);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string countText;
    const std::string t = TrimBlanks(line);
    if (IsTerminator(line, countText)) {
      if (!countText.empty()) {
        long long n = 0;
        // Nine digits at most keep stoll from overflowing and fit an int: 999999999 is below
        // 2147483647. Signs are refused by the digit test and 0 by n < 1.
        bool ok = countText.size() <= 9 &&
                  countText.find_first_not_of("0123456789") == std::string::npos;
        if (ok) n = std::stoll(countText);
        if (!ok || n < 1) {
          e.What = Event::Kind::Error;
          e.Text = FTerminator + ": the count must be a whole number from 1 to 999999999, not '" +
                   countText + "'; the batch is kept";
          return e;
        }
        e.Repeat = static_cast<int>(n);
      }
      e.What = Event::Kind::Batch;
      // The swap hands over the text and empties the buffer in one step, as e.Text is still empty.
      // A terminator on an empty buffer gives a batch with empty text.
      e.Text.swap(FBuffer);
      return e;
    }
    if (IsQuit(line)) {
      FBuffer.clear();
      e.What = Event::Kind::Quit;
      return e;
    }
    if (Lower(t) == "reset") {
      // A reset drops the collected lines and reads on without returning an event.
      FBuffer.clear();
      continue;
    }
    if (t.rfind("!!", 0) == 0) {
      e.What = Event::Kind::Shell;
      e.Text = TrimBlanks(t.substr(2));
      return e;
    }
    if (t.size() >= 2 && t[0] == ':' && (t[1] == 'r' || t[1] == 'R') &&
        (t.size() == 2 || t[2] == ' ' || t[2] == '\t')) {
      const std::string name = TrimBlanks(t.substr(2));
      if (name.empty()) {
        e.What = Event::Kind::Error;
        e.Text = ":r needs a file name";
        return e;
      }
      std::ifstream file(name, std::ios::binary);
      if (!file) {
        e.What = Event::Kind::Error;
        e.Text = ":r " + name + ": cannot read the file (" + std::strerror(errno) +
                 "); the buffer is unchanged";
        return e;
      }
      // The file is read completely before the buffer is touched, so a read error cannot leave
      // part of it behind.
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (file.bad()) {
        e.What = Event::Kind::Error;
        e.Text = ":r " + name + ": reading failed; the buffer is unchanged";
        return e;
      }
      // The text is added as it stands: terminators and commands inside the file are not acted on.
      // The newline added below keeps the next typed line from joining the file's last one.
      FBuffer += text;
      if (!text.empty() && text.back() != '\n') FBuffer += '\n';
      continue;
    }
    FBuffer += line;
    FBuffer += '\n';
  }
}

// Any single hit keeps the line out: "-P" in this exact case, the word "password" in any case, or
// the password itself. The empty test is needed because find() of an empty string succeeds on
// every line.
bool KeepInHistory(const std::string& line, const std::string& password) {
  if (TrimBlanks(line).empty() || line.find("-P") != std::string::npos) return false;
  if (Lower(line).find("password") != std::string::npos) return false;
  return password.empty() || line.find(password) == std::string::npos;
}

CommandReader::LineSource StreamLines(std::istream& in) {
  // The stream is captured by reference and must outlive the returned source. The line number
  // passed in is ignored.
  return [&in](int) -> std::optional<std::string> {
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return line;
  };
}

SortArg ParseSortArg(const std::string& arg) {
  SortArg s;
  std::string columns = arg, options;
  // The last colon splits off the options: "name, id:desc" gives the fields "name;id", descending.
  // A column name that contains a colon therefore needs a closing colon of its own.
  if (size_t colon = arg.rfind(':'); colon != std::string::npos) {
    columns = arg.substr(0, colon);
    options = arg.substr(colon + 1);
  }
  std::replace(columns.begin(), columns.end(), ',', ';');
  std::string list;
  size_t start = 0;
  // The <= lets a trailing separator count as an empty name: for "a," the second pass starts at 2,
  // the size, and throws.
  while (start <= columns.size()) {
    size_t end = columns.find(';', start);
    if (end == std::string::npos) end = columns.size();
    const std::string name = TrimBlanks(columns.substr(start, end - start));
    if (name.empty()) throw std::invalid_argument("--sort " + arg + ": a column name is empty");
    list += (list.empty() ? "" : ";") + name;
    start = end + 1;
  }
  s.Fields = list;
  size_t pos = 0;
  while (!options.empty() && pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    const std::string o = Lower(options.substr(pos, end - pos));
    if (o == "desc")
      s.Descending = true;
    else if (o == "nocase")
      s.CaseInsensitive = true;
    else
      throw std::invalid_argument("--sort " + arg + ": unknown option '" + o + "' (desc, nocase)");
    pos = end + 1;
  }
  return s;
}

ParamArg ParseParamArg(const std::string& arg) {
  // Splitting at the first '=' lets the value contain more of them. The type is sought only to its
  // left, so "t=12:30" is a string parameter t, not one with a type.
  size_t eq = arg.find('=');
  if (eq == std::string::npos)
    throw std::invalid_argument("--param " + arg + ": expected NAME[:TYPE]=VALUE");
  ParamArg p;
  std::string left = arg.substr(0, eq);
  p.Value = arg.substr(eq + 1);
  std::string type = "string";
  if (size_t colon = left.find(':'); colon != std::string::npos) {
    type = Lower(left.substr(colon + 1));
    left = left.substr(0, colon);
  }
  if (left.empty()) throw std::invalid_argument("--param " + arg + ": the name is empty");
  p.Name = left;
  if (type == "string" || type == "s")
    p.Kind = ParamArg::Type::String;
  else if (type == "int" || type == "i")
    p.Kind = ParamArg::Type::Int;
  else if (type == "float" || type == "f")
    p.Kind = ParamArg::Type::Float;
  else if (type == "datetime" || type == "dt")
    p.Kind = ParamArg::Type::DateTime;
  else if (type == "bool" || type == "b")
    p.Kind = ParamArg::Type::Bool;
  else if (type == "null")
    p.Kind = ParamArg::Type::Null;
  else if (type == "hex" || type == "binary") {
    p.Kind = ParamArg::Type::Binary;
    std::string hex = p.Value;
    // An optional 0x is dropped, then each pair of digits gives one byte: "0x0AFF" becomes 0 * 16
    // + 10 = 10 and 15 * 16 + 15 = 255. Value then holds raw bytes, not text.
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    if (hex.size() % 2 != 0)
      throw std::invalid_argument("--param " + arg + ": odd number of hex digits");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) throw std::invalid_argument("--param " + arg + ": bad hex digit");
      bytes += static_cast<char>(hi * 16 + lo);
    }
    p.Value = bytes;
  } else {
    throw std::invalid_argument("--param " + arg + ": unknown type '" + type +
                                "' (string, int, float, datetime, bool, hex, null)");
  }
  return p;
}

std::string RowsAffected(long long n) {
  return "(" + std::to_string(n) + (n == 1 ? " row affected)" : " rows affected)");
}

// Adds zeros but never cuts or rounds: "1.5" with 3 places becomes "1.500", "7" with 2 becomes
// "7.00", and "1.234" with 2 stays as it is.
std::string PadPlaces(const std::string& text, int places) {
  if (places <= 0) return text;
  const size_t point = text.find('.');
  const int have = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  std::string out = text;
  if (point == std::string::npos) out += '.';
  if (have < places) out.append(static_cast<size_t>(places - have), '0');
  return out;
}

void WriteAligned(std::ostream& out, const Table& t, const TableStyle& style) {
  const size_t n = t.Columns.size();
  std::vector<size_t> width(n);
  // Without a header the names do not widen their columns.
  for (size_t c = 0; c < n; ++c)
    width[c] = std::max<size_t>(style.Header ? Width(t.Columns[c]) : 0, 4);
  // A row may be shorter than the column list, and cells beyond it are ignored. NULL takes four
  // characters, the same as the minimum width.
  for (const auto& row : t.Rows)
    for (size_t c = 0; c < n && c < row.size(); ++c)
      width[c] = std::max(width[c], row[c] ? Width(*row[c]) : size_t{4});
  auto right = [&](size_t c) { return c < t.RightAligned.size() && t.RightAligned[c]; };

  // Groups of columns that share an output line: all of them without a width.
  std::vector<size_t> groupStart{0};
  if (style.Width > 0) {
    size_t used = 0;
    for (size_t c = 0; c < n; ++c) {
      const size_t need = (used ? Width(style.Separator) : 0) + width[c];
      // With widths 10, 10, 10, a one-character separator and Width 25, two columns use 21; the
      // third would make 32 and starts a new line. The test of used keeps a column wider than
      // Width on a line of its own instead of splitting it.
      if (used > 0 && used + need > style.Width) {
        groupStart.push_back(c);
        used = width[c];
      } else {
        used += need;
      }
    }
  }
  // The end mark gives the last group its upper bound, so each group runs from one entry to the
  // next.
  groupStart.push_back(n);

  auto line = [&](auto&& cellOf) {
    for (size_t g = 0; g + 1 < groupStart.size(); ++g) {
      for (size_t c = groupStart[g]; c < groupStart[g + 1]; ++c) {
        if (c != groupStart[g]) out << style.Separator;
        cellOf(c);
      }
      out << '\n';
    }
  };
  auto header = [&] {
    line([&](size_t c) { Pad(out, t.Columns[c], width[c], right(c)); });
    line([&](size_t c) { out << std::string(width[c], '-'); });
  };
  if (style.Header && n > 0) header();
  size_t printed = 0;
  for (const auto& row : t.Rows) {
    // Tested before a row is written, so no header follows the last one: with HeaderEvery 2 and
    // four rows it is repeated once, before the third.
    if (style.Header && style.HeaderEvery > 0 && printed > 0 &&
        printed % static_cast<size_t>(style.HeaderEvery) == 0) {
      out << '\n';
      header();
    }
    line([&](size_t c) {
      // The two arms have different types, so the result is a temporary optional; binding it to a
      // const reference keeps it alive until the cell is written. Cells missing from a short row
      // print as NULL.
      const std::optional<std::string>& cell = c < row.size() ? row[c] : std::nullopt;
      Pad(out, cell ? *cell : "NULL", width[c], right(c));
    });
    ++printed;
  }
  out << '\n' << RowsAffected(static_cast<long long>(t.Rows.size())) << '\n';
}

void WriteCsv(std::ostream& out, const Table& t) {
  auto field = [&](const std::string& s) {
    // An empty string is written as "" to differ from NULL, which leaves nothing between the
    // commas. Quotes inside a quoted field are doubled.
    if (s.empty() || s.find_first_of(",\"\r\n") != std::string::npos) {
      out << '"';
      for (char ch : s) {
        if (ch == '"') out << '"';
        out << ch;
      }
      out << '"';
    } else {
      out << s;
    }
  };
  for (size_t c = 0; c < t.Columns.size(); ++c) {
    if (c) out << ',';
    field(t.Columns[c]);
  }
  out << "\r\n";
  for (const auto& row : t.Rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) out << ',';
      if (row[c]) field(*row[c]);
    }
    out << "\r\n";
  }
}

}  // namespace ostrel::sqltool
