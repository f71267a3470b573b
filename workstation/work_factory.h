// The production-calibration page, offered by the Chinese interface only: fetches the sensor
// pictures and the model file, runs the outside calibration program, judges its result, archives
// everything in the device's result folder and uploads the new factory calibration.
// A child dialog the main window lays over its tab control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvs_ui/dialog.h"

class CWorkFactory : public qvs::ui::dialog {
public:
    // What the page and its worker need of the main window beyond the page's own controls.
    class Host {
    public:
        // A job of the page has started (interface thread); it has ended (its worker, as it ends).
        virtual void JobStarted() = 0;
        virtual void PostJobEnded() = 0;
        // Interface thread.
        virtual std::string DeviceSerial() const = 0;
        virtual std::int32_t PanoramaPlayHandle() const = 0;  // preview window 1's, -1 when none
        // The work mode list set to "debug" and the change handled as the window handles its own.
        virtual void SwitchToDebugMode() = 0;
        // The previews stop while the calibration program runs, and start again after.
        virtual void StartPreview() = 0;
        virtual void StopPreview() = 0;

    protected:
        ~Host() = default;
    };

    // The main window passes itself; a page alone (the tests') has no host.
    explicit CWorkFactory(Host* host = nullptr);

    bool on_init_dialog() override;
    void do_data_exchange(qvs::ui::data_exchange& dx) override;
    // Enter in the page's fields does nothing (it never reaches the window's Log out).
    bool pre_translate_key(qvs::ui::key k) override;

    void OnCaptureCalibrateUpload();
    void OnCapturePanorama();
    // The whole calibration on the worker thread, on the login it was started with.
    void FactoryCalibrationWorker(std::int32_t login_id);
    // Reads the three values of the result file; false when it is missing or unreadable, has fewer
    // than three lines or a value that is not a finite number (the members keep what was read).
    bool ReadCalibrationResult();
    void ArchiveCalibrationFiles();
    // After a login: clears the status line and shows the members.
    void RefreshPage();
    // The page's status line: its status field, the debugger output and the result file.
    void ShowStatus(std::string text);
    // The page's controls that talk to the camera (none usable while a job runs).
    std::vector<int> CameraControls() const;

    int m_nSensorCount = 4;
    float m_fFixtureRadius = 1.5f;
    double m_dMaxReprojError = 0.0;
    double m_dMeanReprojError = 0.0;
    double m_dMatchedPairs = 0.0;

private:
    Host* host_;
};

// Thread procedure of the calibration: runs the page's worker, then enables its button; returns 0.
unsigned CalprodThread(CWorkFactory* page, std::int32_t login_id);
