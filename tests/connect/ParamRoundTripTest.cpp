// Parameter values written into the SQL text as literals, sent to the project's server and
// selected back: every value must arrive as the same value, never as SQL. The values are
// the ones an attacker would try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerSupport.h"

namespace ostrel::test {
namespace {

class ParamRoundTrip : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table victim (id int not null, name varchar(30) null);\n"
        "insert into victim values (1, 'one');\n"
        "insert into victim values (2, 'two');\n";
    StartServer(o);
  }

  // select :v, with v given by Set, as the one value of the result.
  template <typename SetFn>
  TField* SelectBack(const std::string& sql, SetFn&& Set) {
    Q->Close();
    Q->SQL()->SetText(sql);
    Set(Q->ParamByName("v"));
    Q->Open();
    EXPECT_TRUE(Q->Active());
    EXPECT_EQ(Q->RecordCount(), 1);
    return Q->Fields()->Fields(0);
  }
  // The table is untouched: no injected statement ran.
  void ExpectVictimIntact() {
    TSybQuery check(nullptr);
    check.SetDatabaseName(Conn->DatabaseName());
    check.SQL()->SetText("select count(*) as n, min(name) as lo, max(name) as hi from victim");
    check.Open();
    EXPECT_EQ(check.FieldByName("n")->AsInteger(), 2);
    EXPECT_EQ(check.FieldByName("lo")->AsString(), "one");
    EXPECT_EQ(check.FieldByName("hi")->AsString(), "two");
  }
};

std::string AllHighBytes() {
  std::string s;
  for (int c = 128; c <= 255; ++c) s += static_cast<char>(c);
  return s;
}

TEST_F(ParamRoundTrip, HostileStringsArriveAsTheSameValue) {
  const std::vector<std::string> values = {
      "O'Brien",
      "''",
      "'",
      "x'; delete from victim; --",
      "' or 1=1 --",
      "''; drop table victim; select '",
      "-- not a comment",
      "/* not a comment */",
      "*/ select 1 /*",
      "line one\nline two\r\nline three\rend",
      "\"double\" \"\"quotes\"\"",
      ":v :w ::x",
      "tab\there",
      "\\' backslash-quote",
      "h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac",  // UTF-8: é ö €
      " ",
      "trailing blanks   ",
  };
  for (const std::string& v : values) {
    TField* f = SelectBack("select :v as v", [&](TParam* p) { p->SetAsString(v); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->AsString(), v) << v;
  }
  ExpectVictimIntact();
}

TEST_F(ParamRoundTrip, BytesAbove127ArriveUnchanged) {
  // Raw bytes 128..255 are no valid UTF-8 text, so they travel as a binary value.
  const std::string bytes = AllHighBytes();
  TField* f = SelectBack("select :v as v", [&](TParam* p) { p->SetAsBlob(bytes); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AsString(), bytes);
  // In a string literal every such byte stays inside the quotes: the server either keeps
  // it or refuses the text, and nothing after it runs as SQL.
  Q->Close();
  Q->SQL()->SetText("select :v as v");
  Q->ParamByName("v")->SetAsString(bytes + "'; delete from victim; --");
  try {
    Q->Open();
    ASSERT_TRUE(Q->Active());
    EXPECT_EQ(Q->Fields()->Fields(0)->AsString(), bytes + "'; delete from victim; --");
  } catch (const Exception&) {
    // Refused as a whole: acceptable, the value did not become SQL.
  }
  ExpectVictimIntact();
}

TEST_F(ParamRoundTrip, ANulByteIsRefusedBeforeAnythingIsSent) {
  Q->SQL()->SetText("delete from victim where name = :v");
  Q->ParamByName("v")->SetAsString(std::string("one\0' or 1=1 --", 15));
  EXPECT_THROW(Q->ExecSQL(), Exception);
  ExpectVictimIntact();
}

TEST_F(ParamRoundTrip, NegativeNumberAfterAMinusDoesNotStartAComment) {
  Q->SQL()->SetText("select 10 -:v as v");
  Q->ParamByName("v")->SetAsInteger(-5);
  Q->Open();
  EXPECT_EQ(Q->Fields()->Fields(0)->AsInteger(), 15);
}

TEST_F(ParamRoundTrip, NumbersAndBinaryKeepTheirValue) {
  struct Case {
    const char* sql;
    double value;
  } floats[] = {{"select :v as v", 1.5},
                {"select :v as v", -0.1},
                {"select :v as v", 1e300},
                {"select :v as v", 2.2250738585072014e-308},
                {"select :v as v", 123456789.125}};
  for (const Case& c : floats) {
    TField* f = SelectBack(c.sql, [&](TParam* p) { p->SetAsFloat(c.value); });
    EXPECT_EQ(f->AsFloat(), c.value) << c.value;
  }
  for (int v : {0, -1, 2147483647, -2147483647 - 1}) {
    TField* f = SelectBack("select :v as v", [&](TParam* p) { p->SetAsInteger(v); });
    EXPECT_EQ(f->AsInteger(), v);
  }
  const std::string blob("\x00\x01\xab\xff", 4);
  TField* f = SelectBack("select :v as v", [&](TParam* p) { p->SetAsBlob(blob); });
  EXPECT_EQ(f->AsString(), blob);
  f = SelectBack("select :v as v", [&](TParam* p) { p->Clear(); });
  EXPECT_TRUE(f->IsNull());
}

// Texts where a colon stands in what the server reads as a comment or a delimited name:
// no marker there, so the text goes to the server as written and no value ever lands
// inside the comment or name (where one would end it and add SQL of its own).
TEST_F(ParamRoundTrip, NoMarkerWhereTheServerReadsACommentOrAName) {
  struct Case {
    const char* sql;
    const char* value;  // what an attacker would set, were there a marker
    int columns;
  } cases[] = {
      {"select 1 as a -- note\r, :name as who", "\ndrop table victim --", 1},
      {"select 1 as [it's], ':literal' as lit", " drop table victim select 1 as c", 2},
      {"select 1 as `it's`, ':literal' as lit", " drop table victim select 1 as c", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Q->Close();
    Q->SQL()->Clear();
    Q->SQL()->Add(c.sql);  // one line, a carriage return in it kept
    EXPECT_EQ(Q->Params()->Count(), 0);
    for (int i = 0; i < Q->Params()->Count(); ++i) Q->Params()->Items(i)->SetAsString(c.value);
    try {
      Q->Open();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    ExpectVictimIntact();
    ASSERT_TRUE(Q->Active());
    ASSERT_EQ(Q->Fields()->Count(), c.columns);
    if (c.columns == 2) {
      EXPECT_EQ(Q->FieldByName("lit")->AsString(), ":literal");
    }
  }
}

// Date-time literals follow the server's date order, read at login: every order gives
// the same moment back.
TEST(ParamDateOrders, EveryOrderRoundTrips) {
  const TDateTime when = ComposeDateTime(EncodeDate(2001, 12, 31), EncodeTime(13, 45, 10, 250));
  const char* orders[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
  for (int n = 1; n <= 6; ++n) {
    const char* order = orders[n - 1];
    TestServerOptions o;
    o.DateFormat = order;
    TestServer server(o);
    auto conn = NewConnection(server);
    conn->Connect();
    EXPECT_EQ(conn->FDateFormat, n) << order;
    TSybQuery q(nullptr);
    q.SetDatabaseName(conn->DatabaseName());
    q.SQL()->SetText(
        "create table moment (v datetime null)\ninsert into moment values (:v)\n"
        "select v from moment");
    q.ParamByName("v")->SetAsDateTime(when);
    q.Open();
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", q.Fields()->Fields(0)->AsDateTime()),
              "2001-12-31 13:45:10.250")
        << order << " (date order " << conn->FDateFormat << ")";
  }
}

}  // namespace
}  // namespace ostrel::test
