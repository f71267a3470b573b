// The main calibration window: login fields, device information, previews, device settings and
// the tab control with the calibration pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "camera_limits.h"
#include "capture_pictures.h"
#include "plyvora/frame_display.h"
#include "qvs_ui/dialog.h"
#include "trevasc_app.h"
#include "work_debug.h"
#include "work_factory.h"
#include "work_user.h"

class CQVSPDlg;

// The one main window, set while it exists. The pages and their workers reach the window through
// their Host; this is only for what runs where no window is at hand: the camera SDK's callbacks
// (the previews' draw callbacks, the ended-login notice) and work posted to the interface thread,
// which may run after the window has gone and so looks it up when it runs.
extern CQVSPDlg* g_pMainDlg;
// The main window as the discovery callback addresses it; set when the window opens. Atomic:
// the discovery library's thread reads it.
extern std::atomic<qvs::ui::dialog*> g_hMainWnd;
// Yellow, one pixel: the guide overlays' pen. Created at start-up, lives until the process ends.
extern GuidePen* g_penGuide;
// Set by the main window: previews register no guide-overlay callbacks while it is set.
extern int g_bGuideOverlayOff;
// The guide overlays' scales: x and y of preview window 1, then of window 2, each the window's
// size in pixels over the sensor picture's 3840 x 2160; computed when the main window opens.
extern float g_fGuideScale[4];

// The guide-point table: 7 groups of 10 lines, 16 ints each (corners of windows 1 and 2).
constexpr int kGuidePointEntries = 70;
extern int g_nGuidePoints[kGuidePointEntries][16];

// Metres truncated toward zero, saturated at the int range (NaN gives 0).
int StitchDistanceMetres(float metres);
// The last nine digits of a serial, its trailing letters dropped.
std::string SerialFolderKey(const std::string& serial);
// Reads "PointConfig.ini" (lines of a stream) into the guide-point table; defaults stay where lines are missing.
void ParsePointConfig(std::FILE* file);
void FillGuidePointDefaults();
// Per-frame draw callbacks of preview windows 1 and 2 (registered only while the overlay switch is off).
void DrawGuideWindow1(std::int32_t real_handle, void* dc, std::uint32_t user);
void DrawGuideWindow2(std::int32_t real_handle, void* dc, std::uint32_t user);

// The device's web page: port 80, never with the user name or password.
std::string DeviceWebAddress(const std::string& address);

// "%s build %d-%02d-%02d %s" from the title text and the compiler's date ("Mar 13 2019") and time.
std::string BuildWindowTitle(const char* title_text, const char* build_date, const char* build_time);

class CQVSPDlg : public qvs::ui::dialog, private CWorkFactory::Host, private CWorkUser::Host, private CWorkDebug::Host {
public:
    explicit CQVSPDlg(qvs::ui::dialog* parent = nullptr);
    ~CQVSPDlg() override;

    bool on_init_dialog() override;
    void do_data_exchange(qvs::ui::data_exchange& dx) override;
    bool pre_translate_key(qvs::ui::key k) override;
    // The close box. While the fine tuning runs the window asks whether to wait for it or to stop
    // it before it sends anything, and stays until it has ended; while another page's job runs
    // (a capture, a calibration) it says in its title that it closes when the job has ended.
    void on_cancel() override;
    // The fine tuning has ended (interface thread): a close waiting for it goes ahead.
    void OnTuningEnded();

    // A page's job (a worker) starts or has ended (interface thread): while any runs, no control
    // of the window or its pages that talks to the camera is enabled, and a command of one that
    // comes some other road is refused; they come back as they were when the last job ends.
    void JobStarted() override;
    void JobEnded();
    bool JobRunning() const { return m_nRunningJobs > 0; }
    void UpdateSessionControls();
    // The window and its pages, each with its controls that talk to the camera.
    std::vector<std::pair<qvs::ui::dialog*, std::vector<int>>> CameraControls();

    void OnTabSelChange();
    void ShowStatus(std::string text);
    void LoadConfigIni();
    void SaveConfigIni();

    // Device session and login.
    bool LoginDevice();
    void ReadDeviceConfig();
    void ReadChannelConfig();
    void FillChannelLists();
    void BuildCaptureRows();
    void OnLogin();
    // The camera refused a request because the login is no longer valid (it restarted): the window
    // shows itself logged out, as a Log out would leave it.
    void LoginNoLongerValid();
    // After a login has ended: Login (or Log out) usable again unless a job holds it.
    void UpdateLoginButton();
    // After a logout: the device's texts and the preview layout as before any login.
    void ShowLoggedOutDevice();
    // Stops previews and logs out; the window's object may go after this.
    void CloseDeviceSession();

    // Previews.
    void StartPreview() override;
    // With `failure` given, a failure's box text goes there (when it holds none yet) instead of
    // into a box of its own.
    int StartRealPlay(int channel, int window, std::string* failure = nullptr);
    void StopPreview() override;
    void StopRealPlay(int& handle);
    void OnLiveView();
    // The previews' watch, once a second while they run: previews that have shown no picture for
    // kPreviewSilenceSeconds have lost the camera. They stop, so no old picture stands for a live
    // one, and one box says so.
    static constexpr int kPreviewWatchTimer = 2002;
    static constexpr int kPreviewSilenceSeconds = 5;
    void WatchPreview();
    void OnPreviewChannelChange();
    void LoadPointConfig();

    // Picture capture.
    void OnCaptureChannelChange();
    void OnCapture();
    void OnCaptureListClick();
    bool DeleteRowPictures(int row, int index);
    bool ClearRowPictures(int row);
    void OnClearAllPictures();
    void OnCapturePanorama();

    // Device discovery and the web page.
    void OnRefreshDiscovery();
    std::intptr_t OnDiscoveryMessage(std::uintptr_t wparam, std::intptr_t lparam);
    // Ends discovery before the window goes; no device message is handled after it.
    void StopDiscovery();
    void OnOpenBrowser();

    // Operations no control or message leads to (qvsp_carried.cpp). A flag of a channel's
    // on-screen display, its sensors' mirror and its corridor mode, each read and written back
    // whole; the upload of a calibration archive (file type 27) to the current channel with its
    // progress in the status line; and a stream callback (user value: the window) that plays the
    // stream in preview window 1.
    bool SwitchOsdDisplay(int channel, bool show);
    bool SetSensorMirror(int channel, std::uint8_t mirror);
    bool SetCorridorMode(int channel, bool enable);
    bool UploadCalibrationArchive(const std::string& path);
    static void PlayStreamCallback(std::int32_t real_handle, std::uint32_t type, std::uint8_t* buffer,
                                   std::uint32_t length, void* user);
    // Stops the stream the callback plays and frees its port.
    void CloseStreamPort();

    // Device settings.
    int GetVideoOutputMode();
    bool SetVideoOutputMode(int mode);
    float GetStitchingDistance();
    bool SetStitchingDistance(float distance);
    bool ReadCalibrationCapabilities();
    bool RebootDevice();
    // Reboots after a mode change and logs out; a refused reboot keeps the session and shows one box.
    void RebootAndLogOut();
    void OnSave();
    void OnWorkModeChange();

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
    // The distance the camera last confirmed: the field may keep a value that did not reach it.
    float m_fCameraDistance = 0.0f;
    int m_nVideoOutputMode = -1;
    qvs::ui::rect m_rcWindow1;
    qvs::ui::rect m_rcPreviewArea;
    int m_nWorkMode = -1;  // 0 "standard", 1 "debug"
    int m_bReLogin = 0;
    int m_bClosing = 0;
    int m_bAskingToFollow = 0;    // the question whether to follow the device elsewhere is up
    int m_bCloseAfterTuning = 0;  // the user closed the window while the fine tuning ran
    int m_bCloseAfterJobs = 0;    // the user closed the window while another page's job ran
    int m_bLoggingIn = 0;         // interface thread: a login is under way
    int m_nRunningJobs = 0;       // interface thread: the pages' workers started and not yet ended
    // Interface thread: the controls a job disabled, to be enabled again when the last job ends.
    std::vector<std::pair<qvs::ui::dialog*, int>> m_heldControls;
    // The four preview windows as the play layer addresses them (controls 1004, 1003, 1006, 1007).
    qvs::plyvora::preview_window m_wndPreview[4];
    std::atomic<int> m_nStreamPort{-1};  // play port of PlayStreamCallback's stream
    unsigned long m_nWatchedFrames = 0;  // interface thread: pictures shown at the last watch
    int m_nSilentSeconds = 0;            // interface thread: watches in a row that saw none new

private:
    // What the pages and their workers ask of the window (their Host); the rest of each Host is
    // one of the public operations above.
    // From a worker as it ends: JobEnded on the interface thread, if the main window is still there.
    void PostJobEnded() override;
    // From the tuning's worker as it ends: OnTuningEnded on the interface thread, likewise.
    void PostTuningEnded() override;
    std::string DeviceSerial() const override { return m_strSerial; }
    std::int32_t PanoramaPlayHandle() const override { return m_lPlayHandle[0]; }
    void SwitchToDebugMode() override;
    void ChooseDebugMode() override;
    void RefreshUserPage() override { m_pageUser.RefreshPage(); }
};
