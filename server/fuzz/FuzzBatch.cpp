// libFuzzer target: batch text as a client sends it: statement splitting, the rewrites
// for SQLite (date-time literals included), and the date-time and decimal readers every value goes through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "SqlText.h"
#include "Values.h"

using namespace ostrel::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const Statement& s : SplitBatch(text)) {
    std::string unknown;
    RewriteInfo info;
    std::string sql = RewriteSql(
        s.text, false, [](const std::string&) { return std::optional<std::string>("1"); }, unknown,
        &info);
    RewriteDateLiterals(sql, static_cast<DateOrder>(1 + size % 6), [](const std::string& table) {
      return table.empty() ? ColumnTypes{} : ColumnTypes{{"a", "int"}, {"d", "datetime"}};
    });
    StatementArguments(s.text);
  }
  CivilTime t;
  ParseDateTime(text, static_cast<DateOrder>(1 + size % 6), t);
  bool neg;
  UInt128 mag;
  ParseScaled(text, static_cast<int>(size % 39), 38, neg, mag);
  CompareDecimalText(text.substr(0, size / 2), text.substr(size / 2));
  return 0;
}
