// The production-calibration page, offered by the Chinese interface only.
// A child dialog the main window lays over its tab control.
#pragma once

#include <string>

#include "qvs_ui/dialog.h"

class CWorkFactory : public qvs::ui::dialog {
public:
    CWorkFactory();
    // The page's status line: its status field, the debugger output and the result file.
    void ShowStatus(std::string text);
};
