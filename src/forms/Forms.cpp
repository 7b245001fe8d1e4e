// TCustomForm and its modal loop; the message-box exception display and the override
// cursor that this layer gives the application object.
#include "forms/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <functional>

#include "forms/FormsConsts.h"
#include "forms/StdCtrls.h"

namespace ostrel {

namespace {

// The window of a form: it hands the keys, the window manager's close and its showing to
// the form.
class TFormWidget : public QDialog {
 public:
  // Null until the form's constructor sets it and again from the form's destructor on. With no
  // form, Esc does nothing and a close is accepted.
  TCustomForm* FForm = nullptr;

  // Esc (QDialog's reject): the form's Cancel button.
  void reject() override {
    // QDialog::reject is deliberately not called: Esc must not end the dialog by itself, only
    // through a button that sets a result.
    if (FForm) FForm->CancelKey();
  }

 protected:
  void closeEvent(QCloseEvent* E) override {
    bool Accept = true;
    if (FForm) FForm->WidgetClosing(Accept);
    if (Accept)
      E->accept();
    else
      E->ignore();
  }
  void showEvent(QShowEvent* E) override {
    QDialog::showEvent(E);
    if (FForm) FForm->WidgetShown();
  }
};

// False as well when there is no application object, so callers need no separate test for that.
bool IsGuiThread() {
  QCoreApplication* App = QCoreApplication::instance();
  return App && QThread::currentThread() == App->thread();
}

// Every TButton of the form, in the order of its controls.
void CollectButtons(const TWinControl* Parent, std::vector<TButton*>& Out) {
  for (int I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    // A button is itself a TWinControl, so it is added first and then searched too. The walk is
    // depth first: the controls inside a panel come before the panel's next sibling.
    if (auto* B = dynamic_cast<TButton*>(C)) Out.push_back(B);
    if (auto* W = dynamic_cast<TWinControl*>(C)) CollectButtons(W, Out);
  }
}

}  // namespace

// ---- TCustomForm ------------------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* AOwner)
    : TWinControl(AOwner, new TFormWidget), FConstraints(std::make_unique<TSizeConstraints>()) {
  static_cast<TFormWidget*>(FormWidget())->FForm = this;
  FormWidget()->setFocusPolicy(Qt::NoFocus);
  // The constraints object reports each setter call here, so a new limit reaches the window at
  // once.
  FConstraints->OnChange = [this](TObject*) { ApplyConstraints(); };
  SetBorderIcons(FBorderIcons);
  FontChanged();
}

TCustomForm::~TCustomForm() {
  BeforeDestruction();
  // The widget still exists at this point and can receive events while the base classes are torn
  // down; clearing the pointer keeps those events from reaching a half-destroyed form.
  if (FWidget) static_cast<TFormWidget*>(FormWidget())->FForm = nullptr;
}

QDialog* TCustomForm::FormWidget() const {
  return static_cast<QDialog*>(Widget());
}

std::string TCustomForm::GetText() const {
  return FWidget ? FWidget->windowTitle().toStdString() : std::string();
}

void TCustomForm::SetText(const std::string& Value) {
  if (FWidget) FWidget->setWindowTitle(QString::fromStdString(Value));
}

void TCustomForm::SetBorderIcons(TBorderIcons Value) {
  FBorderIcons = Value;
  if (!FWidget) return;
  // The flags are built from nothing on each call, so an icon left out of Value disappears.
  // CustomizeWindowHint switches off Qt's default title-bar buttons; minimize and maximize are
  // added only together with the system menu.
  Qt::WindowFlags F = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (Value.Contains(biSystemMenu)) {
    F |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (Value.Contains(biMinimize)) F |= Qt::WindowMinimizeButtonHint;
    if (Value.Contains(biMaximize)) F |= Qt::WindowMaximizeButtonHint;
  }
  if (Value.Contains(biHelp)) F |= Qt::WindowContextHelpButtonHint;
  // setWindowFlags hides a visible window, so its state is read beforehand and the window is shown
  // again.
  bool Shown = FWidget->isVisible();
  FWidget->setWindowFlags(F);
  if (Shown) FWidget->show();
}

void TCustomForm::ApplyConstraints() {
  if (!FWidget) return;
  const TSizeConstraints& C = *FConstraints;
  FWidget->setMinimumSize(C.MinWidth(), C.MinHeight());
  // A maximum of 0 means no limit, which Qt expresses as QWIDGETSIZE_MAX.
  FWidget->setMaximumSize(C.MaxWidth() > 0 ? C.MaxWidth() : QWIDGETSIZE_MAX,
                          C.MaxHeight() > 0 ? C.MaxHeight() : QWIDGETSIZE_MAX);
  // New limits can change the window's size, so FWidth and FHeight are read back and the controls
  // aligned again.
  Resized();
}

void TCustomForm::UpdateWidgetGeometry() {
  if (!FWidget) return;
  FWidget->move(FLeft, FTop);
  FWidget->resize(FWidth, FHeight);
  // Qt clamps the requested size to the constraints: a width of 100 under a minimum of 200 gives
  // 200, and Resized copies that figure back into FWidth.
  Resized();
}

void TCustomForm::Resized() {
  if (FWidget) {
    FWidth = FWidget->width();
    FHeight = FWidget->height();
  }
  AlignControls();
}

TWinControl* TCustomForm::ActiveControl() const {
  return FActiveControl;
}

void TCustomForm::SetActiveControl(TWinControl* Value) {
  // The form registers for the control's removal so that Notification can clear the pointer. The
  // old registration is dropped first. On a hidden form the focus is left to WidgetShown.
  if (FActiveControl) FActiveControl->RemoveFreeNotification(this);
  FActiveControl = Value;
  if (Value) {
    Value->FreeNotification(this);
    if (FWidget && FWidget->isVisible() && Value->CanFocus()) Value->SetFocus();
  }
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FActiveControl) FActiveControl = nullptr;
}

void TCustomForm::ApplyPosition() {
  // Every other position centres the form in the primary screen's available area. An 800 x 600
  // form in an area of 1920 x 1040 at (0, 0) goes to (560, 220).
  if (FPosition == poDesigned || FPosition == poDefault) return;
  QScreen* S = QGuiApplication::primaryScreen();
  if (!S) return;
  QRect Area = S->availableGeometry();
  FLeft = Area.x() + (Area.width() - FWidth) / 2;
  FTop = Area.y() + (Area.height() - FHeight) / 2;
  FWidget->move(FLeft, FTop);
}

TModalResult TCustomForm::ShowModal() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw EInvalidOperation(Format(formsconsts::SNoApplication, {NameForMessages(*this)}));
  // Both checks come before any state changes, so a refused call leaves ModalResult and the
  // running loop as they were.
  if (FInModal || FWidget->isVisible())
    throw EInvalidOperation(Format(formsconsts::SAlreadyModal, {NameForMessages(*this)}));
  FModalResult = mrNone;
  FInModal = true;
  // Clears FInModal on every way out, including an exception, so that the form can be shown
  // modally again.
  struct TModalGuard {
    bool& Flag;
    ~TModalGuard() { Flag = false; }
  } Guard{FInModal};
  ApplyPosition();
  FormWidget()->exec();
  return FModalResult;
}

void TCustomForm::SetModalResult(TModalResult Value) {
  FModalResult = Value;
  // Queued so that the handler that set the result finishes before CloseQuery is asked. The widget
  // is the context object, so the call is dropped if the widget is destroyed first.
  if (FInModal && Value != mrNone)
    QMetaObject::invokeMethod(FormWidget(), [this] { CheckModalResult(); }, Qt::QueuedConnection);
}

void TCustomForm::CheckModalResult() {
  // The result may have been set back to mrNone, or the loop may have ended, since this call was
  // queued.
  if (!FInModal || FModalResult == mrNone) return;
  // The form's own loop decides, not one of a window opened over it (a message box shown
  // by the handler that set ModalResult): ask again once that window has closed.
  if (QWidget* Top = QApplication::activeModalWidget(); Top && Top != FormWidget()) {
    QTimer::singleShot(10, FormWidget(), [this] { CheckModalResult(); });
    return;
  }
  // Stays false when CloseQuery throws, so an error in the handler keeps the form open and resets
  // the result to mrNone.
  bool CanClose = false;
  try {
    CanClose = CloseQuery();
  } catch (...) {
    Application->HandleException(this);
  }
  if (!CanClose) FModalResult = mrNone;
  // done ends the exec call in ShowModal, which then returns FModalResult.
  if (FModalResult != mrNone) FormWidget()->QDialog::done(FModalResult);
}

void TCustomForm::Show() {
  FVisible = true;
  ApplyPosition();
  FWidget->show();
}

void TCustomForm::Hide() {
  FVisible = false;
  FWidget->hide();
}

void TCustomForm::Close() {
  if (FInModal) {
    SetModalResult(mrCancel);
    return;
  }
  if (CloseQuery()) Hide();
}

bool TCustomForm::CloseQuery() {
  bool CanClose = true;
  if (OnCloseQuery) OnCloseQuery(this, CanClose);
  return CanClose;
}

void TCustomForm::CancelKey() {
  SafeCall([this] {
    std::vector<TButton*> Buttons;
    CollectButtons(this, Buttons);
    for (TButton* B : Buttons) {
      // Only the first button that qualifies is clicked, even if several have Cancel set.
      if (!B->Cancel() || !B->Widget() || !B->Widget()->isVisible() || !B->Widget()->isEnabled())
        continue;
      B->Click();
      return;
    }
  });
}

void TCustomForm::WidgetShown() {
  SafeCall([this] {
    // An ActiveControl that cannot take the focus now is passed over for the first tab stop that
    // can. The focus is set before OnShow, so a handler may still move it.
    TWinControl* Target = FActiveControl && FActiveControl->CanFocus() ? FActiveControl : nullptr;
    if (!Target)
      for (TWinControl* C : GetTabOrderList())
        if (C->TabStop() && C->CanFocus()) {
          Target = C;
          break;
        }
    if (Target) Target->SetFocus();
    if (OnShow) OnShow(this);
  });
}

void TCustomForm::WidgetClosing(bool& Accept) {
  // Refused unless the code below agrees, so the window stays if CloseQuery throws. For a modal
  // form the close is always refused here: mrCancel is set instead, and CheckModalResult asks
  // CloseQuery and ends the loop later.
  Accept = false;
  SafeCall([&] {
    if (FInModal) {
      SetModalResult(mrCancel);
      return;
    }
    Accept = CloseQuery();
    if (Accept) FVisible = false;
  });
}

// ---- the application object's windowing display -----------------------------------------

namespace {

// ShowException with a QApplication, on its thread: a message box over the active window
// with the message (a period added when it ends in a letter or digit, as the platform does).
bool ShowExceptionInMessageBox(const std::exception&, const std::string& Text) {
  auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!App || !IsGuiThread() || QCoreApplication::closingDown()) return false;
  std::string Message = Text;
  // Compares character codes: "Failed" ends in 'd' (100) and gets a period, while "(x)" ends in
  // ')' (41) and does not. The unsigned cast keeps the bytes of non-ASCII UTF-8 characters above
  // '.' instead of negative.
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') Message += '.';
  // An open modal window is preferred as the parent so that the box appears over the window that
  // currently takes input.
  QWidget* Over = QApplication::activeModalWidget();
  if (!Over) Over = QApplication::activeWindow();
  QMessageBox Box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                  QString::fromStdString(Message), QMessageBox::Ok, Over);
  Box.exec();
  return true;
}

// Whether this layer has an entry on Qt's stack of override cursors. It is used only on the
// application's thread, so it needs no lock.
bool GCursorPushed = false;

void ApplyCursor(TCursor Cursor) {
  // An empty stack means that other code has removed our entry; without this reset the flag would
  // be stale.
  if (!QGuiApplication::overrideCursor()) GCursorPushed = false;
  if (Cursor == crDefault) {
    if (GCursorPushed) QGuiApplication::restoreOverrideCursor();
    GCursorPushed = false;
    return;
  }
  QCursor Shape(CursorToQt(Cursor));
  // Changing the top entry instead of pushing another keeps ours to a single one, so one restore
  // is enough for crDefault.
  if (GCursorPushed) {
    QGuiApplication::changeOverrideCursor(Shape);
  } else {
    QGuiApplication::setOverrideCursor(Shape);
    GCursorPushed = true;
  }
}

// Screen's cursor as Qt's override cursor. A change on another thread is applied on the
// application's thread, with the value Screen holds by then.
void ShowCursorChange(TCursor Cursor) {
  auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!App || QCoreApplication::closingDown()) return;
  if (IsGuiThread()) {
    ApplyCursor(Cursor);
    return;
  }
  QMetaObject::invokeMethod(App, [] { ApplyCursor(Screen->Cursor()); }, Qt::QueuedConnection);
}

// Installed while this layer is loaded; the displays found at load are put back at unload
// (unless another layer replaced this one meanwhile).
struct TFormsUnitInit {
  TExceptionDisplay FPrevDisplay;
  TCursorDisplay FPrevCursor;
  TFormsUnitInit()
      : FPrevDisplay(SetExceptionDisplay(&ShowExceptionInMessageBox)),
        FPrevCursor(SetCursorDisplay(&ShowCursorChange)) {}
  ~TFormsUnitInit() {
    // The setter returns the display it replaced, which tells whether ours was still installed; if
    // a newer one was, it is put back.
    if (TExceptionDisplay Now = SetExceptionDisplay(FPrevDisplay); Now != &ShowExceptionInMessageBox)
      SetExceptionDisplay(Now);
    if (TCursorDisplay Now = SetCursorDisplay(FPrevCursor); Now != &ShowCursorChange)
      SetCursorDisplay(Now);
  }
} FormsUnitInit;

}  // namespace

}  // namespace ostrel
