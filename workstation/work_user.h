// The page behind the tab "User Calibration": moves the user's own calibration project to and from
// the camera, switches between factory and user calibration, and fetches the sensor pictures.
// A child dialog the main window lays over its tab control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvs_ui/dialog.h"

class CWorkUser : public qvs::ui::dialog {
public:
    // What the page and its worker need of the main window beyond the page's own controls.
    class Host {
    public:
        // A job of the page has started (interface thread); it has ended (its worker, as it ends).
        virtual void JobStarted() = 0;
        virtual void PostJobEnded() = 0;

    protected:
        ~Host() = default;
    };

    // The main window passes itself; a page alone (the tests') has no host.
    explicit CWorkUser(Host* host = nullptr);

    bool on_init_dialog() override;
    void do_data_exchange(qvs::ui::data_exchange& dx) override;
    // Enter in the page's fields does nothing (it never reaches the window's Log out).
    bool pre_translate_key(qvs::ui::key k) override;

    // Reads the camera's calibration mode into the mode box (called after a login).
    void RefreshPage();
    void OnCalibrationModeChange();
    void OnUploadPto();
    void OnDownloadPto();
    void OnCapture();
    // The capture on its worker thread, on the login it was started with.
    void UserCaptureWorker(std::int32_t login_id);

    // The page's status line: its status field, the debugger output and the result file.
    void ShowStatus(std::string text);
    // The page's controls that talk to the camera (none usable while a job runs).
    std::vector<int> CameraControls() const;

    int m_nCalibrationMode = -1;
    std::string m_strPtoFile;

private:
    Host* host_;
};

// Thread procedure of the capture: runs the page's worker; returns 0.
unsigned UserCaptureThread(CWorkUser* page, std::int32_t login_id);
