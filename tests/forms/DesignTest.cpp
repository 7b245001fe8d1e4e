// The design-time layer: the registration data the package leaves for a host, the
// connection's component editor with its password form, and the About property's about
// box, driven as a user drives them on real Qt windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "SharedServer.h"
#include "TestServer.h"
#include "connect/SybConnect.h"
#include "design/SybReg.h"
#include "dialogs/ASEAboutFrm.h"
#include "dialogs/SybConnectPropertyFrm.h"
#include "dialogs/uSybConnDlg.h"
#include "rtl/Version.h"

using namespace ostrel;
using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;
using ostrel::test::TGuiScript;

namespace {

// The top-level windows with that title that still exist.
int WindowsTitled(const char* Title) {
  int N = 0;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->windowTitle() == Title) ++N;
  return N;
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

// ---- Registration -------------------------------------------------------------------------

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRegistrations();
    Register();
  }
  void TearDown() override { ClearRegistrations(); }
};

TEST_F(Registration, AnswersExactlyThePackagesLists) {
  const auto& Palette = RegisteredComponents();
  ASSERT_EQ(Palette.size(), 3u);
  const char* Names[] = {"TSybConnect", "TSybQuery", "TSybConnDialog"};
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_EQ(Palette[I].Page, "OSTREL");
    EXPECT_EQ(Palette[I].ComponentClass.ClassName, Names[I]);
    // The factory makes a component of that class, owned by the given owner.
    TComponent Owner(nullptr);
    TComponent* C = Palette[I].ComponentClass.Create(&Owner);
    EXPECT_STREQ(C->ClassName(), Names[I]);
    EXPECT_EQ(C->Owner(), &Owner);
    EXPECT_TRUE(Palette[I].ComponentClass.IsInstance(C));
  }

  const auto& CompEditors = RegisteredComponentEditors();
  ASSERT_EQ(CompEditors.size(), 1u);
  EXPECT_EQ(CompEditors[0].ComponentClass.ClassName, "TSybConnect");
  EXPECT_EQ(CompEditors[0].EditorClass.ClassName, "TSybConnectEditor");

  const auto& PropEditors = RegisteredPropertyEditors();
  ASSERT_EQ(PropEditors.size(), 1u);
  EXPECT_EQ(PropEditors[0].PropertyType.TypeName, "TOSTRELAbout");
  EXPECT_FALSE(PropEditors[0].ComponentClass) << "any component class";
  EXPECT_EQ(PropEditors[0].PropertyName, "") << "any property name";
  EXPECT_EQ(PropEditors[0].EditorClass.ClassName, "TAboutProperty");
}

TEST_F(Registration, HostFindsTheEditorsOfAComponentAndAProperty) {
  TSybConnect Conn(nullptr);
  TSybQuery Query(nullptr);
  TSybConnDialog Dlg(nullptr);

  auto E = FindComponentEditorClass(&Conn);
  ASSERT_TRUE(E.Create);
  auto Editor = E.Create(&Conn, nullptr);
  EXPECT_STREQ(Editor->ClassName(), "TSybConnectEditor");
  EXPECT_EQ(Editor->Component(), &Conn);
  EXPECT_FALSE(FindComponentEditorClass(&Query).Create);
  EXPECT_FALSE(FindComponentEditorClass(nullptr).Create);

  // Any class, any name: the About of both components, and any other property of that type.
  for (TPersistent* C : std::vector<TPersistent*>{&Conn, &Query, &Dlg}) {
    auto P = FindPropertyEditorClass("TOSTRELAbout", C, "About");
    ASSERT_TRUE(P.Create) << C->ClassName();
    EXPECT_EQ(P.ClassName, "TAboutProperty");
    EXPECT_TRUE(FindPropertyEditorClass("tostrelabout", C, "Other").Create);
    EXPECT_FALSE(FindPropertyEditorClass("TStrings", C, "About").Create);
  }
}

struct TNamedEditor : TPropertyEditor {
  using TPropertyEditor::TPropertyEditor;
  const char* ClassName() const override { return "TNamedEditor"; }
};

TEST_F(Registration, ANamedClassOrPropertyWinsOverAny) {
  TSybQuery Query(nullptr);
  TSybConnect Conn(nullptr);
  RegisterPropertyEditor({"TOSTRELAbout"}, ComponentClass<TSybQuery>("TSybQuery"), "About",
                         PropertyEditorClass<TNamedEditor>("TNamedEditor"));
  // Registered after the narrower one, "any" still loses to it.
  RegisterPropertyEditor({"TOSTRELAbout"}, AnyComponentClass(), "",
                         PropertyEditorClass<TAboutProperty>("TAboutProperty2"));
  EXPECT_EQ(FindPropertyEditorClass("TOSTRELAbout", &Query, "About").ClassName, "TNamedEditor");
  EXPECT_EQ(FindPropertyEditorClass("TOSTRELAbout", &Query, "Other").ClassName, "TAboutProperty2");
  EXPECT_EQ(FindPropertyEditorClass("TOSTRELAbout", &Conn, "About").ClassName, "TAboutProperty2");
}

TEST_F(Registration, BadRegistrationsAreRefusedAndAddNothing) {
  struct TCase {
    const char* What;
    std::function<void()> Call;
    const char* Message;
  };
  const std::vector<TCase> Cases = {
      {"blank page", [] { RegisterComponents(" ", {ComponentClass<TSybQuery>("TSybQuery")}); },
       "RegisterComponents: the palette page name is blank"},
      {"no class", [] { RegisterComponents("X", {ComponentClass<TSybQuery>("TSybQuery"), {}}); },
       "RegisterComponents: the component class is not given"},
      {"no component class", [] { RegisterComponentEditor({}, ComponentEditorClass<TSybConnectEditor>("E")); },
       "RegisterComponentEditor: the component class is not given"},
      {"no component editor", [] { RegisterComponentEditor(ComponentClass<TSybQuery>("TSybQuery"), {}); },
       "RegisterComponentEditor: the editor class is not given"},
      {"no property type", [] { RegisterPropertyEditor({""}, {}, "", PropertyEditorClass<TAboutProperty>("A")); },
       "RegisterPropertyEditor: the property type is not given"},
      {"no property editor", [] { RegisterPropertyEditor({"T"}, {}, "", {}); },
       "RegisterPropertyEditor: the editor class is not given"},
  };
  for (const TCase& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << C.What << ": no exception";
    } catch (const EComponentError& E) {
      EXPECT_EQ(E.Message(), C.Message) << C.What;
    }
  }
  EXPECT_EQ(RegisteredComponents().size(), 3u);
  EXPECT_EQ(RegisteredComponentEditors().size(), 1u);
  EXPECT_EQ(RegisteredPropertyEditors().size(), 1u);
}

// ---- The connection's component editor ---------------------------------------------------

class ConnectEditor : public SharedServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  void SetUp() override {
    Conn = std::make_unique<TSybConnect>(nullptr);
    Conn->SetServerName(Server->ServerName());
    Conn->SetUserName(Server->User());
    Conn->SetPassword(Server->Password());
    Conn->OnConnect = [this](TObject*) { Events += "connect;"; };
    Conn->OnDisconnect = [this](TObject*) { Events += "disconnect;"; };
    Editor = std::make_unique<TSybConnectEditor>(Conn.get(), nullptr);
  }

  // Runs verb 0; when the password form is up, Check sees its edit, the edit's text is
  // replaced by NewText (nullptr: left) and Button is clicked ("OK", "Cancel"; nullptr:
  // Esc).
  void RunVerb(const char* NewText, const char* Button, std::function<void(QLineEdit*)> Check = nullptr) {
    TGuiScript Script;
    Script.Then([] { return ModalTitled("TBTSybConnect Options") != nullptr; }, [=] {
      QWidget* W = ModalTitled("TBTSybConnect Options");
      auto* Edit = W->findChild<QLineEdit*>();
      ASSERT_NE(Edit, nullptr);
      if (Check) Check(Edit);
      if (NewText) {
        Edit->selectAll();
        QTest::keyClick(Edit, Qt::Key_Backspace);
        QTest::keyClicks(Edit, NewText);
      }
      if (Button) {
        QPushButton* B = ButtonOf(W, Button);
        ASSERT_NE(B, nullptr) << Button;
        QTest::mouseClick(B, Qt::LeftButton);
      } else {
        QTest::keyClick(Edit, Qt::Key_Escape);
      }
    });
    Script.Start();
    struct TDone {
      TGuiScript& S;
      ~TDone() { EXPECT_TRUE(S.Done()); }
    } Done{Script};
    Editor->ExecuteVerb(0);
  }

  // Before the connection, which reports its last disconnect as it goes.
  std::string Events;
  std::unique_ptr<TSybConnect> Conn;
  std::unique_ptr<TSybConnectEditor> Editor;
};

TEST_F(ConnectEditor, OneVerbOptions) {
  EXPECT_EQ(Editor->GetVerbCount(), 1);
  for (auto [Index, Verb] : std::vector<std::pair<int, const char*>>{{0, "&Options..."}, {1, ""}, {-1, ""}, {7, ""}})
    EXPECT_EQ(Editor->GetVerb(Index), Verb) << Index;
  // Any other index does nothing: no window opens (a modal would hang the test).
  Editor->ExecuteVerb(1);
  Editor->ExecuteVerb(-1);
  EXPECT_EQ(WindowsTitled("TBTSybConnect Options"), 0);
  EXPECT_EQ(Conn->Password(), Server->Password());
}

TEST_F(ConnectEditor, OkWritesThePasswordCancelAndEscDoNot) {
  struct TCase {
    const char* Typed;
    const char* Button;  // nullptr: Esc
    bool Written;
  };
  for (const TCase& C : std::vector<TCase>{{"typed1", "OK", true},
                                          {"typed2", "Cancel", false},
                                          {"typed3", nullptr, false},
                                          {"", "OK", true}}) {
    const std::string Before = Conn->Password();
    RunVerb(C.Typed, C.Button, [&](QLineEdit* Edit) {
      // The form shows the current password, masked.
      EXPECT_EQ(Edit->text().toStdString(), Before);
      EXPECT_NE(Edit->echoMode(), QLineEdit::Normal);
    });
    EXPECT_EQ(Conn->Password(), C.Written ? C.Typed : Before) << C.Typed;
    EXPECT_EQ(WindowsTitled("TBTSybConnect Options"), 0) << "the form is freed";
  }
  // The editor's Edit (a designer's double-click) runs the verb.
  TGuiScript Script;
  Script.Then([] { return ModalTitled("TBTSybConnect Options") != nullptr; },
              [] { QTest::keyClick(ModalTitled("TBTSybConnect Options"), Qt::Key_Escape); });
  Script.Start();
  Editor->Edit();
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(Events, "");
}

TEST_F(ConnectEditor, PasswordWrittenThroughTheWriterReconnectsAnOpenConnection) {
  Conn->Connect();
  ASSERT_TRUE(Conn->Connected());
  Events.clear();
  // The same password changes nothing; another one logs in again with it, here in vain.
  RunVerb(nullptr, "OK");
  EXPECT_EQ(Events, "");
  EXPECT_TRUE(Conn->Connected());
  EXPECT_THROW(RunVerb("wrong-password", "OK"), Exception);
  EXPECT_EQ(Events.substr(0, 11), "disconnect;");
  EXPECT_FALSE(Conn->Connected());
  EXPECT_EQ(WindowsTitled("TBTSybConnect Options"), 0) << "the form is freed when the write fails";
  // Back to the right one on the closed connection: written, no login.
  Events.clear();
  RunVerb(Server->Password().c_str(), "OK");
  EXPECT_EQ(Conn->Password(), Server->Password());
  EXPECT_EQ(Events, "");
  Conn->Connect();
  EXPECT_TRUE(Conn->Connected());
}

TEST_F(ConnectEditor, AnotherClassFailsClearlyAndShowsNothing) {
  TSybQuery Query(nullptr);
  Query.SetName("Query1");
  for (TComponent* C : std::vector<TComponent*>{&Query, nullptr}) {
    TSybConnectEditor E(C, nullptr);
    try {
      E.ExecuteVerb(0);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidCast& X) {
      EXPECT_EQ(X.Message(), C ? "Invalid class typecast: TSybConnectEditor.ExecuteVerb edits a TSybConnect, "
                                 "not a TSybQuery"
                               : "TSybConnectEditor: no component to edit");
    }
    EXPECT_EQ(WindowsTitled("TBTSybConnect Options"), 0);
  }
}

// ---- The About property -------------------------------------------------------------------

TEST(AboutProperty, ReadOnlyDialogRowThatOpensTheAboutBox) {
  TSybQuery Query(nullptr);
  TSybConnect Conn(nullptr);
  EXPECT_EQ(Query.About(), nullptr);
  TAboutProperty P(nullptr, {&Query, &Conn}, "About");
  EXPECT_EQ(P.GetAttributes(), (TPropertyAttributes{paDialog, paReadOnly}));
  EXPECT_EQ(P.GetValue(), "About...");
  EXPECT_THROW(P.SetValue("x"), EPropertyError);

  std::vector<std::string> Labels;
  TGuiScript Script;
  Script.Then([] { return ModalTitled("About OSTREL") != nullptr; }, [&] {
    QWidget* W = ModalTitled("About OSTREL");
    // In the order of the box, top to bottom: the heading first, then name and version.
    for (QLabel* L : W->findChildren<QLabel*>()) Labels.push_back(L->text().toStdString());
    QPushButton* Ok = ButtonOf(W, "OK");
    ASSERT_NE(Ok, nullptr);
    QTest::mouseClick(Ok, Qt::LeftButton);
  });
  Script.Start();
  P.Edit();
  EXPECT_TRUE(Script.Done());
  ASSERT_GE(Labels.size(), 3u);
  EXPECT_EQ(Labels[0], "TSybQuery") << "the first edited component";
  EXPECT_EQ(Labels[2], "Version 1.3.5");
  EXPECT_EQ(WindowsTitled("About OSTREL"), 0) << "the box is freed";
}

TEST(AboutProperty, BoxNamesTheLoadedClientLibrary) {
  TASEAboutFrm Box(nullptr);
  const std::string Client = Box.lblClient->Caption();
  EXPECT_EQ(Client.rfind("Client-Library: ", 0), 0u) << Client;
  // FreeTDS answers its own version string.
  EXPECT_NE(Client.find("freetds"), std::string::npos) << Client;
  EXPECT_NE(Box.lblLibrary->Caption().find(OstrelVersion()), std::string::npos);
}

}  // namespace
