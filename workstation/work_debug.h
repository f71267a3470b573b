// The page behind the tab "R&D Debug".
// A child dialog the main window lays over its tab control.
#pragma once

#include <string>

#include "qvs_ui/dialog.h"

class CWorkDebug : public qvs::ui::dialog {
public:
    CWorkDebug();
    // The page's status line: its status field, the debugger output and the result file.
    void ShowStatus(std::string text);
};
