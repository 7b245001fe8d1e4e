// The data-aware model over queries of the project's server: a master-detail pair, each in
// a model (the master's in a real table view), where a move of the master resets the
// detail's model and it shows the master's rows.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>

#include "CustomerOrders.h"
#include "GuiTest.h"
#include "SharedServer.h"
#include "TestServer.h"
#include "connect/SybConnect.h"
#include "db/DataSource.h"
#include "forms/DBModel.h"

using namespace ostrel;
using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;

namespace {

class ModelMasterDetail : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    ostrel::test::TestServerOptions O;
    O.SeedSql = ostrel::test::kCustomerOrdersSeed;
    StartServer(O);
  }
  void SetUp() override {
    Conn = std::make_unique<TSybConnect>(nullptr);
    Conn->SetServerName(Server->ServerName());
    Conn->SetUserName(Server->User());
    Conn->SetPassword(Server->Password());
    Master = std::make_unique<TSybQuery>(nullptr);
    Master->SetName("Customers");
    Master->SetDatabaseName(Conn->DatabaseName());
    Master->SQL()->SetText("select id, name from customer order by id");
    MasterSource = std::make_unique<TDataSource>(nullptr);
    MasterSource->SetDataSet(Master.get());
    Detail = std::make_unique<TSybQuery>(nullptr);
    Detail->SetName("Orders");
    Detail->SetDatabaseName(Conn->DatabaseName());
    Detail->SQL()->SetText("select id, total from orders where customer_id = :id order by id");
    Detail->SetDataSource(MasterSource.get());
    DetailSource = std::make_unique<TDataSource>(nullptr);
    DetailSource->SetDataSet(Detail.get());
    MasterModel = std::make_unique<TDBTableModel>();
    MasterModel->SetDataSource(MasterSource.get());
    DetailModel = std::make_unique<TDBTableModel>();
    DetailModel->SetDataSource(DetailSource.get());
    QObject::connect(DetailModel.get(), &QAbstractItemModel::modelReset, [this] { Resets += 1; });
  }
  void TearDown() override {
    DetailModel.reset();
    MasterModel.reset();
    DetailSource.reset();
    Detail.reset();
    MasterSource.reset();
    Master.reset();
    Conn.reset();
  }
  // The detail model's rows as the view shows them: "id:total" separated by blanks.
  std::string DetailRows() const {
    std::string S;
    for (int R = 0; R < DetailModel->rowCount(); ++R) {
      if (!S.empty()) S += ' ';
      S += DetailModel->data(DetailModel->index(R, 0)).toString().toStdString() + ":" +
           DetailModel->data(DetailModel->index(R, 1)).toString().toStdString();
    }
    return S;
  }

  std::unique_ptr<TSybConnect> Conn;
  std::unique_ptr<TSybQuery> Master, Detail;
  std::unique_ptr<TDataSource> MasterSource, DetailSource;
  std::unique_ptr<TDBTableModel> MasterModel, DetailModel;
  int Resets = 0;
};

TEST_F(ModelMasterDetail, TheDetailsModelResetsAndShowsTheMastersRows) {
  Master->Open();
  Detail->Open();
  ASSERT_EQ(MasterModel->rowCount(), 3);
  EXPECT_EQ(DetailRows(), "10:5 11:50");
  EXPECT_EQ(DetailModel->CurrentRow(), 0);

  // Each move of the master, by the dataset or through the master's model, reruns the
  // detail; its model resets at least once and shows the new rows from the first.
  struct TMove {
    const char* What;
    std::function<void()> Move;
    const char* Rows;
    int MasterRow;
  };
  const TMove Moves[] = {
      {"Next", [&] { Master->Next(); }, "20:7", 1},
      {"Last", [&] { Master->Last(); }, "30:70 31:80 32:90", 2},
      {"model row 0", [&] { MasterModel->SetCurrentRow(0); }, "10:5 11:50", 0},
      {"model row 2", [&] { MasterModel->SetCurrentRow(2); }, "30:70 31:80 32:90", 2},
  };
  for (const TMove& M : Moves) {
    SCOPED_TRACE(M.What);
    Resets = 0;
    M.Move();
    EXPECT_GE(Resets, 1);
    EXPECT_EQ(DetailRows(), M.Rows);
    EXPECT_EQ(DetailModel->CurrentRow(), 0);
    EXPECT_EQ(MasterModel->CurrentRow(), M.MasterRow);
  }

  // A row chosen in a real view of the master moves it, and the detail follows.
  QTableView View;
  ConnectTableView(&View, MasterModel.get());
  View.resize(300, 200);
  View.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  Resets = 0;
  const QRect Cell = View.visualRect(MasterModel->index(1, 1));
  QTest::mouseClick(View.viewport(), Qt::LeftButton, {}, Cell.center());
  EXPECT_EQ(Master->FieldByName("id")->AsInteger(), 2);
  EXPECT_GE(Resets, 1);
  EXPECT_EQ(DetailRows(), "20:7");

  // The master closes: its model shows no rows; the detail stays open with its rows, and
  // opening the master again reruns it on the first record.
  Master->Close();
  EXPECT_EQ(MasterModel->rowCount(), 0);
  EXPECT_TRUE(Detail->Active());
  EXPECT_EQ(DetailRows(), "20:7");
  Resets = 0;
  Master->Open();
  EXPECT_GE(Resets, 1);
  EXPECT_EQ(MasterModel->rowCount(), 3);
  EXPECT_EQ(DetailRows(), "10:5 11:50");
}

}  // namespace
