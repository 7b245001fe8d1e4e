// A data module of a connection and queries written to form files and read back: the
// published properties, what is never stored, the parameters under "ParamData", and the
// loaded queries opened against the project's server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "ServerSupport.h"
#include "rtl/Filer.h"

namespace ostrel::test {
namespace {

// Streams Root into memory and copies the bytes out before the stream is destroyed. The string is
// built from pointer and length because the binary form can hold zero bytes. With an Ancestor only
// what differs from it is written, as ParamDataIsWrittenWhenItHoldsSomething shows.
std::string Write(TComponent* Root, TStreamOriginalFormat F, TComponent* Ancestor = nullptr) {
  TMemoryStream M;
  WriteComponentStream(&M, Root, F, Ancestor);
  return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.Size()));
}

// Loads Bytes into a root the caller has already made. The format is not passed in, so binary and
// text forms go through the same call. A form that is refused surfaces as EReadError.
void Read(const std::string& Bytes, TComponent* Root) {
  TMemoryStream M;
  M.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // Writing leaves the position at the end, so without this the reader would start where there is
  // nothing left to read.
  M.SetPosition(0);
  ReadComponentStream(&M, Root);
}

// Looks a component up by name and type. A missing name or another type records a failure but does
// not stop the test, and the result is then null, so a caller that goes on using it should assert
// first. The root keeps ownership.
template <typename T>
T* Find(TComponent& Root, const char* Name) {
  auto* C = dynamic_cast<T*>(Root.FindComponent(Name));
  EXPECT_NE(C, nullptr) << Name;
  return C;
}

// An exact match, case and spaces included, so an expected part with leading blanks checks the
// indentation of the form text too.
bool Has(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// Each marker comes back as a column of its own name, so a value can be checked after a trip to
// the server. The exception is by_, since BY is a reserved word in SQL.
const char* const TypedSQL =
    "select :s as s, :si as si, :i as i, :b as b, :f as f, :c as c, :dt as dt, :by as by_, "
    ":m as m, :bl as bl, :n as n";

// The sales module: a connection, a query whose batch has two row results (the second for
// Totals) and two markers of one name, a detail query following it through a data source,
// and a query with a parameter of every type a parameter literal is written for.
std::unique_ptr<TDataModule> SalesModule(const TestServer& Server) {
  // The module owns every component created below through the constructor argument, so destroying
  // it frees them all and gives up the connection's DatabaseName.
  auto M = std::make_unique<TDataModule>(nullptr);
  M->SetName("SalesModule");
  auto* Conn = new TSybConnect(M.get());
  Conn->SetName("Conn");
  Conn->SetServerName(Server.ServerName());
  Conn->SetUserName(Server.User());
  Conn->SetApplicationName("sales");
  Conn->SetDatabaseName("SalesDB");
  // The password's value is itself a search string later: the round-trip test looks for these
  // words, and for the names Password and HostName, and expects none of them in the form text.
  Conn->SetPassword("not in the file");
  Conn->SetHostName("not-in-the-file");
  Conn->SetPacketSize(4096);

  auto* Orders = new TSybQuery(M.get());
  Orders->SetName("Orders");
  Orders->SetDatabaseName("SalesDB");
  Orders->SQL()->SetText(
      "select id, amount from orders where id >= :lo and id <= :hi\n"
      "select count(*) as n from orders where id >= :lo and id <= :hi");
  // Parameters follow the markers by position, one item per marker even where a name repeats:
  // items 0 and 1 are :lo and :hi of the first select, items 2 and 3 those of the second. The
  // first select thus takes ids 2 to 4 and the count takes 1 to 5.
  Orders->Params()->Items(0)->SetAsInteger(2);
  Orders->Params()->Items(1)->SetAsInteger(4);
  Orders->Params()->Items(2)->SetAsInteger(1);
  Orders->Params()->Items(3)->SetAsInteger(5);
  Orders->SetSortFieldNames("amount");
  Orders->SetAutoSort(true);

  auto* Totals = new TSybQuery(M.get());
  Totals->SetName("Totals");
  Totals->SetMaster(Orders);
  // Result sets count from zero: 0 is the list of orders, 1 the count from the second select.
  Totals->SetResultSet(1);

  auto* Source = new TDataSource(M.get());
  Source->SetName("OrdersSource");
  Source->SetDataSet(Orders);

  auto* Lines = new TSybQuery(M.get());
  Lines->SetName("Lines");
  Lines->SetDatabaseName("SalesDB");
  // The :id marker gets no value here. It is filled from the current row of Orders, reached
  // through the data source set next.
  Lines->SQL()->SetText("select order_id, item from lines where order_id = :id order by item");
  Lines->SetDataSource(Source);
  Lines->SetReadOnly(true);

  auto* Typed = new TSybQuery(M.get());
  Typed->SetName("Typed");
  Typed->SetDatabaseName("SalesDB");
  Typed->SQL()->SetText(TypedSQL);
  TParams* P = Typed->Params();
  P->ParamByName("s")->SetAsString("O'Brien\r\n\xC3\xA9");
  // The lowest 16-bit integer, followed by the highest 32-bit one, so the limits of both types
  // pass through the form file and the SQL literal.
  P->ParamByName("si")->SetAsSmallInt(-32768);
  P->ParamByName("i")->SetAsInteger(2147483647);
  P->ParamByName("b")->SetAsBoolean(true);
  P->ParamByName("f")->SetAsFloat(-1.25e-5);
  P->ParamByName("c")->SetAsCurrency(1234.5678);
  P->ParamByName("dt")->SetAsDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 160));
  P->ParamByName("by")->SetAsString("bytes");
  // The type is set after the value because SetAsString marks the parameter as a string. In the
  // reverse order ftBytes would be lost.
  P->ParamByName("by")->SetDataType(ftBytes);
  P->ParamByName("m")->SetAsMemo("a memo");
  // The length is explicit because the data starts with a zero byte. Built from the bare literal,
  // the string would be empty.
  P->ParamByName("bl")->SetAsBlob(std::string("\x00\x01\xFE\xFF", 4));
  P->ParamByName("n")->SetDataType(ftInteger);  // NULL, but typed
  return M;
}

class FormFile : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    // Order 2 has two lines, order 4 has one and the others none, so the number of detail rows
    // tells which order Lines is following.
    o.SeedSql =
        "create table orders (id int not null, amount int not null);\n"
        "insert into orders values (1, 50); insert into orders values (2, 30);\n"
        "insert into orders values (3, 20); insert into orders values (4, 40);\n"
        "insert into orders values (5, 10);\n"
        "create table lines (order_id int not null, item varchar(10) not null);\n"
        "insert into lines values (2, 'b'); insert into lines values (2, 'a');\n"
        "insert into lines values (4, 'c');\n";
    StartServer(o);
  }
};

TEST_F(FormFile, ModuleRoundTripsAndTheLoadedQueriesRunOnTheServer) {
  std::string Bin, Text, TypedSent;
  {
    auto M = SalesModule(*Server);
    // The SQL text with the parameter values written in, kept so that the loaded copies can be
    // compared with it after this module is gone.
    TypedSent = Find<TSybQuery>(*M, "Typed")->GetSQLText();
    Bin = Write(M.get(), sofBinary);
    Text = Write(M.get(), sofText);
  }  // the original goes first: a connection's DatabaseName is unique in the process

  // What the text holds, and what it does not.
  for (const char* Part :
       {"object SalesModule: TDataModule\n", "  object Conn: TSybConnect\n", "    ServerName = '",
        "    ApplicationName = 'sales'\n", "    DatabaseName = 'SalesDB'\n", "    LoginTimeout = 60\n",
        "    PacketSize = 4096\n",
        "    ResultSet = 0\n", "    ResultSet = 1\n", "    Master = Orders\n", "    DataSource = OrdersSource\n",
        "    DataSet = Orders\n", "    SortFields = 'amount'\n", "    AutoSort = True\n", "    ReadOnly = True\n",
        "    CachedUpdates = False\n", "    DoBinaryLocate = False\n",
        "    SQL.Strings = (\n      'select id, amount from orders where id >= :lo and id <= :hi'\n",
        "    ParamData = <\n      item\n        DataType = ftInteger\n        Name = 'lo'\n"
        "        Value = 2\n      end\n      item\n        DataType = ftInteger\n        Name = 'hi'\n"
        "        Value = 4\n      end\n      item\n        DataType = ftInteger\n        Name = 'lo'\n"
        "        Value = 1\n      end\n",
        "        DataType = ftSmallint\n        Name = 'si'\n        Value = -32768\n",
        "        DataType = ftBlob\n        Name = 'bl'\n        Value = #0#1#254#255\n",
        "        DataType = ftDateTime\n", "        DataType = ftInteger\n        Name = 'n'\n      end"})
    EXPECT_TRUE(Has(Text, Part)) << Part << "\nin\n" << Text;
  // These are searched for in the whole text, so no component name, SQL or value in SalesModule
  // may contain them. "Params =" keeps its equals sign to name the property itself.
  for (const char* Absent : {"Password", "HostName", "Connected", "Active", "SQLText", "Params =", "not in the file"})
    EXPECT_FALSE(Has(Text, Absent)) << Absent;

  // Each pass uses a module of its own that is destroyed at the end of the pass, which frees the
  // name SalesDB for the next one.
  for (const std::string* Form : {&Bin, &Text}) {
    TDataModule M(nullptr);
    Read(*Form, &M);
    // Both formats are written from each source, so a module read from text must give the same
    // binary bytes as the original, and the other way round.
    EXPECT_EQ(Write(&M, sofBinary), Bin);
    EXPECT_EQ(Write(&M, sofText), Text);

    auto* Conn = Find<TSybConnect>(M, "Conn");
    auto* Orders = Find<TSybQuery>(M, "Orders");
    auto* Totals = Find<TSybQuery>(M, "Totals");
    auto* Lines = Find<TSybQuery>(M, "Lines");
    auto* Typed = Find<TSybQuery>(M, "Typed");
    ASSERT_TRUE(Conn && Orders && Totals && Lines && Typed);
    // Loading neither logged in nor opened anything.
    EXPECT_FALSE(Conn->Connected());
    EXPECT_EQ(Conn->FContext, nullptr);
    EXPECT_EQ(Conn->Password(), "");
    EXPECT_EQ(Conn->HostName(), "");
    for (TSybQuery* Q : {Orders, Totals, Lines, Typed}) EXPECT_FALSE(Q->Active());
    EXPECT_EQ(Totals->Master(), Orders);
    // Only Totals counts, being attached through Master. Lines follows through a data source and
    // is not in this list.
    EXPECT_EQ(Orders->FDetailQueries->size(), 1u);
    EXPECT_EQ(Lines->DataSource(), Find<TDataSource>(M, "OrdersSource"));
    EXPECT_EQ(Orders->Params()->Count(), 4);
    EXPECT_EQ(Typed->GetSQLText(), TypedSent);

    // The password is never stored, so it has to be supplied after loading and before the first
    // Open, which logs in by itself.
    Conn->SetPassword(Server->Password());
    Orders->Open();
    EXPECT_TRUE(Conn->Connected());
    ASSERT_TRUE(Orders->Active());
    EXPECT_EQ(Orders->RecordCount(), 3);  // ids 2..4
    // Totals was never opened here: opening its master ran the batch once and handed it the second
    // result.
    ASSERT_TRUE(Totals->Active());
    EXPECT_EQ(Totals->FieldByName("n")->AsInteger(), 5);  // ids 1..5
    Lines->Open();
    ASSERT_TRUE(Lines->Active());
    // Moving the master is enough for Lines to fetch again with :id = 2, which gives items 'a' and
    // 'b'. Order 4 would give one row and order 3 none.
    Orders->Locate("id", Variant(int32_t{2}), {});
    EXPECT_EQ(Lines->RecordCount(), 2);

    Typed->Open();
    ASSERT_TRUE(Typed->Active());
    EXPECT_EQ(Typed->FieldByName("s")->AsString(), "O'Brien\r\n\xC3\xA9");
    EXPECT_EQ(Typed->FieldByName("si")->AsInteger(), -32768);
    EXPECT_EQ(Typed->FieldByName("i")->AsInteger(), 2147483647);
    EXPECT_EQ(Typed->FieldByName("b")->AsInteger(), 1);
    EXPECT_DOUBLE_EQ(Typed->FieldByName("f")->AsFloat(), -1.25e-5);
    EXPECT_DOUBLE_EQ(Typed->FieldByName("c")->AsFloat(), 1234.5678);
    EXPECT_EQ(Typed->FieldByName("m")->AsString(), "a memo");
    EXPECT_EQ(Typed->FieldByName("bl")->AsString(), std::string("\x00\x01\xFE\xFF", 4));
    EXPECT_TRUE(Typed->FieldByName("n")->IsNull());
    Orders->Close();
    Typed->Close();
    Conn->Disconnect();
  }

  // A hand edit: tabs for indentation, CRLF line breaks, a string split with '+', and
  // ReadOnly removed so that its default (False) applies (with CachedUpdates, its inverse,
  // which would set it too).
  std::string Edited;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) {
    if (L == "    ReadOnly = True" || L == "    CachedUpdates = False") continue;
    // An empty line has no first non-blank, and the cap at its size keeps substr within range. Two
    // blanks of indentation become one tab, so a property indented by four gets two.
    const size_t B = std::min(L.find_first_not_of(' '), L.size());
    Edited += std::string(B / 2, '\t') + L.substr(B) + "\r\n";
  }
  const size_t Sales = Edited.find("'sales'");
  ASSERT_NE(Sales, std::string::npos);
  // Seven characters are the word and its two quotes. The reader must join 'sa' and 'les' across
  // the line break for the final comparison to hold.
  Edited.replace(Sales, 7, "'sa' +\r\n 'les'");
  TDataModule M(nullptr);
  Read(Edited, &M);
  auto* Lines = Find<TSybQuery>(M, "Lines");
  ASSERT_TRUE(Lines);
  EXPECT_FALSE(Lines->ReadOnly());
  // Putting back the one removed setting must restore the full original text, CachedUpdates line
  // included.
  Lines->SetReadOnly(true);
  EXPECT_EQ(Write(&M, sofText), Text);
}

// Covers the types and attributes that SalesModule leaves out. It needs no server, as the values
// are compared in memory.
TEST(FormFileParams, EveryParameterTypeAndValueKindRoundTrips) {
  TDataModule M(nullptr);
  M.SetName("Kinds");
  auto* Q = new TSybQuery(&M);
  Q->SetName("Q");
  Q->SQL()->SetText("select :a, :b, :c, :d, :e, :f, :g, :h, :i, :j");
  TParams* P = Q->Params();
  P->Items(0)->SetAsWord(65535);
  P->Items(1)->SetAsLargeInt(INT64_MIN);
  P->Items(2)->SetAsDate(EncodeDate(1, 1, 1));
  P->Items(3)->SetAsTime(EncodeTime(23, 59, 59, 999));
  P->Items(4)->SetAsBCD(-0.0001);
  P->Items(5)->SetAsSmallInt(5);    // small values are written as the smallest integer
  P->Items(6)->SetAsLargeInt(7);
  P->Items(7)->SetDataType(ftString);
  P->Items(7)->SetValue(Variant::Null());
  P->Items(7)->SetBound(true);  // bound, NULL
  P->Items(8)->SetAsFloat(0.1);
  P->Items(8)->SetParamType(ptInputOutput);
  P->Items(8)->SetPrecision(10);
  P->Items(8)->SetNumericScale(3);
  P->Items(8)->SetSize(8);
  // Longer than 65535 bytes, so a length kept in 16 bits would not be enough.
  P->Items(9)->SetAsString(std::string(70000, 'q'));
  TParams Before(nullptr);
  // A copy of the parameters, because P dangles once Q is deleted below.
  Before.Assign(P);
  const std::string Text = Write(&M, sofText);
  // The digits alone are one more than the largest signed 64-bit value, so the number can only be
  // read correctly together with its sign.
  EXPECT_TRUE(Has(Text, "        DataType = ftLargeint\n        Name = 'b'\n        Value = -9223372036854775808\n"));
  // A bound NULL is written as a value. The unbound parameter n in SalesModule is NULL too, but
  // gets no Value line at all.
  EXPECT_TRUE(Has(Text, "        Name = 'h'\n        Value = Null\n"));
  delete Q;
  TDataModule Copy(nullptr);
  Read(Text, &Copy);
  TParams* Loaded = Find<TSybQuery>(Copy, "Q")->Params();
  ASSERT_EQ(Loaded->Count(), 10);
  for (int I = 0; I < 10; ++I) {
    EXPECT_TRUE(Loaded->Items(I)->IsEqual(Before.Items(I))) << I;
    // The file shows 5 and 7 merely as small integers, so the value's own kind has to be recovered
    // from the stored DataType.
    EXPECT_EQ(Loaded->Items(I)->Value().VarType(), Before.Items(I)->Value().VarType()) << I;
  }
  EXPECT_TRUE(Loaded->Items(7)->Bound());
  EXPECT_EQ(Loaded->Items(8)->ParamType(), ptInputOutput);
  EXPECT_EQ(Loaded->Items(8)->Precision(), 10);
  EXPECT_EQ(Loaded->Items(8)->NumericScale(), 3);
  EXPECT_EQ(Loaded->Items(8)->Size(), 8);
  EXPECT_EQ(Loaded->Items(9)->AsString(), std::string(70000, 'q'));
}

TEST(FormFileParams, ParamDataIsWrittenWhenItHoldsSomething) {
  // No markers, no ancestor: no ParamData.
  TDataModule M(nullptr);
  auto* Q = new TSybQuery(&M);
  Q->SetName("Q");
  Q->SQL()->SetText("select 1");
  EXPECT_FALSE(Has(Write(&M, sofText), "ParamData"));
  // Markers without values still write their (typeless) items.
  Q->SQL()->SetText("select :a");
  // A marker nobody has set has no type and no value, so just its name is written.
  EXPECT_TRUE(Has(Write(&M, sofText), "    ParamData = <\n      item\n        Name = 'a'\n      end>\n"));

  // With an ancestor: none while the parameters equal the ancestor's; one changed value
  // writes the whole collection.
  Q->SQL()->SetText("select :a, :b");
  Q->Params()->Items(0)->SetAsInteger(1);
  Q->Params()->Items(1)->SetAsString("x");
  const std::string Base = Write(&M, sofBinary);
  TDataModule Ancestor(nullptr), Derived(nullptr);
  Read(Base, &Ancestor);
  Read(Base, &Derived);
  // The module has no name, so its header holds the class alone. Q is listed as inherited with
  // nothing inside, since none of its properties differ.
  EXPECT_EQ(Write(&Derived, sofText, &Ancestor), "object TDataModule\n  inherited Q: TSybQuery\n  end\nend\n");
  Find<TSybQuery>(Derived, "Q")->Params()->Items(1)->SetAsString("y");
  const std::string Diff = Write(&Derived, sofText, &Ancestor);
  // Item a appears again although only b changed: a collection is compared and written as a whole,
  // never item by item.
  EXPECT_TRUE(Has(Diff, "  inherited Q: TSybQuery\n    ParamData = <\n      item\n        DataType = ftInteger\n"
                        "        Name = 'a'\n        Value = 1\n      end\n      item\n        DataType = ftString\n"
                        "        Name = 'b'\n        Value = 'y'\n      end>\n  end\n"))
      << Diff;
  // Read over the ancestor, the difference gives the derived parameters.
  TDataModule Again(nullptr);
  Read(Base, &Again);
  // The second read finds the existing Q and replaces its items. Were they appended instead, the
  // list would be 1, 'x', 1, 'y' and the SQL text, which takes the first two, would still say 'x'.
  Read(Diff, &Again);
  EXPECT_EQ(Find<TSybQuery>(Again, "Q")->GetSQLText(), "select 1, 'y'\n");
}

TEST(FormFileParams, StoredItemsAndMarkersThatDoNotMatch) {
  TDataModule M(nullptr);
  auto* Q = new TSybQuery(&M);
  Q->SetName("Q");
  Q->SQL()->SetText("select :a, :b");
  Q->Params()->Items(0)->SetAsInteger(1);
  Q->Params()->Items(1)->SetAsInteger(2);
  const std::string Text = Write(&M, sofText);
  delete Q;
  // Searching from one past the first item finds the second.
  const size_t Second = Text.find("      item", Text.find("      item") + 1);
  const size_t End = Text.find("      end>");
  ASSERT_NE(Second, std::string::npos);

  // A hand-edited file with fewer items than markers loads; the SQL text cannot be built.
  {
    TDataModule Fewer(nullptr);
    // The cut falls just before the line break ahead of the second item, so the added ">" directly
    // follows the first item's end and closes the list.
    Read(Text.substr(0, Second - 1) + ">\n  end\nend\n", &Fewer);
    auto* L = Find<TSybQuery>(Fewer, "Q");
    EXPECT_EQ(L->Params()->Count(), 1);
    // The second marker asks for item 1 of a list that holds only item 0.
    EXPECT_THROW(L->GetSQLText(), EListError);
  }
  // An empty stored list keeps the items built from SQL, so the file reads and writes back
  // the same way every time.
  {
    TDataModule Empty(nullptr);
    const size_t First = Text.find("    ParamData = <");
    Read(Text.substr(0, First) + "    ParamData = <>\n  end\nend\n", &Empty);
    EXPECT_EQ(Find<TSybQuery>(Empty, "Q")->Params()->Count(), 2);
    // The comparison is with this first rewrite and not with Text, because the values 1 and 2 were
    // dropped along with the stored items.
    const std::string Once = Write(&Empty, sofText);
    TDataModule Again(nullptr);
    Read(Once, &Again);
    EXPECT_EQ(Write(&Again, sofText), Once);
  }
  // Extra items are kept and never used for the text.
  {
    TDataModule More(nullptr);
    // Text is cut before the closing "end>", so the second item gets a plain end and the third one
    // closes the list.
    std::string Extra = Text.substr(0, End) +
                        "      end\n      item\n        DataType = ftInteger\n        Name = 'c'\n"
                        "        Value = 3\n      end>\n  end\nend\n";
    Read(Extra, &More);
    auto* L = Find<TSybQuery>(More, "Q");
    EXPECT_EQ(L->Params()->Count(), 3);
    EXPECT_EQ(L->GetSQLText(), "select 1, 2\n");
  }
}

TEST(FormFileParams, PropertiesNeverStoredAreRefusedWhenAFileHoldsThem) {
  TDataModule M(nullptr);
  auto* Q = new TSybQuery(&M);
  Q->SetName("Q");
  auto* C = new TSybConnect(&M);
  C->SetName("C");
  C->SetDatabaseName("NeverStoredDB");
  const std::string Text = Write(&M, sofText);
  delete Q;
  // The connection has to go too, or the copy loaded at the end of the test could not take the
  // name NeverStoredDB.
  delete C;
  struct TCase {
    const char* Component;
    const char* Line;
  } Cases[] = {{"object C: TSybConnect\n", "Password = 'x'"}, {"object C: TSybConnect\n", "Connected = True"},
               {"object C: TSybConnect\n", "HostName = 'h'"}, {"object Q: TSybQuery\n", "Active = True"},
               {"object Q: TSybQuery\n", "Params = <>"}};
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Line);
    std::string Edited = Text;
    const size_t At = Edited.find(K.Component);
    ASSERT_NE(At, std::string::npos);
    // The line goes in right below the component's header, as its first property.
    Edited.insert(At + std::string(K.Component).size(), std::string("    ") + K.Line + "\n");
    TDataModule R(nullptr);
    try {
      Read(Edited, &R);
      ADD_FAILURE() << "read";
    } catch (const EReadError& E) {
      EXPECT_TRUE(Has(E.Message(), "never stored")) << E.Message();
    }
    // A refused read takes back what it had already created, including a component that was loaded
    // before the bad line.
    EXPECT_EQ(R.ComponentCount(), 0);
  }
  // SQLText carries nothing: its value in a file is ignored.
  std::string Edited = Text;
  // 20 is the length of the searched header with its line break, so the property lands on the next
  // line.
  Edited.insert(Edited.find("object Q: TSybQuery\n") + 20, "    SQLText = 'drop table t'\n");
  TDataModule R(nullptr);
  Read(Edited, &R);
  EXPECT_EQ(Find<TSybQuery>(R, "Q")->GetSQLText(), "");
}

// A circle of masters would close its queries forever; it is refused, from a file and
// from code.
TEST(FormFileParams, ACircleOfMastersIsRefused) {
  TSybQuery A(nullptr), B(nullptr);
  A.SetName("A");
  B.SetName("B");
  // The shortest circle: a query that is its own master.
  EXPECT_THROW(A.SetMaster(&A), Exception);
  B.SetMaster(&A);
  EXPECT_THROW(A.SetMaster(&B), Exception);
  // The refusal comes before any change, so A is left without a master.
  EXPECT_EQ(A.Master(), nullptr);
  const std::string Text =
      "object M: TDataModule\n  object A: TSybQuery\n    Master = B\n  end\n"
      "  object B: TSybQuery\n    Master = A\n  end\nend\n";
  TDataModule R(nullptr);
  try {
    Read(Text, &R);
    ADD_FAILURE() << "read";
  } catch (const EReadError& E) {
    EXPECT_TRUE(Has(E.Message(), "line 6, column 14: B.Master: B.SetMaster: A receives its rows from this query already")) << E.Message();
  }
  EXPECT_EQ(R.ComponentCount(), 0);
}

// A new connection's name comes from the registry, so an empty one must be written to read
// back empty (found by the stream fuzz target).
TEST(FormFileParams, AnEmptyConnectionNameReadsBackEmpty) {
  const std::string Text =
      "object M: TDataModule\n  object Conn: TSybConnect\n    DatabaseName = ''\n  end\nend\n";
  std::string Binary;
  {
    // Connection names are unique in the process: the first module goes before the second.
    TDataModule First(nullptr);
    Read(Text, &First);
    EXPECT_EQ(Find<TSybConnect>(First, "Conn")->DatabaseName(), "");
    Binary = Write(&First, sofBinary);
  }
  TDataModule Second(nullptr);
  Read(Binary, &Second);
  // Had the empty name been left out of the binary form, this connection would have kept the name
  // the registry gave it.
  EXPECT_EQ(Find<TSybConnect>(Second, "Conn")->DatabaseName(), "");
  EXPECT_EQ(Write(&Second, sofBinary), Binary);
}

}  // namespace
}  // namespace ostrel::test
