// A table of values to fill a dataset with, and the "filler" that makes a dataset from
// such a table (one per way of filling: the in-memory test store, later the query on the
// project's server). Free of the test framework, so that benchmarks can use it too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/DB.h"
#include "rtl/Variants.h"

namespace ostrel::test {

struct TestColumn {
  std::string Name;
  TFieldType Type = ftUnknown;
  int Size = 0;  // characters of a string, bytes of ftBytes; 0 otherwise
};

struct TestTable {
  std::vector<TestColumn> Columns;
  std::vector<std::vector<Variant>> Rows;  // one Variant per column; Null for NULL
};

// The tests' small table: ID integer and NAME string(10), rows 1 alice, 2 bob, 3 carol.
inline TestTable People() {
  return TestTable{{{"ID", ftInteger}, {"NAME", ftString, 10}},
                   {{1, "alice"}, {2, "bob"}, {3, "carol"}}};
}

// Makes datasets for the contract suite. Fillers are long-lived objects (the suite's
// parameters); each test creates its datasets through Create.
class DataSetFiller {
 public:
  virtual ~DataSetFiller() = default;
  // Names the parameter in test names ("MemoryStore", "Query", ...).
  virtual std::string Name() const = 0;
  // A closed dataset whose Open shows Table's rows in order, with one field per column
  // (ftString columns of Column.Size characters, ftMemo/ftBlob columns as blob fields).
  virtual std::unique_ptr<TDataSet> Create(const TestTable& Table) = 0;
};

}  // namespace ostrel::test
