// The table model over a data source, and the wiring of a table view to it.
#include "forms/DBModel.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <cstring>
#include <string>

#include "dataset/SybDataSet.h"
#include "db/DataSet.h"
#include "db/Fields.h"
#include "rtl/Forms.h"

namespace ostrel {

namespace {

constexpr const char* SNullText = "(NULL)";

// Cells and column headers both use this, so a heading lines up with its values.
Qt::Alignment AlignmentOf(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
      return Qt::AlignRight | Qt::AlignVCenter;
    case ftBoolean:
      return Qt::AlignCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// A bookmark of the store: the record's index in 4 bytes.
int32_t BookmarkIndex(const TBookmark& B) {
  // Any other size, such as that of an empty bookmark, gives -1, which RowOfRecord answers with no
  // row.
  if (B.size() != 4) return -1;
  int32_t I = 0;
  std::memcpy(&I, B.data(), 4);
  return I;
}

// The inverse of BookmarkIndex: the same 4 bytes in the machine's own byte order, so the two must
// change together.
TBookmark IndexBookmark(int32_t I) { return TBookmark(reinterpret_cast<const char*>(&I), 4); }

void ShowError(const std::exception& E) { Application->ShowException(E); }

}  // namespace

// The model's data link: every event of the dataset, as the data source passes it on.
class TDBTableModel::TLink : public TDataLink {
 public:
  explicit TLink(TDBTableModel* AModel) : FModel(AModel) {}

 protected:
  // This event and the next two can alter the columns or the number of rows, so they rebuild the
  // model; a scroll moves just the cursor.
  void ActiveChanged() override { FModel->Reset(); }
  void LayoutChanged() override { FModel->Reset(); }
  void DataSetChanged() override { FModel->Reset(); }
  void DataSetScrolled(int) override { FModel->CursorMoved(); }
  void RecordChanged(TField* Field) override {
    // A named field means a change in the current record, whose row is repainted; null names no
    // field, so everything is read again.
    if (Field) FModel->RecordChanged();
    else FModel->Reset();
  }

 private:
  TDBTableModel* FModel;
};

TDBTableModel::TDBTableModel(QObject* Parent)
    : QAbstractTableModel(Parent), FLink(std::make_unique<TLink>(this)) {}

// Detaches the link while the model's members still exist, since the link's events call into the
// model.
TDBTableModel::~TDBTableModel() { FLink->SetDataSource(nullptr); }

TDataSource* TDBTableModel::DataSource() const { return FLink->DataSource(); }

void TDBTableModel::SetDataSource(TDataSource* Value) {
  FLink->SetDataSource(Value);
  Reset();
}

TSybDataSet* TDBTableModel::Store() const {
  // Null when there is no active dataset or it is of another class; the model then shows an empty
  // table.
  TDataSet* D = FLink->Active() ? FLink->DataSet() : nullptr;
  return dynamic_cast<TSybDataSet*>(D);
}

void TDBTableModel::Rebuild() {
  FColumns.clear();
  FRows.clear();
  FFiltered = false;
  TSybDataSet* S = Store();
  if (!S) return;
  for (int I = 0; I < S->FieldCount(); ++I) {
    TField* F = S->Fields()->Fields(I);
    // The field pointers are borrowed from the dataset, so the list has to be rebuilt when its
    // layout changes.
    if (F->Visible()) FColumns.push_back(F);
  }
  // Without a filter FRows stays empty: a row's number is the record's index, and rowCount reads
  // the store's list.
  FFiltered = S->IsFiltered();
  if (FFiltered) {
    const int32_t N = static_cast<int32_t>(S->RecordList.size());
    // Going up through the store leaves FRows in rising order, which the binary search in
    // RowOfRecord needs. If records 1 and 3 of five pass the filter, FRows is 1, 3, and row 1
    // stands for record 3.
    for (int32_t I = 0; I < N; ++I)
      if (S->FilterRecord(S->RecordList[static_cast<size_t>(I)])) FRows.push_back(I);
  }
}

void TDBTableModel::Reset() {
  beginResetModel();
  try {
    Rebuild();
  } catch (const std::exception& E) {
    // A filter that throws midway leaves half-filled lists, so they are emptied. The reset is
    // closed before the message appears, because begin and end must pair and views may read the
    // model meanwhile.
    FColumns.clear();
    FRows.clear();
    FFiltered = false;
    endResetModel();
    ShowError(E);
    return;
  }
  endResetModel();
  // The same record may have another row number after the rebuild.
  CursorMoved();
}

int32_t TDBTableModel::RecordIndex(int Row) const {
  TSybDataSet* S = Store();
  if (!S || Row < 0) return -1;
  if (FFiltered) return Row < static_cast<int>(FRows.size()) ? FRows[static_cast<size_t>(Row)] : -1;
  return Row < static_cast<int>(S->RecordList.size()) ? Row : -1;
}

int TDBTableModel::RowOfRecord(int32_t Index) const {
  if (Index < 0) return -1;
  if (!FFiltered) return Index < rowCount() ? Index : -1;
  // Finds the first entry not below Index. With FRows 1, 3, index 3 gives row 1; index 2 also
  // lands on the 3, which differs, so the record is filtered out and the answer is -1.
  auto It = std::lower_bound(FRows.begin(), FRows.end(), Index);
  return It != FRows.end() && *It == Index ? static_cast<int>(It - FRows.begin()) : -1;
}

int TDBTableModel::CurrentRow() const {
  TSybDataSet* S = Store();
  // No row stands for the cursor in an empty dataset or while a record is being inserted.
  if (!S || S->IsEmpty() || S->State() == dsInsert) return -1;
  return RowOfRecord(BookmarkIndex(S->Bookmark()));
}

void TDBTableModel::CursorMoved() {
  const int Row = CurrentRow();
  // Events that leave the cursor on its row end here, so the callback runs for real changes of
  // row.
  if (Row == FCurrentRow) return;
  FCurrentRow = Row;
  if (!FMoving && OnCurrentRowChanged) OnCurrentRowChanged(Row);
}

void TDBTableModel::SetCurrentRow(int Row) {
  TSybDataSet* S = Store();
  const int32_t Index = RecordIndex(Row);
  // When the view follows OnCurrentRowChanged, its own signal comes back here with the row the
  // cursor is already on; returning ends the circle.
  if (!S || Index < 0 || Row == CurrentRow()) return;
  // While this is set CursorMoved notes the new row but does not call OnCurrentRowChanged, so a
  // move that the view asked for is not sent back to it.
  FMoving = true;
  try {
    S->GotoBookmark(IndexBookmark(Index));
  } catch (const std::exception& E) {
    FMoving = false;
    ShowError(E);
    CursorMoved();
    return;
  }
  FMoving = false;
  // Read back from the dataset, not copied from Row, since events during the move may have rebuilt
  // the rows.
  FCurrentRow = CurrentRow();
}

void TDBTableModel::RecordChanged() {
  const int Row = CurrentRow();
  // The link does not pass on which field changed, so the row is announced from first to last
  // column. With no columns the last index would be -1.
  if (Row >= 0 && !FColumns.empty())
    emit dataChanged(index(Row, 0), index(Row, static_cast<int>(FColumns.size()) - 1));
}

TField* TDBTableModel::ColumnField(int Column) const {
  return Column >= 0 && Column < static_cast<int>(FColumns.size()) ? FColumns[static_cast<size_t>(Column)]
                                                                   : nullptr;
}

int TDBTableModel::rowCount(const QModelIndex& Parent) const {
  TSybDataSet* S = Store();
  // A flat table has no rows below a cell, so a valid parent has 0.
  if (Parent.isValid() || !S) return 0;
  return static_cast<int>(FFiltered ? FRows.size() : S->RecordList.size());
}

int TDBTableModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDBTableModel::data(const QModelIndex& Index, int Role) const {
  if (Role != Qt::DisplayRole && Role != Qt::EditRole && Role != Qt::TextAlignmentRole &&
      Role != Qt::ForegroundRole && Role != Qt::FontRole)
    return {};
  TField* F = ColumnField(Index.column());
  TSybDataSet* S = Store();
  const int32_t Rec = RecordIndex(Index.row());
  if (!F || !S || Rec < 0) return {};
  // Answered before a value is read, as it depends on the field's type alone.
  if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(F->DataType()));

  // The record being edited shows its pending values; any other is read from the store
  // through the filter state, which reads a given buffer and fires nothing.
  bool Null = false;
  std::string Text;
  // An insert needs no case here, because CurrentRow is -1 then.
  const bool Edited = (S->State() == dsEdit) && Index.row() == CurrentRow();
  try {
    if (Edited) {
      Null = F->IsNull();
      if (!Null) Text = F->AsString();
    } else {
      const TDataSetState Saved = S->SetTempState(dsFilter);
      char* SavedBuffer = S->FilterBuffer;
      S->FilterBuffer = S->RecordList[static_cast<size_t>(Rec)];
      try {
        Null = F->IsNull();
        if (!Null) Text = F->AsString();
      } catch (...) {
        // The buffer and state must go back on an error too; otherwise the dataset would stay in
        // dsFilter with this record's buffer in place.
        S->FilterBuffer = SavedBuffer;
        S->RestoreState(Saved);
        throw;
      }
      S->FilterBuffer = SavedBuffer;
      S->RestoreState(Saved);
    }
  } catch (const std::exception& E) {
    // The message stands in the cell as its text; a dialog here would come back with each repaint.
    return Role == Qt::DisplayRole ? QVariant(QString::fromUtf8(E.what())) : QVariant();
  }
  switch (Role) {
    case Qt::DisplayRole:
      return Null ? QString(SNullText) : QString::fromUtf8(Text.data(), static_cast<int>(Text.size()));
    case Qt::EditRole:
      // Null gives an empty QVariant, not the placeholder text, so the placeholder does not land
      // in an editor. In setData a null value becomes Clear.
      return Null ? QVariant() : QVariant(QString::fromUtf8(Text.data(), static_cast<int>(Text.size())));
    case Qt::ForegroundRole:
      if (Null) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      return {};
    case Qt::FontRole:
      if (Null) {
        QFont Font;
        Font.setItalic(true);
        return Font;
      }
      return {};
    default:
      return {};
  }
}

QVariant TDBTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Horizontal) {
    TField* F = ColumnField(Section);
    if (!F) return {};
    if (Role == Qt::DisplayRole) return QString::fromStdString(F->DisplayName());
    if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(F->DataType()));
    return {};
  }
  // Sections count from 0, the row numbers shown from 1.
  if (Role == Qt::DisplayRole) return Section + 1;
  return {};
}

Qt::ItemFlags TDBTableModel::flags(const QModelIndex& Index) const {
  TField* F = ColumnField(Index.column());
  if (!F || RecordIndex(Index.row()) < 0) return Qt::NoItemFlags;
  Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TSybDataSet* S = Store();
  // A refusal by the dataset, the field or the link is enough to make the cell read-only.
  if (S && S->CanModify() && F->CanModify() && !FLink->ReadOnly()) Flags |= Qt::ItemIsEditable;
  return Flags;
}

bool TDBTableModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  TField* F = ColumnField(Index.column());
  TSybDataSet* S = Store();
  if (Role != Qt::EditRole || !F || !S || RecordIndex(Index.row()) < 0) return false;
  SetCurrentRow(Index.row());
  // The field writes to the dataset's current record, so nothing may be written unless the cursor
  // has reached this row.
  if (CurrentRow() != Index.row()) return false;
  bool Started = false;
  try {
    if (S->State() == dsBrowse) {
      // A record already in edit skips this step: the value joins the pending ones and Post stores
      // them together.
      if (!FLink->Edit()) return false;
      Started = true;
    }
    if (Value.isNull()) F->Clear();
    else F->SetAsString(Value.toString().toStdString());
    S->Post();
  } catch (const std::exception& E) {
    // An edit begun before this call is cancelled as well, so its other pending values go too. An
    // error from Cancel itself is dropped, and the first one is shown.
    if (Started || S->State() == dsEdit) {
      try {
        S->Cancel();
      } catch (const std::exception&) {
      }
    }
    ShowError(E);
    return false;
  }
  return true;
}

void TDBTableModel::sort(int Column, Qt::SortOrder Order) {
  TField* F = ColumnField(Column);
  TSybDataSet* S = Store();
  // A column without a field, such as the -1 of an unset sort indicator, leaves the store's order
  // alone.
  if (!F || !S) return;
  TBTCompareOptions Options;
  if (Order == Qt::DescendingOrder) Options = TBTCompareOptions{btcoDescending};
  try {
    S->SortOn(F->FieldName(), Options);
  } catch (const std::exception& E) {
    ShowError(E);
  }
}

void ConnectTableView(QTableView* View, TDBTableModel* Model) {
  // This has to come first: setModel gives the view the selection model connected to below, and
  // connects the view's own reset, which then runs before the modelReset handler added here.
  View->setModel(Model);
  // No sort indicator before the first click: switching sorting on sorts on the indicated
  // column at once, and the store keeps its own order until the user asks for another.
  View->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  View->setSortingEnabled(true);
  QPointer<QTableView> Guard(View);
  auto Select = [Guard, Model](int Row) {
    QTableView* V = Guard.data();
    // By the time this runs the view may be gone or show another model.
    if (!V || V->model() != Model) return;
    if (Row < 0) {
      // The index becomes invalid, which the currentChanged handler ignores, so the dataset's
      // cursor stays where it is.
      V->selectionModel()->clearCurrentIndex();
      return;
    }
    // Keeps the column the user was in; without a current index it is -1, which becomes 0.
    const int Column = std::max(0, V->currentIndex().column());
    const QModelIndex I = Model->index(Row, Column);
    V->selectionModel()->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    V->scrollTo(I);
  };
  // The model holds one callback, so connecting another view replaces this one.
  Model->OnCurrentRowChanged = Select;
  QObject::connect(View, &QObject::destroyed, Model, [Model] { Model->OnCurrentRowChanged = nullptr; });
  QObject::connect(View->selectionModel(), &QItemSelectionModel::currentChanged, Model,
                   [Model](const QModelIndex& Current, const QModelIndex&) {
                     if (Current.isValid()) Model->SetCurrentRow(Current.row());
                   });
  // After a reset the view has no current index: put it back on the cursor.
  QObject::connect(Model, &QAbstractItemModel::modelReset, View, [Select, Model] { Select(Model->CurrentRow()); });
  // A dataset that is already open may send no event now, so the view is put on its cursor here.
  Select(Model->CurrentRow());
}

}  // namespace ostrel
