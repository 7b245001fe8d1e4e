// TUpDown on two QToolButtons.
#include "forms/ComCtrls.h"

#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>
#include <charconv>
#include <string>

#include "forms/StdCtrls.h"

namespace ostrel {

namespace {

// Steps a bounded number with two arrow buttons and keeps it in step with the text of an
// associated edit. A click runs Step, which hands the new value to SetPosition to be clamped,
// stored and written to the edit by ShowPosition. Position goes the other way and parses the
// edit's text, so typed numbers count too. FPosition holds the last valid value, used when there
// is no edit or its text is no number.
constexpr int32_t UpDownLow = -32768;
constexpr int32_t UpDownHigh = 32767;

// The two arrows side by side (horizontal) or one above the other (vertical).
class TUpDownWidget : public QWidget {
 public:
  TUpDownWidget() : FPrev(new QToolButton(this)), FNext(new QToolButton(this)) {
    for (QToolButton* B : {FPrev, FNext}) {
      B->setAutoRepeat(true);
      B->setFocusPolicy(Qt::NoFocus);
    }
    SetHorizontal(false);
  }
  // FPrev is the lowering arrow in both orientations, left or down, so the click handlers need not
  // know which one is in force.
  void SetHorizontal(bool Value) {
    FHorizontal = Value;
    FPrev->setArrowType(Value ? Qt::LeftArrow : Qt::DownArrow);
    FNext->setArrowType(Value ? Qt::RightArrow : Qt::UpArrow);
    Place();
  }
  QToolButton* FPrev;
  QToolButton* FNext;

 protected:
  void resizeEvent(QResizeEvent* E) override {
    QWidget::resizeEvent(E);
    Place();
  }

 private:
  // The second button takes what the halving leaves over, so an odd size shows no gap: a width of
  // 35 gives 17 and 18.
  void Place() {
    int W = width(), H = height();
    if (FHorizontal) {
      FPrev->setGeometry(0, 0, W / 2, H);
      FNext->setGeometry(W / 2, 0, W - W / 2, H);
    } else {
      FNext->setGeometry(0, 0, W, H / 2);
      FPrev->setGeometry(0, H / 2, W, H - H / 2);
    }
  }
  bool FHorizontal = false;
};

// Negation is done in 64 bits, since the lowest int32_t has no positive counterpart. Commas go in
// from the right, so earlier insertions do not shift later places: 1234567 becomes 1234,567 and
// then 1,234,567.
std::string FormatPosition(int32_t Value, bool Thousands) {
  std::string Digits = std::to_string(Value < 0 ? -static_cast<int64_t>(Value) : Value);
  if (Thousands)
    for (int I = static_cast<int>(Digits.size()) - 3; I > 0; I -= 3)
      Digits.insert(static_cast<size_t>(I), 1, ',');
  return Value < 0 ? "-" + Digits : Digits;
}

// The number in Text (blanks around it and ',' between digits ignored); false when there
// is none.
bool ParsePosition(const std::string& Text, int64_t& Value) {
  std::string S;
  for (char C : Text)
    if (C != ',' && C != ' ') S += C;
  // Up to 18 characters always fit an int64_t, so the conversion cannot overflow.
  if (S.empty() || S.size() > 18) return false;
  const char* End = S.data() + S.size();
  auto [P, Ec] = std::from_chars(S.data(), End, Value);
  // Requiring the end of the text rejects partly numeric input such as "12a".
  return Ec == std::errc() && P == End;
}

}  // namespace

TUpDown::TUpDown(TComponent* AOwner) : TWinControl(AOwner, new TUpDownWidget) {
  auto* W = static_cast<TUpDownWidget*>(Widget());
  W->setFocusPolicy(Qt::NoFocus);
  SetTabStop(false);
  QObject::connect(W->FPrev, &QToolButton::clicked, [this](bool) { SafeCall([this] { Step(btPrev); }); });
  QObject::connect(W->FNext, &QToolButton::clicked, [this](bool) { SafeCall([this] { Step(btNext); }); });
}

TUpDown::~TUpDown() {
  BeforeDestruction();
}

// The position is written into the new edit, replacing its text; nothing is read from it here.
void TUpDown::SetAssociate(TEdit* Value) {
  if (FAssociate) FAssociate->RemoveFreeNotification(this);
  FAssociate = Value;
  if (Value) {
    Value->FreeNotification(this);
    ShowPosition();
  }
}

void TUpDown::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FAssociate) FAssociate = nullptr;
}

int32_t TUpDown::Clamp(int32_t Value) const {
  // std::clamp needs low <= high. With a minimum of 200 and a maximum of 100, the upper bound
  // becomes 200 and so does the result.
  return std::clamp(Value, FMin, std::max(FMin, FMax));
}

void TUpDown::SetMin(int32_t Value) {
  FMin = std::clamp(Value, UpDownLow, UpDownHigh);
  SetPosition(FPosition);
}

void TUpDown::SetMax(int32_t Value) {
  FMax = std::clamp(Value, UpDownLow, UpDownHigh);
  SetPosition(FPosition);
}

int32_t TUpDown::Position() const {
  if (FAssociate) {
    int64_t V = 0;
    if (ParsePosition(FAssociate->Text(), V))
      FPosition = static_cast<int32_t>(std::clamp<int64_t>(V, FMin, std::max(FMin, FMax)));
  }
  return FPosition;
}

void TUpDown::SetPosition(int32_t Value) {
  FPosition = Clamp(Value);
  ShowPosition();
}

void TUpDown::SetThousands(bool Value) {
  FThousands = Value;
  ShowPosition();
}

void TUpDown::SetOrientation(TUDOrientation Value) {
  FOrientation = Value;
  static_cast<TUpDownWidget*>(Widget())->SetHorizontal(Value == udHorizontal);
}

void TUpDown::ShowPosition() {
  if (!FAssociate) return;
  std::string Text = FormatPosition(FPosition, FThousands);
  // Equal text is not set again, which spares the edit a needless change.
  if (FAssociate->Text() != Text) FAssociate->SetText(Text);
}

void TUpDown::Step(TUDBtnType Button) {
  int32_t Low = FMin, High = std::max(FMin, FMax);
  // Starts from Position, so a number typed since the last click is stepped from.
  int64_t V = static_cast<int64_t>(Position()) + (Button == btNext ? FIncrement : -FIncrement);
  if (V > High)
    V = FWrap ? Low : High;
  else if (V < Low)
    V = FWrap ? High : Low;
  // When wrapping, an overshoot lands on the opposite bound whatever its size: in 0..32767, one
  // step up from 32767 gives 0.
  SetPosition(static_cast<int32_t>(V));
  if (OnClick) OnClick(this, Button);
}

}  // namespace ostrel
