// The correction window's sensors: the list of their adjustments, the sensor choice, the
// adjustment buttons (on the device, or on the records of a recorded video), the resets and the
// parameter files.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "correction_session.h"
#include "sensor_records.h"

namespace qvs::ui {
class dialog;
}

// The sensor list's columns: the sensor, tilt and pan, and for a one-channel picture (a device's or
// a recorded video's) rotation and field of view too. They share the list's width, so that none
// lies beyond its right edge; the values of the columns kept stay.
void ShowSensorColumns(qvs::ui::dialog& window, bool rotation_and_fov);

class SensorPanel {
public:
    // What the sensor list needs of its window beyond the window's controls.
    class Host {
    public:
        virtual std::int32_t LoginId() const = 0;
        virtual int CurrentChannel() const = 0;
        virtual void SaveConfigIni() = 0;
        virtual void DialogTrace(const std::string& text) const = 0;
        virtual bool PlaysOfflineVideo() const = 0;  // the buttons change a recorded video's records
        virtual std::string DeviceSerial() const = 0;
        // A big device's sensor lies on this channel: the live view moves there.
        virtual void ShowSensorChannel(int channel) = 0;
        virtual int OfflinePort() const = 0;  // the recorded video's play port, -1 when none
        virtual DeviceKind Kind() const = 0;
        // The mean colour of check area 0..3 in the colour check's last detection.
        virtual void AreaColour(int area, std::int32_t colour[3]) const = 0;

    protected:
        ~Host() = default;
    };

    SensorPanel(qvs::ui::dialog& window, Host& host);
    SensorPanel(const SensorPanel&) = delete;
    SensorPanel& operator=(const SensorPanel&) = delete;

    // The sensor choice and list for the device's n sensors, and their values read back.
    void ListSensors(int n);
    void ReadBack(int n);
    // The values go; the sensor numbers stay.
    void ClearValues();

    bool AdjustSensor(int sensor, int type, int value);
    bool ResetSensor(int sensor);
    bool ReadSensorAdjustment(int sensor);
    void AdjustSelectedSensor(int type, int value);
    void OnAdjustButton(int id, int type, int big_sign, int small_sign);
    void OnSensorChange();
    void OnResetSensor();
    void OnResetAllSensors();

    void OnExportParameters();
    void OnImportParameters();
    bool ExportSensorParameters(const std::string& path);
    bool ImportSensorParameters(const std::string& path);

    // Offline adjustment records (one per sensor), changed by the adjustment buttons and the import
    // while a recorded video plays.
    bool OfflineAdjustSelectedSensor(int kind, int value);
    bool OfflineAdjustmentbySensorNo(int sensor, int kind, int value);

    int step = 2;                     // the adjustment level of one click
    int selected_index = 0;           // the sensor choice, 0-based
    std::atomic<int> sensor_no{1};    // the sensor the arrows move, 1-based (the live view marks it)
    std::atomic<int> sensor_slot{1};  // the selected sensor's quarter of its channel's picture, 1..4
    // The records of a recorded video's eight sensors.
    OfflineSensorAdjustment offline_records[8] = {};

private:
    // The device's status text of the last adjustment sent, for the box of a refused one.
    std::string last_adjust_status_;
    qvs::ui::dialog& window_;
    Host& host_;
};
