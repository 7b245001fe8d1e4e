// The dataset contract suite: its fixture over a filler (TestTable.h), and a data link that
// records every notification it hears as "Event;". The suite's tests are in
// DataSetContract.cpp; a test binary compiles that file and instantiates the suite with
// its fillers:
//   INSTANTIATE_TEST_SUITE_P(Query, DataSetContract, ::testing::Values(&TheFiller), FillerName());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestTable.h"
#include "db/DB.h"

namespace ostrel::test {

// A data link that appends the notifications it hears to Log, each followed by ";":
// ActiveChanged, EditingChanged, DataSetChanged, DataSetScrolled(n), RecordChanged or
// RecordChanged(FieldName), CheckBrowseMode, UpdateData. The dataset's own events can be
// recorded into the same log with Attach.
class TRecordingLink : public TDataLink {
 public:
  std::string Log;

  // Unhooks the dataset's events when the dataset is still there.
  ~TRecordingLink() override;
  // Links to a new data source of DataSet and records the dataset's Before/After events
  // and OnNewRecord into Log as well.
  void Attach(TDataSet* DataSet);
  // Empties the log and answers what it held.
  std::string Take();

 protected:
  void ActiveChanged() override { Log += "ActiveChanged;"; }
  void EditingChanged() override { Log += "EditingChanged;"; }
  void DataSetChanged() override { Log += "DataSetChanged;"; }
  void DataSetScrolled(int Distance) override {
    Log += "DataSetScrolled(" + std::to_string(Distance) + ");";
  }
  void RecordChanged(TField* Field) override {
    Log += Field == nullptr ? std::string("RecordChanged;")
                            : "RecordChanged(" + Field->FieldName() + ");";
  }
  void CheckBrowseMode() override { Log += "CheckBrowseMode;"; }
  void UpdateData() override { Log += "UpdateData;"; }

 private:
  std::unique_ptr<TDataSource> FSource;
};

// The contract suite's fixture: GetParam() is the filler.
class DataSetContract : public ::testing::TestWithParam<DataSetFiller*> {
 protected:
  std::unique_ptr<TDataSet> Make(const TestTable& Table) { return GetParam()->Create(Table); }
};

// Test names from the filler's name.
struct FillerName {
  std::string operator()(const ::testing::TestParamInfo<DataSetFiller*>& Info) const {
    return Info.param->Name();
  }
};

}  // namespace ostrel::test
