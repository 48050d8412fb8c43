// The launcher application: one modal dialog, then the process ends.
#pragma once

#include "platform/app.h"

class CSetupApp : public CWinApp {
  public:
    CSetupApp();
    BOOL InitInstance() override;
};

extern CSetupApp theApp;
