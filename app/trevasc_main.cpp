// The workstation program: opens the main window on the desktop, or with "--correction" the
// sensor correction window instead (same start-up and clean-up); "--chinese" opens either in the
// Chinese interface.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "os/work_memory.h"
#include "qvs_ui/wx_backend.h"
#include "trevasc_app.h"
#include "ui_string_table.h"

int main(int argc, char** argv) {
    TrevascOptions options;
    std::string error;
    if (!ReadTrevascCommandLine(argc, argv, options, error)) {
        std::cerr << "trevasc: " << error << "." << std::endl << kTrevascUsage << std::endl;
        return 2;
    }
    const bool correction = options.correction;
    theApp.m_bChineseInterface = options.chinese;
    // Before any thread starts: the fine tuning's large work pictures stay in the heap. The
    // correction window runs no tuning and keeps the allocator's defaults.
    if (!correction) qvs::os::keep_work_memory_in_heap();
    // The toolkit sees only the program name.
    char* toolkit_argv[] = {argv[0], nullptr};
    std::string why_not;
    auto desktop = qvs::ui::wx_backend::start(1, toolkit_argv, why_not);
    if (!desktop) {
        std::cerr << "trevasc: cannot open the main window: " << why_not << "." << std::endl;
        return 1;
    }
    if (const char* dump = std::getenv("QVS_UI_DUMP"); dump && *dump) desktop->dump_windows_to(dump);
    if (const char* texts = std::getenv("QVS_UI_MEASURE"); texts && *texts) desktop->measure_in_dump(texts);
    if (const char* step = std::getenv("QVS_UI_FONT_STEP"); step && *step) desktop->enlarge_fonts(std::atoi(step));
    qvs::ui::set_backend(desktop.get());
    int code = 0;
    try {
        if (correction) {
            ORV_Init();
            g_nLanguage = 1;
            {
                CMiradelDlg dlg(nullptr);
                dlg.do_modal();
                qvs::ui::wait_for_workers();
            }
        } else {
            theApp.InitInstance();
        }
    } catch (const std::exception& e) {
        // Out of memory at the start, say: a message, not an abort.
        std::cerr << "trevasc: the window stopped: " << e.what() << "." << std::endl;
        code = 1;
    }
    const int exit_code = theApp.ExitInstance();
    if (code == 0) code = exit_code;
    qvs::ui::set_backend(nullptr);
    return code;
}
