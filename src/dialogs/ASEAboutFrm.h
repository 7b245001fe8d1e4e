// The about box of the components: their name and version, the class it was opened for,
// the library's version and licence, and the Client-Library that is loaded.
#pragma once

#include <string>

#include "../forms/Buttons.h"
#include "../forms/Forms.h"
#include "../forms/StdCtrls.h"

namespace ostrel {

namespace dlgconsts {
inline constexpr const char* SAboutVersion = "Version 1.3.5";
inline constexpr const char* SAboutCaption = "About OSTREL";
inline constexpr const char* SAboutName = "OSTREL: Sybase ASE components";
inline constexpr const char* SAboutLibrary = "ostrel library %s";
inline constexpr const char* SAboutLicence = "Licence: see the ostrel distribution";
inline constexpr const char* SAboutClientLibrary = "Client-Library: %s";
inline constexpr const char* SClientNotLoaded = "not loaded (%s)";
inline constexpr const char* SClientNoVersion = "loaded from %s (it tells no version)";
}  // namespace dlgconsts

// The version string of the loaded Client-Library (ct_config's CS_VER_STRING), or a text
// saying why there is none. Never throws.
std::string ClientLibraryVersionText();

// The box. Layout (pixels of the client area), 360 x 190, centred on the screen:
//   lblHeading  12  12 336 20   the class name, bold
//   lblName     12  40 336 16
//   lblVersion  12  58 336 16   "Version 1.3.5"
//   lblLibrary  12  76 336 16   the library's version
//   lblLicence  12  94 336 16
//   lblClient   12 112 336 34   the Client-Library's version, wrapped
//   btnOK      132 155  96 25   standard OK (default; Esc closes the box too)
class TASEAboutFrm : public TForm {
 public:
  explicit TASEAboutFrm(TComponent* AOwner);
  const char* ClassName() const override { return "TASEAboutFrm"; }

  // The heading: the class name of the component the box is shown for.
  void SetHeading(const std::string& AClassName);

  // ---- controls (owned by the form)
  TLabel* lblHeading;
  TLabel* lblName;
  TLabel* lblVersion;
  TLabel* lblLibrary;
  TLabel* lblLicence;
  TLabel* lblClient;
  TBitBtn* btnOK;
};

}  // namespace ostrel
