// Parameter markers and literal substitution: the parser table, the value text of every
// type, the six date orders, the final text, the rebuild by name, the name scanner, and
// hostile values whose literals the same scanner must read as one literal and nothing else.
#include "connect/SybParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rtl/Classes.h"

using namespace ostrel;
using namespace std::string_literals;

namespace {

// Drives the SQL parameter code from text to text: a statement is split at its markers, values are
// set on the resulting items, and the text built from them is compared with a fixed string. The
// Query helper ties these steps together, because its list, mappings and tail only fit each other
// after the same SetSQL call. Literals take a second path, in which the text made for a value goes
// back through the scanner and parser, so writing and reading are checked against each other. The
// shared date has a day above 12 and a three-digit millisecond part, so that no two orders of its
// parts give the same text.
const TDateTime Moment = EncodeDate(2001, 12, 31) + EncodeTime(13, 45, 10, 250);

// A query stand-in: a named component that owns a parameter list and the parsed form.
struct Query {
  // Declared before Params, which is built with its address. Members are destroyed in reverse
  // order, so the list is gone before the component it refers to.
  TComponent Owner{nullptr};
  TParams Params{&Owner};
  // One entry for each marker, holding the text in front of it. What follows the last marker is in
  // Tail, or the whole statement when there is no marker.
  TParamMappingList Mappings;
  std::string Tail;

  // The name turns up in error messages as the prefix "Q1: ", which several tests compare
  // literally.
  Query() { Owner.SetName("Q1"); }
  // Can be called again on the same Query. Values already set then carry over to markers of the
  // same name, which the rebuild and NUL tests rely on.
  void SetSQL(const std::string& SQL) { RebuildParams(&Params, SQL, Mappings, Tail); }
  // Order 0 gives the same month, day, year text as order 1, so tests that don't care about the
  // date order can leave it out.
  std::string Text(int DateFormat = 0) const {
    return BuildSQLText(Mappings, Params, Tail, DateFormat);
  }
  TParam* P(int I) const { return Params.Items(I); }
};

// Keeps order and duplicates, so one comparison checks the number of items, their sequence and
// repeated names.
std::vector<std::string> Names(const TParams& Params) {
  std::vector<std::string> R;
  for (int I = 0; I < Params.Count(); ++I) R.push_back(Params.Items(I)->Name());
  return R;
}

std::vector<std::string> Segments(const TParamMappingList& Mappings) {
  std::vector<std::string> R;
  for (const auto& M : Mappings) R.push_back(M.Segment);
  return R;
}

// The message of the exception that Call raises, with its class checked.
template <typename E>
std::string MessageOf(const std::function<void()>& Call) {
  // The handler for E comes first, so E and classes derived from it are accepted, and other
  // standard exceptions reach the second handler. There the empty result makes the caller's text
  // comparison fail as well.
  try {
    Call();
  } catch (const E& Ex) {
    return Ex.Message();
  } catch (const std::exception& Ex) {
    ADD_FAILURE() << "wrong exception class: " << Ex.what();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// Literal L, set in a statement and followed by a probe marker, must be read by the
// scanner as one literal that opens at its first byte and closes at its last, and nothing
// inside it may be a marker: then no value can end the literal or add SQL of its own.
void ExpectOneLiteral(const std::string& L, TSQLScanState Inside, const std::string& What) {
  // A fatal assertion below leaves only this helper, not the test that called it, so a calling
  // loop goes on with its next step.
  SCOPED_TRACE(What);
  // A literal needs at least its two delimiters. With an empty L, the index of the closing byte
  // further down would point into Head instead.
  ASSERT_GE(L.size(), 2u);
  const std::string Head = "select ";
  const std::string Text = Head + L + ", :probe\n";
  const auto States = SQLScanStates(Text);
  // A byte's state is the one in force once it has been read: for 'a' at offset 7, bytes 7 and 8
  // must be inside and byte 9 normal. The first quote of a doubled pair must count as inside too,
  // so the scanner has to tell it from a closing quote.
  for (size_t I = 0; I + 1 < L.size(); ++I)
    ASSERT_EQ(States[Head.size() + I], Inside) << "literal left at byte " << I;
  ASSERT_EQ(States[Head.size() + L.size() - 1], ssNormal) << "literal not closed";
  TParams Params;
  TParamMappingList Mappings;
  std::string Tail;
  ParseSQLText(&Params, Text, Mappings, Tail);
  // Finding just the probe shows two things at once: nothing in the literal was taken for a
  // marker, and the literal did not swallow the text behind it.
  ASSERT_EQ(Names(Params), std::vector<std::string>{"probe"});
  EXPECT_EQ(Mappings[0].Segment, Head + L + ", ");
}

// The value a single-quoted literal stands for.
std::string Unquote(const std::string& L) {
  std::string V;
  // Skips the outer quotes and, after copying a quote, jumps over its twin: 'it''s' gives it's.
  // This undoes the doubling, so comparing with the original value reveals bytes that were lost or
  // added.
  for (size_t I = 1; I + 1 < L.size(); ++I) {
    V += L[I];
    if (L[I] == '\'') ++I;
  }
  return V;
}

// Restores DecimalSeparator at the end of a test that changes it.
struct SeparatorGuard {
  // Read when the guard is constructed, so the guard has to be declared before the test stores its
  // own separator. The destructor also runs when a fatal assertion returns early.
  char Saved = DecimalSeparator.load();
  ~SeparatorGuard() { DecimalSeparator.store(Saved); }
};

}  // namespace

// ---- Parsing ----------------------------------------------------------------------------

TEST(ParseSQLText, MarkerGrammar) {
  struct Case {
    const char* What;
    std::string SQL;
    std::vector<std::string> Names;
    std::vector<std::string> Segments;
    std::string Tail;
  };
  // Most rows end in a line feed because a name that runs up to the end of the text is not taken
  // as a marker: "where id = :id" stays whole in the tail. Of several colons in a row only the
  // last opens a marker, so ":::x" gives the segment "::" and the name x. The rows with bytes 64,
  // 123, 127 and 191 sit just outside the ranges of name characters, and the one with 0xC0 and
  // 0xFF at the ends of the high range.
  const Case Cases[] = {
      {"one marker",
       "select * from t where id = :id\n",
       {"id"},
       {"select * from t where id = "},
       "\n"},
      {"no marker", "select 1\n", {}, {}, "select 1\n"},
      {"empty text", "", {}, {}, ""},
      {"marker first", ":a\n", {"a"}, {""}, "\n"},
      {"repeated name", ":x + :x\n", {"x", "x"}, {"", " + "}, "\n"},
      {"adjacent markers", ":a:b\n", {"a", "b"}, {"", ""}, "\n"},
      {"colon equals", "select @a := 5\n", {}, {}, "select @a := 5\n"},
      {"colon blank", "a : b\n", {}, {}, "a : b\n"},
      {"lone colon at end", "a:", {}, {}, "a:"},
      {"two colons", "a ::x\n", {"x"}, {"a :"}, "\n"},
      {"three colons", ":::x\n", {"x"}, {"::"}, "\n"},
      {"single quoted", "select ':x'\n", {}, {}, "select ':x'\n"},
      {"doubled single quote", "select 'it''s :x', :y\n", {"y"}, {"select 'it''s :x', "}, "\n"},
      {"quote pair ends", "select '''', :y\n", {"y"}, {"select '''', "}, "\n"},
      {"double quoted", "select \":x\"\"y:z\"\n", {}, {}, "select \":x\"\"y:z\"\n"},
      {"unclosed quote", "select ':x\n", {}, {}, "select ':x\n"},
      {"line comment", "select 1 -- :x\n", {}, {}, "select 1 -- :x\n"},
      {"comment ends at LF", "-- c\n:y\n", {"y"}, {"-- c\n"}, "\n"},
      {"comment ends at CR LF", "-- c\r\n:y\n", {"y"}, {"-- c\r\n"}, "\n"},
      {"a CR alone does not end a comment", "-- c\r:y\n", {}, {}, "-- c\r:y\n"},
      {"bracketed name", "select [it's :x], :y\n", {"y"}, {"select [it's :x], "}, "\n"},
      {"bracket ends at the first ]", "[a]]:x\n", {"x"}, {"[a]]"}, "\n"},
      {"unclosed bracket", "select [a :x\n", {}, {}, "select [a :x\n"},
      {"back-quoted name", "`a``:x` :y\n", {"y"}, {"`a``:x` "}, "\n"},
      {"bracket inside quotes", "'[' :x ']'\n", {"x"}, {"'[' "}, " ']'\n"},
      {"one minus", "select 5-:x\n", {"x"}, {"select 5-"}, "\n"},
      {"block comment", "/* :x */ :y\n", {"y"}, {"/* :x */ "}, "\n"},
      {"slash star slash", "/*/ :x */\n", {}, {}, "/*/ :x */\n"},
      {"star then slash apart", "/* * / :x */ :y\n", {"y"}, {"/* * / :x */ "}, "\n"},
      {"unclosed comment", "/* :x", {}, {}, "/* :x"},
      {"marker ended by comment", ":x--c :y\n", {"x"}, {""}, "--c :y\n"},
      {"marker ended by quote", ":x':y'\n", {"x"}, {""}, "':y'\n"},
      {"colon before quote", ":'x'\n", {}, {}, ":'x'\n"},
      {"name characters", ":a1_[\\]^`\xC0\xFF=1\n", {"a1_[\\]^`\xC0\xFF"}, {""}, "=1\n"},
      {"name starts with digit", ":1a\n", {"1a"}, {""}, "\n"},
      {"ends at @ (64)", ":ab@\n", {"ab"}, {""}, "@\n"},
      {"ends at { (123)", ":ab{\n", {"ab"}, {""}, "{\n"},
      {"ends at 191", ":ab\xBF\n", {"ab"}, {""}, "\xBF\n"},
      {"ends at 127", ":ab\x7F\n", {"ab"}, {""}, "\x7F\n"},
      {"name at end of text", "where id = :id", {}, {}, "where id = :id"},
      {"NUL byte in text", "a\0:x\n"s, {"x"}, {"a\0"s}, "\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TParams Params;
    // Filled with old content so that a parser which appended to the mappings or the tail, instead
    // of replacing them, would fail even on the empty text.
    TParamMappingList Mappings{{"stale"}};
    std::string Tail = "stale";
    ParseSQLText(&Params, C.SQL, Mappings, Tail);
    EXPECT_EQ(Names(Params), C.Names);
    EXPECT_EQ(Segments(Mappings), C.Segments);
    EXPECT_EQ(Tail, C.Tail);
    // The text is the segments, colons and names, and the tail, in order.
    std::string Joined;
    for (size_t I = 0; I < Mappings.size(); ++I)
      Joined += Mappings[I].Segment + ":" + Params.Items(static_cast<int>(I))->Name();
    EXPECT_EQ(Joined + Tail, C.SQL);
    for (int I = 0; I < Params.Count(); ++I) {
      // The parser sees only a name, so it must leave type and direction open. An item that is
      // still in this state is written as NULL.
      EXPECT_EQ(Params.Items(I)->DataType(), ftUnknown);
      EXPECT_EQ(Params.Items(I)->ParamType(), ptUnknown);
    }
  }
}

TEST(ParseSQLText, AppendsToTheGivenListAndRefusesNone) {
  TParams Params;
  Params.CreateParam(ftInteger, "old", ptInput);
  TParamMappingList Mappings;
  std::string Tail;
  ParseSQLText(&Params, "x = :new\n", Mappings, Tail);
  // The old item stays at index 0 while the only mapping describes the new one. Mappings and items
  // are paired by index, so a caller who wants to build text must start from an empty list.
  EXPECT_EQ(Names(Params), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(Mappings.size(), 1u);
  EXPECT_EQ(MessageOf<Exception>([&] { ParseSQLText(nullptr, ":x\n", Mappings, Tail); }),
            "ParseSQL: no parameter list given");
  // The mappings held one entry before the refused call, so they are cleared even when the call
  // raises. A caller cannot count on the earlier parse after a failure.
  EXPECT_TRUE(Mappings.empty());
}

// ---- Value texts ------------------------------------------------------------------------

TEST(ParamStrValue, TextOfEveryTypeRow) {
  struct Case {
    const char* What;
    std::function<void(TParam&)> Set;
    std::string Text;
  };
  // A null value is written as NULL whatever its type, which is why the cleared date passes
  // although a date with a value is refused. An empty string is not null and stays ''. For the
  // value of two quotes, each is doubled and the outer pair added, which makes six.
  const Case Cases[] = {
      {"string", [](TParam& P) { P.SetAsString("abc"); }, "'abc'"},
      {"string with quote", [](TParam& P) { P.SetAsString("it's"); }, "'it''s'"},
      {"two quotes", [](TParam& P) { P.SetAsString("''"); }, "''''''"},
      {"empty string", [](TParam& P) { P.SetAsString(""); }, "''"},
      {"memo", [](TParam& P) { P.SetAsMemo("a'\nb"); }, "'a''\nb'"},
      {"bytes",
       [](TParam& P) {
         // Bytes are written as a quoted string like text, not as hexadecimal like a blob, so a
         // quote inside them has to be doubled.
         P.SetDataType(ftBytes);
         P.SetValue(Variant("x'y"s));
       },
       "'x''y'"},
      {"smallint", [](TParam& P) { P.SetAsSmallInt(-32768); }, "-32768"},
      {"integer", [](TParam& P) { P.SetAsInteger(5); }, "5"},
      {"integer min", [](TParam& P) { P.SetAsInteger(INT32_MIN); }, "-2147483648"},
      {"boolean true", [](TParam& P) { P.SetAsBoolean(true); }, "1"},
      {"boolean false", [](TParam& P) { P.SetAsBoolean(false); }, "0"},
      {"float", [](TParam& P) { P.SetAsFloat(1.5); }, "1.5"},
      {"float negative", [](TParam& P) { P.SetAsFloat(-0.25); }, "-0.25"},
      {"float whole", [](TParam& P) { P.SetAsFloat(100); }, "100"},
      {"float large", [](TParam& P) { P.SetAsFloat(1e20); }, "1e+20"},
      {"float small", [](TParam& P) { P.SetAsFloat(1e-5); }, "1e-05"},
      {"currency", [](TParam& P) { P.SetAsCurrency(12.34); }, "12.34"},
      {"date-time", [](TParam& P) { P.SetAsDateTime(Moment); }, "\"12.31.2001 13:45:10:250\""},
      {"blob", [](TParam& P) { P.SetAsBlob("\xAB"); }, "0xAB"},
      {"blob zero byte", [](TParam& P) { P.SetAsBlob("\0"s); }, "0x00"},
      {"blob bytes", [](TParam& P) { P.SetAsBlob("\x01\x7F\x80\xFF"); }, "0x017F80FF"},
      {"empty blob", [](TParam& P) { P.SetAsBlob(""); }, "0x"},
      {"never set", [](TParam&) {}, "NULL"},
      {"null string", [](TParam& P) { P.SetAsString("x"), P.Clear(); }, "NULL"},
      {"null date", [](TParam& P) { P.SetAsDate(Moment), P.Clear(); }, "NULL"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TParams Params;
    TParam* P = Params.CreateParam(ftUnknown, "p", ptInput);
    C.Set(*P);
    EXPECT_EQ(ParamStrValue(*P, 1), C.Text);
  }
}

TEST(ParamStrValue, EveryOtherTypeIsUnsupported) {
  const TFieldType Supported[] = {ftString,  ftBytes, ftMemo,     ftSmallint, ftInteger,
                                  ftBoolean, ftFloat, ftCurrency, ftDateTime, ftBlob};
  // Walks the whole enumeration, so a newly added type is expected to be refused until it is put
  // in the list above. The unknown type is covered too: it is refused once it has a value.
  for (int T = ftUnknown; T <= ftLastFieldType; ++T) {
    const auto Type = static_cast<TFieldType>(T);
    if (std::find(std::begin(Supported), std::end(Supported), Type) != std::end(Supported))
      continue;
    SCOPED_TRACE(FieldTypeName(Type));
    TParams Params;
    TParam* P = Params.CreateParam(ftUnknown, "p", ptInput);
    P->SetAsString("1");
    // Must follow SetAsString, which gives the item the string type itself. In the other order the
    // loop would test strings over and over.
    P->SetDataType(Type);
    EXPECT_EQ(MessageOf<Exception>([&] { ParamStrValue(*P, 1); }), "Param datatype unsupported");
    // The same item without a value must give NULL, so the null check has to come before the check
    // of the type.
    P->Clear();
    EXPECT_EQ(ParamStrValue(*P, 1), "NULL");
  }
}

TEST(ParamStrValue, FloatTextIgnoresTheDecimalSeparator) {
  SeparatorGuard Guard;
  // A comma in the number would turn 1.5 into two list elements in SQL, so the text must keep the
  // point whatever this global setting says.
  DecimalSeparator.store(',');
  TParams Params;
  TParam* P = Params.CreateParam(ftUnknown, "f", ptInput);
  P->SetAsFloat(1.5);
  EXPECT_EQ(ParamStrValue(*P, 1), "1.5");
  EXPECT_EQ(DecimalSeparator.load(), ',');
  // The failing path is checked as well: the separator must be unchanged after the exception, not
  // only after a normal return.
  P->SetAsFloat(std::nan(""));
  EXPECT_THROW(ParamStrValue(*P, 1), Exception);
  EXPECT_EQ(DecimalSeparator.load(), ',');
}

// A float is written in the fewest digits that read back as the same double: fifteen
// digits would turn the largest double into a text above it, and change 0.1 + 0.2.
TEST(ParamStrValue, FloatTextReadsBackExactly) {
  const double Values[] = {DBL_MAX,   -DBL_MAX,  DBL_MIN, std::numeric_limits<double>::denorm_min(),
                           0.1 + 0.2, 1.0 / 3.0, -1e-300, 12345678901234.56,
                           -0.0,      0.0};
  TParams Params;
  TParam* P = Params.CreateParam(ftUnknown, "f", ptInput);
  for (double V : Values) {
    P->SetAsFloat(V);
    const std::string Text = ParamStrValue(*P, 1);
    SCOPED_TRACE(Text);
    // Starts at a value that is not in the table. When a text is out of range, from_chars leaves
    // its target alone, so the 1 stays and the comparison below fails.
    double Back = 1;
    auto R = std::from_chars(Text.data(), Text.data() + Text.size(), Back);
    // The whole text must be consumed, otherwise a number followed by stray characters would pass.
    ASSERT_EQ(R.ptr, Text.data() + Text.size());
    EXPECT_EQ(Back, V);
    // Needed because -0.0 == 0.0 is true, so the comparison above would not notice a lost minus
    // sign.
    EXPECT_EQ(std::signbit(Back), std::signbit(V));
  }
}

TEST(ParamStrValue, NaNAndInfinityHaveNoLiteral) {
  Query Q;
  Q.SetSQL("select :f\n");
  struct Case {
    double Value;
    const char* Shown;
  };
  const Case Cases[] = {{std::nan(""), "NaN"},
                        {std::numeric_limits<double>::infinity(), "+Inf"},
                        {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const Case& C : Cases) {
    // Set as currency to show that this type goes through the same check as a float and gets the
    // same message.
    Q.P(0)->SetAsCurrency(C.Value);
    EXPECT_EQ(MessageOf<Exception>([&] { Q.Text(); }),
              "Q1: Parameter 'f': the float value "s + C.Shown + " has no SQL literal");
  }
}

TEST(PrepareValues, QuotesAndHexDigits) {
  // Only doubles the quotes; the enclosing pair is added elsewhere, so an empty value gives an
  // empty text here and '' from ParamStrValue.
  EXPECT_EQ(PrepareStringValue(""), "");
  EXPECT_EQ(PrepareStringValue("a'b''c"), "a''b''''c");
  // Double quotes, backslashes, line ends, comment characters and NUL must pass unchanged, since
  // only the single quote can end the literal.
  EXPECT_EQ(PrepareStringValue("\"\\\n\r\0-/*"s), "\"\\\n\r\0-/*"s);
  EXPECT_EQ(PrepareBinaryValue(""), "0x");
  std::string All;
  std::string Hex = "0x";
  // Covers each byte value with exactly two digits. Where char is signed, bytes from 128 up are
  // negative, and a careless conversion would print sign bits in front of them.
  for (int B = 0; B < 256; ++B) {
    All += static_cast<char>(B);
    Hex += IntToHex(B, 2);
  }
  EXPECT_EQ(PrepareBinaryValue(All), Hex);
}

// ---- Date-time text ---------------------------------------------------------------------

TEST(DateTimeAsString, SixDateOrders) {
  // Orders outside 1 to 6, here 0, 7 and -1, must fall back to order 1 instead of failing.
  const std::pair<int, const char*> Cases[] = {
      {1, "12.31.2001 13:45:10:250"},  {2, "31.12.2001 13:45:10:250"},
      {3, "2001.12.31 13:45:10:250"},  {4, "2001.31.12 13:45:10:250"},
      {5, "12.2001.31 13:45:10:250"},  {6, "31.2001.12 13:45:10:250"},
      {0, "12.31.2001 13:45:10:250"},  {7, "12.31.2001 13:45:10:250"},
      {-1, "12.31.2001 13:45:10:250"},
  };
  for (const auto& [Order, Text] : Cases) EXPECT_EQ(DateTimeAsString(Moment, Order), Text) << Order;
}

TEST(DateTimeAsString, MillisecondsWithoutLeadingZeros) {
  const TDateTime Day = EncodeDate(2001, 2, 3);
  // Milliseconds are a plain number, so 5 is written as ":5" and not ":005". The last row lies 0.4
  // ms before midnight and rounds up to a full day: the date must move to the 4th together with
  // the time, or the text would be a day early.
  const std::pair<TDateTime, const char*> Cases[] = {
      {Day + EncodeTime(4, 5, 6, 5), "02.03.2001 04:05:06:5"},
      {Day + EncodeTime(4, 5, 6, 50), "02.03.2001 04:05:06:50"},
      {Day + EncodeTime(4, 5, 6, 999), "02.03.2001 04:05:06:999"},
      {Day, "02.03.2001 00:00:00:0"},
      // Rounded to the millisecond once, so the date and the milliseconds agree.
      {Day + (MSecsPerDay - 0.4) / MSecsPerDay, "02.04.2001 00:00:00:0"},
  };
  for (const auto& [Value, Text] : Cases) EXPECT_EQ(DateTimeAsString(Value, 1), Text);
  EXPECT_THROW(DateTimeAsString(std::nan(""), 1), EConvertError);
}

TEST(ParamStrValue, DateTimeUsesTheGivenOrder) {
  TParams Params;
  TParam* P = Params.CreateParam(ftUnknown, "d", ptInput);
  P->SetAsDateTime(Moment);
  EXPECT_EQ(ParamStrValue(*P, 3), "\"2001.12.31 13:45:10:250\"");
}

// ---- Final text -------------------------------------------------------------------------

TEST(BuildSQLText, SubstitutesEachMarker) {
  Query Q;
  Q.SetSQL("select * from t where id = :id\n");
  Q.Params.ParamByName("id")->SetAsInteger(5);
  EXPECT_EQ(Q.Text(), "select * from t where id = 5\n");

  Q.SetSQL("select :a, :b\n");
  Q.P(0)->SetAsString("x");
  // b was never set, so it becomes NULL instead of raising an error or leaving the marker in the
  // text.
  EXPECT_EQ(Q.Text(), "select 'x', NULL\n");
}

TEST(BuildSQLText, RepeatedNamesAreSeparateItems) {
  Query Q;
  Q.SetSQL("select :x, :x\n");
  ASSERT_EQ(Q.Params.Count(), 2);
  // Lookup by name reaches only the first of the two items. The second keeps its own value and has
  // to be set by index, as below.
  Q.Params.ParamByName("x")->SetAsInteger(1);
  EXPECT_EQ(Q.Text(), "select 1, NULL\n");
  Q.P(1)->SetAsInteger(2);
  EXPECT_EQ(Q.Text(), "select 1, 2\n");
}

TEST(BuildSQLText, FewerItemsThanMarkers) {
  Query Q;
  Q.SetSQL("select :a, :b\n");
  // Removes the item but not its mapping, so building the text asks for index 1 in a list of one
  // and must raise, not send a statement with a gap.
  Q.Params.Delete(1);
  EXPECT_EQ(MessageOf<EListError>([&] { Q.Text(); }), "List index out of bounds (1)");
}

TEST(BuildSQLText, NegativeNumberAfterMinusIsNoComment) {
  struct Case {
    std::function<void(TParam&)> Set;
    std::string Text;
  };
  const Case Cases[] = {
      {[](TParam& P) { P.SetAsInteger(-5); }, "update t set b = b - -5 where id = 7\n"},
      {[](TParam& P) { P.SetAsFloat(-1.5); }, "update t set b = b - -1.5 where id = 7\n"},
      {[](TParam& P) { P.SetAsInteger(5); }, "update t set b = b -5 where id = 7\n"},
  };
  for (const Case& C : Cases) {
    Query Q;
    // The marker directly follows a minus. With -5 put in as it is, the text would read "--5 where
    // id = 7", a comment that hides the condition and makes the update hit the whole table. A
    // space is therefore put between the two signs, and only then: 5 still gives "-5".
    Q.SetSQL("update t set b = b -:amount where id = :id\n");
    C.Set(*Q.Params.ParamByName("amount"));
    Q.Params.ParamByName("id")->SetAsInteger(7);
    const std::string Text = Q.Text();
    EXPECT_EQ(Text, C.Text);
    // Checks the meaning as well as the spelling: no byte of the finished statement may be read as
    // part of a line comment.
    for (TSQLScanState S : SQLScanStates(Text)) EXPECT_NE(S, ssLineComment) << Text;
  }
}

TEST(BuildSQLText, RefusesANulByte) {
  Query Q;
  Q.SetSQL("select :s, :b\n");
  // NUL bytes in a blob are harmless because they are written as the digits 00, so only raw text
  // has to be refused.
  Q.P(1)->SetAsBlob("\0\0"s);
  Q.P(0)->SetAsString("a");
  EXPECT_EQ(Q.Text(), "select 'a', 0x0000\n");
  Q.P(0)->SetAsString("a\0b"s);
  EXPECT_EQ(MessageOf<Exception>([&] { Q.Text(); }),
            "Q1: Parameter 's': its value holds a NUL byte, at which Client-Library would cut "
            "the SQL text short");
  // Puts a good value back, which the next SetSQL carries over by name. The error that follows can
  // then come only from the statement itself.
  Q.P(0)->SetAsString("a");
  Q.SetSQL("select :s, :b\n\0 drop"s);
  // The offset counts in the finished text: "select 'a', 0x0000" is 18 bytes and the line feed is
  // byte 18, so the NUL is at 19. In the statement as given it would be at 14.
  EXPECT_EQ(MessageOf<Exception>([&] { Q.Text(); }),
            "The SQL text holds a NUL byte at offset 19, at which Client-Library would cut it "
            "short");
  // Here the NUL stands before a marker, so the segments are checked as well as the tail.
  Q.SetSQL("x\0:s\n"s);
  EXPECT_EQ(MessageOf<Exception>([&] { Q.Text(); }),
            "The SQL text holds a NUL byte at offset 1, at which Client-Library would cut it "
            "short");
}

TEST(BuildSQLText, UnsupportedTypeStopsTheText) {
  Query Q;
  Q.SetSQL("select :d\n");
  // A plain date is refused although a date-time is accepted, and the exception must leave
  // BuildSQLText instead of yielding a partial statement.
  Q.P(0)->SetAsDate(Moment);
  EXPECT_EQ(MessageOf<Exception>([&] { Q.Text(); }), "Param datatype unsupported");
}

// ---- Rebuild ----------------------------------------------------------------------------

TEST(RebuildParams, KeepsValuesByName) {
  Query Q;
  Q.SetSQL("select :a, :b, :x, :x\n");
  Q.Params.ParamByName("a")->SetAsInteger(1);
  Q.Params.ParamByName("b")->SetAsString("two");
  Q.P(2)->SetAsInteger(31);
  Q.P(3)->SetAsInteger(32);

  // Repeated names are matched in order: the first two x take 31 and 32, and the third, which has
  // no old item of its own, gets 31 again. The new name c has nothing to take over and stays
  // unknown and NULL.
  Q.SetSQL("select :b, :c, :x, :a, :x, :x\n");
  EXPECT_EQ(Names(Q.Params), (std::vector<std::string>{"b", "c", "x", "a", "x", "x"}));
  ASSERT_EQ(Q.Mappings.size(), 6u);
  EXPECT_EQ(Q.P(1)->DataType(), ftUnknown);
  EXPECT_EQ(Q.Text(), "select 'two', NULL, 31, 1, 32, 31\n");
  // Rebuilding must not lose the owner, whose name the error messages show.
  EXPECT_EQ(Q.Params.Owner(), &Q.Owner);

  // A statement without markers drops the old items and their values, and the whole text becomes
  // the tail.
  Q.SetSQL("select 1\n");
  EXPECT_EQ(Q.Params.Count(), 0);
  EXPECT_TRUE(Q.Mappings.empty());
  EXPECT_EQ(Q.Tail, "select 1\n");
}

TEST(RebuildParams, RefusesNoList) {
  TParamMappingList Mappings;
  std::string Tail;
  EXPECT_EQ(MessageOf<Exception>([&] { RebuildParams(nullptr, ":x\n", Mappings, Tail); }),
            "QueryChanged: no parameter list given");
}

// ---- Distinct names ---------------------------------------------------------------------

TEST(ParseParamNames, DistinctNamesAnywhere) {
  struct Case {
    std::string SQL;
    std::vector<std::string> Names;
  };
  // Looser than ParseSQLText on purpose of its use for names alone: names in quotes and comments
  // count, and so does one that ends the text. Repeats are merged without regard to case and the
  // first spelling is kept, so ":A :a" gives A.
  const Case Cases[] = {
      {"select :a, :b, :a\n", {"a", "b"}},
      {"select ':q' -- :c\n /* :d */ \":e\"", {"q", "c", "d", "e"}},
      {"where id = :id", {"id"}},
      {"a ::x := :", {"x"}},
      {":A :a", {"A"}},
      {"", {}},
  };
  for (const Case& C : Cases) {
    TParams Params;
    // Must be gone afterwards, even for the empty text: unlike ParseSQLText, this function
    // replaces the contents of the list.
    Params.CreateParam(ftInteger, "old", ptInput);
    ParseParamNames(&Params, C.SQL);
    EXPECT_EQ(Names(Params), C.Names) << C.SQL;
  }
  EXPECT_EQ(MessageOf<Exception>([] { ParseParamNames(nullptr, ":x"); }),
            "ParseParams: no parameter list given");
}

// ---- Hostile values ---------------------------------------------------------------------

TEST(Literals, HostileStringsStayOneLiteral) {
  std::string High;
  for (int B = 128; B < 256; ++B) High += static_cast<char>(B);
  // Values with NUL are allowed here because ParamStrValue quotes them like other bytes; refusing
  // them is left to BuildSQLText. The rows with a quote between high bytes check that quotes are
  // doubled byte by byte, without treating the neighbours as one character, and those with a
  // backslash that it does not escape the quote.
  const std::string Values[] = {
      "'",
      "''",
      "a'b",
      "''''",
      "x'; drop table t; --",
      "x' or '1'='1",
      "\n; drop table t --",
      "a\r\nb\rc\n",
      "-- :x\n:y",
      "/* :x */ :y */",
      "*/ :z /*",
      ":x",
      "'':x''",
      "\"",
      "\"\"",
      "\\'",
      "\\",
      "a\0b"s,
      "'\0'"s,
      "\0"s,
      High,
      "\xC3'\xA9",
      "\xFF'\xFE'",
      "",
  };
  for (const std::string& V : Values) {
    for (TFieldType Type : {ftString, ftMemo, ftBytes}) {
      TParams Params;
      TParam* P = Params.CreateParam(Type, "v", ptInput);
      P->SetValue(Variant(V));
      const std::string L = ParamStrValue(*P, 1);
      ExpectOneLiteral(L, ssSingleQuoted, FieldTypeName(Type) + " " + L);
      // Being one literal is not enough: a version that dropped the awkward bytes would pass the
      // check above but not this one.
      EXPECT_EQ(Unquote(L), V);
    }
  }
}

TEST(Literals, RandomBytesStayOneLiteral) {
  const unsigned Seed = std::random_device{}();
  // The seed differs from run to run, so it is attached to each failure message. Putting it in
  // place of the random one repeats the same values.
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Gen(Seed);
  // Bytes weighted towards the ones the grammar reacts to.
  const std::string Special = "'\"-/*:\r\n\\x0";
  std::uniform_int_distribution<int> Len(0, 40), Byte(0, 255), Pick(0, 3),
      Which(0, static_cast<int>(Special.size()) - 1);
  TParams Params;
  TParam* P = Params.CreateParam(ftString, "v", ptInput);
  for (int Round = 0; Round < 2000; ++Round) {
    std::string V;
    // The length is drawn once, and 0 is possible. Pick is nonzero three times out of four, so
    // about a quarter of the bytes are arbitrary and the rest come from Special, which makes quote
    // pairs and comment openers frequent.
    for (int I = Len(Gen); I > 0; --I)
      V += Pick(Gen) ? Special[Which(Gen)] : static_cast<char>(Byte(Gen));
    P->SetAsString(V);
    const std::string L = ParamStrValue(*P, 1);
    ExpectOneLiteral(L, ssSingleQuoted, "round " + std::to_string(Round));
    ASSERT_EQ(Unquote(L), V);
  }
}

TEST(Literals, OtherTypesHoldNoQuoteCommentOrMarker) {
  TParams Params;
  TParam* P = Params.CreateParam(ftUnknown, "v", ptInput);
  for (int Order = 1; Order <= 6; ++Order) {
    P->SetAsDateTime(Moment);
    // The time part holds colons followed by digits, and a digit may start a name. Only the double
    // quotes keep ":45" from being read as a marker.
    ExpectOneLiteral(ParamStrValue(*P, Order), ssDoubleQuoted,
                     "date order " + std::to_string(Order));
  }
  std::string All;
  for (int B = 0; B < 256; ++B) All += static_cast<char>(B);
  // These values are written without quotes, so nothing shields their characters. The negative
  // ones begin with a minus, and the large and small floats may carry a signed exponent, neither
  // of which may open a comment.
  const std::function<void(TParam&)> Sets[] = {
      [&](TParam& X) { X.SetAsBlob(All); },      [](TParam& X) { X.SetAsInteger(INT32_MIN); },
      [](TParam& X) { X.SetAsFloat(-DBL_MAX); }, [](TParam& X) { X.SetAsFloat(-DBL_MIN); },
      [](TParam& X) { X.SetAsBoolean(true); },
  };
  for (const auto& Set : Sets) {
    Set(*P);
    const std::string Text = "select " + ParamStrValue(*P, 1) + " :probe\n";
    TParams Found;
    TParamMappingList Mappings;
    std::string Tail;
    ParseSQLText(&Found, Text, Mappings, Tail);
    EXPECT_EQ(Names(Found), std::vector<std::string>{"probe"}) << Text;
    // The name state is allowed for the probe; the parse above has already shown that it is the
    // only marker.
    for (TSQLScanState S : SQLScanStates(Text)) EXPECT_TRUE(S == ssNormal || S == ssName) << Text;
  }
}
