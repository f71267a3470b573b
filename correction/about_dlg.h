// The about box of the correction window, opened from the window's system menu.
#pragma once

#include "qvs_ui/dialog.h"

// The system menu's command of the about box and the entry's text.
constexpr int IDM_ABOUTBOX = 0x0010;
extern const char* const kAboutMenuText;

namespace cor {
constexpr int idd_about = 100;
constexpr int idc_about_icon = 1201, idc_about_name = 1202, idc_about_build = 1203;
const qvs::ui::dialog_template& about_dialog_template();
}  // namespace cor

// The program's icon (32 x 32): a lens of three sensors.
qvs::ui::bitmap CorrectionIcon();

class CAboutDlg : public qvs::ui::dialog {
public:
    CAboutDlg();
    bool on_init_dialog() override;
};
