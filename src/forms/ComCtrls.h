// TUpDown: a pair of arrow buttons that step a number, shown in an associated edit.
#pragma once

#include <cstdint>
#include <functional>

#include "Controls.h"

namespace ostrel {

class TEdit;

enum TUDOrientation { udHorizontal, udVertical };
enum TUDBtnType { btNext, btPrev };
using TUDClickEvent = std::function<void(TObject* Sender, TUDBtnType Button)>;

// The arrows step Position by Increment between Min and Max (at an end it stays, or with
// Wrap jumps to the other end). Horizontal: the left arrow steps down, the right one up;
// vertical: the upper arrow steps up. With an Associate edit the edit shows Position
// (digits grouped by ',' when Thousands is true), and Position reads the edit's text: a
// number typed there becomes the position, held to Min..Max; text that is no number
// leaves the position as it was. Min, Max and Position lie in -32768..32767; a value
// outside is held to that range and to Min..Max, never cut to 16 bits.
class TUpDown : public TWinControl {
 public:
  explicit TUpDown(TComponent* AOwner);
  ~TUpDown() override;
  const char* ClassName() const override { return "TUpDown"; }

  TEdit* Associate() const { return FAssociate; }
  void SetAssociate(TEdit* Value);
  int32_t Min() const { return FMin; }
  void SetMin(int32_t Value);
  int32_t Max() const { return FMax; }
  void SetMax(int32_t Value);
  int32_t Position() const;
  void SetPosition(int32_t Value);
  int32_t Increment() const { return FIncrement; }
  void SetIncrement(int32_t Value) { FIncrement = Value; }
  bool Wrap() const { return FWrap; }
  void SetWrap(bool Value) { FWrap = Value; }
  bool Thousands() const { return FThousands; }
  void SetThousands(bool Value);
  TUDOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TUDOrientation Value);

  // One step, as a click on the arrow does: moves Position, then fires OnClick.
  void Step(TUDBtnType Button);

  TUDClickEvent OnClick;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  int32_t Clamp(int32_t Value) const;
  void ShowPosition();

  TEdit* FAssociate = nullptr;
  int32_t FMin = 0, FMax = 100;
  mutable int32_t FPosition = 0;
  int32_t FIncrement = 1;
  bool FWrap = false;
  bool FThousands = true;
  TUDOrientation FOrientation = udVertical;
};

}  // namespace ostrel
