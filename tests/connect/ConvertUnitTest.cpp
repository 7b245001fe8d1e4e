// The conversion of fetched values into record slots, on values built by hand in the
// library's layouts (CS_MONEY, CS_NUMERIC, CS_DATETIME, ...): every row of the conversion
// table, NULLs, and the wrapped failure of one field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "connect/SybConnect.h"
#include "client/ClientLibrary.h"
#include "connect/SybDateTime.h"
#include "connect/SybNumeric.h"

namespace ostrel {
namespace {

CS_DATAFMT Column(CS_INT Type, CS_INT MaxLength) {
  CS_DATAFMT F{};
  F.namelen = CS_NULLTERM;
  F.datatype = Type;
  F.maxlength = MaxLength;
  return F;
}

// A query with hand-made column descriptions and one record filled from their buffers.
// Its connection holds a context only (cs_dt_crack needs nothing more).
class Fill : public ::testing::Test {
 protected:
  TSybConnect Conn{nullptr};
  TSybQuery Q{nullptr};
  char* Rec = nullptr;

  void SetUp() override {
    ASSERT_EQ(cs_ctx_alloc(CS_VERSION_100, &Conn.FContext), CS_SUCCEED);
    Q.FConnect = &Conn;
    Q.SetName("Q1");
  }
  void TearDown() override {
    if (Rec) Q._InternalFreeRecord(Rec);
    Q.CursorOpen = false;
    Q.ClearFetchFields();
    Q.FConnect = nullptr;
  }

  // Adds a column whose value fetched last is Bytes (or NULL).
  template <typename T>
  TSybClientField* Add(CS_INT Type, CS_INT MaxLength, const T& Value, bool Null = false) {
    return AddBytes(Type, MaxLength,
                    std::string(reinterpret_cast<const char*>(&Value), sizeof Value), Null);
  }
  TSybClientField* AddBytes(CS_INT Type, CS_INT MaxLength, const std::string& Bytes,
                            bool Null = false) {
    auto* F = new TSybClientField(&Q, static_cast<int32_t>(Q.FetchFieldList.size()) + 1,
                                  Column(Type, MaxLength));
    std::memcpy(F->FValue, Bytes.data(), std::min(Bytes.size(), F->FBuffer.size()));
    F->FCopied = Null ? 0 : static_cast<CS_INT>(Bytes.size());
    F->FIndicator = Null ? -1 : 0;
    return F;
  }
  void FillRecord() {
    Q.CursorOpen = true;
    Q.CreateBuffer();
    Rec = Q.NewStoredRecord();
    std::memset(Rec, 0, static_cast<size_t>(Q.RecordBufferSize));
    Q._InternalFillRecord(Rec);
  }
  char* Slot(int I) { return Rec + Q.FieldOffsets[static_cast<size_t>(I) + 1]; }
  template <typename T>
  T Area(int I) {
    T V;
    std::memcpy(&V, Slot(I) + 1, sizeof V);
    return V;
  }
};

CS_MONEY Money(int64_t Units) {
  CS_MONEY M;
  M.mnyhigh = static_cast<CS_INT>(Units >> 32);
  M.mnylow = static_cast<CS_UINT>(Units & 0xFFFFFFFF);
  return M;
}

// A numeric value: precision, scale, sign, then Bytes magnitude bytes.
CS_NUMERIC Numeric(int Precision, int Scale, bool Negative, std::vector<uint8_t> Magnitude) {
  CS_NUMERIC N{};
  N.precision = static_cast<unsigned char>(Precision);
  N.scale = static_cast<unsigned char>(Scale);
  N.array[0] = Negative ? 1 : 0;
  std::memcpy(N.array + 1, Magnitude.data(), Magnitude.size());
  return N;
}

CS_DATETIME DateTime(int Y, int M, int D, int H, int N, int S, int Ticks) {
  CS_DATETIME V;
  V.dtdays = static_cast<CS_INT>(EncodeDate(Y, M, D) - EncodeDate(1900, 1, 1));
  V.dttime = ((H * 60 + N) * 60 + S) * 300 + Ticks;
  return V;
}

double StampMSecs(int Y, int M, int D, int H, int N, int S, int MS) {
  TTimeStamp T;
  T.Date = DateTimeToTimeStamp(EncodeDate(Y, M, D)).Date;
  T.Time = ((H * 60 + N) * 60 + S) * 1000 + MS;
  return TimeStampToMSecs(T);
}

TEST_F(Fill, TextAndBytes) {
  AddBytes(CS_CHAR_TYPE, 10, "abc");
  AddBytes(CS_CHAR_TYPE, 6, "ab  ");
  AddBytes(CS_BINARY_TYPE, 4, std::string("\x01\x02", 2));
  // A copied length beyond the declared maximum is cut to it.
  TSybClientField* Over = AddBytes(CS_CHAR_TYPE, 3, "xyz");
  Over->FCopied = 1000;
  FillRecord();
  EXPECT_EQ(static_cast<uint8_t>(Slot(0)[0]), 255);
  EXPECT_EQ(std::string(Slot(0) + 1, 11), std::string("abc\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(std::string(Slot(1) + 1), "ab  ");
  EXPECT_EQ(std::string(Slot(2) + 1, 5), std::string("\x01\x02\0\0\0", 5));
  EXPECT_EQ(std::string(Slot(3) + 1, 4), std::string("xyz\0", 4));
}

TEST_F(Fill, Numbers) {
  Add<uint8_t>(CS_TINYINT_TYPE, 1, 200);
  Add<uint8_t>(CS_BIT_TYPE, 1, 1);
  Add<int16_t>(CS_SMALLINT_TYPE, 2, -32768);
  Add<int32_t>(CS_INT_TYPE, 4, -7);
  Add<float>(CS_REAL_TYPE, 4, 1.25f);
  Add<double>(CS_FLOAT_TYPE, 8, 0.1);
  FillRecord();
  EXPECT_EQ(Area<int16_t>(0), 200);
  EXPECT_EQ(Area<int16_t>(1), 1);
  EXPECT_EQ(Area<int16_t>(2), -32768);
  EXPECT_EQ(Area<int32_t>(3), -7);
  EXPECT_EQ(Area<double>(4), 1.25);
  EXPECT_EQ(Area<double>(5), 0.1);
}

TEST_F(Fill, MoneyAndNumeric) {
  struct Case {
    CS_INT Type;
    std::string Bytes;
    double Expected;
  };
  auto Bytes = [](const auto& V) {
    return std::string(reinterpret_cast<const char*>(&V), sizeof V);
  };
  const Case Cases[] = {
      {CS_MONEY_TYPE, Bytes(Money(123456)), 12.3456},
      {CS_MONEY_TYPE, Bytes(Money(-10000)), -1.0},
      {CS_MONEY_TYPE, Bytes(Money(-9223372036854775807LL - 1)), -922337203685477.5808},
      {CS_MONEY_TYPE, Bytes(Money(9223372036854775807LL)), 922337203685477.5807},
      {CS_MONEY4_TYPE, Bytes(CS_MONEY4{-10000}), -1.0},
      {CS_MONEY4_TYPE, Bytes(CS_MONEY4{-5}), -0.0005},
      {CS_NUMERIC_TYPE, Bytes(Numeric(10, 1, true, {0, 0, 0, 0, 15})), -1.5},
      {CS_NUMERIC_TYPE, Bytes(Numeric(10, 2, true, {0x00, 0x49, 0x96, 0x02, 0xd2})), -12345678.90},
      {CS_DECIMAL_TYPE, Bytes(Numeric(2, 0, false, {99})), 99.0},
      {CS_NUMERIC_TYPE,
       Bytes(Numeric(20, 0, false, {0x05, 0x6b, 0xc7, 0x5e, 0x2d, 0x63, 0x10, 0x00, 0x00})), 1e20},
      // 10^37 in sixteen bytes: 0x0785ee10d5da46d900f436a000000000.
      {CS_NUMERIC_TYPE,
       Bytes(Numeric(
           38, 0, false,
           {0x07, 0x85, 0xee, 0x10, 0xd5, 0xda, 0x46, 0xd9, 0x00, 0xf4, 0x36, 0xa0, 0, 0, 0, 0})),
       1e37},
      {CS_NUMERIC_TYPE,
       Bytes(Numeric(
           38, 38, false,
           {0x07, 0x85, 0xee, 0x10, 0xd5, 0xda, 0x46, 0xd9, 0x00, 0xf4, 0x36, 0xa0, 0, 0, 0, 0})),
       0.1},
  };
  for (const Case& C : Cases) AddBytes(C.Type, C.Type == CS_MONEY4_TYPE ? 4 : 8, C.Bytes);
  FillRecord();
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(I);
    EXPECT_DOUBLE_EQ(Area<double>(static_cast<int>(I)), Cases[I].Expected);
  }
  EXPECT_EQ(Area<double>(0), 12.3456);  // exactly the nearest double
}

TEST_F(Fill, UnsupportedPrecisionIsWrappedWithQueryAndField) {
  Add<int32_t>(CS_INT_TYPE, 4, 1);
  Add<int32_t>(CS_INT_TYPE, 4, 2);
  Add(CS_NUMERIC_TYPE, 35, Numeric(25, 5, false, {1}));
  try {
    FillRecord();
    ADD_FAILURE() << "precision 25 accepted";
  } catch (const ESybQueryError&) {
    ADD_FAILURE() << "the class of the caught error must not pass on";
  } catch (const Exception& E) {
    EXPECT_EQ(
        E.Message(),
        "Q1._InternalFillRecord failed for field 2: Precision 25 not supported for numeric types");
  }
}

TEST_F(Fill, DateTimes) {
  Add(CS_DATETIME_TYPE, 8, DateTime(2001, 2, 3, 4, 5, 6, 3));
  // Before 1899-12-30 the time of day must still count forwards from midnight.
  Add(CS_DATETIME_TYPE, 8, DateTime(1753, 1, 1, 6, 0, 0, 0));
  Add(CS_DATETIME_TYPE, 8, DateTime(9999, 12, 31, 23, 59, 59, 299));
  CS_DATETIME4 Small;
  Small.days = static_cast<CS_USHORT>(EncodeDate(2079, 6, 6) - EncodeDate(1900, 1, 1));
  Small.minutes = 23 * 60 + 59;
  Add(CS_DATETIME4_TYPE, 4, Small);
  FillRecord();
  EXPECT_EQ(Area<double>(0), StampMSecs(2001, 2, 3, 4, 5, 6, 10));
  EXPECT_EQ(Area<double>(1), StampMSecs(1753, 1, 1, 6, 0, 0, 0));
  EXPECT_EQ(Area<double>(2), StampMSecs(9999, 12, 31, 23, 59, 59, 997));
  EXPECT_EQ(Area<double>(3), StampMSecs(2079, 6, 6, 23, 59, 0, 0));
}

// The date-time sum against the long way it replaces (cs_dt_crack, EncodeDate,
// EncodeTime, joined as a time stamp): every tick of a second, the ends of the day and of
// the range, and random values.
TEST_F(Fill, DateTimesMatchTheCrackedValue) {
  auto Cracked = [&](CS_INT Type, const void* V) {
    CS_DATEREC R{};
    EXPECT_EQ(cs_dt_crack(Conn.FContext, Type, const_cast<void*>(V), &R), CS_SUCCEED);
    TTimeStamp Stamp;
    Stamp.Date = DateTimeToTimeStamp(EncodeDate(static_cast<uint16_t>(R.dateyear),
                                                static_cast<uint16_t>(R.datemonth) + 1,
                                                static_cast<uint16_t>(R.datedmonth)))
                     .Date;
    Stamp.Time = DateTimeToTimeStamp(EncodeTime(static_cast<uint16_t>(R.datehour),
                                                static_cast<uint16_t>(R.dateminute),
                                                static_cast<uint16_t>(R.datesecond),
                                                static_cast<uint16_t>(R.datemsecond)))
                     .Time;
    return TimeStampToMSecs(Stamp);
  };
  const unsigned Seed = std::random_device{}();
  std::printf("date-time conversion: seed %u\n", Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::vector<CS_DATETIME> Values;
  for (CS_INT Days : {-53690, -1, 0, 1, 45000, 2958463})
    for (CS_INT Ticks : {0, 1, 2, 149, 150, 298, 299, 300, 25919999}) Values.push_back({Days, Ticks});
  for (CS_INT Ticks = 0; Ticks < 600; ++Ticks) Values.push_back({36524, Ticks});
  for (int I = 0; I < 20000; ++I)
    Values.push_back({static_cast<CS_INT>(Random() % (2958463 + 53690 + 1)) - 53690,
                      static_cast<CS_INT>(Random() % 25920000)});
  for (const CS_DATETIME& V : Values) {
    double Got = 0;
    ASSERT_TRUE(datetime::DateTimeMSecs(V, Got)) << V.dtdays << " " << V.dttime;
    ASSERT_EQ(Got, Cracked(CS_DATETIME_TYPE, &V)) << V.dtdays << " " << V.dttime;
  }
  for (int Days : {0, 1, 65535, 40000})
    for (int Minutes : {0, 1, 59, 60, 1439}) {
      const CS_DATETIME4 V{static_cast<CS_USHORT>(Days), static_cast<CS_USHORT>(Minutes)};
      double Got = 0;
      ASSERT_TRUE(datetime::DateTime4MSecs(V, Got));
      ASSERT_EQ(Got, Cracked(CS_DATETIME4_TYPE, &V)) << Days << " " << Minutes;
    }
  // Outside what a server sends: left to the long way.
  double Out = 0;
  EXPECT_FALSE(datetime::DateTimeMSecs({-53691, 0}, Out));
  EXPECT_FALSE(datetime::DateTimeMSecs({2958464, 0}, Out));
  EXPECT_FALSE(datetime::DateTimeMSecs({0, 25920000}, Out));
  EXPECT_FALSE(datetime::DateTimeMSecs({0, -1}, Out));
  EXPECT_FALSE(datetime::DateTime4MSecs({0, 1440}, Out));
}

TEST_F(Fill, DateTimeWithoutConnection) {
  Q.FConnect = nullptr;
  Add(CS_DATETIME_TYPE, 8, DateTime(2001, 2, 3, 4, 5, 6, 3));
  try {
    FillRecord();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Q1._InternalFillRecord failed for field 0: Connection not defined");
  }
}

TEST_F(Fill, NullsAndBlobs) {
  Add<int32_t>(CS_INT_TYPE, 4, 77, /*Null=*/true);
  AddBytes(CS_TEXT_TYPE, 100, "", /*Null=*/true);
  AddBytes(CS_TEXT_TYPE, 100, "");
  AddBytes(CS_IMAGE_TYPE, 100, std::string("\0\1\2", 3));
  AddBytes(CS_CHAR_TYPE, 5, "zz", /*Null=*/true);
  FillRecord();
  EXPECT_EQ(Slot(0)[0], 0);
  EXPECT_EQ(Area<int32_t>(0), 0);  // the area keeps its zero bytes
  EXPECT_EQ(Slot(1)[0], 0);
  EXPECT_EQ(Area<TBTBlob*>(1), nullptr);
  ASSERT_NE(Area<TBTBlob*>(2), nullptr);
  EXPECT_EQ(Area<TBTBlob*>(2)->Size, 0);
  ASSERT_NE(Area<TBTBlob*>(3), nullptr);
  EXPECT_EQ(Area<TBTBlob*>(3)->Data, std::string("\0\1\2", 3));
  EXPECT_EQ(Slot(4)[0], 0);
  EXPECT_EQ(std::string(Slot(4) + 1, 6), std::string(6, '\0'));
}

// ---- numeric records: integer arithmetic against the long double sum ---------------------

// The conversion as it was first written: the magnitude summed as a long double, least
// significant byte first, then rounded to double and scaled by std::pow. The integer
// conversion must give these bits for every record.
double LongDoubleNumeric(const uint8_t* B) {
  const int N = numeric::MagnitudeBytes(B[0]);
  const int S = B[1];
  long double Magnitude = 0;
  for (int K = N; K >= 1; --K) Magnitude += B[2 + K] * std::pow(256.0L, N - K);
  double Value = static_cast<double>(Magnitude);
  if (B[2] != 0) Value = -Value;
  if (S > 0) Value /= std::pow(10.0, S);
  return Value;
}

uint64_t Bits(double D) {
  uint64_t U;
  std::memcpy(&U, &D, sizeof U);
  return U;
}

// Precision, scale, sign and magnitude bytes (most significant first) as a record.
std::vector<uint8_t> NumericRecord(int P, int S, bool Negative, const unsigned __int128& M) {
  const int N = numeric::MagnitudeBytes(P);
  std::vector<uint8_t> R(3 + 16, 0);
  R[0] = static_cast<uint8_t>(P);
  R[1] = static_cast<uint8_t>(S);
  R[2] = Negative ? 1 : 0;
  for (int K = 0; K < N; ++K) R[3 + N - 1 - K] = static_cast<uint8_t>(M >> (8 * K));
  return R;
}

// Compares one record; false (with the record in the failure) when the bits differ.
bool SameAsLongDouble(const std::vector<uint8_t>& R) {
  double Got = 0;
  if (!numeric::ToDouble(R.data(), Got)) {
    ADD_FAILURE() << "precision " << int(R[0]) << " refused";
    return false;
  }
  const double Want = LongDoubleNumeric(R.data());
  if (Bits(Got) == Bits(Want)) return true;
  std::string Hex;
  for (uint8_t B : R) {
    char T[4];
    std::snprintf(T, sizeof T, "%02x", B);
    Hex += T;
  }
  ADD_FAILURE() << "record " << Hex << ": got " << Got << " (" << std::hex << Bits(Got)
                << "), the long double sum gives " << Want << " (" << Bits(Want) << ")";
  return false;
}

const int kPrecisions[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                           13, 14, 15, 16, 17, 18, 19, 20, 38};

unsigned __int128 PowerOfTen(int E) {
  unsigned __int128 V = 1;
  for (int I = 0; I < E; ++I) V *= 10;
  return V;
}

// Every precision and scale (and a few scales past the precision, which a record may
// carry), on the edges: zero, one, the largest value of the precision, the full bytes of
// the magnitude, the powers of two where a double and a long double stop being exact, and
// values one below and above them.
TEST(NumericConversion, BoundariesMatchTheLongDoubleSum) {
  for (int P : kPrecisions) {
    const int N = numeric::MagnitudeBytes(P);
    const unsigned __int128 Full = N == 16 ? ~static_cast<unsigned __int128>(0)
                                           : (static_cast<unsigned __int128>(1) << (8 * N)) - 1;
    std::vector<unsigned __int128> Values = {0, 1, 2, PowerOfTen(P) - 1, PowerOfTen(P) - 2, Full,
                                             Full - 1};
    for (int E : {52, 53, 54, 63, 64, 65, 70, 71, 100, 116, 117, 127}) {
      if (E >= 8 * N) continue;
      const unsigned __int128 Two = static_cast<unsigned __int128>(1) << E;
      for (unsigned __int128 D : {static_cast<unsigned __int128>(0), static_cast<unsigned __int128>(1)})
        Values.insert(Values.end(), {Two - D - 1, Two + D, Two + D + 1});
      // Halfway between two neighbours at 53 and at 64 significant bits, and one either side.
      for (int Kept : {53, 64})
        if (E >= Kept) {
          const unsigned __int128 Half = static_cast<unsigned __int128>(1) << (E - Kept);
          for (unsigned __int128 Base : {Two, Two + 2 * Half, Two + 4 * Half * 3})
            Values.insert(Values.end(), {Base + Half - 1, Base + Half, Base + Half + 1});
        }
    }
    for (int S : {0, 1, 2, P / 2, P, P + 1, 38, 255})
      for (const unsigned __int128& M : Values)
        for (bool Negative : {false, true}) {
          const unsigned __int128 Kept =
              N == 16 ? M : M & ((static_cast<unsigned __int128>(1) << (8 * N)) - 1);
          if (!SameAsLongDouble(NumericRecord(P, S, Negative, Kept))) return;
        }
  }
}

// Random records of every precision and every scale from 0 to the precision: uniform
// bytes, and magnitudes of a random bit length with sparse bits, where the roundings of
// the long double sum meet their ties.
TEST(NumericConversion, RandomRecordsMatchTheLongDoubleSum) {
  const unsigned Seed = std::random_device{}();
  std::printf("numeric conversion: seed %u\n", Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937_64 Random(Seed);
  for (int P : kPrecisions) {
    const int N = numeric::MagnitudeBytes(P);
    for (int S = 0; S <= P; ++S)
      for (int I = 0; I < 400; ++I) {
        unsigned __int128 M = (static_cast<unsigned __int128>(Random()) << 64) | Random();
        const int Length = static_cast<int>(Random() % (8 * N)) + 1;
        if (I % 2 == 1) {
          // A few bits set below a leading one.
          M = static_cast<unsigned __int128>(1) << (Length - 1);
          for (int Extra = static_cast<int>(Random() % 4); Extra > 0; --Extra)
            M |= static_cast<unsigned __int128>(1) << (Random() % Length);
        } else if (N < 16) {
          M &= (static_cast<unsigned __int128>(1) << (8 * N)) - 1;
        }
        if (!SameAsLongDouble(NumericRecord(P, S, (Random() & 1) != 0, M))) return;
      }
  }
}

TEST(NumericConversion, RefusedPrecisions) {
  for (int P : {0, 21, 25, 37, 39, 255}) {
    const std::vector<uint8_t> R = NumericRecord(20, 0, false, 1);
    std::vector<uint8_t> Bad = R;
    Bad[0] = static_cast<uint8_t>(P);
    double Out = 12.5;
    EXPECT_FALSE(numeric::ToDouble(Bad.data(), Out)) << P;
    EXPECT_EQ(Out, 12.5);
  }
}

}  // namespace
}  // namespace ostrel
