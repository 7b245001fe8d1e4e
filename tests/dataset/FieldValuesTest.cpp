// Field values through the record store: each field class's conversions to and from text,
// numbers, booleans and date-times, the raw value areas they produce, their range and
// length checks, validation and change events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "MemoryStore.h"

namespace ostrel::test {
namespace {

// A store of one record with one column F of the given type, opened and in dsEdit.
struct OneField {
  explicit OneField(TFieldType Type, int Size = 0) {
    // The field starts as NULL, so a test can tell a refused write from a successful one with
    // IsNull. Size stays 0 for types that have no length of their own.
    Store.Table = TestTable{{{"F", Type, Size}}, {{Null()}}};
    Store.Open();
    Store.Edit();
    // The lookup comes last because the table has to be in place before the store is opened. The
    // pointer belongs to Store and must not be used after this object is gone.
    F = Store.FieldByName("F");
  }
  TMemoryStore Store;
  TField* F = nullptr;
};

// The class is kept beside the message because the tests tell EConvertError from EDatabaseError.
struct ErrorText {
  std::string Class, Message;
};

// Both texts are empty when the call raises nothing, so a missing error shows up as a mismatch in
// the caller's comparison. Anything not derived from Exception passes through.
ErrorText ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Exception& E) {
    return {E.ClassName(), E.Message()};
  }
  return {"", ""};
}

TEST(FieldValues, ConversionsByType) {
  struct Case {
    const char* What;
    TFieldType Type;
    int Size;
    std::function<void(TField*)> Write;
    std::string AsString;  // read back as text
    Variant Value;         // read back as a variant
  };
  // The date and time cases below capture this by reference, so it has to live as long as the
  // table of cases.
  const TDateTime Moment = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 10);
  // Some rows pin a choice between plausible results: 2.5 becomes 2 because halves go to the even
  // number, "tr" is enough for True, and "ab" in a 4-byte field gains two zero bytes. Blank text
  // makes an integer NULL, while an empty text in a string field is a value.
  const std::vector<Case> Cases = {
      {"integer from text", ftInteger, 0, [](TField* F) { F->SetAsString(" -42 "); }, "-42",
       Variant(int32_t{-42})},
      {"integer from a real, halves to even", ftInteger, 0, [](TField* F) { F->SetAsFloat(2.5); },
       "2", Variant(int32_t{2})},
      {"integer from a variant text", ftInteger, 0, [](TField* F) { F->SetValue(Variant("17")); },
       "17", Variant(int32_t{17})},
      {"smallint at its minimum", ftSmallint, 0, [](TField* F) { F->SetAsInteger(-32768); },
       "-32768", Variant(int16_t{-32768})},
      {"word at its maximum", ftWord, 0, [](TField* F) { F->SetAsInteger(65535); }, "65535",
       Variant(uint16_t{65535})},
      {"largeint beyond 32 bits", ftLargeint, 0,
       [](TField* F) { F->SetAsLargeInt(int64_t{1} << 40); }, "1099511627776",
       Variant(int64_t{1} << 40)},
      {"string of its full size", ftString, 5, [](TField* F) { F->SetAsString("abcde"); }, "abcde",
       Variant("abcde")},
      {"string from an integer", ftString, 5, [](TField* F) { F->SetAsInteger(-7); }, "-7",
       Variant("-7")},
      {"empty string is a value", ftString, 5, [](TField* F) { F->SetAsString(""); }, "",
       Variant("")},
      {"float from text", ftFloat, 0, [](TField* F) { F->SetAsString("1.5"); }, "1.5",
       Variant(1.5)},
      {"currency", ftCurrency, 0, [](TField* F) { F->SetAsCurrency(12.3456); }, "12.3456",
       Variant(12.3456)},
      {"boolean from a leading part", ftBoolean, 0, [](TField* F) { F->SetAsString("tr"); }, "True",
       Variant(true)},
      {"boolean false", ftBoolean, 0, [](TField* F) { F->SetAsString("F"); }, "False",
       Variant(false)},
      {"date-time from text", ftDateTime, 0,
       [](TField* F) { F->SetAsString("2001-02-03 04:05:06.010"); }, "2001-02-03 04:05:06.010",
       Variant::FromDateTime(Moment)},
      {"date drops the time", ftDate, 0, [&](TField* F) { F->SetAsDateTime(Moment); }, "2001-02-03",
       Variant::FromDateTime(EncodeDate(2001, 2, 3))},
      {"time drops the date", ftTime, 0, [&](TField* F) { F->SetAsDateTime(Moment); },
       "04:05:06.010", Variant::FromDateTime(EncodeTime(4, 5, 6, 10))},
      {"bcd from text", ftBCD, 0, [](TField* F) { F->SetAsString("-123.45"); }, "-123.45",
       Variant(-123.45)},
      {"bytes padded to the size", ftBytes, 4, [](TField* F) { F->SetAsString("ab"); },
       std::string("ab\0\0", 4), Variant(std::string("ab\0\0", 4))},
      {"blank text makes NULL", ftInteger, 0, [](TField* F) { F->SetAsString("  "); }, "", Null()},
      {"Null makes NULL", ftString, 5, [](TField* F) { F->SetValue(Null()); }, "", Null()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // A new store for each case means the write starts from NULL.
    OneField One(C.Type, C.Size);
    C.Write(One.F);
    EXPECT_EQ(One.F->AsString(), C.AsString);
    EXPECT_TRUE(One.F->Value() == C.Value) << VarToStr(One.F->Value());
    // The null flag must agree with the expected variant, which separates an empty string from
    // NULL although both read back as "".
    EXPECT_EQ(One.F->IsNull(), VarIsNull(C.Value));
    // The text is compared again after Post, so it must survive the step from the edit to the
    // stored record.
    One.Store.Post();
    EXPECT_EQ(One.F->AsString(), C.AsString);
  }
}

// GetData copies the field's raw value into memory the caller supplies, through a pointer that
// carries no size. The caller must know the layout for each type, and these blocks pin it.
TEST(FieldValues, RawValueAreas) {
  const TDateTime Moment = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 10);
  // The time stamp splits the moment into a day number and the milliseconds since midnight. For
  // 04:05:06.010 the second part is 14706 seconds and 10 milliseconds, or 14706010.
  const TTimeStamp Stamp = DateTimeToTimeStamp(Moment);
  {
    // Date-times are kept as time-stamp milliseconds.
    OneField One(ftDateTime);
    One.F->SetAsDateTime(Moment);
    double MSecs = 0;
    ASSERT_TRUE(One.F->GetData(&MSecs));
    EXPECT_EQ(MSecs, TimeStampToMSecs(Stamp));
  }
  {
    OneField One(ftDate);
    One.F->SetAsDateTime(Moment);
    // The area is larger than needed: the day number is a 4-byte integer at its start. It is
    // copied out with memcpy because a char array need not be aligned for an int32_t.
    char Area[8];
    ASSERT_TRUE(One.F->GetData(Area));
    int32_t Day;
    std::memcpy(&Day, Area, 4);
    EXPECT_EQ(Day, Stamp.Date);
  }
  {
    OneField One(ftTime);
    One.F->SetAsDateTime(Moment);
    char Area[8];
    ASSERT_TRUE(One.F->GetData(Area));
    // A time field holds just the milliseconds of the day, again as a 4-byte integer; the date
    // part of Moment is gone.
    int32_t MSec;
    std::memcpy(&MSec, Area, 4);
    EXPECT_EQ(MSec, Stamp.Time);
  }
  {
    OneField One(ftBoolean);
    One.F->SetAsBoolean(true);
    // A boolean takes 16 bits, with 1 for true. Starting from 0 makes sure that the 1 comes from
    // GetData.
    int16_t Raw = 0;
    ASSERT_TRUE(One.F->GetData(&Raw));
    EXPECT_EQ(Raw, 1);
  }
  {
    OneField One(ftString, 3);
    One.F->SetAsString("ab");
    // A string of size 3 fills 4 bytes, one more for the closing zero. The area starts full of 'x'
    // to show that the bytes behind "ab" are overwritten with zeros.
    char Area[4] = {'x', 'x', 'x', 'x'};
    ASSERT_TRUE(One.F->GetData(Area));
    EXPECT_EQ(std::string(Area, 4), std::string("ab\0\0", 4));
  }
}

TEST(FieldValues, RefusedValues) {
  struct Case {
    const char* What;
    TFieldType Type;
    int Size;
    std::function<void(TField*)> Call;
    ErrorText Error;
  };
  // The numeric and length cases lie just past a limit, such as 32768 for a smallint or 6 bytes in
  // a field of 5. Text that cannot be parsed as a number or date raises EConvertError; range,
  // length and access errors are EDatabaseError, and so is unknown boolean text.
  const std::vector<Case> Cases = {
      {"smallint overflow",
       ftSmallint,
       0,
       [](TField* F) { F->SetAsInteger(32768); },
       {"EDatabaseError",
        "32768 is not a valid value for field 'F'. The allowed range is -32768 to 32767"}},
      {"negative word",
       ftWord,
       0,
       [](TField* F) { F->SetAsInteger(-1); },
       {"EDatabaseError",
        "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"}},
      {"integer from a large real",
       ftInteger,
       0,
       [](TField* F) { F->SetAsLargeInt(int64_t{1} << 31); },
       {"EDatabaseError",
        "2147483648 is not a valid value for field 'F'. The allowed range is -2147483648 to "
        "2147483647"}},
      {"integer from NaN",
       ftInteger,
       0,
       [](TField* F) { F->SetAsFloat(std::nan("")); },
       {"EDatabaseError",
        "nan is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647"}},
      {"integer from bad text",
       ftInteger,
       0,
       [](TField* F) { F->SetAsString("12x"); },
       {"EConvertError", "'12x' is not a valid integer value"}},
      {"integer as a boolean",
       ftInteger,
       0,
       [](TField* F) { F->AsBoolean(); },
       {"EDatabaseError", "Cannot access field 'F' as type Boolean"}},
      {"string too long",
       ftString,
       5,
       [](TField* F) { F->SetAsString("abcdef"); },
       {"EDatabaseError", "Value of 6 bytes does not fit field 'F' of size 5"}},
      {"string with a zero byte",
       ftString,
       5,
       [](TField* F) { F->SetAsString(std::string("a\0b", 3)); },
       {"EDatabaseError", "Field 'F': a text value cannot hold a zero byte"}},
      {"boolean from other text",
       ftBoolean,
       0,
       [](TField* F) { F->SetAsString("maybe"); },
       {"EDatabaseError", "'maybe' is not a valid value for field 'F'"}},
      {"impossible date text",
       ftDateTime,
       0,
       [](TField* F) { F->SetAsString("2001-02-30"); },
       {"EConvertError", "'2001-02-30' is not a valid date and time"}},
      {"bytes too long",
       ftBytes,
       2,
       [](TField* F) { F->SetAsString("abc"); },
       {"EDatabaseError", "Value of 3 bytes does not fit field 'F' of size 2"}},
      {"bad BCD text",
       ftBCD,
       0,
       [](TField* F) { F->SetAsString("1e5"); },
       {"EConvertError", "'1e5' is not a valid BCD value"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    OneField One(C.Type, C.Size);
    // The table's calls take the field as a parameter, so they are wrapped here to fit the
    // argument-free function ErrorOf expects.
    const ErrorText E = ErrorOf([&] { C.Call(One.F); });
    EXPECT_EQ(E.Class, C.Error.Class);
    EXPECT_EQ(E.Message, C.Error.Message);
    EXPECT_TRUE(One.F->IsNull());  // nothing was written
  }
}

TEST(FieldValues, RangeOfAnIntegerField) {
  OneField One(ftInteger);
  // The cast holds because the column was created as ftInteger; the range setters are reached
  // through TIntegerField.
  auto* F = static_cast<TIntegerField*>(One.F);
  // Both bounds belong to the range: 10 is accepted and 11 refused. The refused write leaves the
  // earlier 10 in place.
  F->SetMinValue(1);
  F->SetMaxValue(10);
  F->SetAsInteger(10);
  EXPECT_EQ(ErrorOf([&] { F->SetAsInteger(11); }).Message,
            "11 is not a valid value for field 'F'. The allowed range is 1 to 10");
  EXPECT_EQ(F->AsInteger(), 10);
}

TEST(FieldValues, ValidationSeesTheNewValueAndCanRefuseIt) {
  OneField One(ftInteger);
  int Seen = 0;
  // The handler reads the field itself and already gets the new value, although it has not been
  // accepted yet. An exception thrown here stops the write and reaches the caller.
  One.F->OnValidate = [&](TField* Sender) {
    Seen = Sender->AsInteger();
    if (Seen < 0) throw EDatabaseError("negative");
  };
  int Changes = 0;
  // Counts accepted writes: it goes to 1 with the 5 and stays there when -1 is refused.
  One.F->OnChange = [&](TField*) { ++Changes; };
  One.F->SetAsInteger(5);
  EXPECT_EQ(Seen, 5);
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(ErrorOf([&] { One.F->SetAsInteger(-1); }).Message, "negative");
  // Validation did run with -1, yet the field answers 5 again afterwards, so the refused value is
  // not kept.
  EXPECT_EQ(Seen, -1);
  EXPECT_EQ(One.F->AsInteger(), 5);
  EXPECT_EQ(Changes, 1);
}

TEST(FieldValues, ReadOnlyFieldRefusesWrites) {
  OneField One(ftInteger);
  // The store is already in dsEdit, so the refusal below comes from the field's own flag and not
  // from the dataset's state. CanModify answers false for the same reason.
  One.F->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { One.F->SetAsInteger(1); }).Message, "Field F is read only");
  EXPECT_FALSE(One.F->CanModify());
}

}  // namespace
}  // namespace ostrel::test
