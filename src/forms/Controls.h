// Controls: TControl, the component that wraps one Qt widget and places it by pixel
// geometry, and TWinControl, the control that holds others, aligns and anchors them on
// resize and keeps their tab order.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"
#include "../rtl/Classes.h"
#include "../rtl/Forms.h"
#include "../rtl/Sets.h"
#include "../rtl/SysUtils.h"

namespace ostrel {

// An operation that the control's state does not allow (focus on a hidden control, a
// second ShowModal).
OSTREL_DECLARE_EXCEPTION(EInvalidOperation, Exception);

enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The result a modal form ends with.
using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// Cursor shapes beside those of the core layer (crDefault, crArrow, crHourGlass, crSQLWait).
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crHandPoint = -21;
// The Qt shape of a cursor; crDefault and unknown values answer Qt::ArrowCursor.
Qt::CursorShape CursorToQt(TCursor Cursor);

class TWinControl;
class TCustomForm;

// The name that messages give a component: its Name, or its class name when unnamed.
inline std::string NameForMessages(const TComponent& C) {
  return C.Name().empty() ? std::string(C.ClassName()) : C.Name();
}

// A control: one Qt widget, owned by the control (it is destroyed with the control, and a
// widget that Qt destroys first is simply forgotten), placed inside its Parent's widget at
// Left, Top, Width, Height (pixels of the parent's client area).
//
// Anchors (default akLeft, akTop) keep the distances to the parent's edges: with akRight
// the distance to the right edge stays as it was when the bounds were last set, so a
// control anchored left and right stretches with its parent, one anchored only right
// moves. Align places the control along an edge of the parent (or over what is left of
// its client area) instead; aligned controls take the place in the order they were added.
//
// Events run from Qt's event loop: an exception thrown by a handler goes to the
// application object's exception display and never into Qt.
class TControl : public TComponent {
 public:
  ~TControl() override;
  const char* ClassName() const override { return "TControl"; }

  // ---- the widget
  QWidget* Widget() const { return FWidget.data(); }

  // ---- placement
  TWinControl* Parent() const { return FParent; }
  void SetParent(TWinControl* Value);
  int32_t Left() const { return FLeft; }
  void SetLeft(int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  int32_t Top() const { return FTop; }
  void SetTop(int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  // Negative sizes are taken as 0. The anchors measure their distances from these bounds.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);

  // ---- appearance and state
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Enabled() const;
  void SetEnabled(bool Value);
  // The caption of labels, buttons, check boxes, panels and forms.
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& Value) { SetText(Value); }
  TFont* Font() const { return FFont.get(); }
  void SetFont(TFont* Value) { FFont->Assign(Value); }
  // The tool tip, shown when ShowHint is true; ShowHint follows the parent's while
  // ParentShowHint is true (the default).
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);
  bool ShowHint() const;
  void SetShowHint(bool Value);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool Value);

  // The form the control is on (the top of its parent chain when that is a form).
  TCustomForm* GetParentForm() const;

  // Fires OnClick.
  virtual void Click();

  // ---- events
  TNotifyEvent OnClick;

 protected:
  // Takes ownership of Widget.
  TControl(TComponent* AOwner, QWidget* Widget);

  virtual std::string GetText() const { return std::string(); }
  virtual void SetText(const std::string&) {}
  // Puts the font on the widget; descendants that colour other palette roles extend it.
  virtual void FontChanged();
  // Places the widget at the stored bounds.
  virtual void UpdateWidgetGeometry();
  virtual void UpdateHint();
  // Runs Handler, sending what it throws to the application object's exception display.
  template <typename F>
  void SafeCall(F&& Handler) {
    try {
      Handler();
    } catch (...) {
      Application->HandleException(this);
    }
  }

  QPointer<QWidget> FWidget;
  TWinControl* FParent = nullptr;
  int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;

 private:
  friend class TWinControl;
  // Bounds set by the parent's alignment: the anchors keep their distances.
  void SetAlignedBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void RememberAnchorDistances();

  std::unique_ptr<TFont> FFont;
  TAnchors FAnchors{akLeft, akTop};
  TAlign FAlign = alNone;
  bool FEnabled = true;
  std::string FHint;
  bool FShowHint = false;
  bool FParentShowHint = true;
  // Distances from the right and bottom edges, and the bounds and parent size the anchors
  // measure from.
  int32_t FAnchorLeft = 0, FAnchorTop = 0, FAnchorWidth = 0, FAnchorHeight = 0;
  int32_t FAnchorParentWidth = 0, FAnchorParentHeight = 0;
};

// A control that can hold others and take the keyboard focus.
//
// Tab order: every child control with a widget that takes the focus has a place in its
// parent's tab list; TabOrder is that index. Setting it moves the control to that place
// (a value past the end moves it to the end) and the others close up, so every value from
// 0 to the count minus one is used once. Tab follows the list, children after their
// parent; TabStop false takes a control out of Tab's way (it can still be clicked).
class TWinControl : public TControl {
 public:
  ~TWinControl() override;
  const char* ClassName() const override { return "TWinControl"; }

  // ---- children
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const;

  // ---- focus and tab order
  int TabOrder() const;
  void SetTabOrder(int Value);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value);
  bool CanFocus() const;
  bool Focused() const;
  // Gives the control the focus; a control that cannot take it (hidden, disabled):
  // EInvalidOperation naming the control.
  void SetFocus();
  // The controls of this one's tab list and, after each, its own, in tab order.
  std::vector<TWinControl*> GetTabOrderList() const;

  // ---- client area
  virtual int32_t ClientWidth() const { return Width(); }
  virtual int32_t ClientHeight() const { return Height(); }
  // Places the aligned and anchored children in the client area.
  void AlignControls();

 protected:
  TWinControl(TComponent* AOwner, QWidget* Widget);
  // Called after the widget's size changed (by Qt or by SetBounds).
  virtual void Resized();
  void UpdateWidgetGeometry() override;
  // Rebuilds Qt's focus chain of the whole form from the tab lists.
  void UpdateTabChain();

 private:
  friend class TControl;
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);

  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  bool FTabStop = true;
  std::unique_ptr<QObject> FResizeFilter;
};

}  // namespace ostrel
