// The SQL tool's input reading, --param parsing and table output.
#include "SqlToolText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace ostrel::sqltool;

namespace {

// The events of a whole input, one text each: "batch:N:TEXT", "shell:CMD", "quit",
// "error:MESSAGE".
std::vector<std::string> Events(const std::string& input, const std::string& terminator = "go") {
  std::istringstream in(input);
  CommandReader reader(StreamLines(in), terminator);
  std::vector<std::string> out;
  for (;;) {
    CommandReader::Event e = reader.Next();
    switch (e.What) {
      case CommandReader::Event::Kind::End:
        return out;
      case CommandReader::Event::Kind::Batch:
        out.push_back("batch:" + std::to_string(e.Repeat) + ":" + e.Text);
        break;
      case CommandReader::Event::Kind::Shell:
        out.push_back("shell:" + e.Text);
        break;
      case CommandReader::Event::Kind::Quit:
        out.push_back("quit");
        return out;
      case CommandReader::Event::Kind::Error:
        out.push_back("error:" + e.Text.substr(0, e.Text.find(": ")));
        break;
    }
  }
}

}  // namespace

TEST(CommandReader, BatchesAndCommands) {
  struct Case {
    std::string input;
    std::vector<std::string> events;
    std::string terminator = "go";
  } cases[] = {
      {"select 1\ngo\nselect 2\ngo\n", {"batch:1:select 1\n", "batch:1:select 2\n"}},
      {"select 1\n  GO  \r\nselect 2\n", {"batch:1:select 1\n", "batch:1:select 2\n"}},
      {"select 'go'\ngo\n", {"batch:1:select 'go'\n"}},  // "go" inside a line is text
      {"gone\ngo\n", {"batch:1:gone\n"}},
      {"go\ngo\n", {"batch:1:", "batch:1:"}},  // empty batches are still batches
      {"select 1\ngo 12\n", {"batch:12:select 1\n"}},
      {"select 1\ngo x\ngo -1\ngo\n", {"error:go", "error:go", "batch:1:select 1\n"}},
      {"select 1\ngo\nquit\nselect 2\ngo\n", {"batch:1:select 1\n", "quit"}},
      {"select 1\n Exit \nselect 2\ngo\n", {"quit"}},  // on any line; the buffer is dropped
      {"select 1\nreset\nselect 2\ngo\n", {"batch:1:select 2\n"}},
      {"!! ls -l\nselect 1\ngo\n", {"shell:ls -l", "batch:1:select 1\n"}},
      {":r /nonexistent/x.sql\nselect 1\n", {"error::r /nonexistent/x.sql", "batch:1:select 1\n"}},
      {":r\n", {"error::r needs a file name"}},
      {"select 1\nrun 2\ngo\n", {"batch:2:select 1\n", "batch:1:go\n"}, "run"},
      {"\n  \n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Events(c.input, c.terminator), c.events) << c.input;
}

TEST(CommandReader, ReadFileGoesIntoTheBuffer) {
  const std::string path = ::testing::TempDir() + "/reader-part.sql";
  std::ofstream(path) << "select 1\ngo\nselect 2";  // kept as it stands, go included
  EXPECT_EQ(Events("select 0\n:r " + path + "\ngo\n"),
            std::vector<std::string>{"batch:1:select 0\nselect 1\ngo\nselect 2\n"});
}

TEST(History, LinesWithPasswordsAreLeftOut) {
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {"select * from item", true},
      {"   ", false},
      {"!! ostrel-sql -S X -U sa -P secret", false},
      {"exec sp_password 'old', 'new'", false},
      {"alter login bob with PASSWORD 'x'", false},
      {"select 'hunter2'", false},  // the login password itself
      {"select 'hunter'", true},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepInHistory(c.line, "hunter2"), c.kept) << c.line;
  EXPECT_TRUE(KeepInHistory("select 1", ""));  // no password known: nothing to look for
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

TEST(TableOutput, StylesAndPlaces) {
  Table t{{"id", "name"}, {true, false}, {{"1", "Ann"}, {"22", std::nullopt}, {"3", "Bo"}}};
  struct Case {
    TableStyle style;
    const char* out;
  } cases[] = {
      {{",", 0, 0, true}, "  id,name\n----,----\n   1,Ann \n  22,NULL\n   3,Bo  \n"},
      {{" ", 0, 2, true}, "  id name\n---- ----\n   1 Ann \n  22 NULL\n\n  id name\n---- ----\n   3 Bo  \n"},
      {{" ", 0, 0, false}, "   1 Ann \n  22 NULL\n   3 Bo  \n"},
      {{" ", 8, 0, true}, "  id\nname\n----\n----\n   1\nAnn \n  22\nNULL\n   3\nBo  \n"},
      {{" ", 9, 0, true}, "  id name\n---- ----\n   1 Ann \n  22 NULL\n   3 Bo  \n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    WriteAligned(out, t, c.style);
    EXPECT_EQ(out.str(), std::string(c.out) + "\n(3 rows affected)\n");
  }
  EXPECT_EQ(PadPlaces("38.5", 3), "38.500");
  EXPECT_EQ(PadPlaces("7", 2), "7.00");
  EXPECT_EQ(PadPlaces("-0.125", 2), "-0.125");  // never cut
  EXPECT_EQ(PadPlaces("12", 0), "12");
}

TEST(TableOutput, CsvQuotesAndKeepsNullApartFromEmpty) {
  Table t{{"a", "b"}, {}, {{"x,y", std::nullopt}, {"say \"hi\"", ""}}};
  std::ostringstream out;
  WriteCsv(out, t);
  EXPECT_EQ(out.str(), "a,b\r\n\"x,y\",\r\n\"say \"\"hi\"\"\",\"\"\r\n");
}
