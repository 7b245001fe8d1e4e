/// @file
/// TDBTableModel: a Qt table model over the dataset of a TDataSource, through a data link,
/// for QTableView and the other item views; and ConnectTableView, which makes a view's
/// current row follow the dataset's cursor and back and its header clicks sort.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../db/DataSource.h"

class QTableView;

namespace ostrel {

class TField;
class TSybDataSet;

/// Columns are the visible fields, headed by their display labels; rows are the records of
/// the in-memory store in cursor order (the records the filter passes, when it is on).
/// A dataset of another kind shows no rows.
///
/// Cost: a cell is read straight from its stored record (no cursor move, no event), so
/// data() is O(1) per cell and nothing is prepared per row: without a filter the row count
/// is the store's size; with one, the model keeps one index per passing record, built again
/// at each reset. The model resets on open, close, a new field layout and every change of
/// the dataset as a whole (sort, filter, edits posted, master-detail moves); a scroll only
/// moves the current row.
///
/// Display: text as AsString shows it; numbers and date-times right-aligned, Booleans
/// centred, text left. NULL shows "(NULL)" in the view's disabled text colour and italics,
/// apart from empty text; EditRole answers an invalid QVariant for NULL.
///
/// Editing: setData moves the cursor to the row, puts the dataset in dsEdit (through the
/// data source, which honours AutoEdit), writes the text (an invalid QVariant clears the
/// field) and posts. Any error is shown through the application's exception display and
/// the edit is cancelled, so the store keeps its values and the dataset returns to browsing.
class TDBTableModel : public QAbstractTableModel {
 public:
  explicit TDBTableModel(QObject* Parent = nullptr);
  ~TDBTableModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);

  /// The field shown in Column (nullptr when none).
  TField* ColumnField(int Column) const;
  /// The row of the dataset's current record; -1 when none.
  int CurrentRow() const;
  /// Moves the dataset's cursor to Row (a bad row does nothing).
  void SetCurrentRow(int Row);
  /// Called after the current row moved with the dataset's cursor (not after SetCurrentRow).
  std::function<void(int Row)> OnCurrentRowChanged;

  // ---- QAbstractTableModel
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
  /// Sorts the store on the column's field through SortOn (descending for
  /// Qt::DescendingOrder); errors are shown.
  void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;

 private:
  class TLink;
  friend class TLink;

  TSybDataSet* Store() const;
  // Index in the store's record list of Row; -1 when none.
  int32_t RecordIndex(int Row) const;
  int RowOfRecord(int32_t Index) const;
  void Rebuild();
  void Reset();
  void CursorMoved();
  void RecordChanged();

  std::unique_ptr<TLink> FLink;
  std::vector<TField*> FColumns;
  // The passing records' indexes while a filter is on; FFiltered says whether it is.
  std::vector<int32_t> FRows;
  bool FFiltered = false;
  int FCurrentRow = -1;
  bool FMoving = false;
};

/// Makes View show Model, its current row follow the dataset's cursor (and a row chosen in
/// the view move the cursor), and its header clicks sort.
void ConnectTableView(QTableView* View, TDBTableModel* Model);

}  // namespace ostrel
