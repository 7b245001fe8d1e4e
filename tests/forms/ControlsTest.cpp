// The forms layer on real Qt widgets: fonts, geometry with anchors and alignment, tab
// order, the up-down, the modal loop, and the application object's windowing display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "forms/Buttons.h"
#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"

using namespace ostrel;
using ostrel::test::FocusedName;
using ostrel::test::IsActiveModal;
using ostrel::test::TGuiScript;

namespace {

TEST(Fonts, NamesMapToInstalledFreeFonts) {
  struct TCase {
    const char* Name;
    const char* Family;
  };
  for (TCase C : std::vector<TCase>{{"Arial", "Liberation Sans"},
                                    {"ms sans serif", "Liberation Sans"},
                                    {"Times New Roman", "Liberation Serif"},
                                    {"Courier New", "Liberation Mono"},
                                    {"Liberation Sans", "Liberation Sans"},
                                    {"Some Font", "Some Font"}}) {
    EXPECT_EQ(MapFontName(C.Name), C.Family) << C.Name;
    if (std::string(C.Name) == "Some Font") continue;
    TFont F;
    F.SetName(C.Name);
    F.SetHeight(-13);
    // The font that Qt really opens is the free one, at the pixel size asked for.
    QFontInfo Info(F.ToQFont());
    EXPECT_EQ(Info.family().toStdString(), C.Family) << C.Name;
    EXPECT_EQ(Info.pixelSize(), 13) << C.Name;
  }
  TFont F;
  F.SetSize(9);
  EXPECT_EQ(F.Height(), -12);
  EXPECT_EQ(F.Size(), 9);
}

TEST(Fonts, ColourReachesTheWidgetsPalette) {
  TLabel L(nullptr);
  L.Font()->SetColor(clNavy);
  EXPECT_EQ(L.Widget()->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
  L.Font()->SetColor(clRed);
  EXPECT_EQ(L.Widget()->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
}

struct TBounds {
  int32_t Left, Top, Width, Height;
  bool operator==(const TBounds&) const = default;
};
TBounds BoundsOf(const TControl& C) {
  return {C.Left(), C.Top(), C.Width(), C.Height()};
}
TBounds WidgetBoundsOf(const TControl& C) {
  QRect R = C.Widget()->geometry();
  return {R.x(), R.y(), R.width(), R.height()};
}
std::ostream& operator<<(std::ostream& O, const TBounds& B) {
  return O << B.Left << "," << B.Top << "," << B.Width << "," << B.Height;
}

TEST(Geometry, AnchorsKeepTheirDistancesWhenTheFormGrows) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 300, 200);
  struct TCase {
    TAnchors Anchors;
    TBounds After;  // the form grown by 100 x 60
  };
  std::vector<TCase> Cases = {
      {{akLeft, akTop}, {10, 20, 50, 30}},
      {{akLeft, akTop, akRight}, {10, 20, 150, 30}},
      {{akTop, akRight}, {110, 20, 50, 30}},
      {{akLeft, akBottom}, {10, 80, 50, 30}},
      {{akLeft, akTop, akRight, akBottom}, {10, 20, 150, 90}},
      {{}, {60, 50, 50, 30}},
  };
  std::vector<std::unique_ptr<TEdit>> Edits;
  for (const TCase& C : Cases) {
    auto E = std::make_unique<TEdit>(nullptr);
    E->SetParent(&F);
    E->SetBounds(10, 20, 50, 30);
    E->SetAnchors(C.Anchors);
    Edits.push_back(std::move(E));
  }
  F.SetWidth(400);
  F.SetHeight(260);
  for (size_t I = 0; I < Cases.size(); ++I) {
    EXPECT_EQ(BoundsOf(*Edits[I]), Cases[I].After) << "case " << I;
    EXPECT_EQ(WidgetBoundsOf(*Edits[I]), Cases[I].After) << "case " << I;
  }
  // Back to the first size, back to the first bounds.
  F.SetBounds(0, 0, 300, 200);
  for (auto& E : Edits) EXPECT_EQ(BoundsOf(*E), (TBounds{10, 20, 50, 30}));
}

TEST(Geometry, AlignedPanelsShareTheClientArea) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 300, 200);
  TPanel Top(nullptr), Bottom(nullptr), Left(nullptr), Client(nullptr);
  Top.SetHeight(30);
  Bottom.SetHeight(40);
  Left.SetWidth(50);
  for (auto [P, A] : std::vector<std::pair<TPanel*, TAlign>>{
           {&Client, alClient}, {&Top, alTop}, {&Bottom, alBottom}, {&Left, alLeft}}) {
    P->SetParent(&F);
    P->SetAlign(A);
  }
  EXPECT_EQ(BoundsOf(Top), (TBounds{0, 0, 300, 30}));
  EXPECT_EQ(BoundsOf(Bottom), (TBounds{0, 160, 300, 40}));
  EXPECT_EQ(BoundsOf(Left), (TBounds{0, 30, 50, 130}));
  EXPECT_EQ(BoundsOf(Client), (TBounds{50, 30, 250, 130}));
  F.SetWidth(400);
  EXPECT_EQ(BoundsOf(Client), (TBounds{50, 30, 350, 130}));
  Top.SetVisible(false);
  EXPECT_EQ(BoundsOf(Client), (TBounds{50, 0, 350, 160}));
}

TEST(Geometry, FormSizeAndConstraints) {
  TForm F(nullptr);
  F.Constraints()->SetMinWidth(340);
  F.Constraints()->SetMinHeight(270);
  F.Constraints()->SetMaxHeight(300);
  F.SetBounds(0, 0, 200, 400);
  EXPECT_EQ(F.Width(), 340);
  EXPECT_EQ(F.Height(), 300);
  EXPECT_EQ(F.Widget()->size(), QSize(340, 300));
}

TEST(TabOrder, MovingAControlClosesUpTheOthers) {
  TForm F(nullptr);
  std::vector<std::unique_ptr<TEdit>> E;
  for (int I = 0; I < 4; ++I) {
    E.push_back(std::make_unique<TEdit>(nullptr));
    E.back()->SetName("E" + std::to_string(I));
    E.back()->SetParent(&F);
  }
  auto Orders = [&] {
    std::string S;
    for (auto& C : E) S += std::to_string(C->TabOrder());
    return S;
  };
  EXPECT_EQ(Orders(), "0123");
  E[3]->SetTabOrder(0);
  EXPECT_EQ(Orders(), "1230");
  E[0]->SetTabOrder(99);  // past the end: last
  EXPECT_EQ(Orders(), "3120");
  E[1]->SetParent(nullptr);
  EXPECT_EQ(Orders(), "2-110");
  TEdit Orphan(nullptr);
  EXPECT_EQ(Orphan.TabOrder(), -1);
}

TEST(UpDown, PositionFollowsTheAssociatedEdit) {
  TForm F(nullptr);
  TEdit E(nullptr);
  TUpDown U(nullptr);
  E.SetParent(&F);
  U.SetParent(&F);
  U.SetMin(0);
  U.SetMax(2000);
  U.SetAssociate(&E);
  U.SetPosition(60);
  EXPECT_EQ(E.Text(), "60");
  struct TCase {
    const char* Typed;
    int32_t Position;
  };
  for (TCase C : std::vector<TCase>{{"42", 42},
                                    {" 1,234 ", 1234},
                                    {"abc", 1234},  // no number: the position stays
                                    {"", 1234},
                                    {"99999999999", 2000},
                                    {"-3", 0}}) {
    E.SetText(C.Typed);
    EXPECT_EQ(U.Position(), C.Position) << "'" << C.Typed << "'";
  }
  U.SetPosition(1999);
  U.Step(btNext);
  EXPECT_EQ(E.Text(), "2,000");
  U.Step(btNext);
  EXPECT_EQ(U.Position(), 2000);
  U.SetWrap(true);
  U.Step(btNext);
  EXPECT_EQ(U.Position(), 0);
  U.Step(btPrev);
  EXPECT_EQ(U.Position(), 2000);
  U.SetThousands(false);
  EXPECT_EQ(E.Text(), "2000");
}

TEST(Notifications, DestroyedPeersAreForgotten) {
  TForm F(nullptr);
  TUpDown U(nullptr);
  auto E = std::make_unique<TEdit>(nullptr);
  E->SetParent(&F);
  U.SetAssociate(E.get());
  F.SetActiveControl(E.get());
  E.reset();
  EXPECT_EQ(U.Associate(), nullptr);
  EXPECT_EQ(F.ActiveControl(), nullptr);
  EXPECT_EQ(F.ControlCount(), 0);
  U.SetPosition(3);  // no edit to show it in
  EXPECT_EQ(U.Position(), 3);
}

TEST(Buttons, BitBtnKinds) {
  struct TCase {
    TBitBtnKind Kind;
    const char* Caption;
    TModalResult Result;
    bool Default, Cancel;
  };
  for (TCase C : std::vector<TCase>{{bkOK, "OK", mrOk, true, false},
                                    {bkCancel, "Cancel", mrCancel, false, true}}) {
    TBitBtn B(nullptr);
    B.SetKind(C.Kind);
    EXPECT_EQ(B.Caption(), C.Caption);
    EXPECT_EQ(B.ModalResult(), C.Result);
    EXPECT_EQ(B.Default(), C.Default);
    EXPECT_EQ(B.Cancel(), C.Cancel);
    EXPECT_FALSE(B.ButtonWidget()->icon().isNull());
  }
}

TEST(Edit, PasswordCharMasksTheText) {
  TEdit E(nullptr);
  E.SetPasswordChar('*');
  E.SetText("secret");
  QLineEdit* W = E.EditWidget();
  EXPECT_EQ(W->echoMode(), QLineEdit::Password);
  EXPECT_EQ(W->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, W), '*');
  EXPECT_EQ(W->displayText().toStdString(), "******");
  EXPECT_EQ(E.Text(), "secret");
  E.SetPasswordChar('\0');
  EXPECT_EQ(W->displayText().toStdString(), "secret");
}

// A small modal form: an edit, a Connect-like default button and, optionally, a cancel
// button; it records the close queries.
struct TModalFixture {
  TForm Form{nullptr};
  TEdit* Edit = new TEdit(&Form);
  TButton* Ok = new TButton(&Form);
  TButton* Cancel = nullptr;
  std::string Log;
  bool AllowClose = true;

  explicit TModalFixture(bool WithCancel) {
    Form.SetBounds(0, 0, 200, 100);
    Edit->SetName("Edit");
    Edit->SetParent(&Form);
    Ok->SetName("Ok");
    Ok->SetParent(&Form);
    Ok->SetDefault(true);
    Ok->SetModalResult(mrOk);
    Ok->OnClick = [this](TObject*) { Log += "click;"; };
    if (WithCancel) {
      Cancel = new TButton(&Form);
      Cancel->SetParent(&Form);
      Cancel->SetCancel(true);
      Cancel->SetModalResult(mrCancel);
    }
    Form.OnCloseQuery = [this](TObject* Sender, bool& CanClose) {
      Log += std::string("query ") + std::to_string(Form.ModalResult()) + ";";
      EXPECT_EQ(Sender, &Form);
      CanClose = AllowClose;
    };
  }
  TModalResult Run(TGuiScript& S) {
    S.Start();
    TModalResult R = Form.ShowModal();
    EXPECT_TRUE(S.Done());
    return R;
  }
  bool Shown() const { return IsActiveModal(&Form); }
  void Key(Qt::Key K) { QTest::keyClick(QApplication::focusWidget(), K); }
};

TEST(ModalLoop, KeysButtonsAndClose) {
  struct TCase {
    const char* What;
    bool WithCancel;
    std::function<void(TModalFixture&)> Act;
    TModalResult Result;
    const char* Log;
  };
  std::vector<TCase> Cases = {
      {"Enter in the edit clicks the default button", false,
       [](TModalFixture& M) { M.Key(Qt::Key_Return); }, mrOk, "click;query 1;"},
      {"Esc clicks the cancel button", true, [](TModalFixture& M) { M.Key(Qt::Key_Escape); },
       mrCancel, "query 2;"},
      {"window manager's close is Cancel", false, [](TModalFixture& M) { M.Form.Widget()->close(); },
       mrCancel, "query 2;"},
      {"Close is Cancel", false, [](TModalFixture& M) { M.Form.Close(); }, mrCancel, "query 2;"},
      {"ModalResult set by the application", false,
       [](TModalFixture& M) { M.Form.SetModalResult(mrRetry); }, mrRetry, "query 4;"},
  };
  for (const TCase& C : Cases) {
    TModalFixture M(C.WithCancel);
    TGuiScript S;
    S.Then([&] { return M.Shown(); }, [&] { C.Act(M); });
    EXPECT_EQ(M.Run(S), C.Result) << C.What;
    EXPECT_EQ(M.Log, C.Log) << C.What;
    EXPECT_FALSE(M.Form.Widget()->isVisible()) << C.What;
  }
}

TEST(ModalLoop, RefusedCloseKeepsTheFormAndEscWithoutCancelButtonDoesNothing) {
  TModalFixture M(false);
  M.AllowClose = false;
  bool Open = false;
  TModalResult While = -1;
  TGuiScript S;
  S.Then([&] { return M.Shown(); }, [&] {
     M.Key(Qt::Key_Escape);  // no cancel button: nothing
     M.Key(Qt::Key_Return);  // refused by the close query
   })
      .Then([&] { return M.Log == "click;query 1;"; }, [&] {
        Open = M.Shown();
        While = M.Form.ModalResult();
        M.AllowClose = true;
        QTest::mouseClick(M.Ok->Widget(), Qt::LeftButton);
      });
  EXPECT_EQ(M.Run(S), mrOk);
  EXPECT_TRUE(Open);
  EXPECT_EQ(While, mrNone);
  EXPECT_EQ(M.Log, "click;query 1;click;query 1;");
}

TEST(ModalLoop, FocusOnShowAndSecondShowModalRefused) {
  TModalFixture M(true);
  std::string Focus;
  std::string Second;
  TGuiScript S;
  S.Then([&] { return M.Shown(); }, [&] {
    Focus = FocusedName(&M.Form);
    try {
      M.Form.ShowModal();
    } catch (const EInvalidOperation& E) {
      Second = E.Message();
    }
    M.Key(Qt::Key_Escape);
  });
  M.Form.SetName("Small");
  M.Run(S);
  EXPECT_EQ(Focus, "Edit");
  EXPECT_EQ(Second, "Small.ShowModal: the form is already shown");
}

// An exception thrown by a handler goes to the application's display, which shows it in a
// message box over the form; the loop goes on.
TEST(ApplicationDisplay, HandlerExceptionIsShownInAMessageBox) {
  TModalFixture M(true);
  M.Ok->OnClick = [](TObject*) { throw EDatabaseError("Field 'x' not found"); };
  std::string Text, Title;
  QWidget* Over = nullptr;
  TGuiScript S;
  S.Then([&] { return M.Shown(); }, [&] { QTest::mouseClick(M.Ok->Widget(), Qt::LeftButton); })
      .Then([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
            [&] {
              auto* B = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
              Text = B->text().toStdString();
              Over = B->parentWidget();
              EXPECT_TRUE(M.Form.Widget()->isVisible());
              B->button(QMessageBox::Ok)->click();
            });
  // The button's ModalResult was set before its handler threw: once the message box is
  // gone, the form closes with it.
  EXPECT_EQ(M.Run(S), mrOk);
  EXPECT_EQ(Text, "Field 'x' not found.");
  EXPECT_EQ(Over, M.Form.Widget());
}

TEST(ApplicationDisplay, AnotherThreadWritesToStderr) {
  testing::internal::CaptureStderr();
  std::thread T([] { Application->ShowException(Exception("from a worker")); });
  T.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception: from a worker\n");
}

TEST(ApplicationDisplay, ScreenCursorIsTheOverrideCursor) {
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  Screen->SetCursor(crSQLWait);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen->SetCursor(crHandPoint);  // replaced, not stacked
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // A change on another thread reaches Qt on the application's thread.
  std::thread T([] { Screen->SetCursor(crHourGlass); });
  T.join();
  QCoreApplication::processEvents();
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
