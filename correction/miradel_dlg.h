// The sensor correction window: login, the device's layout by kind, live view of one channel with
// the selected sensor marked, per-sensor picture adjustment, and export and import of the sensors'
// parameters.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "colour_cast.h"
#include "correction_settings.h"
#include "correction_session.h"
#include "playback.h"
#include "ptz_controls.h"
#include "sensor_panel.h"
#include "qvs_ui/dialog.h"

struct PLV_DC;

// Size of the buffer a channel capture starts with; it doubles while the picture does not fit,
// up to the limit, and starts small again after each capture that had to grow it.
constexpr std::uint32_t kCaptureBufferStart = 2097152, kCaptureBufferLimit = 10485760;

class CMiradelDlg : public qvs::ui::dialog,
                    private PtzPanel::Host,
                    private ColourCastPanel::Host,
                    private Playback::Host,
                    private SensorPanel::Host,
                    private CorrectionSession::Host {
public:
    explicit CMiradelDlg(qvs::ui::dialog* parent = nullptr);
    ~CMiradelDlg() override;

    bool on_init_dialog() override;
    void do_data_exchange(qvs::ui::data_exchange& dx) override;
    bool pre_translate_key(qvs::ui::key k) override;
    void on_ok() override {}    // Enter does not close the window
    void on_cancel() override;  // the close box: OnClose
    // The window's boxes, on the interface thread: the close notice gives way to any other box,
    // so the technician never has boxes piled on one another.
    int message_box(const std::string& text, const std::string& caption = {}, unsigned type = 0) override;

    // Frame.
    void OnClose();
    void OnSysCommand(int command);  // the about box
    void LoadConfigIni();
    void SaveConfigIni() override;
    CorrectionSettings SettingsOfMembers() const;
    void ApplySettings(const CorrectionSettings& s);
    bool SaveWorkMode(int mode);
    void DialogTrace(const std::string& text) const override;

    // Login and device kind.
    void OnLogin();
    // The camera refused a request because the login is no longer valid (it restarted): the window
    // shows itself logged out, as a Log out would leave it, and says to log in again.
    void LoginNoLongerValid();
    void ApplyDeviceKind();
    // What needs a device: usable while logged in; after a logout back as before any login, the
    // colour check switched off.
    // The device-kind controls shown as the window opened (after a logout).
    void ShowOpeningLayout();
    void EnableDeviceControls(bool logged_in);
    // After a logout the window shows no device: no type, version, serial or sensor values (the
    // serial itself stays: discovery knows the device of the last login by it).
    void ShowLoggedOutDevice();

    // Device discovery; it ends before the window goes, and no event is handled after that.
    void OnRefreshDiscovery();
    std::intptr_t OnDiscoveryMessage(std::uintptr_t wparam, std::intptr_t lparam);
    void StopDiscovery();

    // Live view (m_play's): forwarded for the window's own callers.
    void OnLiveView() { m_play.OnLiveView(); }
    int StartLiveView(int channel) { return m_play.StartLiveView(channel); }
    void StopLiveView() { m_play.StopLiveView(); }

    // The sensors (m_sensors'): forwarded for the window's own callers.
    bool AdjustSensor(int sensor, int type, int value) override { return m_sensors.AdjustSensor(sensor, type, value); }
    bool ResetSensor(int sensor) { return m_sensors.ResetSensor(sensor); }
    bool ExportSensorParameters(const std::string& path) { return m_sensors.ExportSensorParameters(path); }
    bool ImportSensorParameters(const std::string& path) { return m_sensors.ImportSensorParameters(path); }
    bool OfflineAdjustmentbySensorNo(int sensor, int kind, int value) {
        return m_sensors.OfflineAdjustmentbySensorNo(sensor, kind, value);
    }

    // Colour casts (the check itself is m_colour's).
    bool DetectColorCast(const std::string& path, const AreaRect& area, int threshold, std::int32_t colour[3]) {
        return m_colour.DetectColorCast(path, area, threshold, colour);
    }

    // The channel choice moves the live view (the PTZ panel's own controls go to m_ptz).
    void OnChannelChange();

    // One JPEG picture of a channel into the file at path (kind 0: colour check, 1: calibration).
    bool CaptureChannelPicture(std::uint8_t kind, const std::string& path, int channel) override;

    // Automatic correction of the stitching (big devices).
    void OnAutoCorrect();
    static unsigned TessvaneInitThread();
    static unsigned AutoCorrectionThread(CMiradelDlg* dlg);
    static bool AutoCorrectionRunning();
    void WaitForAutoCorrection();
    bool CallTessvaneExe();
    bool UploadPANOFile(const std::string& path, int channel);
    bool CompleteRestore();
    int RunHiddenProcess(const std::string& program, const std::string& arguments);
    void EnableCorrectionControls(bool enable);
    void OnTimer(int id);

    // Carried without any control, message or timer invoking them.
    void DrawSensorNumberTransparent(PLV_DC* dc);
    void OnSdkException(std::uint32_t code, std::int32_t handle);
    void RestartLiveView(int channel);
    int GetCurrentChannel() const;
    std::string RecordingFileName() const;  // "%04d%02d%02d%02d%02d%02d_ch%02d.mp4"
    void StartRecording();
    void StopRecording();
    void ReadChannelConfigBlocks();
    void FillResolutionList();
    bool RunTessvaneConsole(const std::string& verb);
    bool RunTessvaneSequence();
    bool RebootCamera();

    // Work modes, client type, factory restore.
    bool ApplyStitchingMode();
    void ApplyClientType();
    bool RestoreFactoryDefaults();
    void OnFactoryRestore();

    // The window's own state, and its parts: each owns its state and asks the window only for
    // what its Host names; the window's message map forwards to them.
    std::string m_strClientType = "0-基线版本";
    int m_nWorkMode = 2;
    CorrectionSession m_session{*this, *this};
    Playback m_play{*this, *this};
    SensorPanel m_sensors{*this, *this};
    PtzPanel m_ptz{*this, *this};
    ColourCastPanel m_colour{*this, *this};
    qvs::ui::bitmap m_hIcon;   // the window's icon
    int m_bClosing = 0;        // set once discovery was stopped for the close
    int m_bCloseAfterRun = 0;  // the close box was pressed during an automatic correction
    int m_bNoticeOpen = 0;     // the notice of that close is showing (interface thread only)
    // The colour check's controls were enabled when the running correction took them away.
    std::atomic<bool> m_bColourHeldByRun{false};
    int m_bLoggingIn = 0;  // interface thread: a login is under way
    int m_bRecording = 0;
    std::vector<int> m_resolutionData;  // item data of the resolution list
    std::string m_strUploadFile;        // the one-channel run's archive, relative to the program's folder
    // The buffer the next channel capture starts with (kCaptureBufferStart to kCaptureBufferLimit).
    std::uint32_t m_nCaptureBufferSize = kCaptureBufferStart;

    // The question whether to follow the device elsewhere is showing (interface thread only).
    int m_bAskingToFollow = 0;
    // The window itself logs out (a login again, the correction run's restore), not the user.
    std::atomic<int> m_bProgramLogout{0};

private:
    // What the parts ask of the window.
    int PreviewHandle() const override { return m_play.play_handle; }
    std::int32_t LoginId() const override { return m_session.device.lLoginID; }
    int CurrentChannel() const override { return m_session.current_channel; }
    void ShowWholePicture() override;
    int SelectedSensorNo() const override { return m_sensors.sensor_no; }
    void AreaDragged(const AreaRect& r) override { m_colour.SetPickedArea(r); }
    void SetAdjustmentStep(int step) override { m_sensors.step = step; }
    bool PlaysOfflineVideo() const override { return m_play.offline != 0; }
    std::string DeviceSerial() const override { return m_session.serial; }
    void ShowSensorChannel(int channel) override;
    int OfflinePort() const override { return m_play.offline_port; }
    DeviceKind Kind() const override { return m_session.kind; }
    int SelectedSensorSlot() const override { return m_sensors.sensor_slot; }
    bool ColourCheckOn() const override { return m_colour.on; }
    void CheckAreas(AreaRect areas[4]) const override { std::copy(m_colour.area_rect, m_colour.area_rect + 4, areas); }
    void AreaColour(int area, std::int32_t colour[3]) const override {
        std::copy(m_colour.area_colour[area], m_colour.area_colour[area] + 3, colour);
    }
};

// The largest step of one adjustment click. A step of 1000 already moves a sensor's picture by
// most of its width, turns it by ten degrees or widens its view by a tenth; beyond that one click
// takes the picture off its place (a typed 99999 blacked the sensor out).
constexpr int kMaxAdjustmentStep = 1000;

extern CMiradelDlg* g_hCorrectionWnd;
struct LOKAR_DEVICE_INFO;
// The discovery library's callback for this window: sends each event's device block to
// g_hCorrectionWnd with message 9000 and waits until it was handled.
void CorrectionDiscoveryCallback(const LOKAR_DEVICE_INFO* device, void* user);
// What the window says when it is closed during an automatic correction, in its language.
std::string CloseAfterRunText();
// The first line of a verdict file as a decimal number; -1 when the file does not open, -2 when
// the line does not begin with a number.
int ReadVerdictFromFile(const std::string& path);
