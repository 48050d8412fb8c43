// The launcher's dialog template, as the program carries it on Linux.
#include "platform/dialog.h"
#include "res/resource_ids.h"

namespace {

// The launcher's template: no caption bar, no border, no system menu; a task bar button; 427 x 294
// dialog units in 8-point "MS Sans Serif"; no controls.
const XDialogTemplate kSetupDialog = {
    IDD_SETUP_DIALOG,
    WS_POPUP | WS_VISIBLE | DS_SETFONT,
    WS_EX_APPWINDOW,
    0,
    0,
    427,
    294,
    "MS Sans Serif",
    8,
};

} // namespace

const XDialogTemplate* XFindDialogTemplate(UINT nId) {
    return nId == kSetupDialog.nId ? &kSetupDialog : nullptr;
}
