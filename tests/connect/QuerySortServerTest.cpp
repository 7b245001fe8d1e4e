// The query's rows sorted, filtered and searched in the dataset, against the project's
// server: SortFields and AutoSort at open, Locate and Lookup on the fetched rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerSupport.h"
#include "dataset/SybDataSetConsts.h"

namespace ostrel::test {
namespace {

const char* kSeed = R"(
create table words (id int not null primary key, name varchar(20) null, n int null);
insert into words values (1, 'b', 30);
insert into words values (2, 'A', -2147483648);
insert into words values (3, 'été', 2147483647);
insert into words values (4, 'a', 0);
insert into words values (5, 'Жук', null);
insert into words values (6, null, 7);
)";

class QuerySort : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.SeedSql = kSeed;
    StartServer(O);
  }
  std::vector<std::string> Shown(const char* Field) {
    std::vector<std::string> Result;
    TField* F = Q->FieldByName(Field);
    for (Q->First(); !Q->Eof(); Q->Next()) Result.push_back(F->IsNull() ? "NULL" : F->AsString());
    return Result;
  }
  using Strings = std::vector<std::string>;
};

TEST_F(QuerySort, SortFieldsAndAutoSortOrderTheFetchedRows) {
  Q->SQL()->SetText("select id, name, n from words order by id desc");
  Q->SetSortFieldNames("name");
  Q->SetAutoSort(true);
  Q->Open();
  // The dataset's order, not the server's: NULL first, then the collation order.
  EXPECT_EQ(Shown("name"), (Strings{"NULL", "a", "A", "b", "été", "Жук"}));
  EXPECT_TRUE(Q->RecordsSorted);

  // A posted record moves to its place.
  Q->Append();
  Q->FieldByName("id")->SetAsInteger(7);
  Q->FieldByName("name")->SetAsString("B");
  Q->Post();
  EXPECT_EQ(Shown("name"), (Strings{"NULL", "a", "A", "b", "B", "été", "Жук"}));

  // Integers of the widest range, descending: NULLs last (5 and 7, in either order).
  Q->SortOn("n", {btcoDescending});
  const Strings Ids = Shown("id");
  EXPECT_EQ(Strings(Ids.begin(), Ids.begin() + 5), (Strings{"3", "1", "6", "4", "2"}));

  // Reopened: SortFields is resolved again and the rows sorted again, with the options of
  // the last sort.
  Q->Close();
  Q->Open();
  EXPECT_EQ(Shown("id"), (Strings{"5", "3", "1", "2", "4", "6"}));
}

TEST_F(QuerySort, LocateAndLookup) {
  Q->SQL()->SetText("select id, name, n from words");
  Q->Open();
  EXPECT_TRUE(Q->Locate("name", "été", {}));
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 3);
  EXPECT_FALSE(Q->Locate("name", "ÉTÉ", {}));
  EXPECT_TRUE(Q->Locate("name", "ÉTÉ", {loCaseInsensitive}));
  EXPECT_TRUE(Q->Locate("name", "жу", {loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 5);
  EXPECT_TRUE(Q->Locate("name;n", VarArrayOf({"A", -2147483647 - 1}), {}));
  EXPECT_EQ(Q->RecNo(), 2);

  // Bisection once the application says the rows are sorted on the leading sort field.
  Q->SortOn("n;id", {});
  Q->SetDoBinaryLocate(true);
  EXPECT_TRUE(Q->Locate("n", 2147483647, {}));
  EXPECT_FALSE(Q->LastLocateWasBinary());
  Q->SetSorted(true);
  EXPECT_TRUE(Q->Locate("n", 30, {}));
  EXPECT_TRUE(Q->LastLocateWasBinary());
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 1);
  EXPECT_TRUE(Q->Locate("n", Null(), {}));
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 5);

  // Lookup answers from the found record and leaves the current one.
  Q->First();
  Q->Next();
  const int Current = Q->FieldByName("id")->AsInteger();
  EXPECT_EQ(Q->Lookup("id", 3, "name;n"), VarArrayOf({"été", 2147483647}));
  EXPECT_TRUE(Q->Lookup("id", 99, "name").IsNull());
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), Current);
  EXPECT_EQ(Q->RecNo(), 2);

  // Key values of two dimensions: the query's own error class.
  try {
    Q->Locate("id", VarArrayCreate({0, 1, 0, 1}, varVariant), {});
    ADD_FAILURE() << "no exception";
  } catch (const ESybQueryError& E) {
    EXPECT_EQ(E.Message(), sybdatasetconsts::SKeyDimensions);
  }
  EXPECT_FALSE(Q->Found());
  EXPECT_EQ(Q->RecNo(), 2);
}

TEST_F(QuerySort, TheFilterHidesRowsFromTheCountAndLocate) {
  Q->SQL()->SetText("select id, name from words");
  Q->Open();
  Q->OnFilterRecord = [](TDataSet* DS, bool& Accept) {
    Accept = !DS->FieldByName("name")->IsNull();
  };
  Q->SetFiltered(true);
  EXPECT_EQ(Q->RecordCount(), 5);
  EXPECT_FALSE(Q->Locate("id", 6, {}));
  EXPECT_TRUE(Q->Locate("id", 5, {}));
  Q->SetFiltered(false);
  EXPECT_EQ(Q->RecordCount(), 6);
  EXPECT_TRUE(Q->Locate("id", 6, {}));
}

}  // namespace
}  // namespace ostrel::test
