// The about box's layout and the Client-Library version it shows.
#include "dialogs/ASEAboutFrm.h"

#include <QLabel>

#include <initializer_list>

#include "client/Csconfig.h"
#include "client/Cspublic.h"
#include "client/Ctpublic.h"
#include "rtl/SysUtils.h"
#include "rtl/Version.h"

namespace ostrel {

// Builds the modal about box and finds the client library's version text for its last label. The
// constructor lays out the labels and the OK button and asks for the version once, while the box
// is being created. The query opens a temporary context, reads the version string and releases the
// context again. A library that is not loaded, a failed call or an exception yields a message in
// place of the version, so the box still opens.
std::string ClientLibraryVersionText() {
  try {
    const std::string Why = ClientLibraryError();
    if (!Why.empty()) return Format(dlgconsts::SClientNotLoaded, {Why});
    std::string Version;
    CS_CONTEXT* Context = nullptr;
    // ct_config is tested as a pointer before a context is allocated, since calling it unresolved
    // would crash.
    if (ct_config && cs_ctx_alloc(CS_VERSION_100, &Context) == CS_SUCCEED) {
      if (ct_init(Context, CS_VERSION_100) == CS_SUCCEED) {
        char Buffer[512] = {};
        CS_INT Len = 0;
        if (ct_config(Context, CS_GET, CS_VER_STRING, Buffer, sizeof(Buffer) - 1, &Len) == CS_SUCCEED) {
          // The buffer has 512 bytes and 511 are offered; a length below 0 or from 512 up is taken
          // as 0, which ends in the no-version message.
          if (Len < 0 || Len >= static_cast<CS_INT>(sizeof(Buffer))) Len = 0;
          Version.assign(Buffer, static_cast<size_t>(Len));
          // Some libraries count the closing zero byte.
          if (const size_t Z = Version.find('\0'); Z != std::string::npos) Version.resize(Z);
        }
        // The order matters: ct_exit must end the library's use of the context before cs_ctx_drop
        // frees it. When ct_init failed, the drop alone runs.
        ct_exit(Context, CS_FORCE_EXIT);
      }
      cs_ctx_drop(Context);
    }
    if (Version.empty()) return Format(dlgconsts::SClientNoVersion, {ClientLibraryFiles()});
    return Version;
  } catch (const std::exception& E) {
    return E.what();
  }
}

TASEAboutFrm::TASEAboutFrm(TComponent* AOwner) : TForm(AOwner) {
  SetName("ASEAboutFrm");
  SetCaption(dlgconsts::SAboutCaption);
  SetBounds(0, 0, 360, 190);
  SetPosition(poScreenCenter);
  SetBorderIcons({biSystemMenu});

  // Field points at the form's own member, so one loop can both create a label and store it there.
  struct TRow {
    TLabel** Field;
    const char* Name;
    int32_t Top, Height;
  };
  for (const TRow& R : std::initializer_list<TRow>{{&lblHeading, "lblHeading", 12, 20},
                                                 {&lblName, "lblName", 40, 16},
                                                 {&lblVersion, "lblVersion", 58, 16},
                                                 {&lblLibrary, "lblLibrary", 76, 16},
                                                 {&lblLicence, "lblLicence", 94, 16},
                                                 {&lblClient, "lblClient", 112, 34}}) {
    *R.Field = new TLabel(this);
    (*R.Field)->SetName(R.Name);
    (*R.Field)->SetParent(this);
    (*R.Field)->SetBounds(12, R.Top, 336, R.Height);
  }
  lblHeading->Font()->SetHeight(-16);
  lblHeading->Font()->SetStyle({fsBold});
  lblName->SetCaption(dlgconsts::SAboutName);
  lblVersion->SetCaption(dlgconsts::SAboutVersion);
  lblLibrary->SetCaption(Format(dlgconsts::SAboutLibrary, {OstrelVersion()}));
  lblLicence->SetCaption(dlgconsts::SAboutLicence);
  lblClient->SetCaption(Format(dlgconsts::SAboutClientLibrary, {ClientLibraryVersionText()}));
  // The client line may hold a long version or an error message, so it wraps inside its 34-pixel
  // height, from 112 to 146, above the button at 155.
  lblClient->LabelWidget()->setWordWrap(true);
  lblClient->LabelWidget()->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  btnOK = new TBitBtn(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(this);
  btnOK->SetBounds(132, 155, 96, 25);
  btnOK->SetKind(bkOK);
  // Esc closes the box as OK does: it has nothing to cancel.
  btnOK->SetCancel(true);
}

void TASEAboutFrm::SetHeading(const std::string& AClassName) { lblHeading->SetCaption(AClassName); }

}  // namespace ostrel
