// TControl and TWinControl: the widget, its geometry, anchors, alignment and tab order.
#include "forms/Controls.h"

#include <QEvent>
#include <QFont>
#include <QPalette>

#include <algorithm>

#include "forms/Forms.h"
#include "forms/FormsConsts.h"
#include "rtl/RtlConsts.h"

namespace ostrel {

namespace {

// Tells its control when the widget's size changed.
class TResizeFilter : public QObject {
 public:
  explicit TResizeFilter(std::function<void()> OnResize) : FOnResize(std::move(OnResize)) {}
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::Resize) FOnResize();
    // False lets the event go on to the widget, which still has to handle its own resize.
    return false;
  }

 private:
  std::function<void()> FOnResize;
};

}  // namespace

Qt::CursorShape CursorToQt(TCursor Cursor) {
  switch (Cursor) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crSQLWait: return Qt::WaitCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

// ---- TControl ---------------------------------------------------------------------------

TControl::TControl(TComponent* AOwner, QWidget* Widget)
    : TComponent(AOwner), FWidget(Widget), FFont(std::make_unique<TFont>()) {
  // A change that the font object reports reaches the widget through this callback; FontChanged is
  // virtual, so a descendant's version runs too.
  FFont->OnChange = [this](TObject*) { FontChanged(); };
  if (FWidget) {
    // The widget's first size becomes the control's, so a SetLeft or SetTop made before any
    // explicit size passes it on unchanged.
    FWidth = FWidget->width();
    FHeight = FWidget->height();
  }
}

TControl::~TControl() {
  BeforeDestruction();
  if (FParent) FParent->RemoveControl(this);
  // The QPointer reads null once Qt has destroyed the widget, and deleting null does nothing, so
  // the widget is not deleted twice.
  delete FWidget.data();
}

void TControl::SetParent(TWinControl* Value) {
  if (Value == FParent) return;
  // Walks from the new parent to the top and throws if this control is on the way, before anything
  // has changed. With a loop in the parent chain, walks such as the one in GetParentForm would not
  // end.
  for (TWinControl* P = Value; P; P = P->Parent())
    if (P == this) throw EInvalidOperation(Format(formsconsts::SParentOfItself, {NameForMessages(*this)}));
  if (FParent) FParent->RemoveControl(this);
  FParent = Value;
  if (FWidget) {
    FWidget->setParent(Value ? Value->Widget() : nullptr);
    // Qt hides a widget when its parent changes, so a visible control has to be shown again.
    if (Value && FVisible) FWidget->show();
  }
  if (Value) {
    // The widget must already be inside the new parent here: InsertControl rebuilds the tab chain,
    // and Qt links two widgets in tab order only when they share a window.
    Value->InsertControl(this);
    UpdateWidgetGeometry();
    // Measures the bounds against the new parent's client size. With the old size kept, the next
    // AlignControls would shift or stretch an anchored control by the difference between the two
    // parents.
    RememberAnchorDistances();
    UpdateHint();
    if (FAlign != alNone) Value->AlignControls();
  }
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = std::max(AWidth, 0);
  FHeight = std::max(AHeight, 0);
  UpdateWidgetGeometry();
  RememberAnchorDistances();
  // The alignment may replace the bounds just set, but the anchors keep them. A lone alTop control
  // set to 10, 10, 50, 20 in a parent 200 wide ends at 0, 0, 200, 20.
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

void TControl::SetAlignedBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = std::max(AWidth, 0);
  FHeight = std::max(AHeight, 0);
  UpdateWidgetGeometry();
}

void TControl::RememberAnchorDistances() {
  FAnchorLeft = FLeft;
  FAnchorTop = FTop;
  FAnchorWidth = FWidth;
  FAnchorHeight = FHeight;
  FAnchorParentWidth = FParent ? FParent->ClientWidth() : 0;
  FAnchorParentHeight = FParent ? FParent->ClientHeight() : 0;
}

void TControl::UpdateWidgetGeometry() {
  if (FWidget) FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAnchors(TAnchors Value) {
  FAnchors = Value;
  // Measures anew from where the control is now, so changing the anchors does not move it until
  // the parent's size changes.
  RememberAnchorDistances();
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  // Going back to alNone needs this pass too: it returns the control to its remembered bounds,
  // adjusted by its anchors for the parent's change in size since then.
  if (FParent) FParent->AlignControls();
}

void TControl::SetVisible(bool Value) {
  FVisible = Value;
  // A form's widget is shown by Show and ShowModal, a child's with its parent.
  if (FWidget && FParent) FWidget->setVisible(Value);
  // AlignControls gives hidden controls no space, so the aligned siblings close up or make room.
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

bool TControl::Enabled() const {
  return FEnabled;
}

void TControl::SetEnabled(bool Value) {
  FEnabled = Value;
  if (FWidget) FWidget->setEnabled(Value);
}

void TControl::SetHint(const std::string& Value) {
  FHint = Value;
  UpdateHint();
}

bool TControl::ShowHint() const {
  if (FParentShowHint && FParent) return FParent->ShowHint();
  return FShowHint;
}

void TControl::SetShowHint(bool Value) {
  FShowHint = Value;
  // Without this, ShowHint would go on answering with the parent's value and the one just set
  // would have no effect.
  FParentShowHint = false;
  UpdateHint();
}

void TControl::SetParentShowHint(bool Value) {
  FParentShowHint = Value;
  UpdateHint();
}

void TControl::UpdateHint() {
  if (FWidget) FWidget->setToolTip(ShowHint() ? QString::fromStdString(FHint) : QString());
}

TCustomForm* TControl::GetParentForm() const {
  const TControl* C = this;
  while (C->FParent) C = C->FParent;
  // Null when the topmost control is not a form.
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(C));
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::FontChanged() {
  if (!FWidget) return;
  FWidget->setFont(FFont->ToQFont());
  QColor Color = ColorToQColor(FFont->Color());
  QPalette P = FWidget->palette();
  if (Color.isValid()) {
    for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      P.setColor(Role, Color);
  } else {
    // P starts as the widget's own palette, so a colour set earlier has to be replaced: by the
    // parent widget's, or by the default palette's when there is no parent.
    QPalette Default = FWidget->parentWidget() ? FWidget->parentWidget()->palette() : QPalette();
    for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      P.setColor(Role, Default.color(Role));
  }
  FWidget->setPalette(P);
}

// ---- TWinControl ------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner, QWidget* Widget) : TControl(AOwner, Widget) {
  if (FWidget) {
    FResizeFilter = std::make_unique<TResizeFilter>([this] { Resized(); });
    FWidget->installEventFilter(FResizeFilter.get());
    FWidget->setFocusPolicy(Qt::StrongFocus);
  }
}

TWinControl::~TWinControl() {
  BeforeDestruction();
  // The filter's callback holds this control, so a later resize must not reach it during
  // destruction.
  if (FWidget) FWidget->removeEventFilter(FResizeFilter.get());
  // Children that outlive this control (owned elsewhere) keep their widgets.
  while (!FControls.empty()) FControls.back()->SetParent(nullptr);
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount())
    throw EListError(Format(rtlconsts::SListIndexError, {Index}));
  return FControls[static_cast<size_t>(Index)];
}

void TWinControl::InsertControl(TControl* AControl) {
  // Added at the end, the control comes last among those of the same alignment and last in tab
  // order.
  FControls.push_back(AControl);
  if (auto* W = dynamic_cast<TWinControl*>(AControl)) {
    FTabList.push_back(W);
    UpdateTabChain();
  }
}

void TWinControl::RemoveControl(TControl* AControl) {
  std::erase(FControls, AControl);
  if (auto* W = dynamic_cast<TWinControl*>(AControl)) {
    std::erase(FTabList, W);
    UpdateTabChain();
  }
}

int TWinControl::TabOrder() const {
  if (!FParent) return -1;
  const auto& L = FParent->FTabList;
  auto It = std::find(L.begin(), L.end(), this);
  return It == L.end() ? -1 : static_cast<int>(It - L.begin());
}

void TWinControl::SetTabOrder(int Value) {
  if (!FParent) return;
  auto& L = FParent->FTabList;
  // The control leaves the list first, so Value counts places among the others: in A, B, C,
  // setting A to 1 gives B, A, C. A negative value puts it last.
  std::erase(L, this);
  size_t At = Value < 0 ? L.size() : std::min(static_cast<size_t>(Value), L.size());
  L.insert(L.begin() + static_cast<std::ptrdiff_t>(At), this);
  UpdateTabChain();
}

void TWinControl::SetTabStop(bool Value) {
  FTabStop = Value;
  // A widget with NoFocus keeps that policy; setting another here would make it focusable.
  if (FWidget && FWidget->focusPolicy() != Qt::NoFocus)
    FWidget->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TWinControl::CanFocus() const {
  if (!FWidget || FWidget->focusPolicy() == Qt::NoFocus) return false;
  // The ancestors count too: a control inside a hidden or disabled one cannot take the focus,
  // although its own flags are true.
  for (const TControl* C = this; C; C = C->Parent())
    if (!C->Visible() || !C->Enabled()) return false;
  return GetParentForm() != nullptr;
}

bool TWinControl::Focused() const {
  return FWidget && FWidget->hasFocus();
}

void TWinControl::SetFocus() {
  if (!CanFocus())
    throw EInvalidOperation(Format(formsconsts::SCannotFocus, {NameForMessages(*this)}));
  FWidget->setFocus(Qt::OtherFocusReason);
}

std::vector<TWinControl*> TWinControl::GetTabOrderList() const {
  std::vector<TWinControl*> R;
  for (TWinControl* C : FTabList) {
    R.push_back(C);
    // Goes depth first: with A holding A1 and A2, and B after A, the result is A, A1, A2, B.
    std::vector<TWinControl*> Inner = C->GetTabOrderList();
    R.insert(R.end(), Inner.begin(), Inner.end());
  }
  return R;
}

void TWinControl::UpdateTabChain() {
  const TWinControl* Top = this;
  while (Top->Parent()) Top = Top->Parent();
  QWidget* Prev = nullptr;
  for (TWinControl* C : Top->GetTabOrderList()) {
    QWidget* W = C->Widget();
    if (!W || W->focusPolicy() == Qt::NoFocus) continue;
    // Qt takes the order in pairs: for three widgets, first and second, then second and third. A
    // skipped widget does not become Prev, so the links pass over it.
    if (Prev) QWidget::setTabOrder(Prev, W);
    Prev = W;
  }
}

void TWinControl::Resized() {
  AlignControls();
}

void TWinControl::UpdateWidgetGeometry() {
  TControl::UpdateWidgetGeometry();
  // Qt delivers the resize event of a hidden widget only when it is shown; the children
  // take their places now.
  AlignControls();
}

void TWinControl::AlignControls() {
  // These four bound the area still free, and each edge-aligned control cuts its strip from it. In
  // 200 by 100, an alTop control 20 high leaves 80 of height for an alLeft one.
  int32_t L = 0, T = 0, R = ClientWidth(), B = ClientHeight();
  auto Place = [](TControl* C, int32_t X, int32_t Y, int32_t W, int32_t H) {
    C->SetAlignedBounds(X, Y, W, H);
  };
  // The order of the kinds decides who gets the corners: top and bottom span the full width, left
  // and right share the height between them, and alClient takes the rest, whatever order the
  // controls were added in.
  for (TAlign A : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* C : FControls) {
      if (C->Align() != A || !C->Visible()) continue;
      switch (A) {
        case alTop:
          Place(C, L, T, R - L, C->Height());
          T += C->Height();
          break;
        case alBottom:
          Place(C, L, B - C->Height(), R - L, C->Height());
          B -= C->Height();
          break;
        case alLeft:
          Place(C, L, T, C->Width(), B - T);
          L += C->Width();
          break;
        case alRight:
          Place(C, R - C->Width(), T, C->Width(), B - T);
          R -= C->Width();
          break;
        default:
          // Nothing is cut off here, so several alClient controls get the same rectangle. When the
          // strips exceed the client area a size turns negative, and SetAlignedBounds makes it 0.
          Place(C, L, T, R - L, B - T);
          break;
      }
    }
  }
  int32_t W = ClientWidth(), H = ClientHeight();
  for (TControl* C : FControls) {
    if (C->Align() != alNone) continue;
    TAnchors A = C->Anchors();
    // The change is counted from the remembered parent size, not from the last resize, so rounding
    // does not add up. For Left 10, Width 80 and a parent going from 100 to 150, DX is 50:
    // anchored left and right the width becomes 130, only right Left becomes 60, neither 35.
    int32_t DX = W - C->FAnchorParentWidth, DY = H - C->FAnchorParentHeight;
    int32_t X = C->FAnchorLeft, Y = C->FAnchorTop, CW = C->FAnchorWidth, CH = C->FAnchorHeight;
    if (A.Contains(akRight)) {
      if (A.Contains(akLeft))
        CW += DX;
      else
        X += DX;
    } else if (!A.Contains(akLeft)) {
      X += DX / 2;
    }
    if (A.Contains(akBottom)) {
      if (A.Contains(akTop))
        CH += DY;
      else
        Y += DY;
    } else if (!A.Contains(akTop)) {
      Y += DY / 2;
    }
    // Placing a TWinControl lays out its children again, so unchanged bounds are skipped.
    if (X != C->Left() || Y != C->Top() || CW != C->Width() || CH != C->Height())
      Place(C, X, Y, CW, CH);
  }
}

}  // namespace ostrel
