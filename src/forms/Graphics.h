// Colours and fonts of the forms layer: TColor, TFont, and the table that maps the font
// names forms ask for to the fonts a Linux system has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../rtl/Classes.h"
#include "../rtl/Sets.h"

class QColor;
class QFont;
class QWidget;

namespace ostrel {

// 0x00BBGGRR for a plain colour; a value with the high bit set names a colour of the
// current palette (the widget's own role for clWindowText, clBtnFace, ...).
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
constexpr TColor clDefault = 0x20000000;

// The Qt colour of a plain TColor; palette colours answer an invalid QColor (the widget
// keeps its palette's own).
QColor ColorToQColor(TColor Color);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// The font family that stands in for Name on this system: a font that forms commonly name
// and Linux lacks maps to a metric-compatible free font (Liberation, Debian
// fonts-liberation); any other name is kept. The comparison ignores letter case.
std::string MapFontName(std::string_view Name);

// The font of a control. Height is in pixels, usually negative as form designers store it
// (-12 for a 12-pixel font); its absolute value becomes Qt's pixel size. Size is the same
// in points at 96 pixels per inch. OnChange fires after each change.
class TFont : public TPersistent {
 public:
  const char* ClassName() const override { return "TFont"; }
  void Assign(TPersistent* Source) override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  int32_t Size() const;
  void SetSize(int32_t Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);

  // The Qt font: the mapped family, the height as pixel size, the style.
  QFont ToQFont() const;

  TNotifyEvent OnChange;

 private:
  void Changed();

  std::string FName = "MS Sans Serif";
  int32_t FHeight = -11;
  TColor FColor = clWindowText;
  TFontStyles FStyle;
};

}  // namespace ostrel
