// The main calibration window: login fields, device information, previews, device settings and
// the tab control with the calibration pages.
#pragma once

#include <string>

#include "qvs_ui/dialog.h"
#include "work_debug.h"
#include "work_factory.h"
#include "work_user.h"

class CQVSPDlg;

// The one main window; pages and worker threads reach it through here.
extern CQVSPDlg* g_pMainDlg;
// The main window as the discovery callback addresses it; set when the window opens.
extern qvs::ui::dialog* g_hMainWnd;
// Set by the main window: previews register no guide-overlay callbacks while it is set.
extern int g_bGuideOverlayOff;
// The guide overlays' scales: x and y of preview window 1, then of window 2, each the window's
// size in pixels over the sensor picture's 3840 x 2160; computed when the main window opens.
extern float g_fGuideScale[4];

// "%s build %d-%02d-%02d %s" from the title text and the compiler's date ("Mar 13 2019") and time.
std::string BuildWindowTitle(const char* title_text, const char* build_date, const char* build_time);

class CQVSPDlg : public qvs::ui::dialog {
public:
    explicit CQVSPDlg(qvs::ui::dialog* parent = nullptr);
    ~CQVSPDlg() override;

    bool on_init_dialog() override;
    void do_data_exchange(qvs::ui::data_exchange& dx) override;
    bool pre_translate_key(qvs::ui::key k) override;

    void OnTabSelChange();
    void ShowStatus(std::string text);
    void LoadConfigIni();
    void SaveConfigIni();

    // Members in declaration order.
    CWorkFactory m_pageFactory;
    CWorkUser m_pageUser;
    CWorkDebug m_pageDebug;
    qvs::ui::dialog* m_pages[3] = {nullptr, nullptr, nullptr};
    int m_nPageCount = 0;
    int m_nCurTab = 0;
    int m_nPort = 8000;
    std::string m_strAddress;
    std::string m_strUser = "admin";
    std::string m_strPassword;
    std::string m_strSerial;
    std::string m_strVersion;
    std::string m_strDeviceName;
    int m_nStartChannel = 1;
    int m_nChannelCount = 4;
    int m_bLoggedIn = 0;
    int m_bPreviewing = 0;
    int m_nCurChannel = 1;
    int m_lPlayHandle[4] = {-1, -1, -1, -1};
    int m_nLayout = 2;  // 0 one window, 1 two, 2 four
    int m_nCaptureRow = 0;
    int m_nCaptureCount[7] = {0, 0, 0, 0, 0, 0, 0};
    std::string m_strPicFolder = "pic\\";
    int m_bModeSet = 0;
    int m_nCaptureGroup = 1;
    float m_fPjDis = 0.0f;
    int m_nVideoOutputMode = -1;
    qvs::ui::rect m_rcWindow1;
    qvs::ui::rect m_rcPreviewArea;
    int m_nWorkMode = -1;  // 0 "standard", 1 "debug"
    int m_bReLogin = 0;
};
