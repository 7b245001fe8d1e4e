// TPanel on a QFrame that paints its caption in the middle.
#include "forms/ExtCtrls.h"

#include <QFrame>
#include <QPainter>

namespace ostrel {

namespace {

// Shows a bordered panel with a centred caption: the widget holds the caption and paints it over
// the frame, while the control converts it to and from std::string. The bevel setters store their
// value and then call UpdateFrame, which works out the whole frame again from the three bevel
// fields.
class TPanelWidget : public QFrame {
 public:
  QString FCaption;

 protected:
  void paintEvent(QPaintEvent* E) override {
    QFrame::paintEvent(E);
    if (FCaption.isEmpty()) return;
    QPainter P(this);
    P.setPen(palette().color(QPalette::WindowText));
    P.drawText(contentsRect(), Qt::AlignCenter, FCaption);
  }
};

}  // namespace

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner, new TPanelWidget) {
  Widget()->setFocusPolicy(Qt::NoFocus);
  Widget()->setAutoFillBackground(true);
  SetTabStop(false);
  UpdateFrame();
  FontChanged();
}

std::string TPanel::GetText() const {
  return FWidget ? static_cast<TPanelWidget*>(Widget())->FCaption.toStdString() : std::string();
}

void TPanel::SetText(const std::string& Value) {
  if (!FWidget) return;
  static_cast<TPanelWidget*>(Widget())->FCaption = QString::fromStdString(Value);
  // The caption is a plain field that Qt does not watch, so the repaint has to be requested.
  Widget()->update();
}

void TPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value;
  UpdateFrame();
}

void TPanel::SetBevelInner(TBevelCut Value) {
  FBevelInner = Value;
  UpdateFrame();
}

void TPanel::SetBevelWidth(int32_t Value) {
  FBevelWidth = Value < 1 ? 1 : Value;
  UpdateFrame();
}

// The outer bevel gives the frame its shadow; each bevel that is not bvNone adds
// BevelWidth pixels of frame.
void TPanel::UpdateFrame() {
  if (!FWidget) return;
  auto* F = static_cast<QFrame*>(Widget());
  // The inner bevel picks the shadow only when the outer one is bvNone. With bvRaised outside,
  // bvLowered inside and a width of 2, the frame is raised and 2 * 2 = 4 pixels wide.
  TBevelCut Cut = FBevelOuter != bvNone ? FBevelOuter : FBevelInner;
  int Bevels = (FBevelOuter != bvNone) + (FBevelInner != bvNone);
  if (Bevels == 0 || Cut == bvSpace) {
    F->setFrameStyle(QFrame::NoFrame);
    F->setContentsMargins(Bevels * FBevelWidth, Bevels * FBevelWidth, Bevels * FBevelWidth,
                          Bevels * FBevelWidth);
    return;
  }
  F->setFrameStyle(QFrame::Panel | (Cut == bvLowered ? QFrame::Sunken : QFrame::Raised));
  F->setLineWidth(Bevels * FBevelWidth);
}

}  // namespace ostrel
