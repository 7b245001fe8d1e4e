// The forms tests' QApplication (on the offscreen platform unless QT_QPA_PLATFORM names
// another) and the script that drives modal windows.
#include "GuiTest.h"

#include <QDialog>
#include <QDir>

#include <cstdlib>

namespace ostrel::test {

namespace {

class TGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int Argc = 1;
    static char Name[] = "forms_test";
    static char* Argv[] = {Name, nullptr};
    FApp = std::make_unique<QApplication>(Argc, Argv);
  }
  void TearDown() override { FApp.reset(); }

 private:
  std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const GuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

}  // namespace

void TGuiScript::Start(int TimeLimitMs) {
  FTimeLimitMs = TimeLimitMs;
  FTimer = std::make_unique<QTimer>();
  FTimer->setInterval(10);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Poll(); });
  FTimer->start();
}

void TGuiScript::Poll() {
  // After the last step the script still watches: a modal window that stays open that
  // long fails the test and is closed.
  bool Finished = Done();
  if (Finished && !QApplication::activeModalWidget()) {
    FTimer->stop();
    return;
  }
  if (Finished || !FSteps[FNext].Ready()) {
    FWaitedMs += 10;
    if (FWaitedMs < FTimeLimitMs) return;
    if (Finished)
      ADD_FAILURE() << "a modal window is still open after the GUI script's last step";
    else
      ADD_FAILURE() << "step " << FNext << " of the GUI script never became ready";
    FNext = FSteps.size();
    FTimer->stop();
    for (int I = 0; I < 10; ++I)
      if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) D->done(0);
    return;
  }
  TStep& S = FSteps[FNext];
  FWaitedMs = 0;
  ++FNext;
  // From an event of its own: an action that opens a modal window (a message box) runs a
  // nested event loop, in which Qt does not fire this timer again until its slot returns.
  QTimer::singleShot(0, FTimer.get(), S.Action);
}

TControl* ControlOf(TWinControl* Form, QWidget* Widget) {
  for (; Widget; Widget = Widget->parentWidget())
    for (int I = 0; I < Form->ControlCount(); ++I)
      if (Form->Controls(I)->Widget() == Widget) return Form->Controls(I);
  return nullptr;
}

std::string FocusedName(TWinControl* Form) {
  TControl* C = ControlOf(Form, QApplication::focusWidget());
  return C ? C->Name() : std::string();
}

bool IsActiveModal(const TControl* Form) {
  return Form->Widget() && Form->Widget()->isVisible() &&
         QApplication::activeModalWidget() == Form->Widget();
}

std::string ScreenshotPath(const std::string& File) {
  std::string Dir;
  if (const char* D = std::getenv("OSTREL_SCREENSHOT_DIR"); D && *D) {
    Dir = D;
  } else {
    const char* Tmp = std::getenv("TMPDIR");
    Dir = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/ostrel-screenshots";
  }
  QDir().mkpath(QString::fromStdString(Dir));
  return Dir + "/" + File;
}

}  // namespace ostrel::test
