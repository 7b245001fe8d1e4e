// Tests of the connection unit that need no server: the registry's naming rules, the
// message texts, the message check without a connection, the refusal of database names,
// a login that fails in the client library, and the query's checks before execution.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connect/SybConnect.h"
#include "client/ClientLibrary.h"

namespace ostrel {
namespace {

// Expects Call to raise an Exception whose message is exactly Text.
template <typename F>
void ExpectMessage(F&& Call, const std::string& Text) {
  try {
    Call();
    ADD_FAILURE() << "no exception, expected: " << Text;
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), Text);
  }
}

int RegisteredCount() {
  TThreadListLock List(CTLibConnections);
  return List->Count();
}

// Every test starts and ends with an empty registry, so that default names are
// predictable whatever ran before in the process.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisteredCount(), 0); }
  void TearDown() override { EXPECT_EQ(RegisteredCount(), 0); }
};

TEST_F(Registry, DefaultNamesCountTheEntries) {
  TSybConnect C1(nullptr), C2(nullptr), C3(nullptr);
  EXPECT_EQ(C1.DatabaseName(), "Connection1");
  EXPECT_EQ(C2.DatabaseName(), "Connection2");
  EXPECT_EQ(C3.DatabaseName(), "Connection3");
}

TEST_F(Registry, DefaultNameThatExistsFailsAndLeavesNothing) {
  auto C1 = std::make_unique<TSybConnect>(nullptr);
  TSybConnect C2(nullptr);
  C1.reset();
  ExpectMessage([] { TSybConnect C3(nullptr); }, "Connection named \"Connection2\" already exists");
  EXPECT_EQ(RegisteredCount(), 1);
  // The failed one left no entry: the next default name is free again after a rename.
  C2.SetDatabaseName("Main");
  TSybConnect C4(nullptr);
  EXPECT_EQ(C4.DatabaseName(), "Connection2");
}

TEST_F(Registry, RenameRules) {
  TSybConnect C1(nullptr), C2(nullptr);
  struct Case {
    TSybConnect* Conn;
    std::string NewName;
    std::string Error;  // empty: accepted
  } Cases[] = {
      {&C2, " connection1 ", "Connection named \"connection1\" already exists"},
      {&C2, "CONNECTION2", "Connection named \"CONNECTION2\" already exists"},
      {&C2, "\tConnection1\n", "Connection named \"Connection1\" already exists"},
      {&C2, "Connection2", ""},  // its own name as it stands: nothing happens
      {&C2, "Sales", ""},
      {&C1, " sales", "Connection named \"sales\" already exists"},
      {&C1, "Sales-2", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.NewName);
    const std::string Before = C.Conn->DatabaseName();
    if (C.Error.empty()) {
      EXPECT_NO_THROW(C.Conn->SetDatabaseName(C.NewName));
      EXPECT_EQ(C.Conn->DatabaseName(), C.NewName);
    } else {
      ExpectMessage([&] { C.Conn->SetDatabaseName(C.NewName); }, C.Error);
      EXPECT_EQ(C.Conn->DatabaseName(), Before);
    }
  }
  // A name is stored as given, untrimmed.
  C1.SetDatabaseName("  Spaced ");
  EXPECT_EQ(C1.DatabaseName(), "  Spaced ");
}

TEST_F(Registry, QueryFindsConnectionByMatchingName) {
  TSybConnect C1(nullptr), C2(nullptr);
  C2.SetDatabaseName("Zürich");
  TSybQuery Q(nullptr);
  EXPECT_EQ(Q.GetCTLibConnectionByName(" CONNECTION1 "), &C1);
  EXPECT_EQ(Q.GetCTLibConnectionByName("connection2"), nullptr);
  // Only a to z are folded; other bytes compare as they stand.
  EXPECT_EQ(Q.GetCTLibConnectionByName("ZüRICH"), &C2);
  EXPECT_EQ(Q.GetCTLibConnectionByName("ZÜRICH"), nullptr);
  // The lookup marks nothing: the active query is set inside an execution only.
  EXPECT_EQ(C1.FActiveQuery, nullptr);
}

TEST_F(Registry, WithoutRegistryConstructionFailsAndDestructionLeavesItAlone) {
  TThreadList* Saved = CTLibConnections;
  auto Conn = std::make_unique<TSybConnect>(nullptr);
  CTLibConnections = nullptr;
  try {
    TSybConnect Orphan(nullptr);
    ADD_FAILURE() << "constructed without a registry";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "CTLibConnections not defined");
    EXPECT_EQ(E.UnitName(), "SybConnect");
  }
  Conn.reset();
  CTLibConnections = Saved;
  // The destroyed connection's entry is still there: the registry was not touched.
  TThreadListLock List(CTLibConnections);
  EXPECT_EQ(List->Count(), 1);
  List->Clear();
}

TEST_F(Registry, ConcurrentConstructionGivesDistinctNames) {
  constexpr int Threads = 4, PerThread = 25;
  std::vector<std::vector<std::unique_ptr<TSybConnect>>> Made(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&Made, T] {
      for (int I = 0; I < PerThread; ++I) Made[T].push_back(std::make_unique<TSybConnect>(nullptr));
    });
  for (auto& W : Workers) W.join();
  std::set<std::string> Names;
  for (auto& List : Made)
    for (auto& C : List) Names.insert(UpperCase(Trim(C->DatabaseName())));
  EXPECT_EQ(Names.size(), static_cast<size_t>(Threads * PerThread));
}

// ---- messages ---------------------------------------------------------------------------

CS_SERVERMSG ServerRecord(CS_INT Number, CS_INT Severity, const std::string& Text, CS_INT Len) {
  CS_SERVERMSG R{};
  R.msgnumber = Number;
  R.severity = Severity;
  std::memcpy(R.text, Text.data(), std::min(Text.size(), sizeof R.text));
  R.textlen = Len;
  return R;
}

TEST(Messages, ServerTexts) {
  struct Case {
    CS_SERVERMSG Rec;
    std::string Text, MsgText;
  } Cases[] = {
      {ServerRecord(208, 16, "x", 1), "x", "Message 208,Level 16: x "},
      {ServerRecord(0, 10, "abc", 2), "ab", "Message 0,Level 10: ab "},  // its stated length
      {ServerRecord(-5, 0, "", 0), "", "Message -5,Level 0:  "},
      {ServerRecord(1, 1, "zero\0end", CS_NULLTERM), "zero", "Message 1,Level 1: zero "},
      {ServerRecord(1, 1, "neg", -3), "", "Message 1,Level 1:  "},
  };
  for (const Case& C : Cases) {
    TSybServerMessage M(&C.Rec);
    EXPECT_EQ(M.Text(), C.Text);
    EXPECT_EQ(M.GetMsgText(), C.MsgText);
  }
  // A length beyond the record's text field is clamped to it.
  CS_SERVERMSG Long = ServerRecord(1, 2, std::string(CS_MAX_MSG, 'a'), 5000);
  EXPECT_EQ(TSybServerMessage(&Long).Text().size(), static_cast<size_t>(CS_MAX_MSG));
  // So are the names of the procedure and the server.
  std::memset(Long.proc, 'p', sizeof Long.proc);
  Long.proclen = 9999;
  Long.svrnlen = -1;
  EXPECT_EQ(TSybServerMessage(&Long).ProcName().size(), static_cast<size_t>(CS_MAX_NAME));
  EXPECT_EQ(TSybServerMessage(&Long).ServerName(), "");
  TSybServerMessage Empty(nullptr);
  EXPECT_EQ(Empty.MsgNumber(), 0);
  EXPECT_EQ(Empty.Severity(), 0);
  EXPECT_EQ(Empty.Text(), "");
}

TEST(Messages, ClientTexts) {
  CS_CLIENTMSG R{};
  R.msgnumber = 0x01020304;
  R.severity = 5;
  std::memcpy(R.msgstring, "broken", 6);
  R.msgstringlen = 6;
  TSybClientMessage M(&R);
  EXPECT_EQ(M.GetMsgText(),
            "Client library error 16909060, severity 5, number 4, origin 2, layer 1 broken ");
  R.msgnumber = static_cast<CS_INT>(0xFF000000u);
  R.msgstringlen = 99999;
  TSybClientMessage High(&R);
  EXPECT_EQ(High.Text().size(), static_cast<size_t>(CS_MAX_MSG));
  EXPECT_EQ(High.GetMsgText().substr(0, 74),
            "Client library error -16777216, severity 5, number 0, origin 0, layer 255 ");
  TSybClientMessage Empty(nullptr);
  EXPECT_EQ(Empty.GetMsgText(),
            "Client library error 0, severity 0, number 0, origin 0, layer 0  ");
}

TEST_F(Registry, CheckWithoutConnectionHandleDoesNothing) {
  TSybConnect C(nullptr);
  int Calls = 0;
  C.OnServerError = [&](const TSybMessage&, bool&) { ++Calls; };
  EXPECT_NO_THROW(C.CheckMessages());
  EXPECT_NO_THROW(C.CSCHECK(CS_SUCCEED));
  EXPECT_NO_THROW(C.CSCHECK(CS_FAIL));
  EXPECT_EQ(Calls, 0);
}

// ---- connection state without a server --------------------------------------------------

TEST_F(Registry, FreshConnectionState) {
  TSybConnect C(nullptr);
  EXPECT_FALSE(C.Connected());
  EXPECT_EQ(C.FContext, nullptr);
  EXPECT_EQ(C.FConnection, nullptr);
  EXPECT_EQ(C.FDateFormat, 0);
  EXPECT_EQ(C.LoginTimeout(), 60);
  EXPECT_NO_THROW(C.Disconnect());  // closed: nothing happens
  EXPECT_NO_THROW(C.Close());
}

// 0 leaves the library's default; a size is accepted from 512 to 32767 bytes, the range
// that FreeTDS keeps, and anything else is refused with the connection's name.
TEST_F(Registry, PacketSizeRange) {
  TSybConnect C(nullptr);
  C.SetDatabaseName("Sales");
  EXPECT_EQ(C.PacketSize(), 0);
  for (int32_t Good : {512, 4096, 8192, 32767, 0}) {
    C.SetPacketSize(Good);
    EXPECT_EQ(C.PacketSize(), Good);
  }
  C.SetPacketSize(8192);
  for (int32_t Bad : {-1, 1, 511, 32768, 65536, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(Bad);
    try {
      C.SetPacketSize(Bad);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "Sales.PacketSize: " + std::to_string(Bad) +
                                 " is out of range: 0 (the library's default) or 512 to 32767 bytes");
    }
    EXPECT_EQ(C.PacketSize(), 8192);
  }
}

// The second timeout waits without limit unless told otherwise; a number of seconds or
// the library's "no limit" is accepted, anything else refused with the connection's name.
TEST_F(Registry, TimeoutRange) {
  TSybConnect C(nullptr);
  C.SetDatabaseName("Sales");
  EXPECT_EQ(C.Timeout(), TSybConnect::NoTimeLimit);
  EXPECT_EQ(TSybConnect::NoTimeLimit, CS_NO_LIMIT);
  for (int32_t Good : {1, 30, INT32_MAX, -9999}) {
    C.SetTimeout(Good);
    EXPECT_EQ(C.Timeout(), Good);
  }
  C.SetTimeout(30);
  for (int32_t Bad : {0, -1, -9998, -10000, INT32_MIN}) {
    SCOPED_TRACE(Bad);
    try {
      C.SetTimeout(Bad);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "Sales.Timeout: " + std::to_string(Bad) +
                                 " is out of range: -9999 (no limit) or 1 and more seconds");
    }
    EXPECT_EQ(C.Timeout(), 30);
  }
}

TEST_F(Registry, DatabaseNameMustBeAPlainIdentifier) {
  TSybConnect C(nullptr);
  const char* Refused[] = {
      "pubs; drop table x", "a b", "1abc", "a-b", "ab'c", "x]", "[x]", "é", "db\"", "a\nb"};
  for (const char* Name : Refused) {
    SCOPED_TRACE(Name);
    C.SetDatabase(Name);  // closed: only stored
    ExpectMessage(
        [&] { C.ChangeDatabase(); },
        "Connection1.ChangeDatabase: \"" + std::string(Name) +
            "\" is not a plain database name (a letter or underscore, then letters, digits, "
            "underscores, $ or #); nothing was sent");
    // Refused before anything was built: no context was allocated.
    EXPECT_EQ(C.FContext, nullptr);
    EXPECT_FALSE(C.Connected());
  }
  // Blank: nothing happens at all.
  C.SetDatabase("   ");
  EXPECT_NO_THROW(C.ChangeDatabase());
  EXPECT_EQ(C.FContext, nullptr);
}

// A server name that no configuration knows: the login fails in the client library, and
// every handle is released again.
TEST_F(Registry, UnknownServerFailsWithTheLibrarysText) {
  TSybConnect C(nullptr);
  C.SetServerName("OSTREL_NO_SUCH_SERVER");
  C.SetUserName("nobody");
  int Events = 0;
  C.OnConnect = [&](TObject*) { ++Events; };
  try {
    C.Connect();
    ADD_FAILURE() << "connected to an unknown server";
  } catch (const Exception& E) {
    EXPECT_NE(E.Message().find("Client library error"), std::string::npos) << E.Message();
  }
  EXPECT_FALSE(C.Connected());
  EXPECT_EQ(C.FContext, nullptr);
  EXPECT_EQ(C.FConnection, nullptr);
  EXPECT_EQ(C.FDateFormat, 1);
  EXPECT_EQ(Events, 0);
  // The blank host name was filled with this computer's name.
  EXPECT_EQ(C.HostName(), TSybConnect::GetDefaultHostName());
  EXPECT_FALSE(C.HostName().empty());
}

TEST_F(Registry, LoginTextWithZeroByteIsRefused) {
  TSybConnect C(nullptr);
  C.SetPassword(std::string("se\0cret", 7));
  ExpectMessage([&] { C.Connect(); },
                "Connection1.Connect: Password contains a zero byte; nothing was sent");
  EXPECT_EQ(C.FContext, nullptr);
}

TEST_F(Registry, MissingLibraryIsReportedByConnect) {
  ASSERT_FALSE(LoadClientLibraries("libostrel-absent-ct.so.4"));
  TSybConnect C(nullptr);
  C.SetServerName("ANY");
  try {
    C.Connect();
    ADD_FAILURE() << "connected without a library";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message().rfind("Client-Library not loaded: ", 0), 0u) << E.Message();
    EXPECT_NE(E.Message().find("libostrel-absent-ct.so.4"), std::string::npos) << E.Message();
  }
  EXPECT_FALSE(C.Connected());
  EXPECT_EQ(C.FContext, nullptr);
  ASSERT_TRUE(LoadClientLibraries(ClientLibraryNames()));
}

// ---- query checks before execution ------------------------------------------------------

TEST_F(Registry, QueryChecksBeforeExecution) {
  TSybQuery Q(nullptr);
  // Blank text is refused before any lookup (the name matches nothing).
  Q.SetDatabaseName(" nosuch ");
  Q.SQL()->SetText("  \n\t\n");
  ExpectMessage([&] { Q.Open(); }, "No SQL statement available");
  Q.SQL()->SetText("select 1");
  ExpectMessage([&] { Q.Open(); }, "Sybase connection named \" nosuch \" not found");
  EXPECT_FALSE(Q.Active());
}

TEST_F(Registry, ExternalConnectionPlaysNoPartInTheMainProgram) {
  ASSERT_FALSE(IsLibrary());
  TSybConnect C(nullptr);
  TSybQuery Q(nullptr);
  Q.SetExternalConnect(&C);
  Q.SetDatabaseName("elsewhere");
  Q.SQL()->SetText("select 1");
  // The registry is asked, not the external connection.
  ExpectMessage([&] { Q.Open(); }, "Sybase connection named \"elsewhere\" not found");
  EXPECT_EQ(Q.FConnect, nullptr);
}

TEST_F(Registry, ConnectionReferencesClearedWhenConnectionGoes) {
  TSybQuery Q(nullptr);
  {
    TSybConnect C(nullptr);
    Q.SetExternalConnect(&C);
    EXPECT_EQ(Q.FExternalConnect, &C);
  }
  EXPECT_EQ(Q.FExternalConnect, nullptr);
  // And the other way: a query that goes first leaves nothing behind in the connection.
  TSybConnect C(nullptr);
  {
    TSybQuery Q2(nullptr);
    Q2.SetExternalConnect(&C);
  }
}

TEST_F(Registry, MasterBookkeeping) {
  TComponent OwnerA(nullptr), OwnerB(nullptr);
  auto* M1 = new TSybQuery(&OwnerA);
  auto* M2 = new TSybQuery(&OwnerA);
  auto* D = new TSybQuery(&OwnerB);  // across owners
  D->SetMaster(M1);
  EXPECT_EQ(*M1->FDetailQueries, std::vector<TSybQuery*>{D});
  D->SetMaster(M1);  // the same again: nothing changes
  EXPECT_EQ(M1->FDetailQueries->size(), 1u);
  D->SetMaster(M2);
  EXPECT_TRUE(M1->FDetailQueries->empty());
  EXPECT_EQ(*M2->FDetailQueries, std::vector<TSybQuery*>{D});
  delete M2;  // the master goes first: the dependent only clears its Master
  EXPECT_EQ(D->Master(), nullptr);
  D->SetMaster(M1);
  delete D;  // the dependent goes first: it leaves its master's list
  EXPECT_TRUE(M1->FDetailQueries->empty());
}

TEST_F(Registry, ACircularMasterIsRefused) {
  // Closing a master closes its receivers: a circle would never end.
  TSybQuery A(nullptr), B(nullptr), C(nullptr);
  A.SetName("A");
  B.SetName("B");
  C.SetName("C");
  B.SetMaster(&A);
  C.SetMaster(&B);
  struct Case {
    TSybQuery* Query;
    TSybQuery* Master;
    const char* Message;
  } Cases[] = {
      {&A, &A, "A.SetMaster: A receives its rows from this query already (a circular Master "
               "link); Master is unchanged"},
      {&A, &C, "A.SetMaster: C receives its rows from this query already (a circular Master "
               "link); Master is unchanged"},
  };
  for (const Case& K : Cases) {
    try {
      K.Query->SetMaster(K.Master);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), K.Message);
    }
    EXPECT_EQ(K.Query->Master(), nullptr);
    EXPECT_TRUE(K.Query->FDetailQueries->size() == 1u);
  }
  A.Close();  // closes B, which closes C: ends
}

// ---- column descriptions ----------------------------------------------------------------

CS_DATAFMT Column(const char* Name, CS_INT Type, CS_INT MaxLength, CS_INT NameLen = CS_NULLTERM) {
  CS_DATAFMT F{};
  std::strncpy(F.name, Name, sizeof F.name - 1);
  F.namelen = NameLen;
  F.datatype = Type;
  F.maxlength = MaxLength;
  return F;
}

TEST(ClientField, TypeTable) {
  struct Case {
    CS_INT Type;
    TFieldType Field;
    CS_INT MaxLength;
    int32_t Length;
  } Cases[] = {
      {CS_CHAR_TYPE, ftString, 30, 31},     {CS_BINARY_TYPE, ftBytes, 8, 9},
      {CS_TEXT_TYPE, ftMemo, 32768, 8},     {CS_IMAGE_TYPE, ftBlob, 32768, 8},
      {CS_TINYINT_TYPE, ftSmallint, 1, 2},  {CS_SMALLINT_TYPE, ftSmallint, 2, 2},
      {CS_INT_TYPE, ftInteger, 4, 4},       {CS_REAL_TYPE, ftFloat, 4, 8},
      {CS_FLOAT_TYPE, ftFloat, 8, 8},       {CS_BIT_TYPE, ftBoolean, 1, 2},
      {CS_DATETIME_TYPE, ftDateTime, 8, 8}, {CS_DATETIME4_TYPE, ftDateTime, 4, 8},
      {CS_MONEY_TYPE, ftFloat, 8, 8},       {CS_MONEY4_TYPE, ftFloat, 4, 8},
      {CS_NUMERIC_TYPE, ftFloat, 35, 8},    {CS_DECIMAL_TYPE, ftFloat, 35, 8},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Type);
    TSybClientField F(nullptr, 1, Column("c", C.Type, C.MaxLength));
    EXPECT_EQ(F.GetFieldDataType(), C.Field);
    EXPECT_EQ(F.GetFieldLength(), C.Length);
    EXPECT_FALSE(F.FUnbound);
  }
  for (CS_INT Type : {CS_LONGCHAR_TYPE, CS_LONGBINARY_TYPE, CS_VARCHAR_TYPE, CS_BIGINT_TYPE,
                      CS_UNIQUE_TYPE, -1}) {
    TSybClientField F(nullptr, 1, Column("c", Type, 8));
    ExpectMessage([&] { F.GetFieldDataType(); },
                  "Unknown data type " + std::to_string(Type) + " receiver from SQL Server");
    ExpectMessage([&] { F.GetFieldLength(); },
                  "Unknown data type " + std::to_string(Type) + " receiver from SQL Server");
  }
}

TEST(ClientField, Buffers) {
  // A huge declared maximum is not allocated: the column is read with ct_get_data.
  TSybClientField Image(nullptr, 1, Column("i", CS_IMAGE_TYPE, INT32_MAX));
  EXPECT_TRUE(Image.FUnbound);
  EXPECT_LT(Image.FBuffer.size(), 16u);
  TSybClientField Unmapped(nullptr, 1, Column("l", CS_LONGBINARY_TYPE, INT32_MAX));
  EXPECT_TRUE(Unmapped.FUnbound);
  // A fixed-size type gets its native size even when the maximum says less.
  TSybClientField Int(nullptr, 1, Column("n", CS_INT_TYPE, 0));
  EXPECT_GE(Int.FBuffer.size(), 4u);
  TSybClientField Num(nullptr, 1, Column("n", CS_NUMERIC_TYPE, 1));
  EXPECT_GE(Num.FBuffer.size(), sizeof(CS_NUMERIC));
  TSybClientField Text(nullptr, 1, Column("t", CS_CHAR_TYPE, 30));
  EXPECT_EQ(Text.FBuffer.size(), 31u);
  EXPECT_EQ(Text.FValue, Text.FBuffer.data());
}

TEST(ClientField, Names) {
  struct Case {
    CS_DATAFMT Fmt;
    int32_t ColumnNo;
    std::string Name;
  } Cases[] = {
      {Column("price", CS_INT_TYPE, 4), 1, "price"},
      {Column("price", CS_INT_TYPE, 4, 3), 1, "pri"},
      {Column("price", CS_INT_TYPE, 4, 0), 2, "COLUMN2"},
      {Column("   ", CS_INT_TYPE, 4), 3, "COLUMN3"},
      {Column(" a ", CS_INT_TYPE, 4), 1, " a "},
  };
  for (auto& C : Cases) EXPECT_EQ(TSybClientField(nullptr, C.ColumnNo, C.Fmt).GetName(), C.Name);
  // A length beyond the name area is clamped to it.
  EXPECT_EQ(TSybClientField(nullptr, 1, Column("x", CS_INT_TYPE, 4, 5000)).GetName().size(),
            static_cast<size_t>(CS_MAX_NAME));
}

// ---- field definitions from column descriptions -----------------------------------------

// A query whose column descriptions are made by hand.
struct DescribedQuery {
  TSybQuery Q{nullptr};
  explicit DescribedQuery(const std::vector<CS_DATAFMT>& Columns) {
    int32_t No = 0;
    for (const CS_DATAFMT& C : Columns) new TSybClientField(&Q, ++No, C);
    Q.CursorOpen = true;
  }
  ~DescribedQuery() {
    Q.CursorOpen = false;
    Q.ClearFetchFields();
  }
  std::vector<std::string> DefNames() {
    Q.FieldDefs()->SetUpdated(false);
    Q.FieldDefs()->Update();
    std::vector<std::string> Names;
    for (int I = 0; I < Q.FieldDefs()->Count(); ++I)
      Names.push_back(Q.FieldDefs()->Items(I)->Name());
    return Names;
  }
};

TEST(FieldDefs, DuplicateNamesGetNumbers) {
  using Names = std::vector<std::string>;
  auto Int = [](const char* N) { return Column(N, CS_INT_TYPE, 4); };
  EXPECT_EQ(DescribedQuery({Int("ID"), Int("ID"), Int("ID")}).DefNames(),
            (Names{"ID", "ID_1", "ID_2"}));
  EXPECT_EQ(DescribedQuery({Int("A"), Int("B"), Int("A"), Int("B")}).DefNames(),
            (Names{"A", "B", "A_1", "B_1"}));
  EXPECT_EQ(DescribedQuery({Int(""), Int("X"), Int("")}).DefNames(),
            (Names{"COLUMN1", "X", "COLUMN3"}));
  // Names alike but for case are the same name, as for FieldByName.
  EXPECT_EQ(DescribedQuery({Int("name"), Int("NAME"), Int("Name")}).DefNames(),
            (Names{"name", "NAME_1", "Name_2"}));
  EXPECT_EQ(DescribedQuery({Int("a"), Int("a"), Int("A_1")}).DefNames(),
            (Names{"a", "a_1", "A_1_1"}));
}

TEST(FieldDefs, TypesSizesAndPrecision) {
  DescribedQuery D({Column("s", CS_CHAR_TYPE, 30), Column("b", CS_BINARY_TYPE, 6),
                    Column("m", CS_MONEY_TYPE, 8), Column("sm", CS_MONEY4_TYPE, 4),
                    Column("t", CS_TINYINT_TYPE, 1)});
  D.DefNames();
  TFieldDefs* Defs = D.Q.FieldDefs();
  EXPECT_EQ(Defs->Items(0)->DataType(), ftString);
  EXPECT_EQ(Defs->Items(0)->Size(), 30);
  EXPECT_EQ(Defs->Items(1)->DataType(), ftBytes);
  EXPECT_EQ(Defs->Items(1)->Size(), 6);
  EXPECT_EQ(Defs->Items(2)->Precision(), 4);
  EXPECT_EQ(Defs->Items(3)->Precision(), 0);
  EXPECT_EQ(Defs->Items(4)->DataType(), ftSmallint);
  EXPECT_EQ(Defs->Items(4)->FieldNo(), 5);
}

TEST(FieldDefs, UnmappedTypeIsWrapped) {
  DescribedQuery D({Column("a", CS_INT_TYPE, 4), Column("b", CS_LONGCHAR_TYPE, 10)});
  ExpectMessage(
      [&] { D.DefNames(); },
      "InternalInitFieldDefs failed. Error: Unknown data type 2 receiver from SQL Server");
}

}  // namespace
}  // namespace ostrel
