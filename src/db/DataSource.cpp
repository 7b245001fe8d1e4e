// Data sources and data links: registration on both sides, state tracking, and the
// translation of dataset events into the links' notifications.
#include "db/DataSource.h"

#include <algorithm>

#include "db/DBConsts.h"
#include "db/DataSet.h"

namespace ostrel {

// ---- TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  BeforeDestruction();
  // The handlers are dropped before the dataset is detached, because detaching changes the state
  // and would otherwise call into user code with a half-destroyed sender.
  OnStateChange = nullptr;
  OnDataChange = nullptr;
  SetDataSet(nullptr);
  while (!FDataLinks.empty()) RemoveDataLink(FDataLinks.back());
}

void TDataSource::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  // Checked before anything is detached, so a refused dataset leaves the present connection in
  // place.
  if (IsLinkedTo(ADataSet)) DatabaseError(dbconsts::SCircularDataLink, this);
  // FDataSet is not assigned in this method. The two datasets do the registration on both sides.
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  if (ADataSet != nullptr) ADataSet->AddDataSource(this);
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // FState and not the dataset's own state is tested, so a disabled data source, which shows
  // dsInactive, never starts an edit.
  if (FAutoEdit && FState == dsBrowse && FDataSet != nullptr) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* ADataSet) const {
  // Follows the chain from a dataset to its data source and on to that source's dataset. If a
  // detail dataset takes its master from this source, the first step finds it and answers true.
  // The step limit ends the walk, with false, should the chain run in a circle that does not
  // include this source.
  for (int Steps = 0; ADataSet != nullptr && Steps < 1000000; ++Steps) {
    TDataSource* Source = ADataSet->GetDataSource();
    if (Source == nullptr) return false;
    if (Source == this) return true;
    ADataSet = Source->DataSet();
  }
  return false;
}

void TDataSource::AddDataLink(TDataLink* DataLink) {
  FDataLinks.push_back(DataLink);
  DataLink->FDataSource = this;
  // The dataset adapts its window while the link is already in the list but not yet active.
  // UpdateState then activates the link, and its UpdateRange works with the new window size.
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
  DataLink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink) {
  // Cleared first, so that UpdateState below finds no source and turns the link inactive and out
  // of editing.
  DataLink->FDataSource = nullptr;
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), DataLink), FDataLinks.end());
  DataLink->UpdateState();
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info) {
  // Single-record links first, then the links that show several records. A handler may
  // remove links while they are told: walk by index and re-check the bound.
  for (int Pass = 0; Pass < 2; ++Pass)
    for (size_t I = FDataLinks.size(); I-- > 0;) {
      // With three links, suppose the handler of link 2 removes two of them. One link is left, so
      // index 1 is skipped and the walk goes on with index 0.
      if (I >= FDataLinks.size()) continue;
      TDataLink* Link = FDataLinks[I];
      if ((Link->FBufferCount == 1) == (Pass == 0)) Link->DataEvent(Event, Info);
    }
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled ahead of the inactive test, since this is the event by which an inactive source learns
  // that its dataset has opened.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  // The links come before the source's own events. For deUpdateRecord this means that the controls
  // have written their values by the time OnUpdateData runs.
  NotifyDataLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
      // For this event Info carries the field that changed. The events below may use Info for
      // something else, such as a distance, so their handler is given nullptr.
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  const TDataSetState Prior = FState;
  FState = Value;
  NotifyDataLinks(deUpdateState, 0);
  // A source being destroyed still tells its links about the new state, but no longer calls event
  // handlers.
  if (ComponentState().Contains(csDestroying)) return;
  if (OnStateChange) OnStateChange(this);
  // Leaving dsInactive means that there is data to show for the first time, so it is reported as a
  // data change too.
  if (Prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

// ---- TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // The flags are cleared by hand, so that the UpdateState call inside RemoveDataLink finds no
  // change and calls none of the virtual notifications while the object is being destroyed.
  FActive = false;
  FEditing = false;
  FDataSourceFixed = false;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == FDataSource) return;
  // A fixed link can't be detached with nullptr either.
  if (FDataSourceFixed) DatabaseError(dbconsts::SDataSourceChange, ADataSource);
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  if (ADataSource != nullptr) ADataSource->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource != nullptr ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  UpdateState();
}

int TDataLink::ActiveRecord() const {
  TDataSet* DS = DataSet();
  if (DS == nullptr || FDataSource->State() == dsSetKey) return 0;
  // Turns an index in the dataset's window into one in the link's part of it: active record 7 with
  // FFirstRecord 5 gives 2.
  return DS->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value) {
  TDataSet* DS = DataSet();
  if (DS == nullptr || FDataSource->State() == dsSetKey) return;
  // No event is sent for the move, so the caller can visit the shown records one by one and then
  // go back. Index 0 stays allowed in an empty dataset; other indexes out of range are ignored.
  const int Index = Value + FFirstRecord;
  // Only a filled buffer of the window can become the active one.
  if (Index >= 0 && Index < std::max(DS->FRecordCount, 1)) DS->FActiveRecord = Index;
}

void TDataLink::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (FBufferCount == Value) return;
  FBufferCount = Value;
  // An inactive link just keeps the number; its range is worked out on activation. For an active
  // one the dataset's window has to be resized before the range is fitted into it.
  if (FActive) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::RecordCount() const {
  TDataSet* DS = DataSet();
  if (DS == nullptr) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  return std::min(DS->FRecordCount, FBufferCount);
}

bool TDataLink::Bof() const {
  return DataSet() != nullptr && DataSet()->Bof();
}
bool TDataLink::Eof() const {
  return DataSet() != nullptr && DataSet()->Eof();
}

bool TDataLink::Edit() {
  // The answer is read after the call. If the dataset goes into an edit state, the notification
  // has set FEditing by then; if the edit was not started, it is still false.
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // Writing the control's value makes the dataset send change events back to this link. While the
  // flag is set, DataEvent ignores field and record changes, so the control does not reload itself
  // in the middle of its own write.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

int TDataLink::MoveBy(int Distance) {
  return DataSet() != nullptr ? DataSet()->MoveBy(Distance) : 0;
}

void TDataLink::UpdateState() {
  SetActive(FDataSource != nullptr && FDataSource->State() != dsInactive);
  SetEditing(FDataSource != nullptr && dsEditModes.Contains(FDataSource->State()) && !FReadOnly);
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  // The range is set before ActiveChanged, so an override already sees a valid FirstRecord.
  if (Value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  TDataSet* DS = DataSet();
  // Min is the lowest start that still shows the active record, Max the highest start that keeps
  // the link inside the window. With active record 7, a link of 5 and a window of 10, they are 3
  // and 5, so a start of 0 becomes 3.
  const int Min = std::max(DS->FActiveRecord - FBufferCount + 1, 0);
  const int Max = std::min(std::max(DS->FBufferCount - FBufferCount, 0), DS->FActiveRecord);
  // std::clamp requires that the lower bound is not above the upper one, hence the inner max.
  FFirstRecord = std::clamp(FFirstRecord, Min, std::max(Min, Max));
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  // Comes before the FActive test, because this is the event that sets FActive.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Keep the active record among the records this link shows.
      int Count = 0;
      if (FDataSource->State() != dsSetKey) {
        const int Active = DataSet()->FActiveRecord;
        // Info is how far the shown records have moved within the window. With FFirstRecord 2,
        // three shown records and Info 0, the link covers 2 to 4. If the active record is 6, Count
        // is 2 and the link then covers 4 to 6.
        const int First = FFirstRecord + static_cast<int>(Info);
        const int Last = First + FBufferCount - 1;
        if (Active > Last)
          Count = Active - Last;
        else if (Active < First)
          Count = Active - First;
        FFirstRecord = First + Count;
      }
      // Count is what DataSetScrolled receives: the distance the link's view had to move to keep
      // the active record in sight, and 0 when it was in sight already.
      if (Event == deDataSetChange)
        DataSetChanged();
      else if (Event == deDataSetScroll)
        DataSetScrolled(Count);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TDataLink::ActiveChanged() {}
void TDataLink::CheckBrowseMode() {}
void TDataLink::DataSetChanged() {
  RecordChanged(nullptr);
}
void TDataLink::DataSetScrolled(int) {
  DataSetChanged();
}
void TDataLink::EditingChanged() {}
void TDataLink::LayoutChanged() {
  DataSetChanged();
}
void TDataLink::RecordChanged(TField*) {}
void TDataLink::UpdateData() {}

// ---- TDetailDataLink

TDataSet* TDetailDataLink::GetDetailDataSet() {
  // A plain detail link names no dataset; a descendant that has one overrides this.
  return nullptr;
}

}  // namespace ostrel
