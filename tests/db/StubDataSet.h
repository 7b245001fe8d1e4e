// A dataset without records, for the framework's tests that need a dataset but no store:
// it opens onto its field definitions and shows no record.
#pragma once

#include "db/DB.h"

namespace ostrel::test {

class TStubDataSet : public TDataSet {
 public:
  explicit TStubDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}
  ~TStubDataSet() override {
    BeforeDestruction();
    Close();
  }
  const char* ClassName() const override { return "TStubDataSet"; }

  // Answered by GetDataSource: the data source this dataset follows.
  TDataSource* MasterSource = nullptr;

 protected:
  char* AllocRecordBuffer() override { return new char[8](); }
  TGetResult GetRecord(char*, TGetMode GetMode, bool) override {
    return GetMode == gmPrior ? grBOF : grEOF;
  }
  void InternalOpen() override {
    FOpen = true;
    if (DefaultFields()) CreateFields();
    BindFields(true);
  }
  void InternalClose() override {
    FOpen = false;
    BindFields(false);
    if (DefaultFields()) DestroyFields();
  }
  bool IsCursorOpen() override { return FOpen; }
  TDataSource* GetDataSource() override { return MasterSource; }

 private:
  bool FOpen = false;
};

}  // namespace ostrel::test
