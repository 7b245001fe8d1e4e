// The query against the project's server with the real libct: every mapped column type
// read back exactly, NULLs, an unmapped type, statements without rows, status and output
// parameters, several row results, huge blob columns, bookmarks and record numbers, the
// property rules that close a query, and every failure path with the state it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerSupport.h"

namespace ostrel::test {
namespace {

const char* kSeed = R"(
create table all_types (
  id int not null primary key, i int, si smallint, ti tinyint, b bit, r real, f float,
  m money, sm smallmoney, n10 numeric(10,2), n38 numeric(38,0), d53 decimal(5,3),
  n20 numeric(20,4), dt datetime, sdt smalldatetime, c char(5), vc varchar(20),
  bn binary(4), tx text, im image);
insert into all_types values (1, -2147483648, 32767, 255, 1, 2.5, 3.141592653589793,
  922337203685477.5807, -214748.3648, -12345678.90, 99999999999999999999999999999999999999,
  12.345, 1234567890123456.7891, '2001-02-03 04:05:06.010', '2079-06-06 23:59', 'ab',
  'hello world', 0x0102, 'héllo', 0xdeadbeef);
insert into all_types (id) values (2);
create table nums (id int not null primary key, name varchar(10), note text);
insert into nums values (1, 'one', 'first');
insert into nums values (2, 'two', null);
insert into nums values (3, 'three', 'third');
insert into nums values (4, 'four', null);
insert into nums values (5, 'five', 'fifth');
create table wide (n numeric(25,5));
insert into wide values (1.5);
create table late_wide (id int, note text, n numeric(25,5));
insert into late_wide values (1, 'first', null);
insert into late_wide values (2, 'second', null);
insert into late_wide values (3, 'third', 1.5);
insert into late_wide values (4, 'fourth', null);
create table counter (x int);
insert into counter values (1);
insert into counter values (2);
create table tally (x int);
insert into tally values (1);
insert into tally values (2);
)";

// Byte counts after which the countdown reply is cut.
constexpr int kCuts[] = {0,   1,    7,    8,    9,    30,   100,  511,    512,
                         513, 1024, 1500, 2000, 2500, 3000, 4000, 1000000};

// The scripted replies: what SQLite cannot produce.
std::string Script() {
  // An image and a text column declared at 2^31 - 1 bytes, a megabyte each.
  std::string Hex;
  Hex.reserve(2 << 20);
  for (int I = 0; I < (1 << 20); ++I) {
    static const char* Digits = "0123456789abcdef";
    Hex += Digits[(I * 7) & 15];
    Hex += Digits[(I >> 4) & 15];
  }
  std::string Text(1 << 20, 'x');
  for (size_t I = 0; I < Text.size(); I += 1000) Text[I] = 'y';
  std::string S = R"({"rules": [
  {"match": "exec proc_out", "reply": [
    {"rowfmt": [{"name": "a", "type": "int4"}]}, {"row": [1]}, {"doneinproc": {"count": 1}},
    {"returnstatus": 5},
    {"paramfmt": [{"name": "@out", "type": "intn", "length": 4}, {"name": "@txt", "type": "varchar", "length": 20},
                  {"name": "@m", "type": "money"}, {"name": "@dt", "type": "datetime"},
                  {"name": "@null", "type": "intn", "length": 4}, {"name": "@bit", "type": "bit"}]},
    {"params": [42, "answer", "12.3456", "2001-02-03 04:05:06.010", null, true]},
    {"rowfmt": [{"name": "b", "type": "int4"}]}, {"row": [2]}, {"doneinproc": {"count": 1}},
    {"doneproc": {"count": 0}}]},
  {"match": "select bigint", "reply": [
    {"rowfmt": [{"name": "a", "type": "int4"}, {"name": "big", "type": "int8"}]}, {"row": [1, 2]}, {"done": {"count": 1}}]},
  {"match": "select huge blobs", "reply": [
    {"rowfmt": [{"name": "im", "type": "image", "length": 2147483647}, {"name": "tx", "type": "text", "length": 2147483647},
                {"name": "id", "type": "int4"}]},
    {"row": [{"hex": ")" +
                  Hex + R"("}, ")" + Text + R"(", 1]},
    {"row": [null, null, 2]},
    {"row": [{"hex": ""}, "", 3]},
    {"done": {"count": 3}}]},
  {"match": "select huge char", "reply": [
    {"rowfmt": [{"name": "c", "type": "longchar", "length": 2147483647}]}, {"row": ["x"]}, {"done": {"count": 1}}]},
  {"match": "drop midway", "reply": [{"drop_after_bytes": 3000},
    {"rowfmt": [{"name": "x", "type": "int4"}, {"name": "s", "type": "varchar", "length": 50}]},
    {"repeat": 500, "tokens": [{"row": [7, "some text to fill the packets"]}]}, {"done": {"count": 500}}]},
  {"match": "failed half way", "reply": [
    {"rowfmt": [{"name": "x", "type": "int4"}]}, {"row": [1]}, {"done": {"count": 1}},
    {"message": {"number": 208, "severity": 16, "text": "nosuch not found."}}, {"done": {"error": true}},
    {"rowfmt": [{"name": "y", "type": "int4"}]}, {"row": [2]}, {"done": {"count": 1}}]},
  {"match": "select exact edges", "reply": [
    {"rowfmt": [{"name": "m", "type": "money"}, {"name": "sm", "type": "money4"},
                {"name": "tiny", "type": "numn", "precision": 5, "scale": 5},
                {"name": "neg", "type": "decn", "precision": 12, "scale": 3}]},
    {"row": ["-922337203685477.5808", "-214748.3648", "0.00001", "-38.500"]},
    {"row": ["0", "0.0001", "0", "0"]},
    {"done": {"count": 2}}]},
  {"match": "two errors in a procedure", "reply": [
    {"message": {"number": 2812, "severity": 16, "state": 5, "line": 3, "procedure": "p_sales",
                 "server": "SALES1", "text": "Stored procedure 'nope' not found."}},
    {"message": {"number": 0, "severity": 10, "text": "an informational line"}},
    {"message": {"number": 1205, "severity": 13, "state": 2, "line": 7, "text": "deadlock"}},
    {"doneproc": {"error": true}}]}
)";
  // Countdown: the same reply cut after more and more bytes, until it arrives whole.
  for (int N : kCuts) {
    S += R"(, {"match": "countdown )" + std::to_string(N) +
         R"(", "reply": [{"drop_after_bytes": )" + std::to_string(N) +
         R"(}, {"rowfmt": [{"name": "x", "type": "int4"}, {"name": "t", "type": "text"}]},
              {"repeat": 40, "tokens": [{"row": [1, "a text value of some length"]}]}, {"done": {"count": 40}}]})";
  }
  return S + "]}";
}

class QueryServer : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.SeedSql = kSeed;
    O.ScriptJson = Script();
    StartServer(O);
  }
  void Open(const std::string& Sql) {
    Q->Close();
    Q->SQL()->SetText(Sql);
    Q->Open();
  }
  TField* F(const char* Name) { return Q->FieldByName(Name); }
};

TTimeStamp Stamp(TDateTime V) {
  return DateTimeToTimeStamp(V);
}

TEST_F(QueryServer, EveryMappedTypeReadsBackExactly) {
  Open("select * from all_types order by id");
  ASSERT_TRUE(Q->Active());
  struct Case {
    const char* Name;
    TFieldType Type;
  } Types[] = {{"id", ftInteger}, {"i", ftInteger},   {"si", ftSmallint},  {"ti", ftSmallint},
               {"b", ftBoolean},  {"r", ftFloat},     {"f", ftFloat},      {"m", ftFloat},
               {"sm", ftFloat},   {"n10", ftFloat},   {"n38", ftFloat},    {"d53", ftFloat},
               {"n20", ftFloat},  {"dt", ftDateTime}, {"sdt", ftDateTime}, {"c", ftString},
               {"vc", ftString},  {"bn", ftBytes},    {"tx", ftMemo},      {"im", ftBlob}};
  for (const Case& C : Types) EXPECT_EQ(F(C.Name)->DataType(), C.Type) << C.Name;
  EXPECT_EQ(F("vc")->Size(), 20);
  EXPECT_EQ(Q->FieldDefs()->Items(Q->FieldDefs()->IndexOf("m"))->Precision(), 4);
  EXPECT_EQ(Q->FieldDefs()->Items(Q->FieldDefs()->IndexOf("sm"))->Precision(), 0);

  Q->First();
  EXPECT_EQ(F("i")->AsInteger(), -2147483647 - 1);
  EXPECT_EQ(F("si")->AsInteger(), 32767);
  EXPECT_EQ(F("ti")->AsInteger(), 255);
  EXPECT_TRUE(F("b")->AsBoolean());
  EXPECT_EQ(F("r")->AsFloat(), 2.5);
  EXPECT_EQ(F("f")->AsFloat(), 3.141592653589793);
  EXPECT_EQ(F("m")->AsFloat(), 922337203685477.5807);
  EXPECT_EQ(F("sm")->AsFloat(), -214748.3648);
  EXPECT_EQ(F("n10")->AsFloat(), -12345678.90);
  EXPECT_DOUBLE_EQ(F("n38")->AsFloat(), 1e38);
  EXPECT_EQ(F("d53")->AsFloat(), 12.345);
  EXPECT_EQ(F("n20")->AsFloat(), 1234567890123456.7891);
  const TTimeStamp Dt = Stamp(F("dt")->AsDateTime());
  EXPECT_EQ(Dt.Date, Stamp(EncodeDate(2001, 2, 3)).Date);
  EXPECT_EQ(Dt.Time, ((4 * 60 + 5) * 60 + 6) * 1000 + 10);
  const TTimeStamp Sdt = Stamp(F("sdt")->AsDateTime());
  EXPECT_EQ(Sdt.Date, Stamp(EncodeDate(2079, 6, 6)).Date);
  EXPECT_EQ(Sdt.Time, (23 * 60 + 59) * 60 * 1000);
  EXPECT_EQ(F("c")->AsString(), "ab   ");  // char(5) comes padded; the blanks stay
  EXPECT_EQ(F("vc")->AsString(), "hello world");
  EXPECT_EQ(F("bn")->AsString(), std::string("\x01\x02\x00\x00", 4));
  EXPECT_EQ(F("tx")->AsString(), "héllo");
  EXPECT_EQ(F("im")->AsString(), "\xde\xad\xbe\xef");

  Q->Next();
  EXPECT_EQ(F("id")->AsInteger(), 2);
  for (const Case& C : Types) {
    if (std::string(C.Name) != "id") {
      EXPECT_TRUE(F(C.Name)->IsNull()) << C.Name;
    }
  }
}

TEST_F(QueryServer, UnsupportedColumnsFailWithTheWrappedMessage) {
  EXPECT_EQ(MessageOf([&] { Open("select bigint"); }),
            "InternalInitFieldDefs failed. Error: Unknown data type 30 receiver from SQL Server");
  EXPECT_FALSE(Q->Active());
  ExpectExecutionCleanedUp(*Conn, *Q);
  Q->SetName("Q1");
  EXPECT_EQ(
      MessageOf([&] { Open("select n from wide"); }),
      "Q1._InternalFillRecord failed for field 0: Precision 25 not supported for numeric types");
  ExpectExecutionCleanedUp(*Conn, *Q);
  // A value that fails in a later row: the rows before it, each with a text holder, and
  // the failing one are the store's to free when the query closes (the sanitizer build
  // reports a holder left behind).
  EXPECT_EQ(
      MessageOf([&] { Open("select id, note, n from late_wide order by id"); }),
      "Q1._InternalFillRecord failed for field 2: Precision 25 not supported for numeric types");
  EXPECT_FALSE(Q->Active());
  ExpectExecutionCleanedUp(*Conn, *Q);
  // A text column of a length no record can hold.
  EXPECT_EQ(MessageOf([&] { Open("select huge char"); }),
            "Q1: column 1 (c) declares a maximum length of 2147483647 bytes; at most 1048576 can "
            "be held in a record");
  ExpectExecutionCleanedUp(*Conn, *Q);
  // The connection is fine afterwards.
  Open("select 1 as one");
  EXPECT_EQ(F("one")->AsInteger(), 1);
}

TEST_F(QueryServer, StatementsWithoutRowsLeaveTheQueryClosed) {
  Open("update counter set x = x + 10");
  EXPECT_FALSE(Q->Active());
  ExpectExecutionCleanedUp(*Conn, *Q);
  Q->SQL()->SetText("update counter set x = x + 10");
  Q->ExecSQL();
  EXPECT_FALSE(Q->Active());
  Open("select sum(x) as s from counter");
  EXPECT_EQ(F("s")->AsInteger(), 43);
  // ExecSQL on an open query closes it, executes, and leaves it closed.
  ASSERT_TRUE(Q->Active());
  Q->SQL()->SetText("update counter set x = 0");
  Q->ExecSQL();
  EXPECT_FALSE(Q->Active());
  Open("select sum(x) as s from counter");
  EXPECT_EQ(F("s")->AsInteger(), 0);
}

TEST_F(QueryServer, EmptyResultOpensWithFields) {
  Open("select id, name from nums where id < 0");
  EXPECT_TRUE(Q->Active());
  EXPECT_TRUE(Q->IsEmpty());
  EXPECT_EQ(Q->FieldCount(), 2);
  EXPECT_EQ(Q->RecordCount(), 0);
  EXPECT_EQ(Q->RecNo(), -1);
}

TEST_F(QueryServer, StatusAndOutputParametersAreKept) {
  Open("exec proc_out");
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(F("a")->AsInteger(), 1);  // row results are numbered 0 and 1 around them
  EXPECT_EQ(Q->FReturnStatus, 5);
  EXPECT_EQ(Q->ReturnStatus(), 5);
  ASSERT_EQ(Q->ParamFieldCount(), 6);
  EXPECT_EQ(Q->ParamFieldName(0), "@out");
  EXPECT_EQ(Q->ParamFieldValue(0).AsInteger(), 42);
  EXPECT_EQ(Q->ParamFieldValue(1).AsString(), "answer");
  EXPECT_EQ(Q->ParamFieldValue(2).AsFloat(), 12.3456);
  EXPECT_EQ(Stamp(Q->ParamFieldValue(3).AsDateTime()).Time, ((4 * 60 + 5) * 60 + 6) * 1000 + 10);
  EXPECT_TRUE(VarIsNull(Q->ParamFieldValue(4)));
  EXPECT_TRUE(Q->ParamFieldValue(5).AsBoolean());
  EXPECT_EQ(MessageOf([&] { Q->ParamFieldValue(6); }),
            "TSybQuery: output parameter 6 does not exist (6 are held)");
  // The second row result is number 1.
  Q->Close();
  Q->SetResultSet(1);
  Q->Open();
  EXPECT_EQ(F("b")->AsInteger(), 2);
  // The next execution starts the status at 0; the output parameters stay until a new
  // parameter result arrives.
  Open("select 1 as one");
  EXPECT_EQ(Q->FReturnStatus, 0);
  EXPECT_EQ(Q->ParamFieldCount(), 6);
}

TEST_F(QueryServer, SeveralRowResults) {
  const std::string Batch = "select 1 as a\nselect 2 as b\nselect 3 as c";
  Open(Batch);
  EXPECT_EQ(F("a")->AsInteger(), 1);
  EXPECT_TRUE(Q->FDetailQueries->empty());  // the others were read and discarded
  Q->SetResultSet(2);
  EXPECT_FALSE(Q->Active());  // a different number closes the query
  Q->Open();
  EXPECT_EQ(F("c")->AsInteger(), 3);
  Q->SetResultSet(2);
  EXPECT_TRUE(Q->Active());  // the same number leaves it open
  Q->SetResultSet(3);
  Q->Open();  // fewer row results than asked for: executed, no error, closed
  EXPECT_FALSE(Q->Active());
  ExpectExecutionCleanedUp(*Conn, *Q);
  EXPECT_TRUE(Q->FDetailQueries->empty());
}

TEST_F(QueryServer, HugeBlobColumnsAreReadWhole) {
  Open("select huge blobs");
  ASSERT_TRUE(Q->Active());
  auto* Image = static_cast<TSybClientField*>(Q->FetchFieldList[0]);
  EXPECT_TRUE(Image->FUnbound);
  EXPECT_EQ(Image->FLength, 2147483647);
  Q->First();
  const std::string Im = F("im")->AsString();
  ASSERT_EQ(Im.size(), 1u << 20);
  bool Same = true;
  for (size_t I = 0; I < Im.size() && Same; ++I) {
    const int Hi = static_cast<int>((I * 7) & 15), Lo = static_cast<int>((I >> 4) & 15);
    Same = static_cast<uint8_t>(Im[I]) == (Hi << 4 | Lo);
  }
  EXPECT_TRUE(Same);
  const std::string Tx = F("tx")->AsString();
  ASSERT_EQ(Tx.size(), 1u << 20);
  EXPECT_EQ(Tx.substr(0, 3), "yxx");
  EXPECT_EQ(F("id")->AsInteger(), 1);
  Q->Next();
  EXPECT_TRUE(F("im")->IsNull());
  EXPECT_TRUE(F("tx")->IsNull());
  EXPECT_EQ(F("id")->AsInteger(), 2);
  Q->Next();
  // Empty is not NULL.
  EXPECT_FALSE(F("im")->IsNull());
  EXPECT_EQ(F("im")->AsString(), "");
  EXPECT_EQ(F("id")->AsInteger(), 3);
}

TEST_F(QueryServer, BookmarksAndRecordNumbers) {
  Open("select id, name, note from nums order by id");
  ASSERT_EQ(Q->RecordCount(), 5);
  Q->First();
  EXPECT_EQ(Q->RecNo(), 1);
  Q->Next();
  const TBookmark B2 = Q->Bookmark();
  Q->Next();
  Q->Next();
  const TBookmark B4 = Q->Bookmark();
  Q->Last();
  EXPECT_EQ(Q->RecNo(), 5);
  const TBookmark B5 = Q->Bookmark();
  EXPECT_EQ(Q->CompareBookmarks(B2, B5), -1);
  EXPECT_EQ(Q->CompareBookmarks(B5, B2), 1);
  EXPECT_EQ(Q->CompareBookmarks(B2, B2), 0);
  EXPECT_EQ(Q->CompareBookmarks(TBookmark(), B2), 0);
  EXPECT_TRUE(Q->BookmarkValid(B5));
  EXPECT_FALSE(Q->BookmarkValid(TBookmark()));
  Q->GotoBookmark(B2);
  EXPECT_EQ(F("id")->AsInteger(), 2);
  EXPECT_EQ(Q->RecNo(), 2);

  Q->SetRecNo(4);
  EXPECT_EQ(F("id")->AsInteger(), 4);
  for (int Bad : {0, -1, 6}) {
    Q->SetRecNo(Bad);
    EXPECT_EQ(F("id")->AsInteger(), 4) << Bad;
    EXPECT_EQ(Q->RecNo(), 4);
  }

  // Deleting record 3: bookmarks behind it now name its former successor, those in front
  // are unaffected, and the one on the last record is no longer valid.
  Q->SetRecNo(3);
  Q->Delete();
  EXPECT_EQ(Q->RecordCount(), 4);
  Q->GotoBookmark(B4);
  EXPECT_EQ(F("id")->AsInteger(), 5);
  Q->GotoBookmark(B2);
  EXPECT_EQ(F("id")->AsInteger(), 2);
  EXPECT_FALSE(Q->BookmarkValid(B5));
  while (!Q->IsEmpty()) Q->Delete();
  EXPECT_TRUE(Q->RecordList.empty());
}

TEST_F(QueryServer, ReadOnlySortedAndFiltered) {
  Open("select id, name from nums order by id");
  EXPECT_TRUE(Q->CanModify());
  EXPECT_TRUE(Q->CachedUpdates());
  Q->SetReadOnly(true);
  EXPECT_FALSE(Q->CachedUpdates());
  EXPECT_ANY_THROW(Q->Edit());
  Q->SetCachedUpdates(true);
  EXPECT_FALSE(Q->ReadOnly());

  // A read-only field refuses a value; the record keeps its own.
  Q->First();
  Q->Edit();
  F("name")->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { F("name")->SetAsString("x"); }), "Field name is read only");
  F("name")->SetReadOnly(false);
  EXPECT_EQ(F("name")->AsString(), "one");
  Q->Cancel();

  Q->SetSorted(true);
  Q->First();
  Q->Edit();
  F("name")->SetAsString("one");  // the same text: still sorted
  EXPECT_TRUE(Q->FSorted);
  F("name")->SetAsString("uno");
  EXPECT_FALSE(Q->FSorted);
  Q->Post();
  EXPECT_EQ(F("name")->AsString(), "uno");

  EXPECT_FALSE(Q->IsFiltered());
  EXPECT_TRUE(Q->IsSequenced());
  Q->SetRecNo(3);
  Q->SetFiltered(true);  // no OnFilterRecord: not filtered, but not sequenced either
  EXPECT_FALSE(Q->IsFiltered());
  EXPECT_FALSE(Q->IsSequenced());
  EXPECT_EQ(Q->RecNo(), 1);  // toggling moves to the first record
  Q->SetRecNo(3);
  Q->SetFiltered(true);  // also when the value does not change
  EXPECT_EQ(Q->RecNo(), 1);
  Q->OnFilterRecord = [](TDataSet*, bool& Accept) { Accept = true; };
  EXPECT_TRUE(Q->IsFiltered());
}

TEST_F(QueryServer, PropertiesThatCloseTheQuery) {
  Open("select id from nums");
  TStringList Same;
  Same.SetText("select id from nums");
  Q->SetSQL(&Same);
  EXPECT_TRUE(Q->Active());
  Q->SetDatabaseName(Conn->DatabaseName());
  EXPECT_TRUE(Q->Active());
  Q->SetDatabaseName(UpperCase(Conn->DatabaseName()));
  EXPECT_FALSE(Q->Active());
  Q->SetDatabaseName(Conn->DatabaseName());
  Q->Open();
  TStringList Other;
  Other.SetText("select name from nums");
  Q->SetSQL(&Other);
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Q->SQL()->Text(), "select name from nums\n");
}

TEST_F(QueryServer, TheFirstOpenLogsTheConnectionIn) {
  Conn->Disconnect();
  Open("select 2 as two");
  EXPECT_TRUE(Conn->Connected());
  EXPECT_EQ(F("two")->AsInteger(), 2);
  EXPECT_EQ(Q->FConnect, Conn.get());
}

TEST_F(QueryServer, TheScreenCursorShowsTheExecution) {
  TCursor During = crDefault;
  Q->OnServerMessage = [&](const TSybMessage&, bool&) { During = Screen->Cursor(); };
  Open("print 'x'\nselect 1 as one");
  EXPECT_EQ(During, crSQLWait);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

// ---- parameters -------------------------------------------------------------------------

TEST_F(QueryServer, ParametersAreSentAsLiterals) {
  Q->SQL()->SetText("select :n as n, :s as s, :f as f, :z as z");
  ASSERT_EQ(Q->GetParamsCount(), 4);
  Q->ParamByName("n")->SetAsInteger(-5);
  Q->ParamByName("s")->SetAsString("it's -- not /* a comment");
  Q->ParamByName("f")->SetAsFloat(1.5);
  EXPECT_EQ(Q->SQLText(),
            "select -5 as n, 'it''s -- not /* a comment' as s, 1.5 as f, NULL as z\n");
  Q->SetSQLText("anything");  // writing it does nothing
  Q->Open();
  EXPECT_EQ(F("n")->AsInteger(), -5);
  EXPECT_EQ(F("s")->AsString(), "it's -- not /* a comment");
  EXPECT_EQ(F("f")->AsFloat(), 1.5);
  EXPECT_TRUE(F("z")->IsNull());
  // A new text keeps the values of the parameters of the same name.
  Q->Close();
  Q->SQL()->SetText("select :s as again");
  Q->Open();
  EXPECT_EQ(F("again")->AsString(), "it's -- not /* a comment");
}

TEST(QueryDateOrder, DateTimeParametersFollowTheServersOrder) {
  TestServerOptions O;
  O.DateFormat = "dmy";
  O.SeedSql = "create table moments (d datetime)";
  TestServer S(O);
  auto C = NewConnection(S);
  C->Connect();
  ASSERT_EQ(C->FDateFormat, 2);
  TSybQuery Q(nullptr);
  Q.SetDatabaseName(C->DatabaseName());
  Q.SQL()->SetText("insert into moments values (:d)");
  const TDateTime Moment = EncodeDate(2001, 2, 3) + EncodeTime(13, 45, 10, 250);
  Q.ParamByName("d")->SetAsDateTime(Moment);
  // Before the first execution the query knows no connection: the first order.
  EXPECT_EQ(Q.SQLText(), "insert into moments values (\"02.03.2001 13:45:10:250\")\n");
  Q.ExecSQL();
  EXPECT_EQ(Q.SQLText(), "insert into moments values (\"03.02.2001 13:45:10:250\")\n");
  Q.SQL()->SetText("select d from moments");
  Q.Open();
  EXPECT_EQ(DateTimeToTimeStamp(Q.FieldByName("d")->AsDateTime()).Time,
            DateTimeToTimeStamp(Moment).Time);
  EXPECT_EQ(DateTimeToTimeStamp(Q.FieldByName("d")->AsDateTime()).Date,
            DateTimeToTimeStamp(Moment).Date);
  Q.Close();
  // Once the connection is gone the first order applies.
  Q.SQL()->SetText("select :d");
  Q.ParamByName("d")->SetAsDateTime(Moment);
  C.reset();
  EXPECT_EQ(Q.FConnect, nullptr);
  EXPECT_EQ(Q.SQLText(), "select \"02.03.2001 13:45:10:250\"\n");
}

TEST(QueryDateOrder, DateTimeParametersSelectTheSameRowsInEveryOrder) {
  // Parameters go to the server as text in the session's order; compared with a datetime
  // column they must mean the moment they stand for, not their text.
  for (const char* Order : {"mdy", "dmy", "ymd", "ydm", "myd", "dym"}) {
    SCOPED_TRACE(Order);
    TestServerOptions O;
    O.DateFormat = Order;
    O.SeedSql =
        "create table moments (id int, d datetime)\n"
        "insert into moments values (1, '2024-11-30 23:59:59.997'), (2, '2024-12-01'),"
        " (3, '2024-12-01 08:30:00'), (4, '2025-01-13 00:00:00')";
    TestServer S(O);
    auto C = NewConnection(S);
    C->Connect();
    TSybQuery Q(nullptr);
    Q.SetDatabaseName(C->DatabaseName());
    Q.SQL()->SetText(
        "select (select count(*) from moments where d >= :f1) as after_,"
        " (select count(*) from moments where d between :f2 and :t2) as inside,"
        " (select count(*) from moments where d in (:f3, :t3)) as exact,"
        " (select min(id) from moments where d > :f4) as first_after");
    for (const char* P : {"f1", "f2", "f3", "f4"})
      Q.ParamByName(P)->SetAsDateTime(EncodeDate(2024, 12, 1));
    for (const char* P : {"t2", "t3"})
      Q.ParamByName(P)->SetAsDateTime(EncodeDate(2024, 12, 1) + EncodeTime(8, 30, 0, 0));
    Q.Open();
    EXPECT_EQ(Q.FieldByName("after_")->AsInteger(), 3);
    EXPECT_EQ(Q.FieldByName("inside")->AsInteger(), 2);
    EXPECT_EQ(Q.FieldByName("exact")->AsInteger(), 2);
    EXPECT_EQ(Q.FieldByName("first_after")->AsInteger(), 3);
    Q.Close();
    // Stored through a parameter, the value reads back in the same order and sorts by time.
    Q.SQL()->SetText("insert into moments values (5, :d)");
    Q.ParamByName("d")->SetAsDateTime(EncodeDate(2024, 2, 11) + EncodeTime(7, 0, 0, 0));
    Q.ExecSQL();
    Q.SQL()->SetText("select id from moments order by d");
    Q.Open();
    std::vector<int> Ids;
    for (; !Q.Eof(); Q.Next()) Ids.push_back(Q.FieldByName("id")->AsInteger());
    EXPECT_EQ(Ids, (std::vector<int>{5, 1, 2, 3, 4}));
  }
}

// ---- failures ---------------------------------------------------------------------------

TEST_F(QueryServer, FailuresRaiseAndLeaveEverythingReleased) {
  struct Case {
    const char* Sql;
    const char* Start;  // the message starts with this
    bool ConnectedAfter;
  } Cases[] = {
      {"selec 1", "Message 102,Level ", true},
      {"select * from nosuch", "Message 208,Level 16: ", true},
      {"select 1 as x\nselect * from nosuch\nselect 2 as y", "Message 208,Level 16: ", true},
      {"failed half way", "Message 208,Level 16: nosuch not found.", true},
      {"drop midway", "Result fetching failed;\nClient library error ", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Sql);
    if (!Conn->Connected()) Conn->Connect();
    const std::string Message = MessageOf([&] { Open(C.Sql); });
    EXPECT_TRUE(StartsWith(Message, C.Start)) << Message;
    EXPECT_FALSE(Q->Active());
    EXPECT_EQ(Conn->Connected(), C.ConnectedAfter);
    ExpectExecutionCleanedUp(*Conn, *Q);
    // The next statement works (logging in again where the connection was lost).
    Open("select 'after' as s");
    EXPECT_EQ(F("s")->AsString(), "after");
  }
}

// With ExactNumbers, money and numeric columns are BCD fields with the server's exact
// digits (also beyond a double's and beyond the precisions the float path refuses); off,
// the same columns stay doubles.
TEST_F(QueryServer, ExactNumbersReadTheServersDigits) {
  Q->SetExactNumbers(true);
  Open("select * from all_types order by id");
  struct Case {
    const char* Name;
    const char* Text;
    double Float;
    int Size, Precision;
  } Cases[] = {
      {"m", "922337203685477.5807", 922337203685477.5807, 4, 19},
      {"sm", "-214748.3648", -214748.3648, 4, 10},
      {"n10", "-12345678.9", -12345678.90, 2, 10},
      {"n38", "99999999999999999999999999999999999999", 1e38, 0, 38},
      {"d53", "12.345", 12.345, 3, 5},
      {"n20", "1234567890123456.7891", 1234567890123456.7891, 4, 20},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* B = dynamic_cast<TBCDField*>(F(C.Name));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->DataType(), ftBCD);
    EXPECT_EQ(B->AsString(), C.Text);
    EXPECT_DOUBLE_EQ(B->AsFloat(), C.Float);
    EXPECT_EQ(B->Size(), C.Size);
    EXPECT_EQ(B->Precision(), C.Precision);
  }
  Q->Next();
  for (const Case& C : Cases) EXPECT_TRUE(F(C.Name)->IsNull()) << C.Name;

  Open("select exact edges");
  EXPECT_EQ(F("m")->AsString(), "-922337203685477.5808");
  EXPECT_EQ(F("sm")->AsString(), "-214748.3648");
  EXPECT_EQ(F("tiny")->AsString(), "0.00001");
  EXPECT_EQ(F("neg")->AsString(), "-38.5");
  EXPECT_EQ(F("neg")->Size(), 3);
  Q->Next();
  EXPECT_EQ(F("m")->AsString(), "0");
  EXPECT_EQ(F("sm")->AsString(), "0.0001");

  // A precision the float path refuses reads exactly.
  Open("select n from wide");
  EXPECT_EQ(F("n")->AsString(), "1.5");

  // Output parameters of those types: their exact text.
  Open("exec proc_out");
  EXPECT_EQ(Q->ParamFieldValue(2).AsString(), "12.3456");

  Q->Close();
  Q->SetExactNumbers(false);
  Open("select m, n38 from all_types where id = 1");
  EXPECT_EQ(F("m")->DataType(), ftFloat);
  EXPECT_EQ(F("n38")->DataType(), ftFloat);
}

// OnRowsAffected: the count of each statement without rows, with the number of row results
// before it; statements with rows and those without a count report nothing.
TEST_F(QueryServer, RowsAffectedComeInTheOrderOfTheBatch) {
  std::string Seen;
  Q->OnRowsAffected = [&](TSybQuery*, int32_t Count, int32_t ResultSets) {
    Seen += std::to_string(Count) + "@" + std::to_string(ResultSets) + ";";
  };
  Q->SQL()->SetText(
      "insert into tally values (10)\nselect x from tally\nupdate tally set x = x + 1 "
      "where x >= 2\nprint 'no count'\ndelete from tally where x = 11");
  Q->Open();
  EXPECT_EQ(Seen, "1@0;2@1;1@1;");
  EXPECT_EQ(Q->RecordCount(), 3);
}

// A failed execution raises ESybServerError with every unhandled server error behind its
// text; informational messages are not part of it, and client-library errors are not
// server errors.
TEST_F(QueryServer, ServerErrorsCarryTheirMessages) {
  try {
    Open("two errors in a procedure");
    FAIL() << "no exception";
  } catch (const ESybServerError& E) {
    EXPECT_EQ(E.Message(),
              "Message 2812,Level 16: Stored procedure 'nope' not found.;\n"
              "Message 1205,Level 13: deadlock");
    ASSERT_EQ(E.Messages().size(), 2u);
    const TSybServerMessage& A = E.Messages()[0];
    EXPECT_EQ(A.MsgNumber(), 2812);
    EXPECT_EQ(A.Severity(), 16);
    EXPECT_EQ(A.State(), 5);
    EXPECT_EQ(A.Line(), 3);
    EXPECT_EQ(A.ProcName(), "p_sales");
    EXPECT_EQ(A.ServerName(), "SALES1");
    EXPECT_EQ(A.Text(), "Stored procedure 'nope' not found.");
    const TSybServerMessage& B = E.Messages()[1];
    EXPECT_EQ(B.MsgNumber(), 1205);
    EXPECT_EQ(B.State(), 2);
    EXPECT_EQ(B.Line(), 7);
    EXPECT_EQ(B.ProcName(), "");
    EXPECT_FALSE(B.ServerName().empty());  // the server's own name
  }
  ExpectExecutionCleanedUp(*Conn, *Q);

  // An error the handler marks as handled is neither in the text nor among the messages.
  Q->OnServerError = [](const TSybMessage& M, bool& Handled) { Handled = M.MsgNumber() == 2812; };
  try {
    Open("two errors in a procedure");
    FAIL() << "no exception";
  } catch (const ESybServerError& E) {
    EXPECT_EQ(E.Message(), "Message 1205,Level 13: deadlock");
    ASSERT_EQ(E.Messages().size(), 1u);
    EXPECT_EQ(E.Messages()[0].MsgNumber(), 1205);
  }
  Q->OnServerError = nullptr;

  // A dropped connection is the client library's error: the general exception.
  try {
    Open("drop midway");
    FAIL() << "no exception";
  } catch (const ESybServerError&) {
    FAIL() << "a client-library error raised ESybServerError";
  } catch (const Exception& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "Result fetching failed;\nClient library error "));
  }
}

// The same reply cut after more and more bytes: each cut fails with the library's text
// and leaves the documented state, until the reply arrives whole.
TEST_F(QueryServer, FaultsByCountdown) {
  bool Whole = false;
  for (int N : kCuts) {
    SCOPED_TRACE(N);
    if (!Conn->Connected()) Conn->Connect();
    try {
      Open("countdown " + std::to_string(N));
      Whole = true;
      EXPECT_EQ(Q->RecordCount(), 40);
      EXPECT_EQ(F("t")->AsString(), "a text value of some length");
    } catch (const Exception& E) {
      EXPECT_FALSE(Whole) << "a longer cut failed after a shorter one succeeded";
      EXPECT_NE(E.Message().find("Client library error"), std::string::npos) << E.Message();
      EXPECT_FALSE(Conn->Connected());
      EXPECT_FALSE(Q->Active());
    }
    ExpectExecutionCleanedUp(*Conn, *Q);
  }
  EXPECT_TRUE(Whole);
}

// A stored procedure of the server (not a scripted reply): its rows open the query, its
// return status and output parameters are the query's, from a batch that executes it with
// a status variable and output variables, and through a parameter of the query.
TEST(QueryProcedure, StatusAndOutputParametersOfAStoredProcedureReachTheQuery) {
  TestServerOptions O;
  O.SeedSql =
      "create table stock (id int not null, name varchar(20) not null, qty int not null);"
      "insert into stock values (1, 'bolt', 40);"
      "insert into stock values (2, 'nut', 25);"
      "insert into stock values (3, 'gear', 5)";
  TestServer S(O);
  auto C = NewConnection(S);
  C->Connect();
  TSybQuery Q(nullptr);
  Q.SetDatabaseName(C->DatabaseName());
  Q.SQL()->SetText(
      "create procedure low_stock @below int, @count int output, @name varchar(20) output as\n"
      "  select id, name, qty from stock where qty < @below order by qty\n"
      "  select @count = count(*) from stock where qty < @below\n"
      "  select @name = name from stock where qty = (select min(qty) from stock)\n"
      "  return case when @count > 0 then 1 else 0 end");
  Q.ExecSQL();

  Q.SQL()->SetText(
      "declare @n int, @least varchar(20)\n"
      "exec low_stock :below, @n output, @least output");
  Q.ParamByName("below")->SetAsInteger(30);
  Q.Open();
  ASSERT_TRUE(Q.Active());
  EXPECT_EQ(Q.RecordCount(), 2);
  EXPECT_EQ(Q.FieldByName("name")->AsString(), "gear");
  EXPECT_EQ(Q.ReturnStatus(), 1);
  ASSERT_EQ(Q.ParamFieldCount(), 2);
  EXPECT_EQ(Q.ParamFieldName(0), "@count");
  EXPECT_EQ(Q.ParamFieldValue(0).AsInteger(), 2);
  EXPECT_EQ(Q.ParamFieldName(1), "@name");
  EXPECT_EQ(Q.ParamFieldValue(1).AsString(), "gear");
  Q.Close();

  // No rows below the limit: the query stays closed, the status and outputs still arrive.
  Q.ParamByName("below")->SetAsInteger(1);
  Q.ExecSQL();
  EXPECT_FALSE(Q.Active());
  EXPECT_EQ(Q.ReturnStatus(), 0);
  ASSERT_EQ(Q.ParamFieldCount(), 2);
  EXPECT_EQ(Q.ParamFieldValue(0).AsInteger(), 0);
}

}  // namespace
}  // namespace ostrel::test
