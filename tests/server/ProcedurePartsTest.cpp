// Stored procedures' parts on their own: the create, drop and exec texts, the RPC request
// with its parameter tokens, and the values a client sends decoded from the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Convert.h"
#include "ProcedureText.h"
#include "Request.h"
#include "Tokens.h"

namespace ostrel::server {
namespace {

TEST(ParseCreateProcedure, ReadsNameParametersAndBody) {
  ProcedureDef d;
  std::string error;
  const std::string text =
      "create procedure dbo.order_total\n"
      "  @customer int, @since datetime = '2024-01-01',\n"
      "  @total numeric(12,2) output, @note varchar(30) = null out\n"
      "as\n"
      "select @total = 1\n";
  ASSERT_TRUE(ParseCreateProcedure(text, d, error)) << error;
  EXPECT_EQ(d.name, "order_total");
  ASSERT_EQ(d.params.size(), 4u);
  struct Want {
    const char* name;
    const char* type;
    const char* def;  // nullptr: no default
    bool output;
  };
  const Want want[] = {{"@customer", "int", nullptr, false},
                       {"@since", "datetime", "'2024-01-01'", false},
                       {"@total", "numeric(12,2)", nullptr, true},
                       {"@note", "varchar(30)", "null", true}};
  for (size_t k = 0; k < std::size(want); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(d.params[k].name, want[k].name);
    EXPECT_EQ(d.params[k].type, want[k].type);
    EXPECT_EQ(d.params[k].defaultText.has_value(), want[k].def != nullptr);
    if (want[k].def) {
      EXPECT_EQ(*d.params[k].defaultText, want[k].def);
    }
    EXPECT_EQ(d.params[k].output, want[k].output);
  }
  EXPECT_EQ(d.body, "select @total = 1\n");
  EXPECT_EQ(d.bodyLine, 5);

  ASSERT_TRUE(ParseCreateProcedure("create proc p (@a int = -5, @b double precision) with "
                                   "recompile as return @a",
                                   d, error))
      << error;
  ASSERT_EQ(d.params.size(), 2u);
  EXPECT_EQ(*d.params[0].defaultText, "-5");
  EXPECT_EQ(d.params[1].type, "double precision");
  EXPECT_EQ(d.body, "return @a");
  ASSERT_TRUE(ParseCreateProcedure("CREATE PROC [odd name] AS select 1", d, error));
  EXPECT_EQ(d.name, "odd name");
  EXPECT_TRUE(d.params.empty());
}

TEST(ParseCreateProcedure, RejectsWhatAseRejects) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"create procedure p @a int select 1", "Incorrect syntax near 'select'."},
      {"create procedure p @a nosuchtype as select 1", "Incorrect syntax near 'as'."},
      {"create procedure p (@a int as select 1", "Incorrect syntax near 'as'."},
      {"create procedure p @a int = as select 1", "Incorrect syntax near 'as'."},
      {"create procedure", "Incorrect syntax near the end of the batch."},
      {"create procedure p @a int, @A int as select 1",
       "The parameter name '@A' is declared twice."},
      {"create table t (a int)", "Incorrect syntax near 'create'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProcedureDef d;
    std::string error;
    EXPECT_FALSE(ParseCreateProcedure(c.text, d, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParseExec, ReadsStatusNameAndArguments) {
  ExecCall c;
  std::string error;
  ASSERT_TRUE(ParseExec("exec @rc = demo..order_total 7, @since = '2024-02-01', "
                        "@total = @t output, @note = default",
                        c, error))
      << error;
  EXPECT_EQ(c.statusVar, "@rc");
  EXPECT_EQ(c.procedure, "order_total");
  EXPECT_EQ(c.database, "demo");
  ASSERT_EQ(c.args.size(), 4u);
  EXPECT_EQ(c.args[0].param, "");
  EXPECT_EQ(c.args[0].value, "7");
  EXPECT_EQ(c.args[1].param, "@since");
  EXPECT_EQ(c.args[1].value, "'2024-02-01'");
  EXPECT_EQ(c.args[2].value, "@t");
  EXPECT_TRUE(c.args[2].output);
  EXPECT_TRUE(c.args[3].isDefault);

  // A bare word is a string; a negative number keeps its sign; NULL stays NULL.
  ASSERT_TRUE(ParseExec("execute sp_help customer, -1.5, null", c, error)) << error;
  EXPECT_EQ(c.procedure, "sp_help");
  ASSERT_EQ(c.args.size(), 3u);
  EXPECT_EQ(c.args[0].value, "'customer'");
  EXPECT_EQ(c.args[1].value, "-1.5");
  EXPECT_EQ(c.args[2].value, "null");
  ASSERT_TRUE(ParseExec("exec @name", c, error));
  EXPECT_EQ(c.procedure, "@name");

  for (const char* bad : {"exec", "exec p 1 2", "exec p @a =", "exec p ,"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseExec(bad, c, error));
    EXPECT_EQ(error.rfind("Incorrect syntax near", 0), 0u) << error;
  }
}

TEST(ParseDropProcedure, ReadsOneOrSeveralNames) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(ParseDropProcedure("drop procedure a, dbo.b", names, error));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ParseDropProcedure("drop procedure a b", names, error));
  EXPECT_EQ(error, "Incorrect syntax near 'b'.");
}

// A DBRPC request as FreeTDS sends it: DBRPC, then PARAMFMT (or PARAMFMT2) and PARAMS.
Bytes RpcRequest(const std::string& name, const std::vector<ColumnFormat>& formats,
                 const std::vector<std::optional<Bytes>>& values, bool wide = false) {
  Bytes b;
  PutU8(b, 0xE6);
  PutU16(b, static_cast<uint16_t>(name.size() + 3));
  PutU8(b, static_cast<uint8_t>(name.size()));
  PutBytes(b, name);
  PutU16(b, formats.empty() ? 0 : 2);
  if (formats.empty()) return b;
  WriteParamFormat(b, formats, wide);
  PutU8(b, kTokenParams);
  for (size_t k = 0; k < formats.size(); ++k) WriteValue(b, formats[k], values[k]);
  return b;
}

ColumnFormat Param(const char* name, uint8_t type, uint32_t maxLength, bool output = false) {
  ColumnFormat f;
  f.name = name;
  f.type = type;
  f.maxLength = maxLength;
  f.status = output ? kParamReturn : 0;
  return f;
}

TEST(ParseRequest, ReadsAnRpcAndItsParameters) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    ColumnFormat num = Param("@total", kTypeNumN, 7, true);
    num.precision = 12;
    num.scale = 2;
    Bytes req = RpcRequest(
        "order_total", {Param("@customer", kTypeIntN, 4), Param("@note", kTypeVarChar, 30), num},
        {Bytes("\x07\0\0\0", 4), std::nullopt, std::nullopt}, wide);
    Request r = ParseRequest(req);
    ASSERT_EQ(r.kind, Request::kRpc);
    EXPECT_EQ(r.procedure, "order_total");
    EXPECT_EQ(r.badParams, "");
    ASSERT_EQ(r.params.size(), 3u);
    EXPECT_EQ(r.params[0].format.name, "@customer");
    EXPECT_EQ(*r.params[0].data, Bytes("\x07\0\0\0", 4));
    EXPECT_FALSE(r.params[0].Output());
    EXPECT_FALSE(r.params[1].data.has_value());
    EXPECT_TRUE(r.params[2].Output());
    EXPECT_EQ(r.params[2].format.precision, 12);
    EXPECT_EQ(r.params[2].format.scale, 2);
  }
  Request none = ParseRequest(RpcRequest("p", {}, {}));
  EXPECT_EQ(none.kind, Request::kRpc);
  EXPECT_TRUE(none.params.empty());
  EXPECT_EQ(none.badParams, "");
}

// Each malformed parameter part is reported with the request (answered with an error),
// never read past its end or taken for a whole request.
TEST(ParseRequest, AMalformedParameterTokenIsReportedNotFatal) {
  Bytes good = RpcRequest("p", {Param("@a", kTypeIntN, 4), Param("@b", kTypeVarChar, 10)},
                          {Bytes("\x01\0\0\0", 4), Bytes("xyz")});
  size_t rpcEnd = 1 + 2 + 4;  // DBRPC token, length, "p" with its length, options
  // Every truncation inside the parameter tokens.
  for (size_t cut = rpcEnd + 1; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    Request r = ParseRequest(good.substr(0, cut));
    EXPECT_EQ(r.kind, Request::kRpc);
    EXPECT_NE(r.badParams, "");
    EXPECT_TRUE(r.params.empty());
  }
  struct Case {
    const char* what;
    Bytes request;
  };
  Bytes unknownType = good;
  unknownType[rpcEnd + 1 + 2 + 2 + 3 + 1 + 4] = static_cast<char>(0x99);  // @a's type byte
  Bytes noParams = good.substr(0, good.find(static_cast<char>(kTokenParams), rpcEnd + 4));
  Bytes trailing = good + "x";
  Bytes badNumeric = RpcRequest("p", {[] {
                                  ColumnFormat f = Param("@n", kTypeNumN, 7);
                                  f.precision = 40;
                                  return f;
                                }()},
                                {std::nullopt});
  Bytes wrongToken = good;
  wrongToken[rpcEnd] = static_cast<char>(0xD1);
  const Case cases[] = {{"unknown type", unknownType},
                        {"no PARAMS", noParams},
                        {"bytes after PARAMS", trailing},
                        {"precision 40", badNumeric},
                        {"ROW where PARAMFMT belongs", wrongToken}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = ParseRequest(c.request);
    EXPECT_EQ(r.kind, Request::kRpc);
    EXPECT_NE(r.badParams, "");
  }
}

// What a client sends decodes to the value the server would send back as the same type.
TEST(FromWire, ReadsBackWhatToWireWrites) {
  struct Case {
    ColumnFormat col;
    Scalar in;
    Scalar::Kind kind;
    const char* text;  // the decoded value as text (integers and reals printed)
  };
  auto fmt = [](uint8_t type, uint32_t len, uint8_t prec = 0, uint8_t scale = 0) {
    ColumnFormat f = Param("@v", type, len);
    f.precision = prec;
    f.scale = scale;
    return f;
  };
  const Case cases[] = {
      {fmt(kTypeIntN, 4), Scalar::Int(-7), Scalar::kInt, "-7"},
      {fmt(kTypeIntN, 1), Scalar::Int(255), Scalar::kInt, "255"},
      {fmt(kTypeIntN, 2), Scalar::Int(-32768), Scalar::kInt, "-32768"},
      {fmt(kTypeInt8, 8), Scalar::Int(INT64_MIN), Scalar::kInt, "-9223372036854775808"},
      {fmt(kTypeUIntN, 8), Scalar::Int(INT64_MAX), Scalar::kInt, "9223372036854775807"},
      {fmt(kTypeBitN, 1), Scalar::Int(1), Scalar::kInt, "1"},
      {fmt(kTypeFltN, 8), Scalar::Real(0.1), Scalar::kReal, "0.1"},
      {fmt(kTypeFlt4, 4), Scalar::Real(0.5), Scalar::kReal, "0.5"},
      {fmt(kTypeNumN, 7, 12, 2), Scalar::Text("-1234567890.25"), Scalar::kText, "-1234567890.25"},
      {fmt(kTypeNumN, 3, 4, 4), Scalar::Text("0.0005"), Scalar::kText, "0.0005"},
      {fmt(kTypeDecN, 17, 38, 0), Scalar::Text("99999999999999999999999999999999999999"),
       Scalar::kText, "99999999999999999999999999999999999999"},
      {fmt(kTypeMoneyN, 8), Scalar::Text("-922337203685477.5808"), Scalar::kText,
       "-922337203685477.5808"},
      {fmt(kTypeMoneyN, 4), Scalar::Text("12.5"), Scalar::kText, "12.5000"},
      {fmt(kTypeDateTimeN, 8), Scalar::Text("2024-12-01 08:30:00.003"), Scalar::kText,
       "2024-12-01 08:30:00.003"},
      {fmt(kTypeDateTimeN, 8), Scalar::Text("1753-01-01 23:59:59.997"), Scalar::kText,
       "1753-01-01 23:59:59.997"},
      {fmt(kTypeDateTimeN, 4), Scalar::Text("2024-12-01 08:30"), Scalar::kText,
       "2024-12-01 08:30:00.000"},
      {fmt(kTypeDateN, 4), Scalar::Text("1899-12-31"), Scalar::kText, "1899-12-31 00:00:00.000"},
      {fmt(kTypeBigDateTimeN, 8), Scalar::Text("2024-12-01 08:30:00.123456"), Scalar::kText,
       "2024-12-01 08:30:00.123456000"},
      {fmt(kTypeVarChar, 30), Scalar::Text("h\xc3\xa9llo"), Scalar::kText, "h\xc3\xa9llo"},
      {fmt(kTypeUniText, 100), Scalar::Text("\xe2\x82\xac \xf0\x9f\x98\x80"), Scalar::kText,
       "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {fmt(kTypeVarBinary, 10), Scalar::Blob(std::string_view("\0\x01\xff", 3)), Scalar::kBlob,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TypeDisplayName(c.col)) + " " + (c.text ? c.text : "bytes"));
    std::optional<Bytes> data;
    ConvertError err;
    ASSERT_TRUE(ToWire(c.col, c.in, DateOrder::kMdy, data, err)) << err.text;
    OwnedValue v;
    ASSERT_TRUE(FromWire(c.col, data, v, err)) << err.text;
    EXPECT_EQ(v.kind, c.kind);
    std::string got = v.kind == Scalar::kInt    ? std::to_string(v.i)
                      : v.kind == Scalar::kReal ? ShortestDouble(v.r)
                                                : v.s;
    EXPECT_EQ(got, c.text ? std::string(c.text) : std::string(c.in.s));
  }
  OwnedValue v;
  ConvertError err;
  ASSERT_TRUE(FromWire(fmt(kTypeIntN, 4), std::nullopt, v, err));
  EXPECT_EQ(v.kind, Scalar::kNull);
  // An unsigned value past what the server holds as an integer stays exact, as text.
  ASSERT_TRUE(FromWire(fmt(kTypeUIntN, 8), Bytes(8, '\xff'), v, err));
  EXPECT_EQ(v.s, "18446744073709551615");
  // Lengths no value of the type has.
  for (const auto& [col, bytes] : std::vector<std::pair<ColumnFormat, Bytes>>{
           {fmt(kTypeIntN, 4), Bytes("\1\2\3", 3)},
           {fmt(kTypeFltN, 8), Bytes("\1\2", 2)},
           {fmt(kTypeMoneyN, 8), Bytes("\1\2\3", 3)},
           {fmt(kTypeDateTimeN, 8), Bytes("\1\2\3\4\5", 5)},
           {fmt(kTypeNumN, 7, 12, 2), Bytes("\0", 1)},
           {fmt(kTypeDateTimeN, 8), Bytes("\0\0\0\0\xff\xff\xff\xff", 8)}}) {
    SCOPED_TRACE(TypeDisplayName(col));
    EXPECT_FALSE(FromWire(col, bytes, v, err));
    EXPECT_EQ(err.number, 7205);
  }
}

}  // namespace
}  // namespace ostrel::server
