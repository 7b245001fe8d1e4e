// Colours, fonts and the font-name mapping table.
#include "forms/Graphics.h"

#include <QColor>
#include <QFont>

#include <cstdlib>

#include "rtl/SysUtils.h"

namespace ostrel {

namespace {

// Font names of the forms that Linux systems lack, and the free fonts with the same
// metrics that replace them. "MS Sans Serif" and "Microsoft Sans Serif" have no
// metric-compatible free font; Liberation Sans is the nearest in width and height.
struct TFontMapping {
  const char* Name;
  const char* Family;
};
constexpr TFontMapping FontMappings[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Microsoft Sans Serif", "Liberation Sans"},
    {"Tahoma", "Liberation Sans"},
    {"Arial Narrow", "Liberation Sans Narrow"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
    {"MS Serif", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
};

constexpr int PixelsPerInch = 96;

}  // namespace

QColor ColorToQColor(TColor Color) {
  if (Color < 0 || Color == clDefault) return QColor();
  return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

std::string MapFontName(std::string_view Name) {
  for (const TFontMapping& M : FontMappings)
    if (SameText(Name, M.Name)) return M.Family;
  return std::string(Name);
}

void TFont::Assign(TPersistent* Source) {
  if (auto* F = dynamic_cast<TFont*>(Source)) {
    FName = F->FName;
    FHeight = F->FHeight;
    FColor = F->FColor;
    FStyle = F->FStyle;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TFont::SetName(const std::string& Value) {
  FName = Value;
  Changed();
}

void TFont::SetHeight(int32_t Value) {
  FHeight = Value;
  Changed();
}

int32_t TFont::Size() const {
  return -FHeight * 72 / PixelsPerInch;
}

void TFont::SetSize(int32_t Value) {
  FHeight = -(Value * PixelsPerInch + 36) / 72;
  Changed();
}

void TFont::SetColor(TColor Value) {
  FColor = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  FStyle = Value;
  Changed();
}

QFont TFont::ToQFont() const {
  QFont F(QString::fromStdString(MapFontName(FName)));
  int Pixels = std::abs(FHeight);
  if (Pixels > 0) F.setPixelSize(Pixels);
  F.setBold(FStyle.Contains(fsBold));
  F.setItalic(FStyle.Contains(fsItalic));
  F.setUnderline(FStyle.Contains(fsUnderline));
  F.setStrikeOut(FStyle.Contains(fsStrikeOut));
  return F;
}

void TFont::Changed() {
  if (OnChange) OnChange(this);
}

}  // namespace ostrel
