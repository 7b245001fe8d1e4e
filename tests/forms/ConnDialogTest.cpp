// The login dialog driven as a user drives it (keys, clicks) on real Qt windows, logging
// in to the project's server through Client-Library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "SharedServer.h"
#include "TestServer.h"
#include "dialogs/uSybConnDlg.h"
#include "rtl/Filer.h"

using namespace ostrel;
using ostrel::test::FocusedName;
using ostrel::test::IsActiveModal;
using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;
using ostrel::test::TGuiScript;

namespace {

class ConnDialog : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    ostrel::test::TestServerOptions O;
    O.ExtraDatabases = {"sales"};
    StartServer(O);
  }
  void SetUp() override {
    Conn = std::make_unique<TSybConnect>(nullptr);
    Conn->SetServerName(Server->ServerName());
    Conn->SetUserName(Server->User());
    Conn->SetPassword(Server->Password());
    Dlg = std::make_unique<TSybConnDialog>(nullptr);
    Dlg->SetName("LoginDialog");
    Dlg->SetSybConnect(Conn.get());
    Form = Dlg->FForm.get();
  }
  void TearDown() override {
    Dlg.reset();
    Conn.reset();
  }

  // Runs Execute while Script drives the dialog; the script starts once the form is up.
  bool ExecuteWith(TGuiScript& Script) {
    Script.Start();
    bool R = Dlg->Execute();
    EXPECT_TRUE(Script.Done());
    return R;
  }
  bool Shown() const { return IsActiveModal(Form); }
  // The focused widget of the form, which is made the active window first (the offscreen
  // platform has no window manager to give the activation back after a message box).
  QWidget* Focus() const {
    if (QApplication::activeWindow() != Form->Widget()) {
      Form->Widget()->activateWindow();
      QCoreApplication::processEvents();
    }
    QWidget* W = QApplication::focusWidget();
    return W ? W : Form->Widget();
  }
  void Key(Qt::Key K) { QTest::keyClick(Focus(), K); }
  // Replaces the text of the focused edit as typed.
  void Retype(const char* Text) {
    auto* E = qobject_cast<QLineEdit*>(Focus());
    ASSERT_NE(E, nullptr);
    E->selectAll();
    QTest::keyClick(E, Qt::Key_Backspace);
    QTest::keyClicks(E, Text);
  }
  // Waits for the message box, keeps its text and presses its OK button.
  TGuiScript::TCondition MessageBoxUp() const {
    return [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; };
  }
  TGuiScript::TAction AcceptMessageBox(std::string& Text) {
    return [&Text] {
      auto* B = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      Text = B->text().toStdString();
      B->button(QMessageBox::Ok)->click();
    };
  }

  std::unique_ptr<TSybConnect> Conn;
  std::unique_ptr<TSybConnDialog> Dlg;
  TSybConnFrm* Form = nullptr;
};

TEST_F(ConnDialog, FirstConnectLogsInSecondWithoutEditsDoesNot) {
  TGuiScript First;
  First.Then([&] { return Shown(); }, [&] {
    EXPECT_EQ(FocusedName(Form), "PasswordEdit");
    EXPECT_EQ(Form->PasswordEdit->Text(), Server->Password());
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(ExecuteWith(First));
  EXPECT_TRUE(Conn->Connected());
  EXPECT_FALSE(Form->FModified);

  Conn->Disconnect();
  TGuiScript Second;
  Second.Then([&] { return Shown(); }, [&] { Key(Qt::Key_Return); });
  EXPECT_FALSE(ExecuteWith(Second));
  EXPECT_FALSE(Conn->Connected());
}

TEST_F(ConnDialog, ConnectOnAnOpenConnectionWritesNothing) {
  Conn->Connect();
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
    Form->ServerNameEdit->SetFocus();
    Retype("ELSEWHERE");
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(ExecuteWith(S));  // the values were modified
  EXPECT_EQ(Conn->ServerName(), Server->ServerName());
  EXPECT_TRUE(Conn->Connected());
}

TEST_F(ConnDialog, WrongPasswordShowsTheErrorAndStaysOpen) {
  std::string Box;
  bool StillOpen = false, CancelEnabled = false;
  TModalResult ResultWhileOpen = -1;
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
       Retype("not-the-password");
       Key(Qt::Key_Return);
     })
      .Then(MessageBoxUp(), AcceptMessageBox(Box))
      .Then([&] { return Shown(); }, [&] {
        StillOpen = true;
        CancelEnabled = Form->btnCancel->Enabled();
        ResultWhileOpen = Form->ModalResult();
        Key(Qt::Key_Escape);
      });
  EXPECT_FALSE(ExecuteWith(S));
  EXPECT_NE(Box.find("Login failed"), std::string::npos) << Box;
  EXPECT_TRUE(StillOpen);
  EXPECT_TRUE(CancelEnabled);
  EXPECT_EQ(ResultWhileOpen, mrNone);
  EXPECT_FALSE(Conn->Connected());
  EXPECT_EQ(Conn->Password(), "not-the-password");
}

TEST_F(ConnDialog, ApplyLogsInAndDisablesCancel) {
  bool Connected = false, CancelEnabled = true, StillOpen = false;
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
       QTest::mouseClick(Form->btnApply->Widget(), Qt::LeftButton);
     })
      .Then([&] { return true; }, [&] {
        Connected = Conn->Connected();
        CancelEnabled = Form->btnCancel->Enabled();
        StillOpen = Shown();
        QTest::mouseClick(Form->btnConnect->Widget(), Qt::LeftButton);
      });
  EXPECT_TRUE(ExecuteWith(S));
  EXPECT_TRUE(Connected);
  EXPECT_TRUE(StillOpen);
  EXPECT_FALSE(CancelEnabled);
  // The next Execute enables Cancel again.
  TGuiScript Again;
  Again.Then([&] { return Shown(); }, [&] {
    CancelEnabled = Form->btnCancel->Enabled();
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(ExecuteWith(Again));
  EXPECT_TRUE(CancelEnabled);
}

TEST_F(ConnDialog, FailedApplyShowsTheErrorAndLeavesCancelDisabled) {
  std::string Box;
  bool CancelEnabled = true, Connected = true;
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
       Retype("wrong");
       QTest::mouseClick(Form->btnApply->Widget(), Qt::LeftButton);
     })
      .Then(MessageBoxUp(), AcceptMessageBox(Box))
      .Then([&] { return Shown(); }, [&] {
        CancelEnabled = Form->btnCancel->Enabled();
        Connected = Conn->Connected();
        // Esc finds no enabled Cancel button; the right password and Connect do it.
        Key(Qt::Key_Escape);
        Form->PasswordEdit->SetFocus();
        Retype(Server->Password().c_str());
        Key(Qt::Key_Return);
      });
  EXPECT_TRUE(ExecuteWith(S));
  EXPECT_NE(Box.find("Login failed"), std::string::npos) << Box;
  EXPECT_FALSE(CancelEnabled);
  EXPECT_FALSE(Connected);
  EXPECT_TRUE(Conn->Connected());
}

// Esc and the Cancel button close the form without writing the edits, however many.
TEST_F(ConnDialog, CancelNeverWritesValues) {
  for (bool ByKey : {true, false}) {
    TGuiScript S;
    S.Then([&] { return Shown(); }, [&] {
      Retype("typed");
      Key(Qt::Key_Tab);  // btnCancel
      Key(Qt::Key_Tab);  // ServerNameEdit
      Retype("OTHER");
      if (ByKey)
        Key(Qt::Key_Escape);
      else
        QTest::mouseClick(Form->btnCancel->Widget(), Qt::LeftButton);
    });
    EXPECT_FALSE(ExecuteWith(S));
    EXPECT_EQ(Conn->ServerName(), Server->ServerName());
    EXPECT_EQ(Conn->Password(), Server->Password());
    EXPECT_FALSE(Conn->Connected());
  }
}

TEST_F(ConnDialog, TabFollowsTheLayoutsOrder) {
  std::vector<std::string> Seen;
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
    for (int I = 0; I < 11; ++I) {
      Seen.push_back(FocusedName(Form));
      Key(Qt::Key_Tab);
    }
    Key(Qt::Key_Escape);
  });
  ExecuteWith(S);
  // The up-down takes no focus from Tab; after Edit1 the order starts again.
  EXPECT_EQ(Seen, (std::vector<std::string>{"PasswordEdit", "btnCancel", "ServerNameEdit",
                                            "HostNameEdit", "UserNameEdit", "cbDatabase",
                                            "btnConnect", "btnApply", "cbListTables", "Edit1",
                                            "PasswordEdit"}));
}

// The edits' values reach the connection in full when Connect logs in.
TEST_F(ConnDialog, EditedValuesAreWrittenAndTheDatabaseMadeCurrent) {
  Conn->SetUserName("");
  Conn->SetPassword("");
  TSybConnDialog Fresh(nullptr);
  Dlg->SetSybConnect(nullptr);
  Fresh.SetSybConnect(Conn.get());
  Form = Fresh.FForm.get();
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
    EXPECT_EQ(Form->UserNameEdit->Text(), "");
    QTest::keyClicks(Focus(), Server->Password().c_str());
    Form->UserNameEdit->SetFocus();
    QTest::keyClicks(Focus(), Server->User().c_str());
    Form->HostNameEdit->SetFocus();
    Retype("workstation7");
    Form->cbDatabase->SetFocus();
    QTest::keyClicks(Focus(), "sales");
    Key(Qt::Key_Return);
  });
  S.Start();
  EXPECT_TRUE(Fresh.Execute());
  ASSERT_TRUE(Conn->Connected());
  EXPECT_EQ(Conn->UserName(), Server->User());
  EXPECT_EQ(Conn->HostName(), "workstation7");
  EXPECT_EQ(Conn->Database(), "sales");
}

// A failure after the login (the database cannot be made current) is shown, and the form
// closes as asked: the connection is logged in.
TEST_F(ConnDialog, FailureAfterTheLoginIsShownAndTheFormCloses) {
  std::string Box;
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
       Form->cbDatabase->SetFocus();
       QTest::keyClicks(Focus(), "nosuchdb");
       Key(Qt::Key_Return);
     })
      .Then(MessageBoxUp(), AcceptMessageBox(Box));
  EXPECT_TRUE(ExecuteWith(S));
  EXPECT_FALSE(Box.empty());
  EXPECT_TRUE(Conn->Connected());
}

// A new login timeout alone marks the values modified: arrows or typing.
TEST_F(ConnDialog, LoginTimeoutAloneIsAModification) {
  Form->FModified = false;
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] {
    auto Arrows = Form->spnLoginTimeout->Widget()->findChildren<QToolButton*>();
    ASSERT_EQ(Arrows.size(), 2);
    QToolButton* Up = Arrows[0]->arrowType() == Qt::RightArrow ? Arrows[0] : Arrows[1];
    QTest::mouseClick(Up, Qt::LeftButton);
    QTest::mouseClick(Up, Qt::LeftButton);
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(ExecuteWith(S));
  EXPECT_EQ(Conn->LoginTimeout(), 62);
  EXPECT_TRUE(Conn->Connected());

  Conn->Disconnect();
  TGuiScript Typed;
  Typed.Then([&] { return Shown(); }, [&] {
    Form->Edit1->SetFocus();
    Retype("15");
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(ExecuteWith(Typed));
  EXPECT_EQ(Conn->LoginTimeout(), 15);
}

TEST_F(ConnDialog, AccessorsPassThroughToTheForm) {
  Dlg->SetServerName("S1");
  Dlg->SetHostName("H1");
  Dlg->SetUserName("U1");
  Dlg->SetPassword("P1");
  Dlg->SetDatabase("D1");
  Dlg->SetLoginTimeout(90);
  EXPECT_EQ(Form->ServerNameEdit->Text(), "S1");
  EXPECT_EQ(Form->HostNameEdit->Text(), "H1");
  EXPECT_EQ(Form->UserNameEdit->Text(), "U1");
  EXPECT_EQ(Form->PasswordEdit->Text(), "P1");
  EXPECT_EQ(Form->cbDatabase->Text(), "D1");
  EXPECT_EQ(Form->Edit1->Text(), "90");
  EXPECT_EQ(Dlg->LoginTimeout(), 90);
  EXPECT_EQ(Dlg->SybConnect(), Conn.get());
  // Held to the up-down's range, never cut to 16 bits.
  Dlg->SetLoginTimeout(70000);
  EXPECT_EQ(Dlg->LoginTimeout(), 32767);
  EXPECT_EQ(Form->Edit1->Text(), "32,767");
  Dlg->SetLoginTimeout(-5);
  EXPECT_EQ(Dlg->LoginTimeout(), 0);

  EXPECT_FALSE(Dlg->Connected());
  Dlg->SetServerName(Server->ServerName());
  Dlg->SetConnected(true);  // the connection's own values, not the form's
  EXPECT_TRUE(Conn->Connected());
  EXPECT_TRUE(Dlg->Connected());
  Dlg->SetConnected(false);
  EXPECT_FALSE(Conn->Connected());
}

// SetSybConnect shows the connection's values; a blank password or user name of the
// connection leaves what the form holds.
TEST_F(ConnDialog, SetSybConnectShowsTheConnectionsValues) {
  TSybConnect Other(nullptr);
  Other.SetServerName("SRV2");
  Other.SetHostName("host2");
  Other.SetDatabase("db2");
  Other.SetLoginTimeout(7);
  Dlg->SetSybConnect(&Other);
  EXPECT_EQ(Dlg->ServerName(), "SRV2");
  EXPECT_EQ(Dlg->HostName(), "host2");
  EXPECT_EQ(Dlg->Database(), "db2");
  EXPECT_EQ(Dlg->LoginTimeout(), 7);
  EXPECT_EQ(Dlg->UserName(), Server->User());
  EXPECT_EQ(Dlg->Password(), Server->Password());
  Dlg->SetSybConnect(nullptr);
  EXPECT_EQ(Dlg->SybConnect(), nullptr);
  EXPECT_EQ(Dlg->ServerName(), "SRV2");
}

TEST_F(ConnDialog, WithoutAConnection) {
  Dlg->SetSybConnect(nullptr);
  struct TCase {
    const char* What;
    std::function<void()> Call;
    std::string Text;
  };
  std::vector<TCase> Cases = {
      {"Execute", [&] { Dlg->Execute(); }, "SybConnect = nil in \"LoginDialog\""},
      {"dialog SetConnected", [&] { Dlg->SetConnected(true); },
       "LoginDialog.SetConnected: no connection is assigned (SybConnect is nil)"},
      {"form SetConnected", [&] { Form->SetConnected(false); },
       "SybConnFrm.SetConnected: no connection is assigned (SybConnect is nil)"},
  };
  for (const TCase& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << C.What << ": no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Text) << C.What;
    }
  }
  EXPECT_FALSE(Form->Widget()->isVisible());
  EXPECT_FALSE(Dlg->Connected());
}

// The dialog hears of its connection's destruction and forgets it.
TEST_F(ConnDialog, DestroyedConnectionIsForgotten) {
  auto Doomed = std::make_unique<TSybConnect>(nullptr);
  Dlg->SetSybConnect(Doomed.get());
  Doomed.reset();
  EXPECT_EQ(Dlg->SybConnect(), nullptr);
  EXPECT_FALSE(Dlg->Connected());
  EXPECT_THROW(Dlg->Execute(), Exception);
  // Replacing the connection stops the notifications of the old one.
  auto First = std::make_unique<TSybConnect>(nullptr);
  Dlg->SetSybConnect(First.get());
  Dlg->SetSybConnect(Conn.get());
  First.reset();
  EXPECT_EQ(Dlg->SybConnect(), Conn.get());
}

// The modified flag: true until the first Execute ends, then only through the handlers.
TEST_F(ConnDialog, ModifiedFlagsLife) {
  EXPECT_TRUE(Form->FModified);
  TGuiScript S;
  S.Then([&] { return Shown(); }, [&] { Key(Qt::Key_Escape); });
  EXPECT_FALSE(ExecuteWith(S));
  EXPECT_FALSE(Form->FModified);
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  std::vector<TCase> Cases = {
      {"database", [&] { Form->cbDatabase->SetText("x"); }},
      {"server", [&] { Form->ServerNameEdit->SetText("x"); }},
      {"host", [&] { Form->HostNameEdit->SetText("x"); }},
      {"user", [&] { Form->UserNameEdit->SetText("x"); }},
      {"password", [&] { Form->PasswordEdit->SetText("x"); }},
      {"list tables", [&] { Form->cbListTables->SetChecked(!Form->cbListTables->Checked()); }},
      {"login timeout", [&] { Form->spnLoginTimeout->SetPosition(5); }},
  };
  for (const TCase& C : Cases) {
    Form->FModified = false;
    C.Change();
    EXPECT_TRUE(Form->FModified) << C.What;
  }
}

// A form file keeps the dialog's connection: SybConnect is written as the connection's name
// and resolved when the module is read back; the login values stay out of the file.
TEST(ConnDialogFormFile, SybConnectRoundTripsAndNothingElseIsStored) {
  auto WriteText = [](TComponent* Root) {
    TMemoryStream M;
    WriteComponentStream(&M, Root, sofText);
    return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.Size()));
  };
  std::string Text;
  {
    TDataModule Module(nullptr);
    Module.SetName("Logins");
    auto* C = new TSybConnect(&Module);
    C->SetName("Conn");
    C->SetDatabaseName("DialogConn");
    auto* D = new TSybConnDialog(&Module);
    D->SetName("Dialog");
    D->SetSybConnect(C);
    D->SetPassword("not-in-the-file");
    Text = WriteText(&Module);
  }
  EXPECT_NE(Text.find("object Dialog: TSybConnDialog\n    SybConnect = Conn\n  end"), std::string::npos)
      << Text;
  EXPECT_EQ(Text.find("not-in-the-file"), std::string::npos) << Text;
  TDataModule Loaded(nullptr);
  TMemoryStream In;
  In.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  In.SetPosition(0);
  ReadComponentStream(&In, &Loaded);
  auto* D = dynamic_cast<TSybConnDialog*>(Loaded.FindComponent("Dialog"));
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->SybConnect(), Loaded.FindComponent("Conn"));
  EXPECT_EQ(WriteText(&Loaded), Text);
}

}  // namespace
