#include "trevasc_app.h"

#include "orvenlink/orvenlink.h"
#include "qvs_ui/backend.h"
#include "qvsp_dlg.h"
#include "ui_string_table.h"

GuidePen* g_penGuide = new GuidePen{1, 255, 255, 0};

CMiradelApp theApp;

bool CMiradelApp::InitInstance() {
    ORV_Init();
    g_nLanguage = 1;
    {
        CQVSPDlg dlg(nullptr);
        dlg.do_modal();
        // A page's worker may still be writing to the window: let it finish before the window goes.
        qvs::ui::wait_for_workers();
    }
    return false;
}

int CMiradelApp::ExitInstance() {
    ORV_Cleanup();
    return 0;
}
