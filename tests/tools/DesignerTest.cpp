// ostrel-designer's window, driven as a user drives it, against the project's server with
// the demo database: the palette, the module's surface, the verbs, the module's file
// (saved, loaded by the example program, a bad file refused) and the preview.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "DesignerPreview.h"
#include "DesignerWindow.h"
#include "SharedServer.h"
#include "TestServer.h"
#include "connect/SybConnect.h"
#include "design/DesignEditors.h"
#include "design/ObjectInspector.h"
#include "dialogs/uSybConnDlg.h"
#include "forms/DBModel.h"
#include "forms/GuiTest.h"
#include "rtl/Forms.h"

using namespace ostrel;
using namespace ostrel::designer;
using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;
using ostrel::test::TGuiScript;

namespace {

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void WriteText(const std::string& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

QWidget* ModalTitled(const char* Title) {
  QWidget* W = QApplication::activeModalWidget();
  return W && W->windowTitle() == Title ? W : nullptr;
}

QPushButton* ButtonOf(QWidget* Window, const char* Text) {
  for (QPushButton* B : Window->findChildren<QPushButton*>())
    if (B->text() == Text) return B;
  return nullptr;
}

std::vector<std::string> SurfaceNames(const DesignerWindow& W) {
  std::vector<std::string> Names;
  for (int I = 0; I < W.FSurface->count(); ++I) Names.push_back(W.FSurface->item(I)->text().toStdString());
  return Names;
}

std::vector<std::string> ActionTexts(QMenu* M) {
  std::vector<std::string> Texts;
  for (QAction* A : M->actions()) Texts.push_back(A->isSeparator() ? "-" : A->text().toStdString());
  return Texts;
}

QAction* ActionNamed(QMenu* M, const char* Text) {
  for (QAction* A : M->actions())
    if (A->text() == Text) return A;
  return nullptr;
}

// The texts the application's exception display shows while it lives (instead of a box).
class CapturedErrors {
 public:
  CapturedErrors() : FPrev(SetExceptionDisplay(&Capture)) { Texts().clear(); }
  ~CapturedErrors() { SetExceptionDisplay(FPrev); }
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> T;
    return T;
  }

 private:
  static bool Capture(const std::exception&, const std::string& Text) {
    Texts().push_back(Text);
    return true;
  }
  TExceptionDisplay FPrev;
};

// The login dialog: types the password and presses Connect.
TGuiScript::TAction LogInWith(std::string Password) {
  return [Password] {
    QWidget* W = ModalTitled(dlgconsts::SCaption);
    ASSERT_NE(W, nullptr);
    // The password edit is the masked one.
    QLineEdit* Edit = nullptr;
    for (QLineEdit* E : W->findChildren<QLineEdit*>())
      if (E->echoMode() == QLineEdit::Password) Edit = E;
    ASSERT_NE(Edit, nullptr);
    Edit->selectAll();
    QTest::keyClick(Edit, Qt::Key_Backspace);
    QTest::keyClicks(Edit, QString::fromStdString(Password));
    QPushButton* B = ButtonOf(W, "Connect");
    ASSERT_NE(B, nullptr);
    QTest::mouseClick(B, Qt::LeftButton);
  };
}

class Designer : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    RegisterPackage();
    ostrel::test::TestServerOptions O;
    O.SeedSql = ReadText(OSTREL_DEMO_SQL);
    StartServer(O);
  }
  void SetUp() override { Window = std::make_unique<DesignerWindow>(); }
  void TearDown() override { Window.reset(); }

  void Click(const char* ClassName) {
    auto* B = Window->FPalette->findChild<QToolButton*>(ClassName);
    ASSERT_NE(B, nullptr) << ClassName;
    QTest::mouseClick(B, Qt::LeftButton);
  }
  template <typename C>
  C* Add(const char* ClassName, const char* Name) {
    TComponent* Made = Window->AddComponent(ClassName);
    EXPECT_NE(Made, nullptr) << ClassName;
    if (!Made) return nullptr;
    Made->SetName(Name);
    Window->Modified();
    return dynamic_cast<C*>(Made);
  }
  // A connection to the test server, named Name for the queries; the password left out
  // unless WithPassword.
  TSybConnect* AddConnection(const char* Name, bool WithPassword, const char* ComponentName = "Conn") {
    auto* C = Add<TSybConnect>("TSybConnect", ComponentName);
    C->SetServerName(Server->ServerName());
    C->SetUserName(Server->User());
    C->SetDatabaseName(Name);
    if (WithPassword) C->SetPassword(Server->Password());
    Window->Modified();
    return C;
  }
  TSybQuery* AddQuery(const char* Name, const char* Sql) {
    auto* Q = Add<TSybQuery>("TSybQuery", Name);
    Q->SQL()->SetText(Sql);
    Window->Modified();
    return Q;
  }
  // Types Text into the inspector's row of Prop (the selected component's), replacing its
  // text, and presses Enter.
  void Type(const std::string& Prop, const std::string& Text) {
    QWidget* W = Window->FInspector->ValueWidget(Prop);
    QLineEdit* L = qobject_cast<QLineEdit*>(W);
    if (auto* C = qobject_cast<QComboBox*>(W)) L = C->lineEdit();
    ASSERT_NE(L, nullptr) << Prop;
    L->setFocus();
    L->selectAll();
    QTest::keyClick(L, Qt::Key_Backspace);
    QTest::keyClicks(L, QString::fromStdString(Text));
    QTest::keyClick(L, Qt::Key_Return);
    EXPECT_EQ(Window->FInspector->ErrorText(), "") << Prop << " = " << Text;
  }
  std::string TempPath(const std::string& File) const { return Server->Directory() + "/" + File; }
  // Runs Action while Script answers the modal windows it opens.
  template <typename F>
  auto With(TGuiScript& Script, F Action) {
    Script.Start();
    struct TDone {
      TGuiScript& S;
      ~TDone() { EXPECT_TRUE(S.Done()); }
    } Done{Script};
    return Action();
  }
  TGuiScript::TAction AnswerSaveChanges(QMessageBox::StandardButton Answer) {
    return [Answer] {
      auto* B = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(B, nullptr);
      B->button(Answer)->click();
    };
  }
  static bool SaveChangesUp() {
    auto* B = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return B && B->objectName() == "SaveChanges";
  }

  std::unique_ptr<DesignerWindow> Window;
};

// ---- palette and surface ------------------------------------------------------------------

TEST_F(Designer, PaletteAddsComponentsWithUniqueNamesAndDeleteRemovesThem) {
  ASSERT_EQ(Window->FPalette->count(), 1);
  EXPECT_EQ(Window->FPalette->tabText(0).toStdString(), "OSTREL");
  std::vector<std::string> Buttons;
  for (QToolButton* B : Window->FPalette->widget(0)->findChildren<QToolButton*>())
    Buttons.push_back(B->text().toStdString());
  EXPECT_EQ(Buttons, (std::vector<std::string>{"TSybConnect", "TSybQuery", "TSybConnDialog"}));

  EXPECT_FALSE(Window->IsModified());
  EXPECT_EQ(Window->FInspector->Component(), Window->Module()) << "a new window shows its module";
  Click("TSybConnect");
  Click("TSybQuery");
  Click("TSybQuery");
  Click("TSybConnDialog");
  EXPECT_EQ(SurfaceNames(*Window),
            (std::vector<std::string>{"SybConnect1", "SybQuery1", "SybQuery2", "SybConnDialog1"}));
  EXPECT_TRUE(Window->IsModified());
  for (int I = 0; I < Window->Module()->ComponentCount(); ++I)
    EXPECT_EQ(Window->Module()->Components(I)->Owner(), Window->Module());
  // A new query takes the module's connection.
  auto* Q1 = dynamic_cast<TSybQuery*>(Window->Module()->FindComponent("SybQuery1"));
  ASSERT_NE(Q1, nullptr);
  EXPECT_EQ(Q1->DatabaseName(),
            dynamic_cast<TSybConnect*>(Window->Module()->FindComponent("SybConnect1"))->DatabaseName());
  EXPECT_EQ(Window->Selected()->Name(), "SybConnDialog1");

  // Delete frees the component; the freed name is the next default again, and a
  // reference to the freed query is cleared.
  auto* Q2 = dynamic_cast<TSybQuery*>(Window->Module()->FindComponent("SybQuery2"));
  Q2->SetMaster(Q1);
  Window->Select(Q1);
  QTest::keyClick(Window->FSurface, Qt::Key_Delete);
  EXPECT_EQ(SurfaceNames(*Window), (std::vector<std::string>{"SybConnect1", "SybQuery2", "SybConnDialog1"}));
  EXPECT_EQ(Q2->Master(), nullptr);
  Click("TSybQuery");
  EXPECT_EQ(SurfaceNames(*Window).back(), "SybQuery1");

  // A renamed component shows its new name and stays selected.
  Window->Select(Q2);
  Q2->SetName("Orders");
  Window->Modified();
  EXPECT_EQ(SurfaceNames(*Window)[1], "Orders");
  EXPECT_EQ(Window->Selected(), Q2);
  // The inspector shows the selected component and reads the change made elsewhere.
  EXPECT_EQ(Window->FInspector->Component(), Q2);
  QCoreApplication::processEvents();
  auto* NameRow = qobject_cast<QLineEdit*>(Window->FInspector->ValueWidget("Name"));
  ASSERT_NE(NameRow, nullptr);
  EXPECT_EQ(NameRow->text().toStdString(), "Orders");
  // A freed selection leaves it; with nothing selected it shows the module, whose name
  // it writes.
  Window->DeleteComponent(Q2);
  EXPECT_NE(Window->FInspector->Component(), Q2);
  Window->Select(nullptr);
  EXPECT_EQ(Window->FInspector->Component(), Window->Module());
  Type("Name", "SalesModule");
  EXPECT_EQ(Window->Module()->Name(), "SalesModule");
  EXPECT_NE(Window->windowTitle().toStdString().find("SalesModule"), std::string::npos);
  const std::string File = TempPath("renamed-module.txt");
  ASSERT_TRUE(Window->SaveModuleAs(File));
  EXPECT_EQ(ReadText(File).rfind("object SalesModule: TDataModule\n", 0), 0u) << ReadText(File);
}

// ---- verbs ------------------------------------------------------------------------------------

TEST_F(Designer, VerbsInTheContextMenuAndOnDoubleClick) {
  TSybConnect* Conn = AddConnection("VerbConn", false);
  TSybQuery* Q = AddQuery("Orders", "select 1 as one");
  std::unique_ptr<QMenu> ConnMenu(Window->CreateContextMenu(Conn));
  EXPECT_EQ(ActionTexts(ConnMenu.get()), (std::vector<std::string>{"&Options...", "-", "Delete"}));
  std::unique_ptr<QMenu> QueryMenu(Window->CreateContextMenu(Q));
  EXPECT_EQ(ActionTexts(QueryMenu.get()), (std::vector<std::string>{"Open", "Delete"}));

  // "&Options..." edits the password: OK writes it.
  TGuiScript Ok;
  Ok.Then([] { return ModalTitled("TBTSybConnect Options") != nullptr; }, [] {
    QWidget* W = ModalTitled("TBTSybConnect Options");
    auto* Edit = W->findChild<QLineEdit*>();
    QTest::keyClicks(Edit, "secret-1");
    QTest::mouseClick(ButtonOf(W, "OK"), Qt::LeftButton);
  });
  With(Ok, [&] { ActionNamed(ConnMenu.get(), "&Options...")->trigger(); });
  EXPECT_EQ(Conn->Password(), "secret-1");

  // The double-click runs the first verb: Cancel writes nothing.
  TGuiScript Cancel;
  Cancel.Then([] { return ModalTitled("TBTSybConnect Options") != nullptr; }, [] {
    QWidget* W = ModalTitled("TBTSybConnect Options");
    QTest::keyClicks(W->findChild<QLineEdit*>(), "other");
    QTest::mouseClick(ButtonOf(W, "Cancel"), Qt::LeftButton);
  });
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QTest::qWait(20);  // the icon view lays its items out later
  With(Cancel, [&] {
    QRect R = Window->FSurface->visualItemRect(Window->FSurface->item(0));
    // The view takes a double-click on the item its last press pressed.
    QTest::mousePress(Window->FSurface->viewport(), Qt::LeftButton, {}, R.center());
    QTest::mouseDClick(Window->FSurface->viewport(), Qt::LeftButton, {}, R.center());
  });
  EXPECT_EQ(Conn->Password(), "secret-1");

  // A right-click on the query's item pops its menu up; "Delete" removes the component.
  TGuiScript Popup;
  std::vector<std::string> Shown;
  Popup.Then([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [&] {
    auto* M = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    Shown = ActionTexts(M);
    QAction* Delete = ActionNamed(M, "Delete");
    ASSERT_NE(Delete, nullptr);
    M->setActiveAction(Delete);
    QTest::keyClick(M, Qt::Key_Return);
  });
  With(Popup, [&] {
    QRect R = Window->FSurface->visualItemRect(Window->FSurface->item(1));
    QContextMenuEvent Event(QContextMenuEvent::Mouse, R.center(),
                            Window->FSurface->viewport()->mapToGlobal(R.center()));
    QApplication::sendEvent(Window->FSurface->viewport(), &Event);
  });
  EXPECT_EQ(Shown, (std::vector<std::string>{"Open", "Delete"}));
  EXPECT_EQ(Window->Module()->FindComponent("Orders"), nullptr);
}

// ---- the module's file ----------------------------------------------------------------------

constexpr const char* SOrdersSql =
    "select id, customer_id, total from orders where total >= :min order by id\n"
    "select count(*) as n from orders where total >= :min";

TEST_F(Designer, SavedModuleLoadsInAPlainProgramThatOpensTheQueries) {
  // Built through the palette and the inspector, as a user builds it.
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Click("TSybConnect");
  EXPECT_EQ(Window->FInspector->Component(), Window->Selected());
  Type("Name", "Conn");
  Type("ServerName", Server->ServerName());
  Type("UserName", Server->User());
  Type("DatabaseName", "Sales");
  EXPECT_EQ(SurfaceNames(*Window), (std::vector<std::string>{"Conn"}));
  auto* Conn = dynamic_cast<TSybConnect*>(Window->Module()->FindComponent("Conn"));
  ASSERT_NE(Conn, nullptr);
  EXPECT_EQ(Conn->ServerName(), Server->ServerName());
  Conn->SetPassword(Server->Password());  // never a property a file or the inspector shows

  Click("TSybQuery");
  Type("Name", "Orders");
  Type("DatabaseName", "Sales");
  auto* SqlEditor = dynamic_cast<TStringsProperty*>(Window->FInspector->Editor("SQL"));
  ASSERT_NE(SqlEditor, nullptr);
  SqlEditor->SetLines(SOrdersSql);  // what the lines dialog's OK writes
  auto* Orders = dynamic_cast<TSybQuery*>(Window->Module()->FindComponent("Orders"));
  ASSERT_NE(Orders, nullptr);
  ASSERT_EQ(Orders->Params()->Count(), 2);
  // The parameter items' values are a collection the inspector shows read-only.
  for (int I = 0; I < 2; ++I) Orders->Params()->Items(I)->SetAsFloat(900.0);

  Click("TSybQuery");
  Type("Name", "OrderCount");
  Type("Master", "Orders");
  Type("ResultSet", "1");
  auto* Count = dynamic_cast<TSybQuery*>(Window->Module()->FindComponent("OrderCount"));
  ASSERT_NE(Count, nullptr);
  EXPECT_EQ(Count->Master(), Orders);
  EXPECT_EQ(Count->ResultSet(), 1);
  EXPECT_EQ(SurfaceNames(*Window), (std::vector<std::string>{"Conn", "Orders", "OrderCount"}));
  ASSERT_TRUE(Window->IsModified());

  const std::string File = TempPath("designed.txt");
  ASSERT_TRUE(Window->SaveModuleAs(File));
  EXPECT_FALSE(Window->IsModified());
  EXPECT_EQ(Window->FileName(), File);
  const std::string Text = ReadText(File);
  EXPECT_NE(Text.find("object DataModule1: TDataModule\n  object Conn: TSybConnect\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("    DatabaseName = 'Sales'\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("    Master = Orders\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find(Server->Password()), std::string::npos) << "no password in the file";
  EXPECT_EQ(Text.find("Password"), std::string::npos) << Text;

  // A plain program loads it with one call and opens its queries.
  std::string Cmd = "OSTREL_SQL_PASSWORD='" + Server->Password() + "' " + OSTREL_OPEN_MODULE_PATH + " " +
                    Server->ServerName() + " " + Server->User() + " '" + File + "' 2>&1";
  std::string Out;
  FILE* P = popen(Cmd.c_str(), "r");
  ASSERT_NE(P, nullptr);
  std::array<char, 4096> Buf;
  for (size_t N; (N = fread(Buf.data(), 1, Buf.size(), P)) > 0;) Out.append(Buf.data(), N);
  int St = pclose(P);
  EXPECT_TRUE(WIFEXITED(St) && WEXITSTATUS(St) == 0) << Out;
  EXPECT_NE(Out.find("module DataModule1: 3 component(s)\n"), std::string::npos) << Out;
  int Rows = -1, Counted = -2;
  const size_t At = Out.find("Orders: ");
  ASSERT_NE(At, std::string::npos) << Out;
  ASSERT_EQ(std::sscanf(Out.c_str() + At, "Orders: %d row(s)", &Rows), 1) << Out;
  const size_t CountAt = Out.find("OrderCount: 1 row(s) of n; first: ");
  ASSERT_NE(CountAt, std::string::npos) << Out;
  ASSERT_EQ(std::sscanf(Out.c_str() + CountAt, "OrderCount: 1 row(s) of n; first: %d", &Counted), 1) << Out;
  EXPECT_GT(Rows, 0);
  EXPECT_EQ(Rows, Counted);

  // Opened again in the designer (over a module whose connection has the same name): the
  // same components, unmodified, and it saves the same text.
  ASSERT_TRUE(Window->OpenModule(File));
  EXPECT_EQ(SurfaceNames(*Window), (std::vector<std::string>{"Conn", "Orders", "OrderCount"}));
  EXPECT_FALSE(Window->IsModified());
  const std::string Again = TempPath("designed-again.txt");
  ASSERT_TRUE(Window->SaveModuleAs(Again));
  EXPECT_EQ(ReadText(Again), Text);
}

TEST_F(Designer, AFileThatFailsToLoadShowsTheReadersErrorAndLeavesTheModule) {
  TSybConnect* Conn = AddConnection("Kept", false);
  TSybQuery* Q = AddQuery("Orders", "select id from orders");
  const std::string Good = TempPath("kept.txt");
  ASSERT_TRUE(Window->SaveModuleAs(Good));
  // A good file whose connection has the current one's name, then a fault.
  const std::string Head = "object Other: TDataModule\n  object Conn: TSybConnect\n    DatabaseName = 'Kept'\n";
  struct TCase {
    const char* What;
    std::string Text;  // empty: no such file
    const char* Shown;
  };
  const std::vector<TCase> Cases = {
      {"unknown class", Head + "  end\n  object X: TNoSuchThing\n  end\nend\n", "TNoSuchThing"},
      {"unknown property", Head + "    Colour = 3\n  end\nend\n", "Colour"},
      {"a password in the file", Head + "    Password = 'x'\n  end\nend\n", "Password"},
      {"syntax", Head + "  end\n  object Y: TSybQuery\n    SQL.Strings = (\n", "line"},
      {"duplicate name", Head + "  end\n  object Conn: TSybQuery\n  end\nend\n", "Conn"},
      {"no such file", "", "missing.txt"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string File = TempPath(C.Text.empty() ? "missing.txt" : "bad.txt");
    if (!C.Text.empty()) WriteText(File, C.Text);
    CapturedErrors Errors;
    EXPECT_FALSE(Window->OpenModule(File));
    ASSERT_EQ(CapturedErrors::Texts().size(), 1u);
    EXPECT_NE(CapturedErrors::Texts()[0].find(C.Shown), std::string::npos) << CapturedErrors::Texts()[0];
    // The same module, its components and its connection's name (queries find it).
    EXPECT_EQ(Window->FileName(), Good);
    EXPECT_FALSE(Window->IsModified());
    EXPECT_EQ(Window->Module()->Name(), "DataModule1");
    EXPECT_EQ(SurfaceNames(*Window), (std::vector<std::string>{"Conn", "Orders"}));
    EXPECT_EQ(Window->Module()->FindComponent("Conn"), Conn);
    EXPECT_EQ(Conn->DatabaseName(), "Kept");
    EXPECT_EQ(Q->GetCTLibConnectionByName("Kept"), Conn);
  }

  // A modified module: the user discards the changes, the file fails, and the module
  // keeps its changes.
  Q->SQL()->SetText("select 2");
  Window->Modified();
  WriteText(TempPath("bad.txt"), Cases[0].Text);
  TGuiScript Discard;
  Discard.Then(SaveChangesUp, AnswerSaveChanges(QMessageBox::Discard));
  CapturedErrors Errors;
  EXPECT_FALSE(With(Discard, [&] { return Window->OpenModule(TempPath("bad.txt")); }));
  EXPECT_EQ(CapturedErrors::Texts().size(), 1u);
  EXPECT_TRUE(Window->IsModified());
  EXPECT_EQ(Q->SQL()->Text(), "select 2\n");
}

TEST_F(Designer, UnsavedChangesAreAskedAbout) {
  AddQuery("Orders", "select 1");
  ASSERT_TRUE(Window->IsModified());
  // Cancel keeps everything.
  TGuiScript Cancel;
  Cancel.Then(SaveChangesUp, AnswerSaveChanges(QMessageBox::Cancel));
  EXPECT_FALSE(With(Cancel, [&] { return Window->NewModule(); }));
  EXPECT_EQ(SurfaceNames(*Window), (std::vector<std::string>{"Orders"}));
  EXPECT_TRUE(Window->IsModified());
  // Save writes the module to its file, then the new module is empty.
  const std::string File = TempPath("asked.txt");
  ASSERT_TRUE(Window->SaveModuleAs(File));
  AddQuery("Lines", "select 2");
  TGuiScript Save;
  Save.Then(SaveChangesUp, AnswerSaveChanges(QMessageBox::Save));
  EXPECT_TRUE(With(Save, [&] { return Window->NewModule(); }));
  EXPECT_TRUE(SurfaceNames(*Window).empty());
  EXPECT_FALSE(Window->IsModified());
  EXPECT_EQ(Window->FileName(), "");
  EXPECT_NE(ReadText(File).find("object Lines: TSybQuery"), std::string::npos);
  // Closing the window asks too: Cancel keeps it open.
  AddQuery("Totals", "select 3");
  Window->show();
  TGuiScript KeepOpen;
  KeepOpen.Then(SaveChangesUp, AnswerSaveChanges(QMessageBox::Cancel));
  EXPECT_FALSE(With(KeepOpen, [&] { return Window->close(); }));
  EXPECT_TRUE(Window->isVisible());
  // Discard drops the changes; an unmodified module asks nothing.
  AddQuery("Orders", "select 1");
  TGuiScript Discard;
  Discard.Then(SaveChangesUp, AnswerSaveChanges(QMessageBox::Discard));
  EXPECT_TRUE(With(Discard, [&] { return Window->NewModule(); }));
  EXPECT_TRUE(Window->NewModule());
}

// ---- preview ----------------------------------------------------------------------------------

TEST_F(Designer, PreviewLogsInThroughTheDialogShowsRowsSortsAndLocates) {
  TSybConnect* Conn = AddConnection("PreviewConn", false);
  Conn->SetUserName("someone-else");
  TSybQuery* Q = AddQuery("Customers", "select id, name, city from customer order by id");
  ASSERT_TRUE(Window->SaveModuleAs(TempPath("preview.txt")));
  Window->Select(Q);
  // The user corrects the user name in the dialog and types the password.
  TGuiScript Login;
  Login.Then([] { return ModalTitled(dlgconsts::SCaption) != nullptr; }, [] {
    for (QLineEdit* E : ModalTitled(dlgconsts::SCaption)->findChildren<QLineEdit*>())
      if (E->text() == "someone-else") {
        E->selectAll();
        QTest::keyClick(E, Qt::Key_Backspace);
        QTest::keyClicks(E, QString::fromStdString(Server->User()));
      }
  });
  Login.Then([] { return true; }, LogInWith(Server->Password()));
  ASSERT_TRUE(With(Login, [&] { return Window->PreviewSelected(); })) << Window->FPreview->StatusText();
  // The user name the dialog wrote is a change of the module.
  EXPECT_EQ(Conn->UserName(), Server->User());
  EXPECT_TRUE(Window->IsModified());
  PreviewPane* P = Window->FPreview;
  ASSERT_EQ(P->ResultCount(), 1);
  TDBTableModel* M = P->ResultModel(0);
  auto Cell = [M](int Row, int Col) { return M->data(M->index(Row, Col)).toString().toStdString(); };
  EXPECT_EQ(M->rowCount(), 200);
  EXPECT_EQ(M->columnCount(), 3);
  EXPECT_EQ(M->headerData(1, Qt::Horizontal).toString().toStdString(), "name");
  EXPECT_EQ(Cell(0, 1), "Aalto Design");
  // The designed query itself stays closed; the module gained nothing.
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Window->Module()->ComponentCount(), 2);

  // Header clicks sort: name ascending, then id twice (ascending, descending).
  QTableView* Grid = P->ResultGrid(0);
  Window->show();
  auto ClickHeader = [Grid](int Col) {
    QHeaderView* H = Grid->horizontalHeader();
    QTest::mouseClick(H->viewport(), Qt::LeftButton, {}, QPoint(H->sectionViewportPosition(Col) + 5, 5));
  };
  ClickHeader(1);
  EXPECT_EQ(Cell(0, 1), "Aalto Design");
  EXPECT_EQ(Cell(1, 1), "Bergstr\xC3\xB6m & S\xC3\xB6ner");
  ClickHeader(0);
  ClickHeader(0);
  EXPECT_EQ(Cell(0, 0), Grid->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder ? "200" : "1");

  // Locate: found moves the grid's current row; not found and a bad value say so.
  P->FLocateField->setCurrentText("city");
  P->FLocateValue->setText("Porto");
  QTest::mouseClick(P->FLocateButton, Qt::LeftButton);
  ASSERT_GE(Grid->currentIndex().row(), 0) << P->StatusText();
  EXPECT_EQ(Cell(Grid->currentIndex().row(), 2), "Porto");
  EXPECT_EQ(Cell(Grid->currentIndex().row(), 1), "Costa Verde Ltda");
  P->FCaseInsensitive->setChecked(true);
  P->FPartialKey->setChecked(true);
  EXPECT_TRUE(P->Locate("name", "kowalski"));
  EXPECT_EQ(Cell(Grid->currentIndex().row(), 1), "Kowalski i Syn");
  EXPECT_FALSE(P->Locate("name", "nobody at all"));
  EXPECT_NE(P->StatusText().find("no row has name = 'nobody at all'"), std::string::npos) << P->StatusText();
  EXPECT_FALSE(P->Locate("nosuchfield", "1"));
  EXPECT_NE(P->StatusText().find("nosuchfield"), std::string::npos) << P->StatusText();

  // Cancelling the login runs nothing (a second connection, closed, without password).
  P->ClosePreview();
  AddConnection("PreviewOther", false, "Other");
  Q->SetDatabaseName("PreviewOther");
  Window->Select(Q);
  TGuiScript Cancel;
  Cancel.Then([] { return ModalTitled(dlgconsts::SCaption) != nullptr; },
              [] { QTest::mouseClick(ButtonOf(ModalTitled(dlgconsts::SCaption), "Cancel"), Qt::LeftButton); });
  EXPECT_FALSE(With(Cancel, [&] { return Window->PreviewSelected(); }));
  EXPECT_FALSE(P->IsOpen());
  EXPECT_NE(P->StatusText().find("not logged in"), std::string::npos) << P->StatusText();
}

TEST_F(Designer, PreviewShowsEveryResultSetAndTheServersErrors) {
  AddConnection("ResultsConn", true);
  TSybQuery* Orders = AddQuery("Orders", SOrdersSql);
  for (int I = 0; I < 2; ++I) Orders->Params()->Items(I)->SetAsFloat(900.0);
  auto* Count = Add<TSybQuery>("TSybQuery", "OrderCount");
  Count->SetMaster(Orders);
  Count->SetResultSet(1);
  PreviewPane* P = Window->FPreview;

  // The receiver runs its master's batch and shows its own result set.
  Window->Select(Count);
  ASSERT_TRUE(Window->PreviewSelected()) << P->StatusText();
  ASSERT_EQ(P->ResultCount(), 2);
  EXPECT_EQ(P->FTabs->tabText(0).toStdString(), "Result set 0");
  EXPECT_EQ(P->FTabs->tabText(1).toStdString(), "Result set 1");
  EXPECT_EQ(P->CurrentResult(), 1);
  const int Rows = P->ResultModel(0)->rowCount();
  EXPECT_GT(Rows, 0);
  EXPECT_EQ(P->ResultModel(1)->data(P->ResultModel(1)->index(0, 0)).toString().toStdString(),
            std::to_string(Rows));
  EXPECT_FALSE(Orders->Active());
  EXPECT_FALSE(Count->Active());
  EXPECT_EQ(P->FLocateField->count(), 1) << "the Locate box lists the shown result set's fields";

  // A server error is shown; the pane stays usable and the next run works.
  TSybQuery* Bad = AddQuery("Bad", "select * from no_such_table");
  Window->Select(Bad);
  EXPECT_FALSE(Window->PreviewSelected());
  EXPECT_FALSE(P->IsOpen());
  EXPECT_NE(P->StatusText().find("no_such_table"), std::string::npos) << P->StatusText();
  Window->Select(Orders);
  EXPECT_TRUE(Window->PreviewSelected()) << P->StatusText();
  EXPECT_EQ(P->CurrentResult(), 0);
  // The connection freed under an open preview: the rows stay readable.
  Window->DeleteComponent(Window->Module()->FindComponent("Conn"));
  ASSERT_TRUE(P->IsOpen());
  EXPECT_EQ(P->ResultModel(0)->rowCount(), Rows);
  EXPECT_FALSE(P->ResultModel(0)->data(P->ResultModel(0)->index(0, 0)).toString().isEmpty());
  // Deleting the previewed query closes its preview.
  Window->DeleteComponent(Orders);
  EXPECT_FALSE(P->IsOpen());
  // Nothing selected: nothing runs.
  Window->Select(nullptr);
  EXPECT_FALSE(Window->PreviewSelected());
}

// ---- screenshot -------------------------------------------------------------------------------

TEST_F(Designer, ScreenshotWithAPreviewedResult) {
  AddConnection("ShotConn", true);
  AddQuery("Orders", SOrdersSql);
  TSybQuery* Orders = dynamic_cast<TSybQuery*>(Window->Module()->FindComponent("Orders"));
  for (int I = 0; I < 2; ++I) Orders->Params()->Items(I)->SetAsFloat(900.0);
  TSybQuery* Customers = AddQuery("Customers", "select id, name, city, country, credit from customer order by id");
  Window->Select(Customers);
  Window->resize(1100, 760);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  ASSERT_TRUE(Window->PreviewSelected()) << Window->FPreview->StatusText();
  Window->FPreview->ResultGrid(0)->selectRow(2);
  QTest::qWait(50);
  QPixmap Shot = Window->grab();
  const std::string Path = ostrel::test::ScreenshotPath("ostrel-designer-" + QGuiApplication::platformName().toStdString() + ".png");
  ASSERT_TRUE(Shot.save(QString::fromStdString(Path))) << Path;
  std::printf("saved %s\n", Path.c_str());
  EXPECT_EQ(Shot.width(), Window->width());
}

}  // namespace
