// A store of a million rows of an integer and a 30-character string: filled as a result is
// fetched, walked from the first record to the last, and closed (the sanitizer build checks
// that nothing leaks).
#include <gtest/gtest.h>

#include <cstdio>

#include "MemoryStore.h"

namespace ostrel::test {
namespace {

TEST(SybDataSetLarge, MillionRowsFillWalkAndClose) {
  constexpr int Rows = 1'000'000;
  TMemoryStore Store;
  Store.Table.Columns = {{"ID", ftInteger}, {"NAME", ftString, 30}};
  Store.Fill = [](TMemoryStore& S) {
    char Name[32];
    for (int I = 0; I < Rows; ++I) {
      char* Rec = S.AppendRow();
      S.SetSlotInteger(Rec, 0, I);
      const int Length = std::snprintf(Name, sizeof Name, "name %025d", I);
      S.SetSlotText(Rec, 1, std::string_view(Name, static_cast<size_t>(Length)));
    }
  };
  Store.Open();
  ASSERT_EQ(Store.RecordCount(), Rows);

  TField* Id = Store.FieldByName("ID");
  TField* Name = Store.FieldByName("NAME");
  int64_t Sum = 0;
  int Count = 0;
  bool InOrder = true;
  for (Store.First(); !Store.Eof(); Store.Next()) {
    const int32_t V = Id->AsInteger();
    InOrder = InOrder && V == Count;
    Sum += V;
    ++Count;
  }
  EXPECT_EQ(Count, Rows);
  EXPECT_TRUE(InOrder);
  EXPECT_EQ(Sum, int64_t{Rows} * (Rows - 1) / 2);
  EXPECT_EQ(Name->AsString(), "name 0000000000000000000999999");
  EXPECT_EQ(Name->AsString().size(), 30u);
  Store.Close();
  EXPECT_TRUE(Store.RecordList.empty());
}

}  // namespace
}  // namespace ostrel::test
