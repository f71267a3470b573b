// The sensor correction window: login, the device's layout by kind, live view of one channel with
// the selected sensor marked, per-sensor picture adjustment, and export and import of the sensors'
// parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "correction_settings.h"
#include "ptz_controls.h"
#include "device_session.h"
#include "qvs_ui/dialog.h"

struct PLV_DC;

class CMiradelDlg : public qvs::ui::dialog {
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
    void OnSize(int type, int width, int height);
    void MoveVideoWindow(const qvs::ui::rect& r);
    void LoadConfigIni();
    void SaveConfigIni();
    CorrectionSettings SettingsOfMembers() const;
    void ApplySettings(const CorrectionSettings& s);
    void LoadRectConfig();
    void SaveRectConfig();
    bool SaveWorkMode(int mode);
    void ResetColorCastResults();
    void DialogTrace(const std::string& text) const;

    // Login and device kind.
    void OnLogin();
    bool LoginDevice();
    void ReadDeviceConfig();
    void ReadChannelConfig();
    void ApplyDeviceKind();
    // What needs a device: usable while logged in; after a logout back as before any login, the
    // colour check switched off.
    void EnableDeviceControls(bool logged_in);
    // After a logout the window shows no device: no type, version, serial or sensor values (the
    // serial itself stays: discovery knows the device of the last login by it).
    void ShowLoggedOutDevice();

    // Device discovery; it ends before the window goes, and no event is handled after that.
    void OnRefreshDiscovery();
    std::intptr_t OnDiscoveryMessage(std::uintptr_t wparam, std::intptr_t lparam);
    void StopDiscovery();

    // Live view.
    void OnLiveView();
    int StartLiveView(int channel);
    void StopLiveView();
    // Draws the overlays on a picture about to be shown (the play library's draw callback).
    void DrawOverlay(PLV_DC* dc);
    // Mouse over the video area (client pixels): a drag zooms a big device's picture, a right
    // click shows it whole again; on the one-channel device a drag turns the view, the wheel zooms.
    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseMove(int x, int y);
    void OnRButtonDown(int x, int y);
    void OnMouseWheel(int delta);

    // Sensor adjustment.
    bool AdjustSensor(int sensor, int type, int value);
    bool ResetSensor(int sensor);
    bool ReadSensorAdjustment(int sensor);
    void AdjustSelectedSensor(int type, int value);
    void OnAdjustButton(int id, int type, int big_value, int small_value);
    void OnSensorChange();
    void OnResetSensor();
    void OnResetAllSensors();

    // Parameter files.
    void OnExportParameters();
    void OnImportParameters();
    bool ExportSensorParameters(const std::string& path);
    bool ImportSensorParameters(const std::string& path);

    // Offline adjustment records (one per sensor), changed by the adjustment buttons and the import
    // while m_bOfflineAdjust is set.
    bool OfflineAdjustSelectedSensor(int kind, int value);
    bool OfflineAdjustmentbySensorNo(int sensor, int kind, int value);
    // Button "OffLine Correct": plays a chosen video file for offline adjustment, or stops it.
    void OnOfflineAdjust();
    static void OfflineFileEndCallback(std::int32_t port, void* user);
    void StopOfflinePlayback();  // stops the video and frees its port (joins the play thread)

    // Colour casts between the sensors of a channel.
    void SetColorCheck(bool on);  // the switch and the live view's copy of it
    bool DetectColorCast(const std::string& path, const AreaRect& area, int threshold, std::int32_t colour[3]);
    void DetectFourAreas(const std::string& path);
    void EnableColorCastControls(bool enable);
    void OnColorCastDetectSwitch();
    void OnColorCastDetect();
    void OnOfflinePictureDetect();
    void OnColorCastCorrect();
    void OnCorrectionRestore();
    void OnPickArea(int k);  // area k = 0..3
    void OnPickArea1() { OnPickArea(0); }
    void OnPickArea2() { OnPickArea(1); }
    void OnPickArea3() { OnPickArea(2); }
    void OnPickArea4() { OnPickArea(3); }
    bool SetPickedArea(const AreaRect& r);
    std::string SendAreaColours();
    void InstallColorCastHandlers();

    // PTZ, lens and auxiliary controls, the channel and resolution choices.
    int GetPreviewHandle() const;
    int GetPtzSpeedIndex() const;
    void SendPtzCommand(int handle, int command, int stop, int speed);
    void TogglePtzSwitch(int control, int& state, int command, int off_caption);
    void OnPtzAuto();
    void OnLight() { TogglePtzSwitch(1037, m_bLight, 2, 32); }
    void OnWiper() { TogglePtzSwitch(1038, m_bWiper, 3, 33); }
    void OnFan() { TogglePtzSwitch(1039, m_bFan, 4, 34); }
    void OnHeater() { TogglePtzSwitch(1040, m_bHeater, 5, 35); }
    void OnAux1() { TogglePtzSwitch(1041, m_bAux1, 6, 36); }
    void OnAux2() { TogglePtzSwitch(1043, m_bAux2, 7, 37); }
    void OnAssistFocus();
    void OnSimpleRestore();
    void OnLensInit();
    void OnResolutionChange();
    void OnChannelChange();
    void InstallPtzHandlers();

    // One JPEG picture of a channel into the file at path (kind 0: colour check, 1: calibration).
    bool CaptureChannelPicture(std::uint8_t kind, const std::string& path, int channel);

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
    void DrawSensorNumber(PLV_DC* dc);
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

    // Members (declaration order of the window).
    std::atomic<bool> m_bColorCheck{false};  // also switched off by the correction run's logout
    std::atomic<int> m_bLogin{0};            // also changed by the correction run's logout
    std::atomic<int> m_bPlaying{0};
    DeviceSession m_deviceSession;
    int m_nCurChannel = -1;
    std::atomic<int> m_lPlayHandle{-1};
    int m_bOfflineAdjust = 0;
    int m_bRelogin = 0;
    qvs::ui::rect m_rcVideo;
    int m_bInitDone = 0;
    std::string m_strIP;
    unsigned m_nPort = 8000;
    std::string m_strUser = "admin";
    std::string m_strPassword;
    std::string m_strSerial;
    std::string m_strVersion;
    std::string m_strDevType;
    std::string m_strClientType = "0-基线版本";
    int m_nStep = 2;
    int m_nSensorIndex = 0;
    std::atomic<int> m_nSensorNo{1};
    int m_nWheelStep = 1;
    std::string m_strArea[4];
    std::string m_strThreshold = "10";
    int m_nWorkMode = 2;
    CPTZButton m_ptzButtons[14];
    int m_bPtzAuto = 0, m_bLight = 0, m_bWiper = 0, m_bFan = 0, m_bHeater = 0, m_bAux1 = 0, m_bAux2 = 0;
    std::uint8_t m_byResolution = 0;
    qvs::ui::bitmap m_hIcon;   // the window's icon
    int m_bClosing = 0;        // set once discovery was stopped for the close
    int m_bCloseAfterRun = 0;  // the close box was pressed during an automatic correction
    int m_bNoticeOpen = 0;     // the notice of that close is showing (interface thread only)
    int m_bRecording = 0;
    std::vector<int> m_resolutionData;  // item data of the resolution list
    std::string m_strUploadFile;        // the one-channel run's archive, relative to the program's folder
};

// The largest step of one adjustment click. A step of 1000 already moves a sensor's picture by
// most of its width, turns it by ten degrees or widens its view by a tenth; beyond that one click
// takes the picture off its place (a typed 99999 blacked the sensor out).
constexpr int kMaxAdjustmentStep = 1000;

// The correction window's device kind after login (one window at a time).
extern bool g_bBigDevice, g_bSmallDevice;
extern int g_bBig41, g_bBig81;
extern std::atomic<int> g_nSensorSlot;
extern std::atomic<int> g_nPlayPort;     // play port of the live view, -1 when none
extern std::atomic<int> g_nOfflinePort;  // play port of the offline video, -1 when none (apart from live view)
struct OfflineSensorAdjustment;
extern OfflineSensorAdjustment g_offlineSensor[8];
extern CMiradelDlg* g_hCorrectionWnd;
struct LOKAR_DEVICE_INFO;
// The discovery library's callback for this window: sends each event's device block to
// g_hCorrectionWnd with message 9000 and waits until it was handled.
void CorrectionDiscoveryCallback(const LOKAR_DEVICE_INFO* device, void* user);
// What the window says when it is closed during an automatic correction.
extern const char* const kCloseAfterRunText;
// Channels of a big device corrected in this login; the algorithm side is ready once marked.
extern int g_bChannel2Corrected, g_bChannel3Corrected;
extern std::atomic<bool> g_bAlgorithmReady;
extern std::int32_t g_lUploadHandle;
// The first line of a verdict file as a decimal number; -1 when the file does not open, -2 when
// the line does not begin with a number.
int ReadVerdictFromFile(const std::string& path);
// Base64 (standard alphabet, "=" fill); the encoder breaks lines after 80 characters with CR LF.
// Both return the characters or bytes written, -1 on a missing or empty argument, an output too
// small, or (decoding) a character outside the alphabet or an incomplete group. The decoder
// writes a terminating zero after the bytes, which must fit too.
int Base64Encode(const unsigned char* data, int length, char* out, int out_size);
int Base64Decode(const char* text, unsigned char* out, int out_size, int length);
// The (index, name) entries of a device's resolution list reply, names up to 9 characters and
// indexes up to 2.
std::vector<std::pair<int, std::string>> ParseResolutionList(const std::string& reply);
extern AreaRect g_rcArea[4];
extern std::atomic<bool> g_bZoom;
// The display region of a zoomed picture, in 4096 x 1800 frame units.
AreaRect CurrentZoomRegion();

// Colour-check results per area: a cast seen (also before any detection), being picked with the
// mouse, and the mean red, green and blue of the last detection.
extern bool g_bAreaCast[4];
extern bool g_bAreaPick[4];
extern std::int32_t g_areaColor[4][3];

namespace cv {
class Mat;
}
// Mean red, green and blue (truncated) of the part of the area on a BGR picture; false and zeros
// when no pixel of the area lies on the picture.
bool AreaMeanColour(const cv::Mat& bgr, const AreaRect& area, std::int32_t colour[3]);
// No colour cast: every two of red, green and blue differ by less than the threshold.
bool ColourWithinThreshold(const std::int32_t colour[3], int threshold);

// Size of the buffer a channel capture starts with; it doubles while the picture does not fit,
// up to the limit, and starts small again after each capture that had to grow it.
constexpr std::uint32_t kCaptureBufferStart = 2097152, kCaptureBufferLimit = 10485760;
extern std::uint32_t g_nCaptureBufferSize;

// printf-style text of the window's messages, status lines and traces.
std::string DialogText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The folder of the settings files, "file/" and "color/": the program's folder (tests set their own).
std::string CorrectionFolder();

// "V%d.%dbuild %02d%02d%02d" (or with three version parts) from a version and a build date word.
std::string FormatVersionText(std::uint32_t version, std::uint32_t build);
// "%d%02d%02d" of a compiler date such as "Mar 13 2019".
std::string BuildDateText(const char* build_date);
// The 23 client editions and the 128-byte code of each; -1 when the name is not one of them.
int ClientEditionIndex(const std::string& name);
