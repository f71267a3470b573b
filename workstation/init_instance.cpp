// The application object's run of the main window; the rest of the object is the device layer's
// (trevasc_app.cpp there), which the correction window shares.
#include "orvenlink/orvenlink.h"
#include "qvs_ui/backend.h"
#include "qvsp_dlg.h"
#include "trevasc_app.h"
#include "ui_string_table.h"

bool CMiradelApp::InitInstance() {
    ORV_Init();
    // English whatever the system's language, unless the Chinese interface was asked for.
    g_nLanguage = m_bChineseInterface ? 0 : 1;
    {
        CQVSPDlg dlg(nullptr);
        dlg.do_modal();
        // A page's worker may still be writing to the window: let it finish before the window goes.
        qvs::ui::wait_for_workers();
    }
    return false;
}
