// The dataset contract suite over the query on the project's server: each table of values
// becomes a table of the server's database, and the dataset is a TSybQuery selecting it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ServerSupport.h"
#include "dataset/DataSetContract.h"

namespace ostrel::test {
namespace {

// Turns a contract table into a create-and-insert script, runs it on a test server and returns a
// closed query that selects the rows. The server and its connection start with the first table and
// serve all later ones, which a running number keeps apart. A test environment releases both at
// the end. A column type without a mapping throws before any SQL is sent.
std::string SqlType(const TestColumn& C) {
  switch (C.Type) {
    case ftInteger:
      return "int";
    case ftSmallint:
      return "smallint";
    case ftString:
      return "varchar(" + std::to_string(C.Size) + ")";
    case ftFloat:
      return "float";
    case ftBoolean:
      return "bit";
    case ftDateTime:
      return "datetime";
    case ftMemo:
      return "text";
    case ftBlob:
      return "image";
    default:
      throw std::runtime_error("no server type for " + FieldTypeName(C.Type));
  }
}

// Null and empty variants become NULL whatever the type, while an empty blob becomes a bare 0x and
// so stays distinct from NULL.
std::string SqlLiteral(const Variant& V, TFieldType Type) {
  if (VarIsNull(V) || VarIsEmpty(V)) return "NULL";
  switch (Type) {
    case ftInteger:
    case ftSmallint:
      return IntToStr(V.AsInteger());
    case ftBoolean:
      return V.AsBoolean() ? "1" : "0";
    case ftFloat:
      // Seventeen significant digits identify a double uniquely, so 0.1 is sent as
      // 0.10000000000000001 and parses back to the same value.
      return Format("%.17g", {V.AsFloat()});
    case ftDateTime:
      return "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", V.AsDateTime()) + "'";
    case ftBlob: {
      std::string Hex = "0x";
      // Read as a signed char, byte 171 would be -85 and no longer fit two hex digits.
      for (unsigned char Ch : V.AsString()) Hex += IntToHex(int32_t{Ch}, 2);
      return Hex;
    }
    default:
      return QuotedStr(V.AsString());
  }
}

class QueryFiller : public DataSetFiller {
 public:
  std::string Name() const override { return "Query"; }

  std::unique_ptr<TDataSet> Create(const TestTable& Table) override {
    if (!Server) {
      Server = std::make_unique<TestServer>();
      Conn = NewConnection(*Server);
    }
    const std::string TableName = "contract" + std::to_string(++Tables);
    std::string Columns, Names, Sql;
    for (const TestColumn& C : Table.Columns) {
      Columns += C.Name + " " + SqlType(C) + ", ";
      Names += (Names.empty() ? "" : ", ") + C.Name;
    }
    // The extra ord column numbers the rows from 1 so the select can sort by it; Names omits it,
    // so the dataset never shows it.
    Sql = "create table " + TableName + " (" + Columns + "ord int);\n";
    int Ord = 0;
    for (const auto& Row : Table.Rows) {
      std::string Values;
      for (size_t I = 0; I < Table.Columns.size(); ++I)
        Values += SqlLiteral(Row[I], Table.Columns[I].Type) + ", ";
      Sql += "insert into " + TableName + " values (" + Values + std::to_string(++Ord) + ");\n";
    }
    Server->ExecSql(Sql);
    auto Q = std::make_unique<TSybQuery>(nullptr);
    Q->SetDatabaseName(Conn->DatabaseName());
    Q->SQL()->SetText("select " + Names + " from " + TableName + " order by ord");
    return Q;
  }

  // The server and the connection go when the tests end, before static destruction.
  void Release() {
    // The connection goes first, while its server still exists.
    Conn.reset();
    Server.reset();
  }

 private:
  std::unique_ptr<TestServer> Server;
  std::unique_ptr<TSybConnect> Conn;
  int Tables = 0;
};

QueryFiller TheQueryFiller;

class ReleaseFiller : public ::testing::Environment {
 public:
  void TearDown() override { TheQueryFiller.Release(); }
};
// Initialising this variable registers the environment before main; googletest owns and deletes
// the object.
[[maybe_unused]] const ::testing::Environment* const TheReleaseFiller =
    ::testing::AddGlobalTestEnvironment(new ReleaseFiller);

}  // namespace

INSTANTIATE_TEST_SUITE_P(Server, DataSetContract, ::testing::Values(&TheQueryFiller), FillerName());

}  // namespace ostrel::test
