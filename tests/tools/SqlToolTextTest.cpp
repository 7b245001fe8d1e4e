// The SQL tool's batch splitting, --param parsing and table output.
#include "SqlToolText.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ostrel::sqltool;

namespace {

std::vector<std::string> Batches(const std::string& input) {
  std::istringstream in(input);
  BatchReader reader(in);
  std::vector<std::string> out;
  while (auto b = reader.Next()) out.push_back(*b);
  return out;
}

}  // namespace

TEST(BatchReader, SplitsAtGoLines) {
  struct Case {
    const char* input;
    std::vector<std::string> batches;
  } cases[] = {
      {"select 1\ngo\nselect 2\ngo\n", {"select 1\n", "select 2\n"}},
      {"select 1\n  GO  \r\nselect 2\n", {"select 1\n", "select 2\n"}},  // last batch, no go
      {"select 'go'\ngo\n", {"select 'go'\n"}},  // "go" inside a line is text
      {"go\ngo\n", {"", ""}},                    // empty batches are still batches
      {"select 1\ngo\nquit\nselect 2\ngo\n", {"select 1\n"}},
      {"\n  \n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Batches(c.input), c.batches) << c.input;
}

TEST(ParamArg, ParsesNameTypeAndValue) {
  struct Case {
    const char* arg;
    const char* name;
    ParamArg::Type type;
    std::string value;
  } cases[] = {
      {"id=5", "id", ParamArg::Type::String, "5"},
      {"id:int=5", "id", ParamArg::Type::Int, "5"},
      {"x:float=1.5", "x", ParamArg::Type::Float, "1.5"},
      {"when:datetime=2024-01-02 03:04:05", "when", ParamArg::Type::DateTime,
       "2024-01-02 03:04:05"},
      {"b:hex=0x00AbFF", "b", ParamArg::Type::Binary, std::string("\x00\xab\xff", 3)},
      {"n:null=", "n", ParamArg::Type::Null, ""},
      {"s=a=b", "s", ParamArg::Type::String, "a=b"},
  };
  for (const Case& c : cases) {
    ParamArg p = ParseParamArg(c.arg);
    EXPECT_EQ(p.Name, c.name) << c.arg;
    EXPECT_EQ(p.Kind, c.type) << c.arg;
    EXPECT_EQ(p.Value, c.value) << c.arg;
  }
  for (const char* bad : {"novalue", "=5", "x:weird=1", "b:hex=abc", "b:hex=zz"})
    EXPECT_THROW(ParseParamArg(bad), std::invalid_argument) << bad;
}

TEST(SortArg, ParsesColumnsAndOptions) {
  struct Case {
    const char* arg;
    const char* fields;
    bool descending, nocase;
  } cases[] = {
      {"name", "name", false, false},
      {"name; id", "name;id", false, false},
      {"name,id:desc", "name;id", true, false},
      {"name:nocase,DESC", "name", true, true},
  };
  for (const Case& c : cases) {
    SortArg s = ParseSortArg(c.arg);
    EXPECT_EQ(s.Fields, c.fields) << c.arg;
    EXPECT_EQ(s.Descending, c.descending) << c.arg;
    EXPECT_EQ(s.CaseInsensitive, c.nocase) << c.arg;
  }
  for (const char* bad : {"", "a;;b", "a; ;b", ":desc", "name:up", "name:desc,"})
    EXPECT_THROW(ParseSortArg(bad), std::invalid_argument) << bad;
}

TEST(TableOutput, AlignedShowsNullAndCount) {
  Table t{{"id", "name"}, {true, false}, {{"1", "Ann"}, {"22", std::nullopt}}};
  std::ostringstream out;
  WriteAligned(out, t);
  EXPECT_EQ(out.str(),
            "  id name\n"
            "---- ----\n"
            "   1 Ann \n"
            "  22 NULL\n"
            "\n(2 rows affected)\n");
}

TEST(TableOutput, CsvQuotesAndKeepsNullApartFromEmpty) {
  Table t{{"a", "b"}, {}, {{"x,y", std::nullopt}, {"say \"hi\"", ""}}};
  std::ostringstream out;
  WriteCsv(out, t);
  EXPECT_EQ(out.str(), "a,b\r\n\"x,y\",\r\n\"say \"\"hi\"\"\",\"\"\r\n");
}
