// Sorting, filtering, key searches, key records from variants, Locate and Lookup over the
// record store (the test store forwards to the store's own operations, as the query does).
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "MemoryStore.h"
#include "dataset/SybCollation.h"
#include "dataset/SybDataSetConsts.h"
#include "db/DBConsts.h"
#include "support/ErrorOf.h"

namespace ostrel::test {
namespace {

namespace consts = sybdatasetconsts;

// The values of one column in cursor order ("NULL" for NULL).
std::vector<std::string> Column(TDataSet& DS, const std::string& Name) {
  std::vector<std::string> Result;
  TField* F = DS.FieldByName(Name);
  for (DS.First(); !DS.Eof(); DS.Next()) Result.push_back(F->IsNull() ? "NULL" : F->AsString());
  return Result;
}

using Strings = std::vector<std::string>;

std::unique_ptr<TMemoryStore> Open(TestTable Table) {
  auto Store = std::make_unique<TMemoryStore>();
  Store->Table = std::move(Table);
  Store->Open();
  return Store;
}

TestTable Names() {
  return TestTable{{{"ID", ftInteger}, {"NAME", ftString, 12}},
                   {{1, "b"}, {2, Null()}, {3, "a"}, {4, "B"}, {5, "c"}}};
}

// An ICU collator as the dataset opens it, for comparing with std::sort.
struct TIcuCollator {
  explicit TIcuCollator(const char* Locale, UCollationStrength Strength) {
    UErrorCode Status = U_ZERO_ERROR;
    C = ucol_open(Locale, &Status);
    ucol_setStrength(C, Strength);
  }
  ~TIcuCollator() { ucol_close(C); }
  bool Less(const std::string& A, const std::string& B) const {
    UErrorCode Status = U_ZERO_ERROR;
    return ucol_strcollUTF8(C, A.data(), static_cast<int32_t>(A.size()), B.data(),
                            static_cast<int32_t>(B.size()), &Status) == UCOL_LESS;
  }
  UCollator* C;
};

// ---- value comparison

template <typename T>
std::string Area(T V) {
  std::string S(sizeof V, '\0');
  std::memcpy(S.data(), &V, sizeof V);
  return S;
}

TEST(SybDataSetCompare, ValuesByType) {
  TMemoryStore Store;
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    TFieldType Type;
    std::string A, B;
    int Sign;
  };
  const std::vector<Case> Cases = {
      {ftInteger, Area<int32_t>(2147483647), Area<int32_t>(-2147483647 - 1), 1},
      {ftInteger, Area<int32_t>(-2147483647 - 1), Area<int32_t>(2147483647), -1},
      {ftAutoInc, Area<int32_t>(7), Area<int32_t>(7), 0},
      {ftSmallint, Area<int16_t>(-32768), Area<int16_t>(32767), -1},
      {ftWord, Area<uint16_t>(65535), Area<uint16_t>(1), 1},
      {ftBoolean, Area<int16_t>(0), Area<int16_t>(5), -1},
      {ftBoolean, Area<int16_t>(1), Area<int16_t>(5), 0},
      {ftLargeint, Area<int64_t>(INT64_MIN), Area<int64_t>(INT64_MAX), -1},
      {ftLargeint, Area<int64_t>(INT64_MAX), Area<int64_t>(INT64_MAX - 1), 1},
      {ftFloat, Area<double>(-0.0), Area<double>(0.0), 0},
      {ftFloat, Area<double>(1e300), Area<double>(-1e300), 1},
      {ftCurrency, Area<double>(NaN), Area<double>(1e308), 1},
      {ftDateTime, Area<double>(1.5), Area<double>(2.5), -1},
      {ftDate, Area<int32_t>(-5) + Area<int32_t>(99), Area<int32_t>(-5) + Area<int32_t>(1), 0},
      {ftTime, Area<int32_t>(1000), Area<int32_t>(999), 1},
      {ftBCD, Area(StrToBcd("10.5")), Area(StrToBcd("9.75")), 1},
      {ftBCD, Area(StrToBcd("-1")), Area(StrToBcd("-2")), 1},
      {ftBCD, Area(StrToBcd("-0.001")), Area(StrToBcd("0")), -1},
      {ftBCD, Area(StrToBcd("2.50")), Area(StrToBcd("2.5")), 0},
      {ftBytes, std::string("\x80\x00", 2), std::string("\x7f\xff", 2), 1},
      {ftBytes, std::string("ab", 2), std::string("ab", 2), 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Type));
    const int R =
        Store.CompareFieldValues(C.A.data(), C.B.data(), C.Type, false, false, C.A.size());
    EXPECT_EQ((R > 0) - (R < 0), C.Sign);
  }
}

TEST(SybDataSetCompare, TextCaseAccentsAndPartialKeys) {
  TMemoryStore Store;
  struct Case {
    std::string Key, Value;
    bool Partial, Insensitive;
    bool Equal;
  };
  const std::vector<Case> Cases = {
      {"Abc", "abc", false, true, true},  {"Abc", "abc", false, false, false},
      {"ab", "abc", true, false, true},   {"abc", "ab", true, false, false},
      {"ab", "abc", false, false, false}, {"AB", "abc", true, true, true},
      {"e", "é", false, true, false},     {"ЁЖ", "ёж", false, true, true},
      {"Жё", "жёлтый", true, true, true}, {"é", "éa", true, false, true},
      {"é", "ea", true, true, false},     {"", "anything", true, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Key + " / " + C.Value);
    std::string A = C.Key, B = C.Value;
    const size_t Length = std::max(A.size(), B.size()) + 1;
    A.resize(Length, '\0');
    B.resize(Length, '\0');
    const int R =
        Store.CompareFieldValues(A.data(), B.data(), ftString, C.Partial, C.Insensitive, Length);
    EXPECT_EQ(R == 0, C.Equal) << R;
  }
  // A value area without a terminator is read no further than its length.
  const char Full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Store.CompareFieldValues(Full, "abc", ftString, false, false, 3), 0);
}

// ---- sorting

TEST(SybDataSetSort, NullFirstAscendingAndLastDescending) {
  auto Store = Open(Names());
  Store->SortOn("NAME", {});
  EXPECT_EQ(Column(*Store, "NAME"), (Strings{"NULL", "a", "b", "B", "c"}));
  EXPECT_TRUE(Store->RecordsSorted);
  Store->SortOn("NAME", {btcoDescending});
  EXPECT_EQ(Column(*Store, "NAME"), (Strings{"c", "B", "b", "a", "NULL"}));
  // Case-insensitive, equal names ordered by record number (fetched ones all -1: any order).
  Store->SortOn("NAME", {btcoCaseInsensitive});
  const Strings Names = Column(*Store, "NAME");
  EXPECT_EQ(Names[0], "NULL");
  EXPECT_EQ(Names[1], "a");
  EXPECT_EQ(Names[4], "c");
  EXPECT_EQ(Store->LastSortFieldNames, "NAME");
  EXPECT_EQ(Store->SortOptions, TBTCompareOptions{btcoCaseInsensitive});
}

TEST(SybDataSetSort, SeveralFieldsAndTheCursorsPosition) {
  auto Store = Open(TestTable{{{"A", ftInteger}, {"B", ftString, 5}},
                              {{2, "x"}, {1, "z"}, {2, "a"}, {1, "b"}, {Null(), "q"}}});
  Store->Next();
  Store->Next();
  ASSERT_EQ(Store->RecNo(), 3);
  Store->SetSortFieldNames("A; B");
  EXPECT_EQ(Column(*Store, "B"), (Strings{"q", "b", "z", "a", "x"}));
  // The cursor stays at the list position it had: the third record.
  Store->First();
  Store->MoveBy(2);
  Store->SortOn("B", {btcoDescending});
  EXPECT_EQ(Store->RecNo(), 3);
  EXPECT_EQ(Store->FieldByName("B")->AsString(), "q");
}

TEST(SybDataSetSort, NothingToSortChangesNothing) {
  TMemoryStore Closed;
  Closed.Table = Names();
  Closed.SortOn("", {});  // not active: nothing, not even a field lookup
  EXPECT_FALSE(Closed.RecordsSorted);

  auto Empty = Open(TestTable{Names().Columns, {}});
  Empty->SortOn("NAME", {});
  EXPECT_FALSE(Empty->RecordsSorted);

  auto Store = Open(Names());
  const std::vector<char*> Before = Store->RecordList;
  Store->SortOn("", {});
  EXPECT_EQ(Store->RecordList, Before);
  EXPECT_FALSE(Store->RecordsSorted);
}

TEST(SybDataSetSort, SortFieldsAndAutoSort) {
  auto Store = Open(Names());
  // Writing SortFields on an open store sorts at once, AutoSort or not.
  Store->SetSortFieldNames("ID");
  Store->SortOn("ID", {btcoDescending});
  Store->SetSortFieldNames("ID");
  EXPECT_EQ(Column(*Store, "ID"), (Strings{"5", "4", "3", "2", "1"}));
  // Switching AutoSort on while sorted on the same text does not sort again.
  Store->SetAutoSort(true);
  std::reverse(Store->RecordList.begin(), Store->RecordList.end());
  Store->SetAutoSort(true);
  Store->Refresh();
  EXPECT_EQ(Column(*Store, "ID"), (Strings{"1", "2", "3", "4", "5"}));
  // Once not sorted (an insert), switching it on sorts.
  Store->Append();
  Store->FieldByName("ID")->SetAsInteger(0);
  Store->Post();
  EXPECT_FALSE(Store->RecordsSorted);
  Store->SetAutoSort(true);
  EXPECT_EQ(Column(*Store, "ID"), (Strings{"5", "4", "3", "2", "1", "0"}));
}

TEST(SybDataSetSort, AutoSortPlacesAPostedRecordInADescendingOrder) {
  auto Store = Open(Names());
  Store->SetSortFieldNames("ID");
  Store->Sort({btcoDescending});
  Store->SetAutoSort(true);
  Store->Append();
  Store->FieldByName("ID")->SetAsInteger(3);
  Store->FieldByName("NAME")->SetAsString("new");
  Store->Post();
  EXPECT_EQ(Column(*Store, "ID"), (Strings{"5", "4", "3", "3", "2", "1"}));
  // An edit that changes the key moves the record as well.
  ASSERT_TRUE(Store->Locate("NAME", "new", {}));
  Store->Edit();
  Store->FieldByName("ID")->SetAsInteger(9);
  Store->Post();
  EXPECT_EQ(Column(*Store, "ID"), (Strings{"9", "5", "4", "3", "2", "1"}));
  Store->Append();
  Store->FieldByName("ID")->SetAsInteger(-1);
  Store->Post();
  EXPECT_EQ(Column(*Store, "ID").back(), "-1");
}

TEST(SybDataSetSort, SortFieldsAreResolvedAtOpen) {
  TMemoryStore Store;
  Store.Table = Names();
  Store.SetSortFieldNames("NAME");
  Store.SetAutoSort(true);
  bool AfterOpen = false;
  Store.AfterOpen = [&](TDataSet*) { AfterOpen = true; };
  Store.Open();
  EXPECT_TRUE(AfterOpen);
  EXPECT_EQ(Column(Store, "NAME"), (Strings{"NULL", "a", "b", "B", "c"}));
  Store.Close();

  // A name that does not resolve: emptied, the error passes, AfterOpen is not fired.
  Store.SetSortFieldNames("NAME;NOPE");
  AfterOpen = false;
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Open(); }),
            Format(dbconsts::SFieldNotFound, {std::string("NOPE")}));
  EXPECT_FALSE(AfterOpen);
  EXPECT_EQ(Store.SortFields(), "");
  EXPECT_TRUE(Store.SortFieldList.empty());
  EXPECT_TRUE(Store.Active());
}

TEST(SybDataSetSort, FieldsThatCannotBeSortedOn) {
  TMemoryStore Store;
  Store.Table = TestTable{{{"ID", ftInteger}, {"NOTE", ftBlob}}, {{1, "a"}}};
  for (const char* Name : {"ID", "NOTE"}) {
    TField* F = std::string(Name) == "ID" ? static_cast<TField*>(new TIntegerField(nullptr))
                                          : new TBlobField(nullptr);
    F->SetFieldName(Name);
    F->SetDataSet(&Store);
  }
  auto Other = Open(TestTable{{{"ID", ftInteger}}, {{1}}});
  auto* Look = new TIntegerField(nullptr);
  Look->SetFieldName("LOOK");
  Look->SetFieldKind(fkLookup);
  Look->SetLookupDataSet(Other.get());
  Look->SetKeyFields("ID");
  Look->SetLookupKeyFields("ID");
  Look->SetLookupResultField("ID");
  Look->SetDataSet(&Store);
  Store.Open();
  Store.SetSortFieldNames("ID");
  for (const char* Names : {"NOTE", "ID;LOOK"}) {
    SCOPED_TRACE(Names);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.SetSortFieldNames(Names); }),
              consts::SUnsupportedFieldType);
    // The old text and its resolved list stay.
    EXPECT_EQ(Store.SortFields(), "ID");
    EXPECT_EQ(Store.SortFieldList, (std::vector<TField*>{Store.FieldByName("ID")}));
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Locate(Names, Variant(1), {}); }),
              consts::SUnsupportedFieldType);
  }
}

// The sort on precomputed keys and the quicksort on the record comparison give the same
// order: random rows with duplicates, NULLs, mixed case, non-ASCII text and record numbers
// that break ties. OSTREL_SEED replays a run.
TEST(SybDataSetSort, KeysOrderAsTheRecordComparison) {
  const char* Env = std::getenv("OSTREL_SEED");
  const unsigned Seed = Env != nullptr ? static_cast<unsigned>(std::strtoul(Env, nullptr, 10))
                                       : std::random_device{}();
  SCOPED_TRACE("OSTREL_SEED=" + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<std::string> Words = {"apple", "Apple", "APPLE", "éclair",   "eclair", "Éclair",
                                          "ёлка",  "Ёлка",  "елка",  "жук",      "Жук",    "zoo",
                                          "",      "a b",   "ä",     "\xff\xfe", "straße"};
  TestTable Table{{{"T", ftString, 16},
                   {"I", ftInteger},
                   {"F", ftFloat},
                   {"L", ftLargeint},
                   {"B", ftBoolean},
                   {"Y", ftBytes, 2}},
                  {}};
  for (int R = 0; R < 400; ++R) {
    auto Maybe = [&](Variant V) { return Random() % 7 == 0 ? Null() : V; };
    Table.Rows.push_back({Maybe(Words[Random() % Words.size()]),
                          Maybe(static_cast<int32_t>(Random() % 5) - 2),
                          Maybe(static_cast<double>(Random() % 4) - 1.5),
                          Maybe((static_cast<int64_t>(Random() % 3) - 1) * (INT64_MAX / 2)),
                          Maybe(Random() % 2 == 0), Maybe(std::string(1, char(Random() % 3)))});
  }
  auto Store = Open(Table);
  for (char* Rec : Store->RecordList)
    Store->SetRecordNumber(Rec, Random() % 3 == 0 ? -1 : static_cast<int32_t>(Random() % 50));
  const std::vector<std::string> Lists = {"T", "I;T", "F;B;T", "L;Y", "B;I;F"};
  const std::vector<TBTCompareOptions> Options = {
      {}, {btcoCaseInsensitive}, {btcoDescending}, {btcoDescending, btcoCaseInsensitive}};
  for (const std::string& Names : Lists) {
    for (TBTCompareOptions O : Options) {
      SCOPED_TRACE(Names + " options " + std::to_string(O.Bits()));
      std::shuffle(Store->RecordList.begin(), Store->RecordList.end(), Random);
      Store->SortOn(Names, O);
      const std::vector<char*> ByKeys = Store->RecordList;
      std::vector<TField*> Fields;
      Store->BuildFieldList(Fields, Names);
      std::shuffle(Store->RecordList.begin(), Store->RecordList.end(), Random);
      Store->_InternalQuickSort(Fields, 0, static_cast<int>(Store->RecordList.size()) - 1);
      for (size_t I = 0; I < ByKeys.size(); ++I) {
        ASSERT_EQ(Store->_InternalSortCompareRecords(Fields, ByKeys[I], Store->RecordList[I]), 0)
            << "position " << I;
        if (I > 0) {
          ASSERT_LE(Store->_InternalSortCompareRecords(Fields, ByKeys[I - 1], ByKeys[I]), 0);
        }
      }
    }
  }
}

TEST(SybDataSetSort, CyrillicAndAccentedTextAsTheCollatorsOrderIt) {
  const Strings Words = {"яблоко", "Арбуз", "ёж",    "Ель", "банан", "apple", "Zebra",
                         "été",    "ete",   "Étage", "еж",  "Ёлка",  "ель",   "abc"};
  TestTable Table{{{"W", ftString, 20}}, {}};
  for (const std::string& W : Words) Table.Rows.push_back({W});
  auto Store = Open(Table);
  struct Case {
    TBTCompareOptions Options;
    const char* Locale;
    UCollationStrength Strength;
  };
  const std::string Sensitive = TBTCollators::SensitiveLocaleName();
  for (const Case& C : {Case{{btcoCaseInsensitive}, "ru", UCOL_SECONDARY},
                        Case{{}, Sensitive.c_str(), UCOL_IDENTICAL}}) {
    SCOPED_TRACE(C.Locale);
    TIcuCollator Coll(C.Locale, C.Strength);
    Strings Expected = Words;
    std::stable_sort(Expected.begin(), Expected.end(),
                     [&](const std::string& A, const std::string& B) { return Coll.Less(A, B); });
    Store->SortOn("W", C.Options);
    const Strings Sorted = Column(*Store, "W");
    // Equal under the collator: either order; compare as the collator sees them.
    ASSERT_EQ(Sorted.size(), Expected.size());
    for (size_t I = 0; I < Sorted.size(); ++I)
      EXPECT_FALSE(Coll.Less(Sorted[I], Expected[I]) || Coll.Less(Expected[I], Sorted[I]))
          << I << ": " << Sorted[I] << " vs " << Expected[I];
  }
}

// Datasets on several threads at once sort with their own collators.
TEST(SybDataSetSort, DatasetsOnSeveralThreads) {
  TestTable Table{{{"W", ftString, 20}}, {}};
  const Strings Words = {"Ёж", "еж", "Été", "ete", "Zoo", "apple", "Яма", "жук", "Ärger"};
  for (int I = 0; I < 200; ++I)
    Table.Rows.push_back({Words[static_cast<size_t>(I * 7) % Words.size()]});
  auto Reference = Open(Table);
  Reference->SortOn("W", {btcoCaseInsensitive});
  const Strings Expected = Column(*Reference, "W");
  std::vector<Strings> Results(4);
  std::vector<std::thread> Threads;
  for (Strings& Result : Results)
    Threads.emplace_back([&Table, &Result] {
      auto Store = Open(Table);
      for (int Round = 0; Round < 20; ++Round) {
        Store->SortOn("W", {btcoDescending});
        Store->SortOn("W", {btcoCaseInsensitive});
      }
      Result = Column(*Store, "W");
    });
  for (std::thread& T : Threads) T.join();
  for (const Strings& Result : Results) EXPECT_EQ(Result, Expected);
}

// A calculated sort field: recomputed between comparisons; its event failing in the middle
// of the sort leaves every record in the store once, the cursor on a record, controls on.
TEST(SybDataSetSort, CalculatedFieldsAndAFailingEvent) {
  TMemoryStore Store;
  Store.Table = Names();
  auto* Id = new TIntegerField(nullptr);
  Id->SetFieldName("ID");
  Id->SetDataSet(&Store);
  auto* Name = new TStringField(nullptr);
  Name->SetFieldName("NAME");
  Name->SetSize(12);
  Name->SetDataSet(&Store);
  auto* Neg = new TIntegerField(nullptr);
  Neg->SetFieldName("NEG");
  Neg->SetFieldKind(fkCalculated);
  Neg->SetDataSet(&Store);
  int Calls = 0, FailAt = -1;
  Store.OnCalcFields = [&](TDataSet*) {
    if (++Calls == FailAt) throw EDatabaseError("calc failed");
    Neg->SetAsInteger(-Id->AsInteger());
  };
  Store.Open();
  Store.SortOn("NEG", {});
  EXPECT_EQ(Column(Store, "ID"), (Strings{"5", "4", "3", "2", "1"}));
  // Found through the calculated key as well.
  EXPECT_TRUE(Store.Locate("NEG", -2, {}));
  EXPECT_EQ(Id->AsInteger(), 2);

  std::vector<char*> Before = Store.RecordList;
  std::sort(Before.begin(), Before.end());
  Calls = 0;
  FailAt = 7;
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.SortOn("NEG", {btcoDescending}); }), "calc failed");
  FailAt = -1;
  std::vector<char*> After = Store.RecordList;
  std::sort(After.begin(), After.end());
  EXPECT_EQ(After, Before);
  EXPECT_TRUE(Store.Active());
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_FALSE(Store.ControlsDisabled());
  EXPECT_FALSE(Store.IsEmpty());
  EXPECT_EQ(Column(Store, "ID").size(), 5u);
}

// The framework's buffers cannot be allocated again after the sort: the store is closed and
// the error passes on; nothing leaks, and the store opens again.
TEST(SybDataSetSort, BufferReallocationFailureClosesTheStore) {
  auto Store = Open(Names());
  Store->FailAllocationAfter = 0;
  EXPECT_THROW(Store->SortOn("NAME", {}), std::bad_alloc);
  Store->FailAllocationAfter = -1;
  EXPECT_FALSE(Store->Active());
  EXPECT_EQ(Store->State(), dsInactive);
  EXPECT_TRUE(Store->RecordList.empty());
  Store->Open();
  EXPECT_EQ(Store->RecordCount(), 5);
}

// ---- filtering and the key searches

TEST(SybDataSetFilter, HidesRecordsFromTheCursorTheCountAndLocate) {
  auto Store = Open(Names());
  Store->OnFilterRecord = [](TDataSet* DS, bool& Accept) {
    Accept = DS->FieldByName("ID")->AsInteger() % 2 == 1;
  };
  EXPECT_EQ(Store->RecordCount(), 5);  // not filtered until Filtered is set
  Store->SetFiltered(true);
  Store->First();
  EXPECT_EQ(Column(*Store, "ID"), (Strings{"1", "3", "5"}));
  EXPECT_EQ(Store->RecordCount(), 3);
  EXPECT_FALSE(Store->Locate("ID", 2, {}));
  EXPECT_TRUE(Store->Locate("ID", 3, {}));
  EXPECT_EQ(Store->RecNo(), 3);
  // Never the bisection while filtered.
  Store->SortOn("ID", {});
  Store->SetSorted(true);
  Store->SetDoBinaryLocate(true);
  EXPECT_TRUE(Store->Locate("ID", 5, {}));
  EXPECT_FALSE(Store->LastLocateWasBinary());
  // A sort whose cursor position now holds a hidden record shows the next visible one.
  Store->OnFilterRecord = [](TDataSet* DS, bool& Accept) {
    Accept = DS->FieldByName("ID")->AsInteger() != 4;
  };
  Store->First();
  Store->Next();
  ASSERT_EQ(Store->FieldByName("ID")->AsInteger(), 2);
  Store->SortOn("ID", {btcoDescending});
  EXPECT_EQ(Store->FieldByName("ID")->AsInteger(), 3);

  // Rejecting everything: no record, nothing found.
  Store->OnFilterRecord = [](TDataSet*, bool& Accept) { Accept = false; };
  Store->First();
  EXPECT_TRUE(Store->Eof());
  EXPECT_EQ(Store->RecordCount(), 0);
  EXPECT_FALSE(Store->Locate("ID", 1, {}));
  EXPECT_FALSE(Store->Found());
}

TEST(SybDataSetFilter, AFailingHandlerLeavesTheStoreUsable) {
  auto Store = Open(Names());
  bool Fail = false;
  Store->OnFilterRecord = [&](TDataSet*, bool& Accept) {
    if (Fail) throw EDatabaseError("filter failed");
    Accept = true;
  };
  Store->SetFiltered(true);
  Store->Next();
  Fail = true;
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store->Locate("ID", 4, {}); }), "filter failed");
  EXPECT_FALSE(Store->Found());
  EXPECT_FALSE(Store->ControlsDisabled());
  EXPECT_EQ(Store->State(), dsBrowse);
  Fail = false;
  EXPECT_EQ(Store->RecNo(), 2);
  EXPECT_EQ(Store->RecordCount(), 5);
}

TEST(SybDataSetSearch, BisectionInBothDirections) {
  TestTable Table{{{"N", ftInteger}}, {}};
  for (int I = 0; I < 1000; ++I) Table.Rows.push_back({I * 2});
  auto Store = Open(Table);
  std::vector<TField*> Fields;
  Store->BuildFieldList(Fields, "N");
  std::unique_ptr<char[]> KeyBlock(Store->NewRecordBlock());
  char* Key = KeyBlock.get();
  auto Find = [&](int32_t Value) {
    Store->PopulateRecord(Key, "N", Value);
    bool Found = true;
    Store->CurrentRecord = -1;
    Store->_InternalBinarySearch(Fields, 0, static_cast<int>(Store->RecordList.size()) - 1, Key,
                                 Found);
    return Found ? Store->CurrentRecord : -1;
  };
  for (TBTCompareOptions O : {TBTCompareOptions{}, TBTCompareOptions{btcoDescending}}) {
    Store->SortOn("N", O);
    const bool Down = O.Contains(btcoDescending);
    for (int Value : {0, 2, 998, 1000, 1996, 1998}) {
      SCOPED_TRACE(Value);
      EXPECT_EQ(Find(Value), Down ? 999 - Value / 2 : Value / 2);
    }
    for (int Value : {-1, 1, 999, 1999})  // between or beyond the stored values
      EXPECT_EQ(Find(Value), -1) << Value;
  }

  // An empty store reads no record.
  auto Empty = Open(TestTable{Table.Columns, {}});
  Empty->BuildFieldList(Fields, "N");
  std::unique_ptr<char[]> EmptyKeyBlock(Empty->NewRecordBlock());
  char* EmptyKey = EmptyKeyBlock.get();
  bool Found = true;
  Empty->_InternalBinarySearch(Fields, 0, -1, EmptyKey, Found);
  EXPECT_FALSE(Found);
}

TEST(SybDataSetSearch, FindFirstNextPriorLast) {
  auto Store = Open(Names());
  EXPECT_TRUE(Store->FindLast());
  EXPECT_EQ(Store->RecNo(), 5);
  EXPECT_FALSE(Store->FindNext());
  EXPECT_EQ(Store->RecNo(), 5);
  EXPECT_TRUE(Store->FindPrior());
  EXPECT_EQ(Store->RecNo(), 4);
  EXPECT_TRUE(Store->FindFirst());
  EXPECT_EQ(Store->RecNo(), 1);
  EXPECT_FALSE(Store->FindPrior());
  EXPECT_FALSE(Store->Found());
  EXPECT_EQ(Store->RecNo(), 1);
  // Filtered: the next record shown, not the next one stored.
  Store->OnFilterRecord = [](TDataSet* DS, bool& Accept) {
    Accept = DS->FieldByName("ID")->AsInteger() != 2;
  };
  Store->SetFiltered(true);
  EXPECT_TRUE(Store->FindNext());
  EXPECT_EQ(Store->RecNo(), 3);
}

// ---- key records

TEST(SybDataSetKeys, PopulateRecordErrors) {
  auto Store = Open(TestTable{{{"ID", ftInteger}, {"NAME", ftString, 4}, {"NOTE", ftBlob}}, {}});
  std::unique_ptr<char[]> KeyBlock(Store->NewRecordBlock());
  char* Key = KeyBlock.get();
  struct Case {
    std::string Names;
    Variant Values;
    std::string Error;
  };
  Variant TwoDim = VarArrayCreate({0, 1, 0, 0}, varVariant);
  const std::vector<Case> Cases = {
      {"ID;NAME", Variant(1), consts::SNonArrayVariant},
      {"", Variant(1), consts::SInvalidFieldCount},
      {"ID", TwoDim, consts::SArrayDimensions},
      {"ID;NAME", TwoDim, consts::SArrayDimensions},
      {"NOPE", Variant(1), Format(dbconsts::SFieldNotFound, {std::string("NOPE")})},
      {"NOTE", Variant("x"), consts::SUnsupportedFieldType},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Names);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store->PopulateRecord(Key, C.Names, C.Values); }),
              C.Error);
  }
  // Values that do not convert, or too few elements: the variant errors.
  EXPECT_THROW(Store->PopulateRecord(Key, "ID", "twelve"), EConvertError);
  EXPECT_THROW(Store->PopulateRecord(Key, "ID;NAME", VarArrayOf({1})), EVariantError);
}

TEST(SybDataSetKeys, ValuesInTheirValueAreaForms) {
  auto Store = Open(TestTable{{{"I", ftInteger},
                               {"S", ftString, 4},
                               {"B", ftBoolean},
                               {"D", ftBCD},
                               {"Y", ftBytes, 3},
                               {"L", ftLargeint},
                               {"T", ftDateTime},
                               {"W", ftSmallint}},
                              {}});
  std::unique_ptr<char[]> KeyBlock(Store->NewRecordBlock());
  char* Key = KeyBlock.get();
  auto Slot = [&](const char* Name) {
    return Store->GetFieldPointer(Key, Store->FieldByName(Name));
  };
  Store->PopulateRecord(Key, "S", "жжж");  // 6 bytes into 4: two whole characters
  EXPECT_EQ(std::string(Slot("S") + 1), "жж");
  EXPECT_EQ(Slot("I")[0], 0);  // the other fields stay NULL
  Store->PopulateRecord(Key, "S", "abcdef");
  EXPECT_EQ(std::string(Slot("S") + 1), "abcd");
  Store->PopulateRecord(Key, "I;B", VarArrayOf({7, true}));
  EXPECT_EQ(LoadUnaligned<int32_t>(Slot("I") + 1), 7);
  EXPECT_EQ(LoadUnaligned<int16_t>(Slot("B") + 1), 1);
  Store->PopulateRecord(Key, "B", false);
  EXPECT_EQ(Slot("B")[0], 1);
  EXPECT_EQ(LoadUnaligned<int16_t>(Slot("B") + 1), 0);
  Store->PopulateRecord(Key, "D", "-12.25");
  EXPECT_EQ(BcdToStr(LoadUnaligned<TBcd>(Slot("D") + 1)), "-12.25");
  Store->PopulateRecord(Key, "Y", std::string("\x01\x02", 2));
  EXPECT_EQ(std::string(Slot("Y") + 1, 3), std::string("\x01\x02\x00", 3));
  Store->PopulateRecord(Key, "L", Variant(int64_t{INT64_MAX - 1}));
  EXPECT_EQ(LoadUnaligned<int64_t>(Slot("L") + 1), INT64_MAX - 1);
  Store->PopulateRecord(Key, "L", -2.9);
  EXPECT_EQ(LoadUnaligned<int64_t>(Slot("L") + 1), -2);
  EXPECT_THROW(Store->PopulateRecord(Key, "L", 1e300), EVariantError);
  EXPECT_THROW(Store->PopulateRecord(Key, "W", 70000), EVariantError);
  const TDateTime Moment = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 7, 250);
  Store->PopulateRecord(Key, "T", Variant::FromDateTime(Moment));
  EXPECT_EQ(LoadUnaligned<double>(Slot("T") + 1), TimeStampToMSecs(DateTimeToTimeStamp(Moment)));
  Store->PopulateRecord(Key, "I", Null());
  EXPECT_EQ(Slot("I")[0], 0);
  EXPECT_EQ(LoadUnaligned<int32_t>(Slot("I") + 1), 0);
}

// ---- Locate and Lookup

TEST(SybDataSetLocate, BinaryOrSequential) {
  auto Store =
      Open(TestTable{{{"A", ftInteger}, {"B", ftInteger}}, {{3, 1}, {1, 2}, {2, 3}, {1, 1}}});
  Store->OnFilterRecord = [](TDataSet*, bool& Accept) { Accept = true; };
  struct Case {
    bool DoBinary, Sorted, Filtered;
    std::string Keys;
    bool Binary;
  };
  const std::vector<Case> Cases = {
      {true, true, false, "A", true},   {true, true, false, "A;B", true},
      {true, true, false, "B", false},  {true, true, false, "a", false},
      {false, true, false, "A", false}, {true, false, false, "A", false},
      {true, true, true, "A", false},
  };
  Store->SortOn("A;B", {});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Keys + (C.DoBinary ? " binary" : "") + (C.Sorted ? " sorted" : "") +
                 (C.Filtered ? " filtered" : ""));
    Store->SetDoBinaryLocate(C.DoBinary);
    Store->SetSorted(C.Sorted);
    Store->SetFiltered(C.Filtered);
    const Variant Values = C.Keys == "A;B" ? VarArrayOf({2, 3}) : Variant(C.Keys == "B" ? 3 : 2);
    EXPECT_TRUE(Store->Locate(C.Keys, Values, {}));
    EXPECT_EQ(Store->LastLocateWasBinary(), C.Binary);
    EXPECT_EQ(Store->FieldByName("B")->AsInteger(), 3);
  }
  // Editing a value withdraws the application's word that the rows are sorted.
  Store->SetFiltered(false);
  Store->SetDoBinaryLocate(true);
  Store->SetSorted(true);
  Store->Edit();
  Store->FieldByName("B")->SetAsInteger(4);
  Store->Post();
  EXPECT_FALSE(Store->FSorted);
  EXPECT_TRUE(Store->Locate("A", 3, {}));
  EXPECT_FALSE(Store->LastLocateWasBinary());
}

TEST(SybDataSetLocate, OptionsEventsAndTheEmptyStore) {
  auto Store = Open(TestTable{{{"ID", ftInteger}, {"NAME", ftString, 12}},
                              {{1, "Alpha"}, {2, "beta"}, {3, "Бета"}, {4, "alp"}}});
  std::string Events;
  Store->BeforeScroll = [&](TDataSet*) { Events += "before;"; };
  Store->AfterScroll = [&](TDataSet*) { Events += "after;"; };
  struct Case {
    std::string Value;
    TLocateOptions Options;
    int Id;  // 0: not found
  };
  const std::vector<Case> Cases = {
      {"alp", {}, 4},
      {"Alp", {}, 0},
      {"Alp", {loPartialKey}, 1},
      {"alpha", {loCaseInsensitive}, 1},
      {"бет", {loCaseInsensitive, loPartialKey}, 3},
      {"BETA", {loCaseInsensitive}, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    Store->First();
    Events.clear();
    EXPECT_EQ(Store->Locate("NAME", C.Value, C.Options), C.Id != 0);
    EXPECT_EQ(Store->Found(), C.Id != 0);
    EXPECT_EQ(Events, C.Id != 0 ? "before;after;" : "before;");
    EXPECT_EQ(Store->FieldByName("ID")->AsInteger(), C.Id != 0 ? C.Id : 1);
  }
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] {
              Store->Locate("ID", VarArrayCreate({0, 1, 0, 1}, varVariant), {});
            }),
            consts::SKeyDimensions);

  auto Empty = Open(TestTable{Store->Table.Columns, {}});
  Events.clear();
  Empty->BeforeScroll = Store->BeforeScroll;
  Empty->AfterScroll = Store->AfterScroll;
  EXPECT_FALSE(Empty->Locate("ID", 1, {}));
  EXPECT_EQ(Events, "before;");
  EXPECT_FALSE(Empty->Found());
  EXPECT_TRUE(Empty->Lookup("ID", 1, "NAME").IsNull());
}

TEST(SybDataSetLocate, LookupLeavesThePositionAndValues) {
  TMemoryStore Store;
  Store.Table = Names();
  auto* Id = new TIntegerField(nullptr);
  Id->SetFieldName("ID");
  Id->SetDataSet(&Store);
  auto* Name = new TStringField(nullptr);
  Name->SetFieldName("NAME");
  Name->SetSize(12);
  Name->SetDataSet(&Store);
  auto* Twice = new TIntegerField(nullptr);
  Twice->SetFieldName("TWICE");
  Twice->SetFieldKind(fkCalculated);
  Twice->SetDataSet(&Store);
  Store.OnCalcFields = [&](TDataSet*) { Twice->SetAsInteger(Id->AsInteger() * 2); };
  Store.Open();
  Store.MoveBy(1);
  EXPECT_EQ(Store.Lookup("ID", 5, "NAME;TWICE"), VarArrayOf({"c", 10}));
  EXPECT_TRUE(Store.Found());
  EXPECT_EQ(Store.Lookup("NAME", "a", "ID"), Variant(3));
  EXPECT_EQ(Store.RecNo(), 2);
  EXPECT_EQ(Id->AsInteger(), 2);
  EXPECT_EQ(Twice->AsInteger(), 4);
  EXPECT_TRUE(Store.Lookup("NAME", "A", "ID").IsNull());  // case-sensitive, whole value
  EXPECT_FALSE(Store.Found());
  // A result field that does not exist: its error, and the position all the same.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Lookup("ID", 4, "NOPE"); }),
            Format(dbconsts::SFieldNotFound, {std::string("NOPE")}));
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_EQ(Store.RecNo(), 2);
  EXPECT_EQ(Id->AsInteger(), 2);
}

}  // namespace
}  // namespace ostrel::test
