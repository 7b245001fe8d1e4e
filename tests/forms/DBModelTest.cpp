// The table model over a data source: what it shows, how it sorts and edits, how its
// current row and a view's follow the cursor, and when it resets; on a small store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "dataset/MemoryStore.h"
#include "db/DataSource.h"
#include "db/Fields.h"
#include "forms/DBModel.h"
#include "rtl/Forms.h"

using namespace ostrel;
using ostrel::test::TMemoryStore;

namespace {

std::vector<std::string> Shown;
bool RecordShown(const std::exception&, const std::string& Text) {
  Shown.push_back(Text);
  return true;
}

class DBModel : public ::testing::Test {
 protected:
  void SetUp() override {
    Previous = SetExceptionDisplay(&RecordShown);
    Shown.clear();
    Store.Table.Columns = {{"id", ftInteger}, {"name", ftString, 20}, {"price", ftFloat},
                           {"ok", ftBoolean}, {"hidden", ftInteger}};
    Store.Table.Rows = {{Variant(int32_t(3)), Variant("cherry"), Variant(1.5), Variant(true), Variant(int32_t(0))},
                        {Variant(int32_t(1)), Variant(""), Variant::Null(), Variant(false), Variant(int32_t(0))},
                        {Variant(int32_t(2)), Variant::Null(), Variant(2.25), Variant::Null(), Variant(int32_t(0))}};
    Source.SetDataSet(&Store);
    Model.SetDataSource(&Source);
    QObject::connect(&Model, &QAbstractItemModel::modelReset, &Model, [this] { Events += "reset;"; });
    Model.OnCurrentRowChanged = [this](int Row) { Events += "row " + std::to_string(Row) + ";"; };
  }
  void TearDown() override { SetExceptionDisplay(Previous); }

  void Open() {
    Store.Open();
    Store.FieldByName("hidden")->SetVisible(false);
    Store.FieldByName("name")->SetDisplayLabel("Name");
    // As a control that changes a field's look announces it.
    Store.DataEvent(deLayoutChange, 0);
  }
  std::string Text(int Row, int Column, int Role = Qt::DisplayRole) {
    QVariant V = Model.data(Model.index(Row, Column), Role);
    return V.isValid() ? V.toString().toStdString() : "<invalid>";
  }
  std::string ColumnText(int Column) {
    std::string S;
    for (int R = 0; R < Model.rowCount(); ++R) S += Text(R, Column) + ",";
    return S;
  }

  TExceptionDisplay Previous = nullptr;
  // Before the store and the model, whose last events it hears as they go.
  std::string Events;
  TMemoryStore Store;
  TDataSource Source{nullptr};
  TDBTableModel Model;
};

TEST_F(DBModel, ShowsVisibleFieldsRowsInCursorOrderAndNullApartFromEmpty) {
  EXPECT_EQ(Model.rowCount(), 0) << "closed";
  EXPECT_EQ(Model.columnCount(), 0);
  Open();
  // The hidden field is left out, after the layout change.
  ASSERT_EQ(Model.columnCount(), 4);
  EXPECT_EQ(Model.rowCount(), 3);
  std::vector<std::string> Headers;
  for (int C = 0; C < 4; ++C) Headers.push_back(Model.headerData(C, Qt::Horizontal).toString().toStdString());
  EXPECT_EQ(Headers, (std::vector<std::string>{"id", "Name", "price", "ok"}));
  EXPECT_EQ(ColumnText(0), "3,1,2,");
  EXPECT_EQ(ColumnText(1), "cherry,,(NULL),");
  EXPECT_EQ(ColumnText(2), "1.5,(NULL),2.25,");
  EXPECT_EQ(ColumnText(3), "True,False,(NULL),");
  // Empty text and NULL: the same for no role but the display's.
  EXPECT_EQ(Text(1, 1, Qt::EditRole), "");
  EXPECT_EQ(Text(2, 1, Qt::EditRole), "<invalid>");
  EXPECT_TRUE(Model.data(Model.index(2, 1), Qt::FontRole).value<QFont>().italic());
  EXPECT_FALSE(Model.data(Model.index(1, 1), Qt::FontRole).isValid());
  EXPECT_TRUE(Model.data(Model.index(2, 1), Qt::ForegroundRole).isValid());
  // Alignment per type.
  struct TAlign {
    int Column;
    Qt::Alignment Alignment;
  };
  for (TAlign A : std::vector<TAlign>{{0, Qt::AlignRight | Qt::AlignVCenter},
                                      {1, Qt::AlignLeft | Qt::AlignVCenter},
                                      {2, Qt::AlignRight | Qt::AlignVCenter},
                                      {3, Qt::AlignCenter}})
    EXPECT_EQ(Model.data(Model.index(0, A.Column), Qt::TextAlignmentRole).value<Qt::Alignment>(), A.Alignment)
        << A.Column;
  // Out of range: nothing.
  EXPECT_EQ(Text(3, 0), "<invalid>");
  EXPECT_EQ(Text(0, 4), "<invalid>");
  // Reading cells moves nothing.
  EXPECT_EQ(Store.RecNo(), 1);
}

TEST_F(DBModel, ResetsOnOpenCloseSortAndFilterAndFollowsTheCursor) {
  Open();
  EXPECT_EQ(Events.substr(0, 12), "reset;row 0;");
  Events.clear();
  Store.Next();
  Store.Next();
  EXPECT_EQ(Events, "row 1;row 2;") << "a scroll moves the row, no reset";
  EXPECT_EQ(Model.CurrentRow(), 2);

  Events.clear();
  Model.sort(0, Qt::AscendingOrder);
  EXPECT_EQ(ColumnText(0), "1,2,3,");
  EXPECT_NE(Events.find("reset;"), std::string::npos) << Events;
  Model.sort(1, Qt::DescendingOrder);
  EXPECT_EQ(ColumnText(1), "cherry,,(NULL),");
  // The sort keeps the cursor's position; the model's row is that position.
  EXPECT_EQ(Model.CurrentRow(), 2);
  EXPECT_EQ(Store.FieldByName("name")->IsNull(), true);

  // A filter keeps the rows it passes, and the cursor's row among them.
  Events.clear();
  Store.OnFilterRecord = [this](TDataSet*, bool& Accept) { Accept = Store.FieldByName("id")->AsInteger() != 2; };
  Store.SetFiltered(true);
  Store.First();  // the store applies a filter switched on from its next move
  EXPECT_NE(Events.find("reset;"), std::string::npos);
  EXPECT_EQ(Model.rowCount(), 2);
  Model.sort(0, Qt::AscendingOrder);
  EXPECT_EQ(ColumnText(0), "1,3,");
  Store.Last();
  EXPECT_EQ(Model.CurrentRow(), 1);
  Model.SetCurrentRow(0);
  EXPECT_EQ(Store.FieldByName("id")->AsInteger(), 1);
  Store.SetFiltered(false);
  Store.First();
  EXPECT_EQ(Model.rowCount(), 3);

  Events.clear();
  Store.Close();
  EXPECT_EQ(Events, "reset;row -1;");
  EXPECT_EQ(Model.rowCount(), 0);
  EXPECT_EQ(Model.columnCount(), 0);
}

TEST_F(DBModel, EditsPostThroughTheDatasetAndErrorsLeaveTheStoreAsItWas) {
  Open();
  ASSERT_TRUE(Model.flags(Model.index(0, 1)).testFlag(Qt::ItemIsEditable));
  EXPECT_TRUE(Model.setData(Model.index(2, 1), QString("plum")));
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_EQ(Store.RecNo(), 3) << "the cursor went to the edited row";
  EXPECT_EQ(Text(2, 1), "plum");
  // An invalid value clears the field (NULL).
  EXPECT_TRUE(Model.setData(Model.index(0, 1), QVariant()));
  EXPECT_EQ(Text(0, 1), "(NULL)");
  EXPECT_TRUE(Shown.empty());

  // A value the field refuses: shown, edit cancelled, nothing changed.
  EXPECT_FALSE(Model.setData(Model.index(1, 0), QString("not a number")));
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].find("not a number"), std::string::npos) << Shown[0];
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_EQ(Text(1, 0), "1");

  // A read-only store offers no editing.
  Store.Close();
  Store.ReadOnly = true;
  Open();
  EXPECT_FALSE(Model.flags(Model.index(0, 1)).testFlag(Qt::ItemIsEditable));
}

TEST_F(DBModel, ViewFollowsTheCursorAndBackAndSortsOnHeaderClicks) {
  Open();
  QTableView View;
  ConnectTableView(&View, &Model);
  View.resize(400, 200);
  View.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  EXPECT_EQ(View.currentIndex().row(), 0);
  Store.Last();
  EXPECT_EQ(View.currentIndex().row(), 2);
  // Choosing a row in the view moves the dataset.
  View.setCurrentIndex(Model.index(1, 0));
  EXPECT_EQ(Store.FieldByName("id")->AsInteger(), 1);
  // A header click sorts; the view stays on the cursor's row.
  QHeaderView* H = View.horizontalHeader();
  QTest::mouseClick(H->viewport(), Qt::LeftButton, {}, QPoint(H->sectionViewportPosition(0) + 5, 5));
  EXPECT_EQ(ColumnText(0), "1,2,3,");
  EXPECT_EQ(View.currentIndex().row(), Model.CurrentRow());
  EXPECT_EQ(Text(View.currentIndex().row(), 0), Store.FieldByName("id")->AsString());
  // A second click sorts the other way.
  QTest::mouseClick(H->viewport(), Qt::LeftButton, {}, QPoint(H->sectionViewportPosition(0) + 5, 5));
  EXPECT_EQ(ColumnText(0), "3,2,1,");
}

}  // namespace
