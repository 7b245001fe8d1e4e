// Batch splitting, --param parsing and table output of the SQL tool.
#include "SqlToolText.h"

#include <algorithm>
#include <stdexcept>

namespace ostrel::sqltool {

namespace {

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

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
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void Pad(std::ostream& out, const std::string& cell, size_t width, bool right) {
  size_t w = Width(cell);
  std::string fill(width > w ? width - w : 0, ' ');
  if (right)
    out << fill << cell;
  else
    out << cell << fill;
}

}  // namespace

bool BatchReader::IsGo(const std::string& line) { return Lower(TrimBlanks(line)) == "go"; }

bool BatchReader::IsQuit(const std::string& line) {
  std::string t = Lower(TrimBlanks(line));
  return t == "quit" || t == "exit";
}

SortArg ParseSortArg(const std::string& arg) {
  SortArg s;
  std::string columns = arg, options;
  if (size_t colon = arg.rfind(':'); colon != std::string::npos) {
    columns = arg.substr(0, colon);
    options = arg.substr(colon + 1);
  }
  std::replace(columns.begin(), columns.end(), ',', ';');
  std::string list;
  size_t start = 0;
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

void WriteAligned(std::ostream& out, const Table& t) {
  const size_t n = t.Columns.size();
  std::vector<size_t> width(n);
  for (size_t c = 0; c < n; ++c) width[c] = std::max<size_t>(Width(t.Columns[c]), 4);
  for (const auto& row : t.Rows)
    for (size_t c = 0; c < n && c < row.size(); ++c)
      width[c] = std::max(width[c], row[c] ? Width(*row[c]) : size_t{4});
  auto right = [&](size_t c) { return c < t.RightAligned.size() && t.RightAligned[c]; };

  for (size_t c = 0; c < n; ++c) {
    if (c) out << ' ';
    Pad(out, t.Columns[c], width[c], right(c));
  }
  out << '\n';
  for (size_t c = 0; c < n; ++c) {
    if (c) out << ' ';
    out << std::string(width[c], '-');
  }
  out << '\n';
  for (const auto& row : t.Rows) {
    for (size_t c = 0; c < n; ++c) {
      if (c) out << ' ';
      const std::optional<std::string>& cell = c < row.size() ? row[c] : std::nullopt;
      Pad(out, cell ? *cell : "NULL", width[c], right(c));
    }
    out << '\n';
  }
  out << '\n'
      << '(' << t.Rows.size() << (t.Rows.size() == 1 ? " row affected)" : " rows affected)")
      << '\n';
}

void WriteCsv(std::ostream& out, const Table& t) {
  auto field = [&](const std::string& s) {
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
