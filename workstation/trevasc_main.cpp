// The workstation program: opens the main window on the desktop.
#include <cstdlib>
#include <iostream>

#include "qvs_ui/wx_backend.h"
#include "trevasc_app.h"

int main(int argc, char** argv) {
    // There is no command line: the toolkit sees only the program name.
    (void)argc;
    char* toolkit_argv[] = {argv[0], nullptr};
    std::string why_not;
    auto desktop = qvs::ui::wx_backend::start(1, toolkit_argv, why_not);
    if (!desktop) {
        std::cerr << "trevasc: cannot open the main window: " << why_not << "." << std::endl;
        return 1;
    }
    if (const char* dump = std::getenv("QVS_UI_DUMP"); dump && *dump) desktop->dump_windows_to(dump);
    qvs::ui::set_backend(desktop.get());
    theApp.InitInstance();
    int code = theApp.ExitInstance();
    qvs::ui::set_backend(nullptr);
    return code;
}
