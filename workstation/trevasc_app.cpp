#include "trevasc_app.h"

#include "orvenlink/orvenlink.h"
#include "qvs_ui/backend.h"
#include "qvsp_dlg.h"
#include "ui_string_table.h"

GuidePen* g_penGuide = new GuidePen{1, 255, 255, 0};

CMiradelApp theApp;

const char* const kTrevascUsage = "usage: trevasc [--correction] [--chinese]";

bool ReadTrevascCommandLine(int argc, const char* const* argv, TrevascOptions& options, std::string& error) {
    options = TrevascOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        if (a == "--correction") {
            options.correction = true;
        } else if (a == "--chinese") {
            options.chinese = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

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

int CMiradelApp::ExitInstance() {
    ORV_Cleanup();
    return 0;
}
