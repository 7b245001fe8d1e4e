// TParam and TParams: the data types the As... writers set, conversions of the readers,
// raw values, lookup by name, AssignValues across a rebuild by name, copying and
// comparing, and AssignField from a real dataset's fields.
#include "db/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "db/DB.h"

using namespace ostrel;

namespace {

// Checks how a parameter stores a value with its type and bound state, how it gives the value back
// converted or as raw bytes, and how lists of parameters are searched, copied and compared. Many
// tests run a table of cases whose small functions write to a parameter and read it back. Raw and
// Bytes turn the stored and the expected form into strings for a comparison byte by byte. The last
// part opens TOneRowDataSet, whose fields read from one row of Variants, and assigns those fields
// to parameters.
const TDateTime Moment = EncodeDate(2001, 12, 31) + EncodeTime(13, 45, 10, 250);

// Reads the raw form into a buffer of exactly GetDataSize() bytes. The buffer is filled with 0x55
// first, so that a byte GetData fails to write shows up as a difference, even where a zero is
// expected.
std::string Raw(const TParam& P) {
  std::string B(static_cast<size_t>(P.GetDataSize()), '\x55');
  P.GetData(B.data(), static_cast<int32_t>(B.size()));
  return B;
}

// Gives the memory image of V in the machine's own byte order. The length is passed to the string,
// so zero bytes inside the value are kept.
template <typename T>
std::string Bytes(T V) {
  return std::string(reinterpret_cast<const char*>(&V), sizeof V);
}

}  // namespace

// The parameter starts as ftInteger and ptInput: a writer has to replace the data type and bind
// the value, but must leave the parameter type alone.
TEST(TParam, WritersSetTheirDataTypeAndBind) {
  struct Case {
    const char* Name;
    std::function<void(TParam&)> Write;
    TFieldType Type;
    std::function<void(const TParam&)> Read;
  };
  // The values sit where a wrong conversion would show: -32768 and 65535 are the limits of their
  // types, 1 << 40 needs more than 32 bits, and the blob holds a zero byte. SetBlobData is given
  // length 2 for "abc" and must keep "ab". AsDate and AsTime both get Moment and keep only its
  // date or its time.
  const Case Cases[] = {
      {"AsString", [](TParam& P) { P.SetAsString("it's"); }, ftString,
       [](const TParam& P) { EXPECT_EQ(P.AsString(), "it's"); }},
      {"Text", [](TParam& P) { P.SetText("t"); }, ftString,
       [](const TParam& P) { EXPECT_EQ(P.Text(), "t"); }},
      {"AsInteger", [](TParam& P) { P.SetAsInteger(-7); }, ftInteger,
       [](const TParam& P) { EXPECT_EQ(P.AsInteger(), -7); }},
      {"AsSmallInt", [](TParam& P) { P.SetAsSmallInt(-32768); }, ftSmallint,
       [](const TParam& P) { EXPECT_EQ(P.AsSmallInt(), -32768); }},
      {"AsWord", [](TParam& P) { P.SetAsWord(65535); }, ftWord,
       [](const TParam& P) { EXPECT_EQ(P.AsWord(), 65535); }},
      {"AsLargeInt", [](TParam& P) { P.SetAsLargeInt(int64_t{1} << 40); }, ftLargeint,
       [](const TParam& P) { EXPECT_EQ(P.AsLargeInt(), int64_t{1} << 40); }},
      {"AsFloat", [](TParam& P) { P.SetAsFloat(2.5); }, ftFloat,
       [](const TParam& P) { EXPECT_EQ(P.AsFloat(), 2.5); }},
      {"AsCurrency", [](TParam& P) { P.SetAsCurrency(12.34); }, ftCurrency,
       [](const TParam& P) { EXPECT_EQ(P.AsCurrency(), 12.34); }},
      {"AsBCD", [](TParam& P) { P.SetAsBCD(1.5); }, ftBCD,
       [](const TParam& P) { EXPECT_EQ(P.AsBCD(), 1.5); }},
      {"AsBoolean", [](TParam& P) { P.SetAsBoolean(true); }, ftBoolean,
       [](const TParam& P) {
         EXPECT_TRUE(P.AsBoolean());
         // True converts to 1 and not to -1.
         EXPECT_EQ(P.AsInteger(), 1);
       }},
      {"AsDateTime", [](TParam& P) { P.SetAsDateTime(Moment); }, ftDateTime,
       [](const TParam& P) { EXPECT_EQ(P.AsDateTime(), Moment); }},
      {"AsDate", [](TParam& P) { P.SetAsDate(Moment); }, ftDate,
       [](const TParam& P) { EXPECT_EQ(P.AsDate(), EncodeDate(2001, 12, 31)); }},
      {"AsTime", [](TParam& P) { P.SetAsTime(Moment); }, ftTime,
       [](const TParam& P) { EXPECT_EQ(P.AsTime(), EncodeTime(13, 45, 10, 250)); }},
      {"AsBlob", [](TParam& P) { P.SetAsBlob(std::string("\0\xff", 2)); }, ftBlob,
       [](const TParam& P) { EXPECT_EQ(P.AsBlob(), std::string("\0\xff", 2)); }},
      {"SetBlobData", [](TParam& P) { P.SetBlobData("abc", 2); }, ftBlob,
       [](const TParam& P) { EXPECT_EQ(P.AsBlob(), "ab"); }},
      {"AsMemo", [](TParam& P) { P.SetAsMemo("long text"); }, ftMemo,
       [](const TParam& P) { EXPECT_EQ(P.AsMemo(), "long text"); }},
  };
  for (const auto& C : Cases) {
    TParams Params;
    TParam* P = Params.CreateParam(ftInteger, "p", ptInput);  // a type the writer replaces
    C.Write(*P);
    EXPECT_EQ(P->DataType(), C.Type) << C.Name;
    EXPECT_TRUE(P->Bound()) << C.Name;
    EXPECT_FALSE(P->IsNull()) << C.Name;
    EXPECT_EQ(P->ParamType(), ptInput) << C.Name;
    C.Read(*P);
  }
}

TEST(TParam, SetValueInfersTheTypeOnlyWhileUnknown) {
  struct Case {
    Variant V;
    TFieldType Type;
  };
  // The type follows the kind of the Variant, so the integer widths are told apart by casts: a
  // plain 1 gives ftInteger, int64_t{1} gives ftLargeint. Null carries no type and leaves
  // ftUnknown.
  const Case Cases[] = {{Variant(int16_t{1}), ftSmallint},
                        {Variant(uint16_t{1}), ftWord},
                        {Variant(1), ftInteger},
                        {Variant(int64_t{1}), ftLargeint},
                        {Variant(1.5), ftFloat},
                        {Variant::FromDateTime(Moment), ftDateTime},
                        {Variant(true), ftBoolean},
                        {Variant("s"), ftString},
                        {Null(), ftUnknown}};
  for (const auto& C : Cases) {
    TParam P(nullptr);
    P.SetValue(C.V);
    EXPECT_EQ(P.DataType(), C.Type) << VarTypeAsText(VarType(C.V));
    EXPECT_EQ(P.Bound(), !VarIsNull(C.V));
  }
  TParam P(nullptr);
  P.SetDataType(ftString);
  // The number is accepted although the type says string; the reader converts it to "5".
  P.SetValue(Variant(5));
  EXPECT_EQ(P.DataType(), ftString);  // an explicit type stays
  EXPECT_EQ(P.AsString(), "5");
  // Assigning Null also takes back the bound state, which Clear leaves as it is.
  P.SetValue(Null());
  EXPECT_TRUE(P.IsNull());
  EXPECT_FALSE(P.Bound());
  EXPECT_THROW(P.SetValue(VarArrayOf({1, 2})), EDatabaseError);
}

TEST(TParam, ReadersOnNullAndImpossibleConversions) {
  TParam P(nullptr);
  P.SetName("p");
  EXPECT_TRUE(P.IsNull());
  // A null parameter reads as the empty or zero value of the type asked for, so callers that must
  // tell 0 from NULL have to ask IsNull first.
  EXPECT_EQ(P.AsString(), "");
  EXPECT_EQ(P.AsInteger(), 0);
  EXPECT_EQ(P.AsFloat(), 0.0);
  EXPECT_FALSE(P.AsBoolean());
  EXPECT_EQ(P.AsDateTime(), 0.0);
  P.SetAsString("12");
  EXPECT_EQ(P.AsInteger(), 12);
  EXPECT_EQ(P.AsFloat(), 12.0);
  // Two kinds of failure are kept apart: text that cannot be parsed raises EConvertError, and a
  // number that does not fit the target raises EVariantError.
  P.SetAsString("abc");
  EXPECT_THROW(P.AsInteger(), EConvertError);
  EXPECT_THROW(P.AsDateTime(), EConvertError);
  // 1e20 lies beyond even the 64-bit limit of about 9.2e18, so the widest integer reader refuses
  // it too.
  P.SetAsFloat(1e20);
  EXPECT_THROW(P.AsInteger(), EVariantError);
  EXPECT_THROW(P.AsSmallInt(), EVariantError);
  EXPECT_THROW(P.AsLargeInt(), EVariantError);
  P.Clear();
  EXPECT_TRUE(P.IsNull());
  EXPECT_EQ(P.DataType(), ftFloat);  // Clear keeps the type
  EXPECT_TRUE(P.Bound());            // and the bound state
}

// The narrow writers accept values wider than their type and check them, instead of letting them
// wrap: unchecked, -1 would become the word 65535. The cases lie one step outside the limits.
TEST(TParam, RangeChecksOfNarrowWriters) {
  TParam P(nullptr);
  P.SetName("Code");
  P.SetAsInteger(1);
  // The functions share P by reference, so a case that changed it would also spoil the checks of
  // the following ones.
  const std::pair<std::function<void()>, const char*> Cases[] = {
      {[&] { P.SetAsSmallInt(32768); },
       "Value 32768 is out of range for parameter 'Code' of type ftSmallint"},
      {[&] { P.SetAsSmallInt(-32769); },
       "Value -32769 is out of range for parameter 'Code' of type ftSmallint"},
      {[&] { P.SetAsWord(-1); }, "Value -1 is out of range for parameter 'Code' of type ftWord"},
      {[&] { P.SetAsWord(65536); },
       "Value 65536 is out of range for parameter 'Code' of type ftWord"},
  };
  for (const auto& [Fn, Text] : Cases) {
    try {
      Fn();
      ADD_FAILURE() << Text;
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.Message(), Text);
    }
    EXPECT_EQ(P.DataType(), ftInteger);  // a refused value changes nothing
    EXPECT_EQ(P.AsInteger(), 1);
  }
  // A null pointer is refused when the length says there are bytes to copy.
  EXPECT_THROW(P.SetBlobData(nullptr, 3), EDatabaseError);
}

// The expected strings fix both the size and the content of the raw form. Strings and memos count
// their closing zero, so "ab" takes 3 bytes and "" takes 1, while blobs have no terminator and an
// empty one takes 0.
TEST(TParam, RawValues) {
  struct Case {
    const char* Name;
    std::function<void(TParam&)> Write;
    std::string Expected;
  };
  // The time part counts milliseconds since midnight: 13:45:10.250 gives 46800000 + 2700000 +
  // 10250 = 49510250.
  TTimeStamp Ts = DateTimeToTimeStamp(Moment);
  // Date and time are 4-byte integers padded with zeros to 8 bytes, whereas a datetime is a double
  // holding milliseconds, not the days of TDateTime. A boolean takes two bytes. A null integer
  // still has its full 4 bytes, set to zero, but a null blob has none.
  const Case Cases[] = {
      {"string", [](TParam& P) { P.SetAsString("ab"); }, std::string("ab\0", 3)},
      {"empty string", [](TParam& P) { P.SetAsString(""); }, std::string("\0", 1)},
      {"memo", [](TParam& P) { P.SetAsMemo("m"); }, std::string("m\0", 2)},
      {"blob with zeros", [](TParam& P) { P.SetAsBlob(std::string("\0\x01\0", 3)); },
       std::string("\0\x01\0", 3)},
      {"empty blob", [](TParam& P) { P.SetAsBlob(""); }, ""},
      {"null blob", [](TParam& P) { P.SetDataType(ftBlob); }, ""},
      {"smallint", [](TParam& P) { P.SetAsSmallInt(-2); }, Bytes<int16_t>(-2)},
      {"word", [](TParam& P) { P.SetAsWord(65535); }, Bytes<uint16_t>(65535)},
      {"boolean", [](TParam& P) { P.SetAsBoolean(true); }, Bytes<int16_t>(1)},
      {"integer", [](TParam& P) { P.SetAsInteger(-5); }, Bytes<int32_t>(-5)},
      {"null integer", [](TParam& P) { P.SetDataType(ftInteger); }, Bytes<int32_t>(0)},
      {"largeint", [](TParam& P) { P.SetAsLargeInt(-1); }, Bytes<int64_t>(-1)},
      {"float", [](TParam& P) { P.SetAsFloat(0.1); }, Bytes<double>(0.1)},
      {"currency", [](TParam& P) { P.SetAsCurrency(2.5); }, Bytes<double>(2.5)},
      {"date", [](TParam& P) { P.SetAsDate(Moment); },
       Bytes<int32_t>(Ts.Date) + std::string(4, '\0')},
      {"time", [](TParam& P) { P.SetAsTime(Moment); },
       Bytes<int32_t>(Ts.Time) + std::string(4, '\0')},
      {"datetime", [](TParam& P) { P.SetAsDateTime(Moment); }, Bytes<double>(TimeStampToMSecs(Ts))},
      {"bcd", [](TParam& P) { P.SetAsBCD(1.5); },
       [] {
         // The function is called on the spot, so the table holds the finished bytes. They are
         // copied by sizeof and not as text, because the record contains zero bytes.
         TBcd B = DoubleToBcd(1.5);
         return std::string(reinterpret_cast<const char*>(&B), sizeof B);
       }()},
  };
  for (const auto& C : Cases) {
    TParam P(nullptr);
    C.Write(P);
    EXPECT_EQ(P.GetDataSize(), static_cast<int32_t>(C.Expected.size())) << C.Name;
    EXPECT_EQ(Raw(P), C.Expected) << C.Name;
  }
  TParam P(nullptr);
  P.SetName("x");
  EXPECT_THROW(P.GetDataSize(), EDatabaseError);  // ftUnknown has no raw form
  P.SetDataType(ftCursor);
  EXPECT_THROW(P.GetDataSize(), EDatabaseError);
  P.SetAsInteger(1);
  // An integer needs 4 bytes; the call must fail on a shorter buffer and not write part of the
  // value or run past the end.
  char Small[2];
  EXPECT_THROW(P.GetData(Small, 2), EDatabaseError);
  EXPECT_THROW(P.GetData(nullptr, 4), EDatabaseError);
}

TEST(TParam, LoadFromStream) {
  TMemoryStream S;
  S.Write("hello", 5);
  TParam P(nullptr);
  // Writing left the stream's position behind the text, and the whole "hello" still arrives, so
  // loading does not depend on the position.
  P.LoadFromStream(&S, ftMemo);
  EXPECT_EQ(P.DataType(), ftMemo);
  EXPECT_EQ(P.AsMemo(), "hello");
  EXPECT_THROW(P.LoadFromStream(nullptr, ftBlob), EDatabaseError);
}

TEST(TParams, CreateFindAndParamByName) {
  TComponent Owner(nullptr);
  // The owner's name becomes the prefix of the error message below; the list without an owner
  // reports the same error with no prefix.
  Owner.SetName("Query1");
  TParams Params(&Owner);
  EXPECT_EQ(Params.Owner(), &Owner);
  TParam* A = Params.CreateParam(ftUnknown, "id", ptUnknown);
  TParam* B = Params.CreateParam(ftString, "Name", ptInput);
  // Repeated names are allowed here, unlike among field definitions, because one SQL text may use
  // a marker several times. Lookup ignores letter case and returns the earliest item.
  TParam* A2 = Params.CreateParam(ftUnknown, "ID", ptUnknown);
  EXPECT_EQ(Params.Count(), 3);
  EXPECT_EQ(Params[1], B);
  EXPECT_EQ(B->DataType(), ftString);
  EXPECT_EQ(B->ParamType(), ptInput);
  EXPECT_EQ(Params.FindParam("NAME"), B);
  EXPECT_EQ(Params.ParamByName("Id"), A);  // the first of a repeated name
  EXPECT_NE(A2, A);
  EXPECT_EQ(Params.FindParam("none"), nullptr);
  try {
    Params.ParamByName("none");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "Query1: Parameter 'none' not found");
  }
  TParams Unowned;
  try {
    Unowned.ParamByName("x");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "Parameter 'x' not found");
  }
  // With three items the last valid index is 2.
  EXPECT_THROW(Params.Items(3), EListError);
  delete B;  // an item deleted directly leaves the collection
  EXPECT_EQ(Params.Count(), 2);
  EXPECT_EQ(Params.FindParam("name"), nullptr);
  EXPECT_EQ(A->Params(), &Params);
  // Removing only detaches the item and does not delete it: A2 stays valid and belongs to the
  // caller until a list takes it again.
  Params.RemoveParam(A2);
  EXPECT_EQ(Params.Count(), 1);
  EXPECT_EQ(A2->Params(), nullptr);
  Unowned.AddParam(A2);  // the collection owns it again
  EXPECT_EQ(Unowned.Count(), 1);
  EXPECT_EQ(A->DisplayName(), "id");
  // A parameter without a name shows its class name instead.
  EXPECT_EQ(TParam(nullptr).DisplayName(), "TParam");
}

// The rebuild a query makes when its SQL changes: a new list with one unknown item per
// marker takes the values of the old one by name.
TEST(TParams, AssignValuesAcrossARebuildByName) {
  TParams Old;
  Old.CreateParam(ftUnknown, "id", ptUnknown)->SetAsInteger(5);
  Old.CreateParam(ftUnknown, "name", ptInput)->SetAsString("x");
  TParam* Unbound = Old.CreateParam(ftFloat, "rate", ptUnknown);
  Unbound->SetAsFloat(1.5);
  // This must follow SetAsFloat, since the writer binds the parameter again.
  Unbound->SetBound(false);
  Old.CreateParam(ftUnknown, "gone", ptUnknown)->SetAsInteger(9);

  TParams New;
  // Order and letter case differ from the old list, so a match by position or by exact spelling
  // would fail here.
  New.CreateParam(ftUnknown, "NAME", ptUnknown);
  New.CreateParam(ftUnknown, "Id", ptUnknown);
  New.CreateParam(ftUnknown, "rate", ptUnknown);
  New.CreateParam(ftUnknown, "fresh", ptUnknown);
  New.AssignValues(&Old);

  ASSERT_EQ(New.Count(), 4);  // the list of items does not change
  EXPECT_EQ(New[0]->Name(), "NAME");
  EXPECT_EQ(New[0]->DataType(), ftString);
  EXPECT_EQ(New[0]->AsString(), "x");
  EXPECT_TRUE(New[0]->Bound());
  EXPECT_EQ(New[0]->ParamType(), ptInput);  // taken while unknown here
  EXPECT_EQ(New[1]->DataType(), ftInteger);
  EXPECT_EQ(New[1]->AsInteger(), 5);
  EXPECT_EQ(New[2]->DataType(), ftFloat);
  EXPECT_EQ(New[2]->AsFloat(), 1.5);
  EXPECT_FALSE(New[2]->Bound());  // the state is taken over too
  // No old item is called "fresh", so it keeps the state in which it was created.
  EXPECT_EQ(New[3]->DataType(), ftUnknown);
  EXPECT_TRUE(New[3]->IsNull());
  EXPECT_FALSE(New[3]->Bound());
  EXPECT_EQ(New.FindParam("gone"), nullptr);
}

// Repeated names are matched by their rank among items of the same name, not by their index. The
// second "id" of New takes the value 2 from index 2 of Old, past "other" at index 1.
TEST(TParams, AssignValuesKeepsRepeatedNamesApart) {
  TParams Old;
  Old.CreateParam(ftUnknown, "id", ptUnknown)->SetAsInteger(1);
  Old.CreateParam(ftUnknown, "other", ptUnknown)->SetAsInteger(7);
  Old.CreateParam(ftUnknown, "id", ptUnknown)->SetAsInteger(2);
  TParams New;
  for (int I = 0; I < 3; ++I) New.CreateParam(ftUnknown, "id", ptUnknown);
  New.AssignValues(&Old);
  EXPECT_EQ(New[0]->AsInteger(), 1);
  EXPECT_EQ(New[1]->AsInteger(), 2);
  EXPECT_EQ(New[2]->AsInteger(), 1);  // more here than there: the first one's value
  New.AssignValues(&New);             // from itself: nothing changes
  EXPECT_EQ(New[1]->AsInteger(), 2);
  // A null source is accepted; the call only has to return without an exception.
  New.AssignValues(nullptr);
}

TEST(TParams, AssignCopiesItemsAndIsEqualComparesThem) {
  TParams A;
  A.CreateParam(ftUnknown, "id", ptInput)->SetAsInteger(5);
  A.CreateParam(ftString, "s", ptUnknown);
  TParams B;
  // Assign replaces the list and does not merge into it, so this item must be gone afterwards.
  B.CreateParam(ftUnknown, "stale", ptUnknown);
  B.Assign(&A);
  ASSERT_EQ(B.Count(), 2);
  EXPECT_EQ(B[0]->Name(), "id");
  // The items are copies: changing one in B leaves A as it was, which the changes below rely on.
  EXPECT_NE(B[0], A[0]);
  EXPECT_TRUE(A.IsEqual(&B));
  EXPECT_TRUE(B.IsEqual(&A));
  struct Change {
    const char* Name;
    std::function<void(TParam&)> Fn;
  };
  // The cases alter one item of a copy, to show that IsEqual looks at that property. In "value
  // kind" the number stays 5 and the type stays ftInteger; only the Variant goes from 32 to 64
  // bits. In "null" Clear keeps type and bound state, so the missing value alone makes the
  // difference.
  const Change Changes[] = {
      {"value", [](TParam& P) { P.SetAsInteger(6); }},
      {"value kind", [](TParam& P) { P.SetValue(Variant(int64_t{5})); }},
      {"null", [](TParam& P) { P.Clear(); }},
      {"type", [](TParam& P) { P.SetDataType(ftSmallint); }},
      {"param type", [](TParam& P) { P.SetParamType(ptOutput); }},
      {"bound", [](TParam& P) { P.SetBound(false); }},
      {"name", [](TParam& P) { P.SetName("id2"); }},
  };
  for (const auto& C : Changes) {
    // A fresh copy for each change keeps an earlier change from hiding one that IsEqual overlooks.
    TParams Copy;
    Copy.Assign(&A);
    C.Fn(*Copy[0]);
    EXPECT_FALSE(A.IsEqual(&Copy)) << C.Name;
  }
  TParams Copy;
  Copy.Assign(&A);
  Copy[0]->SetName("ID");
  EXPECT_TRUE(A.IsEqual(&Copy));  // names compare without letter case
  Copy.CreateParam(ftUnknown, "extra", ptUnknown);
  EXPECT_FALSE(A.IsEqual(&Copy));
  EXPECT_FALSE(A.IsEqual(nullptr));
  TParams Empty1, Empty2;
  EXPECT_TRUE(Empty1.IsEqual(&Empty2));
  // A string list can be passed to Assign but cannot be turned into parameters, which is reported
  // as a conversion error.
  TStringList NotParams;
  EXPECT_THROW(A.Assign(&NotParams), EConvertError);
}

TEST(TParams, ParamValuesByNames) {
  TParams P;
  P.CreateParam(ftUnknown, "a", ptUnknown)->SetAsInteger(1);
  P.CreateParam(ftUnknown, "b", ptUnknown)->SetAsString("two");
  // One name gives the plain value, several names give an array in the order of the names.
  EXPECT_EQ(P.ParamValues("a").AsInteger(), 1);
  Variant Both = P.ParamValues("a; b");
  ASSERT_TRUE(VarIsArray(Both));
  EXPECT_EQ(Both[1].AsString(), "two");
  // The values go by the order of the names and not of the list: "B" belongs to b and 10 to a.
  P.SetParamValues("b;a", VarArrayOf({"B", 10}));
  EXPECT_EQ(P[0]->AsInteger(), 10);
  EXPECT_EQ(P[1]->AsString(), "B");
  EXPECT_THROW(P.ParamValues("a;zz"), EDatabaseError);
  // The length is checked before the first value is written; otherwise a would already be 1 when
  // the missing second value is noticed.
  EXPECT_THROW(P.SetParamValues("a;b", VarArrayOf({1})), EVariantError);
  EXPECT_EQ(P[0]->AsInteger(), 10);  // a short array changes nothing
}

// ---- AssignField ------------------------------------------------------------------------

namespace {

// A dataset of one stored row, enough to read field values from: each column's value is
// kept as a Variant and handed out in the field's value-area form.
class TOneRowDataSet : public TDataSet {
 public:
  // Row holds one Variant for each entry of Columns in the same order, because GetFieldData finds
  // the value by field number.
  TOneRowDataSet(std::vector<std::tuple<std::string, TFieldType, int>> Columns,
                 std::vector<Variant> Row)
      : TDataSet(nullptr), FColumns(std::move(Columns)), FRow(std::move(Row)) {}
  // Closing has to happen here: once the base destructor runs, the overrides and members that
  // InternalClose uses are gone.
  ~TOneRowDataSet() override { Close(); }

  // Returns false for NULL and for a closed dataset. With a null Buffer it only tells whether
  // there is a value; otherwise Buffer must have room for Field->DataSize() bytes, which are all
  // written.
  bool GetFieldData(TField* Field, void* Buffer) override {
    // Field numbers start at 1. A field bound to no column would otherwise turn into a huge index
    // after the cast to size_t.
    if (State() == dsInactive || Field->FieldNo() < 1) return false;
    const Variant& V = FRow[static_cast<size_t>(Field->FieldNo() - 1)];
    if (VarIsNull(V)) return false;
    if (Buffer == nullptr) return true;
    // The area starts as zeros, so the bytes behind a short string are defined when the whole area
    // is copied out.
    std::vector<char> Area(static_cast<size_t>(Field->DataSize()), 0);
    switch (Field->DataType()) {
      case ftString: {
        std::string S = V.AsString();
        // At most Area.size() - 1 bytes are copied, so a longer text is cut and the last byte
        // stays as the closing zero.
        std::memcpy(Area.data(), S.data(), std::min(S.size(), Area.size() - 1));
        break;
      }
      case ftInteger: {
        int32_t I = V.AsInteger();
        std::memcpy(Area.data(), &I, 4);
        break;
      }
      case ftSmallint: {
        int16_t I = V.AsSmallInt();
        std::memcpy(Area.data(), &I, 2);
        break;
      }
      case ftBoolean: {
        int16_t I = V.AsBoolean() ? 1 : 0;
        std::memcpy(Area.data(), &I, 2);
        break;
      }
      case ftFloat: {
        double D = V.AsFloat();
        std::memcpy(Area.data(), &D, 8);
        break;
      }
      case ftDateTime: {
        // A datetime travels as milliseconds in a double, the same form the raw datetime case
        // above expects, so the days of V.AsDateTime() are converted first.
        double D = TimeStampToMSecs(DateTimeToTimeStamp(V.AsDateTime()));
        std::memcpy(Area.data(), &D, 8);
        break;
      }
      default:
        // A column of another type reads as if it were NULL.
        return false;
    }
    std::memcpy(Buffer, Area.data(), Area.size());
    return true;
  }

 protected:
  // The buffers carry no data, since GetRecord ignores the one it is given and field values come
  // straight from FRow; they only have to exist.
  char* AllocRecordBuffer() override { return new char[16](); }
  // Moves a cursor over the single row. After InternalFirst the cursor is -1: gmNext moves it to 0
  // and returns grOK, and a second gmNext returns grEOF and leaves it at 0. From the other end,
  // gmPrior goes from 1 to 0 and then returns grBOF.
  TGetResult GetRecord(char*, TGetMode GetMode, bool) override {
    switch (GetMode) {
      case gmCurrent:
        return FCursor == 0 ? grOK : grError;
      case gmNext:
        if (FCursor >= 0) return grEOF;
        FCursor = 0;
        return grOK;
      case gmPrior:
        if (FCursor <= 0) return grBOF;
        FCursor = 0;
        return grOK;
    }
    return grError;
  }
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = 1; }
  void InternalInitFieldDefs() override {
    FieldDefs()->Clear();
    for (const auto& [Name, Type, Size] : FColumns) FieldDefs()->Add(Name, Type, Size);
  }
  void InternalOpen() override {
    // The definitions have to exist before CreateFields, and the fields before BindFields, which
    // ties them to the definitions so that GetFieldData gets usable field numbers.
    InternalInitFieldDefs();
    // Fields that were added beforehand are kept; new ones are made only when there are none.
    if (FieldCount() == 0) CreateFields();
    BindFields(true);
    FCursor = -1;
    FOpen = true;
  }
  void InternalClose() override {
    BindFields(false);
    // Only fields that Open created are destroyed; those added beforehand outlive the close.
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() override { return FOpen; }

 private:
  std::vector<std::tuple<std::string, TFieldType, int>> FColumns;
  std::vector<Variant> FRow;
  // -1 stands before the row, 0 on it and 1 behind it.
  int FCursor = -1;
  bool FOpen = false;
};

}  // namespace

TEST(TParam, AssignFieldTakesTypeValueAndNameAndBinds) {
  TOneRowDataSet DS({{"name", ftString, 10},
                     {"qty", ftInteger, 0},
                     {"small", ftSmallint, 0},
                     {"flag", ftBoolean, 0},
                     {"price", ftFloat, 0},
                     {"stamp", ftDateTime, 0},
                     {"missing", ftInteger, 0}},
                    {Variant("widget"), Variant(3), Variant(int16_t{-2}), Variant(true),
                     Variant(9.5), Variant::FromDateTime(Moment), Null()});
  DS.Open();
  // The field reads below need a current record, so the test stops here if the row was not
  // fetched.
  ASSERT_FALSE(DS.IsEmpty());
  struct Case {
    const char* Field;
    TFieldType Type;
    std::function<void(const TParam&)> Check;
  };
  const Case Cases[] = {
      {"name", ftString, [](const TParam& P) { EXPECT_EQ(P.AsString(), "widget"); }},
      {"qty", ftInteger, [](const TParam& P) { EXPECT_EQ(P.AsInteger(), 3); }},
      {"small", ftSmallint, [](const TParam& P) { EXPECT_EQ(P.AsSmallInt(), -2); }},
      {"flag", ftBoolean, [](const TParam& P) { EXPECT_TRUE(P.AsBoolean()); }},
      {"price", ftFloat, [](const TParam& P) { EXPECT_EQ(P.AsFloat(), 9.5); }},
      {"stamp", ftDateTime, [](const TParam& P) { EXPECT_EQ(P.AsDateTime(), Moment); }},
      {"missing", ftInteger, [](const TParam& P) { EXPECT_TRUE(P.IsNull()); }},
  };
  for (const auto& C : Cases) {
    TParams Params;
    TParam* P = Params.CreateParam(ftUnknown, "placeholder", ptUnknown);
    P->AssignField(DS.FieldByName(C.Field));
    EXPECT_EQ(P->Name(), C.Field);
    EXPECT_EQ(P->DataType(), C.Type) << C.Field;
    // This holds for "missing" too: a NULL taken from a field is bound, whereas SetValue(Null())
    // leaves a parameter unbound.
    EXPECT_TRUE(P->Bound()) << C.Field;
    C.Check(*P);
  }
  // Assign from a field does the same; nullptr changes nothing.
  TParam P(nullptr);
  P.Assign(DS.FieldByName("qty"));
  EXPECT_EQ(P.AsInteger(), 3);
  P.AssignField(nullptr);
  EXPECT_EQ(P.AsInteger(), 3);
  // The type comes from the field but the value from the argument, so the 9.5 stored in the row
  // plays no part.
  P.AssignFieldValue(DS.FieldByName("price"), Variant(1.25));
  EXPECT_EQ(P.DataType(), ftFloat);
  EXPECT_EQ(P.AsFloat(), 1.25);
}
