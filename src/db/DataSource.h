/// @file
/// Data sources and data links: TDataSource connects a dataset to the links of data-aware
/// objects; a TDataLink hears the dataset's events; TDetailDataLink names the dataset that
/// follows another one (master-detail).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "DBTypes.h"
#include "../rtl/Classes.h"

namespace ostrel {

class TDataSet;
class TDataLink;
class TField;

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

/// The connection between one dataset and any number of data links. The dataset keeps the
/// data sources that name it, and each data source its links; destroying either side
/// detaches the other.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;
  const char* ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return FDataSet; }
  /// A dataset that depends on this data source (a circular link) raises EDatabaseError.
  void SetDataSet(TDataSet* ADataSet);
  /// A disabled data source shows its links an inactive dataset.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  /// Edit puts the dataset into dsEdit only when AutoEdit is set (the default).
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  /// The dataset's state as the links see it (dsInactive when disabled or without dataset).
  TDataSetState State() const { return FState; }
  /// Starts editing the dataset when AutoEdit is set and it is browsing.
  void Edit();
  /// Whether ADataSet depends on this data source through a chain of data sources.
  bool IsLinkedTo(TDataSet* ADataSet) const;
  int DataLinkCount() const { return static_cast<int>(FDataLinks.size()); }
  TDataLink* DataLinks(int Index) const { return FDataLinks[static_cast<size_t>(Index)]; }

  /// The dataset's events reach the links through here.
  void DataEvent(TDataEvent Event, intptr_t Info);

  /// Published: AutoEdit, DataSet, Enabled, OnDataChange, OnStateChange, OnUpdateData
  /// (db/DBProps.cpp).
  const TClassInfo* ClassInfo() const override;
  static const TClassInfo* StaticClassInfo();

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataLink;
  friend class TDataSet;

  void AddDataLink(TDataLink* DataLink);
  void RemoveDataLink(TDataLink* DataLink);
  void NotifyDataLinks(TDataEvent Event, intptr_t Info);
  void SetState(TDataSetState Value);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = dsInactive;
  bool FEnabled = true;
  bool FAutoEdit = true;
};

/// A link of a data-aware object to a data source. It shows BufferCount records of the
/// dataset's window, from FirstRecord on, and hears every change through the virtual
/// notifications below (the defaults pass scrolls and layout changes on as DataSetChanged,
/// and DataSetChanged as RecordChanged(nullptr)).
class TDataLink : public TPersistent {
 public:
  TDataLink();
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  const char* ClassName() const override { return "TDataLink"; }

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* ADataSource);
  /// A fixed link refuses another data source (EDatabaseError).
  bool DataSourceFixed() const { return FDataSourceFixed; }
  void SetDataSourceFixed(bool Value) { FDataSourceFixed = Value; }
  TDataSet* DataSet() const;
  /// The data source's dataset is open.
  bool Active() const { return FActive; }
  /// The dataset is in an edit mode and the link is not read-only.
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  /// The current record's position among the records the link shows.
  int ActiveRecord() const;
  /// Makes the record at Value (among those the link shows) the dataset's active record,
  /// for reading it; the caller sets it back.
  void SetActiveRecord(int Value);
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  /// The records the link shows (at most BufferCount).
  int RecordCount() const;
  int FirstRecord() const { return FFirstRecord; }
  bool Bof() const;
  bool Eof() const;
  /// Asks the data source to edit; answers whether the link is editing afterwards.
  bool Edit();
  /// Writes the control's pending value (UpdateData) without hearing it back.
  void UpdateRecord();
  int MoveBy(int Distance);

  /// The dataset's events, as the data source passes them on.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

 protected:
  // ---- notifications for descendants
  virtual void ActiveChanged();
  virtual void CheckBrowseMode();
  virtual void DataSetChanged();
  virtual void DataSetScrolled(int Distance);
  virtual void EditingChanged();
  virtual void LayoutChanged();
  virtual void RecordChanged(TField* Field);
  virtual void UpdateData();

 private:
  friend class TDataSource;
  friend class TDataSet;

  void UpdateState();
  void SetActive(bool Value);
  void SetEditing(bool Value);
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
  bool FDataSourceFixed = false;
};

/// The link of a dataset that follows the dataset of its data source.
class TDetailDataLink : public TDataLink {
 public:
  const char* ClassName() const override { return "TDetailDataLink"; }
  TDataSet* DetailDataSet() { return GetDetailDataSet(); }

 protected:
  /// The dataset that follows; the default answers nullptr.
  virtual TDataSet* GetDetailDataSet();
};

}  // namespace ostrel
