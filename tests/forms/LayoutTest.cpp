// The login form as it appears: window properties, every control where the layout puts
// it, and a screenshot of the shown window (under a real X server this is the check that
// runs with xvfb-run). The picture goes to $OSTREL_SCREENSHOT_DIR, else to a directory under
// $TMPDIR (or /tmp), and its path is printed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "dialogs/ASEAboutFrm.h"
#include "dialogs/SybConnectPropertyFrm.h"
#include "dialogs/uSybConnDlg.h"

using namespace ostrel;
using ostrel::test::ScreenshotPath;

namespace {

struct TRow {
  const char* Name;
  int Left, Top, Width, Height;
  const char* Caption;  // nullptr: no caption to check
};

// The layout table of the login form.
const std::vector<TRow> Layout = {
    {"Label5", 9, 14, 57, 15, "Database:"},
    {"Label4", 9, 44, 75, 15, "Server Name:"},
    {"Label3", 9, 75, 66, 15, "Host Name:"},
    {"Label2", 9, 104, 67, 15, "User Name:"},
    {"Label1", 9, 136, 59, 15, "Password:"},
    {"Label6", 8, 168, 100, 15, "Login Timeout (s):"},
    {"cbDatabase", 110, 11, 213, 24, nullptr},
    {"ServerNameEdit", 110, 41, 213, 24, nullptr},
    {"HostNameEdit", 110, 70, 213, 24, nullptr},
    {"UserNameEdit", 110, 100, 213, 24, nullptr},
    {"PasswordEdit", 110, 132, 213, 24, nullptr},
    {"Edit1", 110, 168, 68, 21, nullptr},
    {"spnLoginTimeout", 178, 168, 34, 21, nullptr},
    {"cbListTables", 257, 168, 66, 0, "List tables"},
    {"btnCancel", 89, 208, 71, 25, "Cancel"},
    {"btnApply", 170, 208, 71, 25, "Apply"},
    {"btnConnect", 250, 208, 73, 25, "Connect"},
};

TControl* Find(TSybConnFrm& F, const char* Name) {
  return dynamic_cast<TControl*>(F.FindComponent(Name));
}

TEST(ConnFormLayout, WindowAndControlsMatchTheLayoutTable) {
  TSybConnFrm F(nullptr);
  EXPECT_EQ(F.Caption(), "Connection parameters");
  EXPECT_EQ(F.Width(), 340);
  EXPECT_EQ(F.Height(), 270);
  EXPECT_TRUE(F.BorderIcons().Empty());
  EXPECT_FALSE(F.Widget()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(F.Position(), poScreenCenter);
  EXPECT_TRUE(F.ShowHint());
  EXPECT_EQ(F.Constraints()->MinWidth(), 340);
  EXPECT_EQ(F.Constraints()->MinHeight(), 270);
  EXPECT_EQ(F.Constraints()->MaxHeight(), 300);
  for (const TRow& R : Layout) {
    TControl* C = Find(F, R.Name);
    ASSERT_NE(C, nullptr) << R.Name;
    EXPECT_EQ(C->Widget()->geometry(), QRect(R.Left, R.Top, R.Width, R.Height)) << R.Name;
    if (R.Caption) {
      EXPECT_EQ(C->Caption(), R.Caption) << R.Name;
    }
  }
  EXPECT_EQ(F.Edit1->Text(), "60");
  EXPECT_EQ(F.PasswordEdit->PasswordChar(), '*');
  EXPECT_TRUE(F.btnConnect->Default());
  EXPECT_TRUE(F.btnCancel->Cancel());
  EXPECT_EQ(F.btnCancel->ModalResult(), mrCancel);
  EXPECT_EQ(F.btnConnect->ModalResult(), mrOk);
  EXPECT_EQ(F.cbDatabase->ItemHeight(), 16);
  EXPECT_EQ(F.spnLoginTimeout->Orientation(), udHorizontal);

  // Fonts: labels Arial 12 px navy, edits MS Sans Serif 13 px, buttons 13 px navy, each
  // opened as its free stand-in.
  struct TFontCase {
    TControl* Control;
    int Pixels;
    QColor Color;
    QPalette::ColorRole Role;
  };
  for (TFontCase C : std::vector<TFontCase>{
           {F.Label1, 12, QColor(0, 0, 0x80), QPalette::WindowText},
           {F.PasswordEdit, 13, QColor(), QPalette::Text},
           {F.btnConnect, 13, QColor(0, 0, 0x80), QPalette::ButtonText}}) {
    QFontInfo Info(C.Control->Widget()->font());
    EXPECT_EQ(Info.family().toStdString(), "Liberation Sans") << C.Control->Name();
    EXPECT_EQ(Info.pixelSize(), C.Pixels) << C.Control->Name();
    if (C.Color.isValid()) {
      EXPECT_EQ(C.Control->Widget()->palette().color(C.Role), C.Color) << C.Control->Name();
    }
  }

  // Widening the form stretches the edits and moves the right-hand controls with it.
  F.SetWidth(400);
  EXPECT_EQ(F.PasswordEdit->Widget()->geometry(), QRect(110, 132, 273, 24));
  EXPECT_EQ(F.Edit1->Widget()->geometry(), QRect(110, 168, 128, 21));
  EXPECT_EQ(F.spnLoginTimeout->Widget()->geometry(), QRect(238, 168, 34, 21));
  EXPECT_EQ(F.cbListTables->Widget()->geometry(), QRect(317, 168, 66, 0));
  EXPECT_EQ(F.btnConnect->Widget()->geometry(), QRect(250, 208, 73, 25));
}

TEST(ConnFormLayout, Screenshot) {
  TSybConnect Conn(nullptr);
  Conn.SetServerName("DEMO");
  Conn.SetUserName("demo");
  Conn.SetPassword("secret");
  Conn.SetDatabase("demo");
  TSybConnDialog Dlg(nullptr);
  Dlg.SetSybConnect(&Conn);
  TSybConnFrm& F = *Dlg.FForm;
  F.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(F.Widget()));
  QTest::qWait(100);
  QPixmap Shot = F.Widget()->grab();
  std::string Path = ScreenshotPath("SybConnFrm-" + QGuiApplication::platformName().toStdString() + ".png");
  ASSERT_TRUE(Shot.save(QString::fromStdString(Path)));
  std::printf("screenshot of the login form: %s\n", Path.c_str());
  std::fflush(stdout);

  QImage Img = Shot.toImage();
  EXPECT_EQ(Img.size(), QSize(340, 270));
  // Each label and button shows its caption: its rectangle holds pixels of the text's
  // colour (navy), and the background between the columns has none.
  auto NavyPixels = [&](QRect R) {
    int N = 0;
    for (int Y = R.top(); Y <= R.bottom(); ++Y)
      for (int X = R.left(); X <= R.right(); ++X) {
        QColor C = Img.pixelColor(X, Y);
        if (C.blue() > 60 && C.red() < 60 && C.green() < 60) ++N;
      }
    return N;
  };
  for (const TRow& R : Layout) {
    std::string Name = R.Name;
    if (Name.rfind("Label", 0) != 0 && Name.rfind("btn", 0) != 0) continue;
    EXPECT_GT(NavyPixels(QRect(R.Left, R.Top, R.Width, R.Height)), 10) << R.Name;
  }
  EXPECT_EQ(NavyPixels(QRect(0, 190, 80, 60)), 0);
  // The password is masked.
  EXPECT_EQ(F.PasswordEdit->EditWidget()->displayText().toStdString(), "******");
  F.Hide();
}


// Shows Form, saves its picture under File and answers it.
QImage Grab(TForm& Form, const std::string& File) {
  Form.Show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.Widget()));
  QTest::qWait(100);
  QPixmap Shot = Form.Widget()->grab();
  std::string Path = ScreenshotPath(File + "-" + QGuiApplication::platformName().toStdString() + ".png");
  EXPECT_TRUE(Shot.save(QString::fromStdString(Path)));
  std::printf("screenshot of %s: %s\n", Form.Name().c_str(), Path.c_str());
  std::fflush(stdout);
  return Shot.toImage();
}

// Pixels of Img inside R darker than mid-grey (text, glyphs, frames).
int DarkPixels(const QImage& Img, QRect R) {
  int N = 0;
  for (int Y = R.top(); Y <= R.bottom(); ++Y)
    for (int X = R.left(); X <= R.right(); ++X)
      if (Img.pixelColor(X, Y).lightness() < 100) ++N;
  return N;
}

TEST(DesignFormLayout, PasswordFormMatchesItsLayoutTable) {
  TSybConnectPropertyForm F(nullptr);
  EXPECT_EQ(F.Caption(), "TBTSybConnect Options");
  EXPECT_EQ(F.Widget()->size(), QSize(281, 72));
  struct TPlace {
    TControl* Control;
    QRect Geometry;
  };
  // The label is at least as wide as the table says, and as wide as its text, short of
  // the edit.
  const QRect L = F.Label1->Widget()->geometry();
  EXPECT_EQ(L.topLeft(), QPoint(10, 15));
  EXPECT_EQ(L.height(), 13);
  EXPECT_GE(L.width(), 46);
  EXPECT_GE(L.width(), F.Label1->Widget()->sizeHint().width());
  EXPECT_LT(L.right(), 65);
  for (const TPlace& P : std::vector<TPlace>{{F.ePassword, {65, 10, 121, 21}},
                                             {F.Panel1, {0, 47, 281, 25}},
                                             {F.BitBtn2, {0, 0, 96, 25}},
                                             {F.BitBtn1, {100, 0, 91, 25}}})
    EXPECT_EQ(P.Control->Widget()->geometry(), P.Geometry) << P.Control->Name();
  EXPECT_EQ(F.Label1->Caption(), "Password");
  EXPECT_EQ(F.ePassword->PasswordChar(), '*');
  EXPECT_EQ(F.Panel1->Align(), alBottom);
  EXPECT_EQ(F.Panel1->BevelOuter(), bvNone);
  EXPECT_EQ(F.BitBtn2->Parent(), F.Panel1);
  EXPECT_EQ(F.BitBtn1->Parent(), F.Panel1);
  // The standard buttons: their own captions, results, default and Esc.
  EXPECT_EQ(F.BitBtn2->Kind(), bkOK);
  EXPECT_EQ(F.BitBtn2->Caption(), "OK");
  EXPECT_EQ(F.BitBtn2->ModalResult(), mrOk);
  EXPECT_TRUE(F.BitBtn2->Default());
  EXPECT_EQ(F.BitBtn1->Kind(), bkCancel);
  EXPECT_EQ(F.BitBtn1->Caption(), "Cancel");
  EXPECT_EQ(F.BitBtn1->ModalResult(), mrCancel);
  EXPECT_TRUE(F.BitBtn1->Cancel());
  EXPECT_EQ(F.ePassword->TabOrder(), 0);
  EXPECT_EQ(F.Panel1->TabOrder(), 1);
  EXPECT_EQ(F.BitBtn1->TabOrder(), 0);
  EXPECT_EQ(F.BitBtn2->TabOrder(), 1);
  // The panel stays at the bottom, full width, when the form grows.
  F.SetBounds(0, 0, 320, 90);
  EXPECT_EQ(F.Panel1->Widget()->geometry(), QRect(0, 65, 320, 25));
}

TEST(DesignFormLayout, PasswordFormScreenshot) {
  TSybConnectPropertyForm F(nullptr);
  F.ePassword->SetText("secret");
  QImage Img = Grab(F, "SybConnectPropertyForm");
  EXPECT_EQ(Img.size(), QSize(281, 72));
  EXPECT_GT(DarkPixels(Img, QRect(10, 15, 46, 13)), 10) << "the label's text";
  EXPECT_GT(DarkPixels(Img, QRect(0, 47, 96, 25)), 10) << "OK";
  EXPECT_GT(DarkPixels(Img, QRect(100, 47, 91, 25)), 10) << "Cancel";
  EXPECT_EQ(DarkPixels(Img, QRect(200, 5, 70, 30)), 0) << "empty background";
  EXPECT_EQ(F.ePassword->EditWidget()->displayText().toStdString(), "******");
  F.Hide();
}

TEST(DesignFormLayout, AboutBoxScreenshot) {
  TASEAboutFrm F(nullptr);
  F.SetHeading("TSybConnect");
  EXPECT_EQ(F.lblVersion->Caption(), "Version 1.3.5");
  QImage Img = Grab(F, "ASEAboutFrm");
  EXPECT_EQ(Img.size(), QSize(360, 190));
  for (TControl* C : std::vector<TControl*>{F.lblHeading, F.lblName, F.lblVersion, F.lblLibrary,
                                            F.lblLicence, F.lblClient, F.btnOK})
    EXPECT_GT(DarkPixels(Img, C->Widget()->geometry()), 10) << C->Name();
  EXPECT_TRUE(QFontInfo(F.lblHeading->Widget()->font()).bold());
  F.Hide();
}

}  // namespace
