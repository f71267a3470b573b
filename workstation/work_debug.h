// The page behind the tab "R&D Debug": the camera's eight stitching values, edited by field,
// step button and Save, reset to the camera's defaults, and the automatic fine tuning with
// the switch that turns its corrections on and off on the camera.
// A child dialog the main window lays over its tab control.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "qvs_autoft.h"
#include "qvs_ui/dialog.h"

class CWorkDebug : public qvs::ui::dialog {
public:
    // What the page and its tuning worker need of the main window beyond the page's own controls.
    class Host {
    public:
        // A job of the page has started (interface thread); it has ended (its worker, as it ends).
        virtual void JobStarted() = 0;
        virtual void PostJobEnded() = 0;
        // The tuning's worker has ended (worker thread): a close waiting for it goes ahead.
        virtual void PostTuningEnded() = 0;
        // The work mode list set to "debug" and the change sent through the window's message map.
        virtual void ChooseDebugMode() = 0;
        // The user page shows the calibration mode the tuning switched (worker thread).
        virtual void RefreshUserPage() = 0;

    protected:
        ~Host() = default;
    };

    // The main window passes itself; a page alone (the tests') has no host.
    explicit CWorkDebug(Host* host = nullptr);

    bool on_init_dialog() override;  // OnInitDialog
    void do_data_exchange(qvs::ui::data_exchange& dx) override;
    bool pre_translate_key(qvs::ui::key k) override;  // PreTranslateMessage

    // Counts the page's boxes, so an action knows whether one of its steps has reported already.
    int message_box(const std::string& text, const std::string& caption = {}, unsigned type = 0) override;

    // The page's status line: its status field, the debugger output and the result file.
    void ShowStatus(std::string text);
    // The page's controls that talk to the camera (none usable while a job runs).
    std::vector<int> CameraControls() const;

    // Stitching values.
    // A failure the camera caused goes to the status line and, for an action the user asked for
    // (not a field left), into one box naming what failed.
    bool SendStitchParameters(bool report_in_box = true);
    void RefreshPage();
    // True once the page holds all eight values read from the camera now logged in; until then
    // nothing is sent, so defaults or another camera's values never overwrite its calibration.
    bool HoldsCameraValues() const;

    void OnTest();
    void OnSave();
    void OnDefault();
    void OnKillFocusFovX();
    void OnKillFocusFovY();
    void OnKillFocusYaw();
    void OnKillFocusPitch();
    void OnKillFocusRoll();
    void OnKillFocusCenterX();
    void OnKillFocusCenterY();
    void OnFovXPlus();
    void OnFovXMinus();
    void OnFovYPlus();
    void OnFovYMinus();
    void OnRollPlus();
    void OnRollMinus();
    void OnYawPlus();
    void OnYawMinus();
    void OnPitchPlus();
    void OnPitchMinus();
    void OnCenterXPlus();
    void OnCenterXMinus();
    void OnCenterYPlus();
    void OnCenterYMinus();
    // The sliders only show where each value lies (they are disabled); these take a slider's
    // position into its value, kept for a slider that is ever enabled.
    void OnSliderFovX(long* result);
    void OnSliderFovY(long* result);
    void OnSliderRoll(long* result);
    void OnSliderYaw(long* result);
    void OnSliderPitch(long* result);
    void OnSliderCenterX(long* result);
    void OnSliderCenterY(long* result);

    // Fine-tuning switch, corrections and settings (aft_corrections.cpp).
    bool WriteAftCorrections(const znQVS_ROTATION* adjust);
    std::string GetCorrectionsEnabled(std::string& reply);
    bool SetCorrectionsEnabled(const std::string& value);
    void OnAftSwitch();
    void LoadAftIni();
    void SaveAftIni();

    // The fine-tuning worker (aft_worker.cpp).
    void OnAutoFineTuning();
    static unsigned AftThread(void* page);
    void AutoFineTuningWorker();
    // A tuning runs from the button until its worker has enabled the controls again.
    bool TuningRunning() const { return m_bTuningRunning.load(); }
    // The running tuning stops at its next step and sends nothing more to the camera (the window
    // is closing); the step under way, the tuning library's run included, is finished first.
    void StopTuning() { m_bStopTuning = true; }
    bool TuningStopRequested() const { return m_bStopTuning.load(); }
    // The close question holds the tuning before it keeps or sends anything while it is up, so
    // its answer still means what it says. False (nothing held) when the tuning has already gone
    // past that point; each true is paired with one ReleaseSend.
    bool HoldSend();
    void ReleaseSend();

    // Members in the order of the dialog template's rows.
    int m_nFovX = 1000;
    int m_nFovY = 1000;
    int m_nRoll = 0;
    int m_nYaw = 0;
    int m_nPitch = 0;
    int m_nCenterX = 0;
    int m_nCenterY = 0;
    int m_nAftSwitch = -1;
    // "aft.ini"'s defaults and the range its scale is held to. The tuning library itself accepts
    // 0.1 .. 1; the page never passes less than 0.2, and a file saying less is read as 0.2.
    static constexpr int kAftOffsetDefault = 20;
    static constexpr double kAftScaleDefault = 0.25;
    static constexpr double kAftScaleLowest = 0.2;
    static constexpr double kAftScaleHighest = 1.0;
    unsigned m_u32MaxOffset = kAftOffsetDefault;
    double m_dScaleRatio = kAftScaleDefault;
    // Third line of "aft.ini": "joint" (every seam at once) or "offsets" (neighbour offsets).
    bool m_bAftJoint = true;
    qvs::ui::bitmap m_bmpButtons[14];

private:
    struct value_row;
    static const value_row kRows[7];
    void kill_focus(int row, bool report_in_box = false);
    void step(int row, bool plus);
    void take_slider(int row, long* result);
    int& member(int row);
    // The camera's limits of a row's value (any int before they are known).
    void CameraRange(int row, int& low, int& high) const;

    // True, with the run log told, when the tuning was asked to stop.
    bool TuningStopped();
    // Steps of the tuning worker (aft_worker.cpp): each false when the tuning ends there, with
    // the reason shown (TuningFailed: on the status line and in a box).
    struct tuning_buffers;
    void TuningFailed(const std::string& text);
    // After a failed transfer: a line saying the camera did not answer, with the SDK's reason;
    // empty when it answered (and refused).
    static std::string LostCameraLine();
    bool TuningInFactoryMode();
    bool FetchTuningPictures(int login, std::vector<std::string>& params);
    bool FetchFactoryCalibration(int login);
    bool RunTuningLibrary(znQVS_AUTO_FT_CONFIG& config, znQVS_AUTO_FT_OUTPUT& output);
    void KeepTuningResult(const znQVS_AUTO_FT_OUTPUT& output, tuning_buffers& buffers);
    // The worker's last check before it keeps or sends the run's result: waits while the close
    // question is up, then true when the tuning goes on to send.
    bool PassSendGate();
    // Sets the camera back to the client calibration mode when this tuning switched it to factory
    // and has not sent corrections; empty when done or nothing to do, else a line saying it failed.
    // Worker thread.
    std::string RestoreCalibrationMode();

    std::atomic<int> m_nBoxesShown{0};  // the tuning's worker shows boxes too
    // m_nBoxesShown before and after the last field left (UI thread).
    int m_nBoxesBeforeFieldLeft = 0, m_nBoxesAfterFieldLeft = 0;
    int m_nValuesLogin = -1;       // the login whose complete read the members hold, -1 none
    int m_nWorkerLogin = -1;       // the login the running tuning was started on
    bool m_bModeSwitched = false;  // worker thread: the running tuning set the camera from client to factory
    std::atomic<bool> m_bTuningRunning{false};
    std::atomic<bool> m_bStopTuning{false};
    std::mutex m_sendGate;
    std::condition_variable m_sendGateOpen;
    int m_nSendHolds = 0;     // under m_sendGate
    bool m_bSending = false;  // under m_sendGate: the running tuning went past the gate
    Host* host_;
};
