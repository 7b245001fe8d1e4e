// Forms: TCustomForm and TForm, a top-level window (a QDialog) with its caption, size
// limits, border icons, position, and the modal loop with ModalResult and OnCloseQuery.
// Loading this unit also gives the core layer's application object its windowing display:
// with a QApplication, ShowException shows a message box and Screen's cursor is Qt's
// override cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Controls.h"

class QDialog;

namespace ostrel {

enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;

// Sender is the form (or whoever asks on its behalf); a handler sets CanClose to false to
// keep the form open.
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// Size limits of a form, in pixels; 0 is no limit.
class TSizeConstraints : public TPersistent {
 public:
  const char* ClassName() const override { return "TSizeConstraints"; }
  int32_t MinWidth() const { return FMinWidth; }
  void SetMinWidth(int32_t Value) { FMinWidth = Value; Changed(); }
  int32_t MinHeight() const { return FMinHeight; }
  void SetMinHeight(int32_t Value) { FMinHeight = Value; Changed(); }
  int32_t MaxWidth() const { return FMaxWidth; }
  void SetMaxWidth(int32_t Value) { FMaxWidth = Value; Changed(); }
  int32_t MaxHeight() const { return FMaxHeight; }
  void SetMaxHeight(int32_t Value) { FMaxHeight = Value; Changed(); }
  TNotifyEvent OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange(this);
  }
  int32_t FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;
};

// A form. Width and Height are the size of the window's client area: Qt draws no frame of
// its own (the window manager adds it), so the controls' coordinates are measured from the
// window's top-left corner.
//
// The modal loop: ShowModal sets ModalResult to mrNone, shows the form and runs Qt's event
// loop until the form closes, and answers the ModalResult it closed with. Whenever
// ModalResult becomes other than mrNone (a button with a ModalResult was clicked, or the
// application set it), the form asks CloseQuery once the current event is handled: when
// that answers true the form closes; otherwise ModalResult returns to mrNone and the form
// stays. Close while modal sets ModalResult to mrCancel. Esc clicks the visible, enabled
// button whose Cancel is true (nothing happens without one); Enter clicks the focused button
// or else the Default one.
class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;
  const char* ClassName() const override { return "TCustomForm"; }
  QDialog* FormWidget() const;

  // ---- window
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons Value);
  TSizeConstraints* Constraints() const { return FConstraints.get(); }
  // The control that gets the focus when the form is shown (default: the first in tab
  // order that can take it).
  TWinControl* ActiveControl() const;
  void SetActiveControl(TWinControl* Value);

  // ---- showing and closing
  // Raises EInvalidOperation when the form is shown already or no QApplication exists.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value);
  // True while ShowModal runs.
  bool Modal() const { return FInModal; }
  void Show();
  void Hide();
  // Modal: ModalResult := mrCancel (the form closes when CloseQuery agrees). Otherwise it
  // hides the form when CloseQuery agrees.
  void Close();
  // Asks OnCloseQuery with the form as Sender; true when no handler objects.
  virtual bool CloseQuery();

  // Called by the form's widget.
  void CancelKey();
  void WidgetShown();
  void WidgetClosing(bool& Accept);

  // ---- events
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnShow;

 protected:
  std::string GetText() const override;
  void SetText(const std::string& Value) override;
  void UpdateWidgetGeometry() override;
  void Resized() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ApplyConstraints();
  void ApplyPosition();
  void CheckModalResult();

  TPosition FPosition = poDesigned;
  TBorderIcons FBorderIcons{biSystemMenu, biMinimize, biMaximize};
  std::unique_ptr<TSizeConstraints> FConstraints;
  TWinControl* FActiveControl = nullptr;
  TModalResult FModalResult = mrNone;
  bool FInModal = false;
};

class TForm : public TCustomForm {
 public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
  const char* ClassName() const override { return "TForm"; }
};

}  // namespace ostrel
