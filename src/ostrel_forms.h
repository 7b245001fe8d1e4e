// Umbrella header of the forms library (libostrel-forms, on Qt 6 Widgets): the forms layer
// and the dialogs, with the core library's whole API.
#pragma once

#include "ostrel.h"

#include "forms/Buttons.h"
#include "forms/ComCtrls.h"
#include "forms/Controls.h"
#include "forms/DBModel.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"
#include "forms/Graphics.h"
#include "forms/StdCtrls.h"

#include "dialogs/uSybConnDlg.h"
#include "dialogs/ASEAboutFrm.h"
#include "dialogs/SybConnectPropertyFrm.h"

#include "design/DesignIntf.h"
#include "design/DesignEditors.h"
#include "design/ObjectInspector.h"
#include "design/SybReg.h"
