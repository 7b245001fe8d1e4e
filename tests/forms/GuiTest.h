// Helpers of the forms tests: the QApplication of the test program, and a script of steps
// that drives windows from inside the modal loops of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/Controls.h"

namespace ostrel::test {

// Steps run in order from Qt's event loop: each waits until its condition holds, then runs
// its action. A step that waits longer than the time limit fails the test and closes the
// modal windows, so that the loops of the code under test end.
class TGuiScript {
 public:
  using TCondition = std::function<bool()>;
  using TAction = std::function<void()>;

  TGuiScript& Then(TCondition Ready, TAction Action) {
    FSteps.push_back({std::move(Ready), std::move(Action)});
    return *this;
  }
  // Starts polling; the script must live until Done().
  void Start(int TimeLimitMs = 15000);
  bool Done() const { return FNext >= FSteps.size(); }

 private:
  struct TStep {
    TCondition Ready;
    TAction Action;
  };
  void Poll();
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  int FWaitedMs = 0;
  int FTimeLimitMs = 0;
  std::unique_ptr<QTimer> FTimer;
};

// The control that Widget belongs to (the widget or one of its parents is a control's
// widget) among Form's controls; nullptr when none.
TControl* ControlOf(TWinControl* Form, QWidget* Widget);
// The name of the control that has the focus, "" when none.
std::string FocusedName(TWinControl* Form);
// True when Widget is the active modal window.
bool IsActiveModal(const TControl* Form);

// Where a screenshot named File is saved: under OSTREL_SCREENSHOT_DIR, else
// $TMPDIR/ostrel-screenshots (/tmp without TMPDIR); the folder is made when missing.
std::string ScreenshotPath(const std::string& File);

}  // namespace ostrel::test
