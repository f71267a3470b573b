// The sensors of the correction window: their list, the adjustment buttons, the resets and the
// parameter files.
#include "sensor_panel.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "colour_cast.h"
#include "device_access.h"
#include "correction_settings.h"
#include "correction_template.h"
#include "file_transfer.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_std.h"
#include "os/clock.h"
#include "os/files.h"
#include "plv_ports.h"
#include "qvs_ui/backend.h"
#include "qvs_ui/dialog.h"
#include "sensor_records.h"
#include "settings_numbers.h"
#include "startup_objects.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

namespace {
constexpr int kSensors = 8;  // the records and the read-back know eight sensors
}  // namespace

// Trims or extends the sensor list to three columns (sensor, tilt, pan) or five (with rotate and
// fov). Extra columns go from the end and missing ones are added, so cell texts in the kept
// columns stay.
void ShowSensorColumns(dialog& window, bool rotation_and_fov) {
    constexpr int list = cor::idc_sensor_list;
    struct column {
        ui_text title;
        int share;  // of the list's width
    };
    static constexpr column kColumns[5] = {
        {ui_text::sensor, 24}, {ui_text::tilt, 19}, {ui_text::pan, 19}, {ui_text::rotate, 20}, {ui_text::fov, 18}};
    const int count = rotation_and_fov ? 5 : 3;
    while (window.list_column_count(list) > count) window.list_delete_column(list, window.list_column_count(list) - 1);
    for (int i = window.list_column_count(list); i < count; ++i)
        window.list_insert_column(list, i, {GetUiText(kColumns[i].title), column_align::center, 0});
    // The list's frame and a vertical scroll bar take their room from the columns.
    const int inner = std::max(count * 20, window.item_rect(list).width() - 22);
    int shares = 0;
    for (int i = 0; i < count; ++i) shares += kColumns[i].share;
    int used = 0;
    // Each value column gets inner * share / shares, rounded down, and column 0 takes what is
    // left, so the widths add up to inner. With inner 278: tilt and pan 52 each, rotate 55, fov
    // 50, used 209, sensor column 69.
    for (int i = 1; i < count; ++i) {
        const int width = inner * kColumns[i].share / shares;
        window.list_set_column_width(list, i, width);
        used += width;
    }
    window.list_set_column_width(list, 0, inner - used);
}

SensorPanel::SensorPanel(dialog& window, Host& host) : window_(window), host_(host) {}

// Rebuilds the list's rows and the sensor combo for n sensors, both numbered from 1. Old values
// are gone; the rows hold only their numbers until ReadBack fills them.
void SensorPanel::ListSensors(int n) {
    window_.list_delete_all(cor::idc_sensor_list);
    window_.combo_reset(cor::idc_sensor);
    for (int i = 0; i < n; ++i) {
        window_.list_insert_item(cor::idc_sensor_list, i, std::to_string(i + 1));
        window_.combo_add(cor::idc_sensor, std::to_string(i + 1));
    }
}

// Reads sensors 1..n in order and stops at the first failure, whose box ReadSensorAdjustment has
// already shown; later rows keep what they held.
void SensorPanel::ReadBack(int n) {
    for (int s = 1; s <= n; ++s)
        if (!ReadSensorAdjustment(s)) break;
}

// Blanks every value cell but keeps the rows and column 0's sensor numbers.
void SensorPanel::ClearValues() {
    const int rows = window_.list_item_count(cor::idc_sensor_list);
    const int columns = window_.list_column_count(cor::idc_sensor_list);
    for (int r = 0; r < rows; ++r)
        for (int c = 1; c < columns; ++c) window_.list_set_item_text(cor::idc_sensor_list, r, c, "");
}

// ---- sensor adjustment

bool SensorPanel::AdjustSensor(int sensor, int type, int value) {
    if (host_.LoginId() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return false;
    }
    // A sensor number outside the device's eight touches nothing.
    if (sensor < 1 || sensor > kSensors) return false;
    // The record is zeroed first, so fields not set below go to the device as zero; that includes
    // the colour bytes for every type but 4.
    SensorAdjustRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    rec.byType = static_cast<std::uint8_t>(type);
    rec.bySensorNo = static_cast<std::uint8_t>(sensor);
    rec.nValue = value;
    rec.byFixed = 1;
    if (type == 4) {
        // The colour is the mean of the sensor's check area in the last detection (zero after a reset).
        const int k = host_.CurrentChannel() == 2 ? sensor - 1 : host_.CurrentChannel() == 3 ? sensor - 5 : -1;
        if (k >= 0 && k < 4) {
            std::int32_t colour[3];
            host_.AreaColour(k, colour);
            // Each component is clamped into a byte: -5 becomes 0 and 300 becomes 255.
            rec.byRed = static_cast<std::uint8_t>(std::clamp(colour[0], 0, 255));
            rec.byGreen = static_cast<std::uint8_t>(std::clamp(colour[1], 0, 255));
            rec.byBlue = static_cast<std::uint8_t>(std::clamp(colour[2], 0, 255));
        }
    }
    std::vector<char> status(ORV_STATUS_BUFFER_SIZE, 0);
    ORV_STD_CONTROL env;
    std::memset(&env, 0, sizeof env);
    env.lpCondBuffer = &rec;
    env.dwCondSize = sizeof rec;
    env.lpStatusBuffer = status.data();
    env.dwStatusSize = ORV_STATUS_BUFFER_SIZE;
    const bool sent = ORV_STDControl(host_.LoginId(), ORV_STD_SENSOR_ADJUST, &env) != 0;
    // The device's status text is kept whether or not the call succeeded, so AdjustSelectedSensor
    // can log it after a refusal.
    last_adjust_status_ = status.data();
    return sent;
}

bool SensorPanel::ResetSensor(int sensor) {
    if (host_.LoginId() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return false;
    }
    if (sensor < 1 || sensor > kSensors) return false;
    host_.DialogTrace(FormatText("bySensorNo:%d", sensor));
    SensorResetRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dwSize = sizeof rec;
    rec.bySensorNo = static_cast<std::uint8_t>(sensor);
    std::vector<char> status(ORV_STATUS_BUFFER_SIZE, 0);
    ORV_STD_CONTROL env;
    std::memset(&env, 0, sizeof env);
    env.lpCondBuffer = &rec;
    env.dwCondSize = sizeof rec;
    env.lpStatusBuffer = status.data();
    env.dwStatusSize = ORV_STATUS_BUFFER_SIZE;
    // After a reset the row is read back so the list shows the device's values. A failed read-back
    // shows its own box, but the reset still returns true.
    if (ORV_STDControl(host_.LoginId(), ORV_STD_SENSOR_RESET, &env)) {
        ReadSensorAdjustment(sensor);
        return true;
    }
    // One box in the main window's form: what failed, then why; the device's status words go to the log.
    const std::string why = DeviceFailureText(ORV_GetLastError(), SdkErrorMessage());
    host_.DialogTrace(status.data());
    window_.message_box(std::string(GetUiText(ui_text::sensor_reset_failed)) + "\n" + why);
    return false;
}

// Asks the device for one sensor's record and writes it into row sensor - 1. On failure a box
// carries the code, the message and the device's status, and the row keeps what it held.
bool SensorPanel::ReadSensorAdjustment(int sensor) {
    if (host_.LoginId() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return false;
    }
    if (sensor < 1 || sensor > kSensors) return false;
    host_.DialogTrace(FormatText("【GetSensorAdjustmentDatabySensorNo】bySensorNo:%d", sensor));
    std::uint32_t cond = static_cast<std::uint32_t>(sensor);
    SensorAdjustInfo info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    std::vector<char> status(ORV_STATUS_BUFFER_SIZE, 0);
    ORV_STD_CONFIG env;
    std::memset(&env, 0, sizeof env);
    env.lpCondBuffer = &cond;
    env.dwCondSize = sizeof cond;
    env.lpOutBuffer = &info;
    env.dwOutSize = sizeof info;
    env.lpStatusBuffer = status.data();
    env.dwStatusSize = ORV_STATUS_BUFFER_SIZE;
    if (!ORV_GetSTDConfig(host_.LoginId(), ORV_STD_SENSOR_READ, &env)) {
        const std::uint32_t code = ORV_GetLastError();
        const std::string msg = ORV_GetErrorMsg();
        host_.DialogTrace(status.data());
        window_.message_box(
            FormatUiText<ui_text::getting_parameters_failed>(static_cast<int>(code), msg.c_str(), status.data()));
        return false;
    }
    const int row = sensor - 1;
    // Big devices show tilt negated: a device value of 120 shows as -120. ImportSensorParameters
    // negates it again before sending.
    window_.list_set_item_text(cor::idc_sensor_list, row, 1,
                               std::to_string(host_.Kind().big ? -info.nTilt : info.nTilt));
    window_.list_set_item_text(cor::idc_sensor_list, row, 2, std::to_string(info.nPan));
    // Rotate and fov cells are written only when the channel combo has exactly one entry;
    // otherwise those cells are left as they were.
    if (window_.combo_count(cor::idc_channel) == 1) {
        window_.list_set_item_text(cor::idc_sensor_list, row, 3, std::to_string(info.nRotation));
        window_.list_set_item_text(cor::idc_sensor_list, row, 4, std::to_string(info.nFov));
    }
    return true;
}

void SensorPanel::AdjustSelectedSensor(int type, int value) {
    window_.update_data(true);
    // The sensor is the combo's selection plus one. With nothing selected this is 0, which
    // AdjustSensor refuses silently.
    const int sensor = window_.combo_cur_sel(cor::idc_sensor) + 1;
    if (AdjustSensor(sensor, type, value)) {
        // After success the row is read back from the device, not worked out locally.
        ReadSensorAdjustment(sensor);
    } else if (host_.LoginId() != -1 && sensor >= 1 && sensor <= kSensors) {
        // An arrow press the camera refused says so, as a refused reset does; the row keeps its values.
        const std::string why = DeviceFailureText(ORV_GetLastError(), SdkErrorMessage());
        host_.DialogTrace(last_adjust_status_);
        window_.message_box(std::string(GetUiText(ui_text::adjustment_failed)) + "\n" + why);
    }
    window_.set_focus(cor::idc_video);
}

void SensorPanel::OnAdjustButton(int id, int type, int big_sign, int small_sign) {
    // A failed data exchange (a wrong entry) or a zero step does nothing. The value sent is sign
    // times step: step 100 with big_sign -1 sends -100 on a big device.
    if (!window_.update_data(true)) return;
    if (step == 0) return;
    window_.enable_item(id, false);
    // The recorded video counts directions as the one-channel device does.
    if (host_.PlaysOfflineVideo()) {
        // Offline records always take small_sign, and the settings are not saved for them.
        OfflineAdjustSelectedSensor(type, small_sign * step);
    } else {
        AdjustSelectedSensor(type, (host_.Kind().small ? small_sign : big_sign) * step);
        host_.SaveConfigIni();
    }
    window_.enable_item(id, true);
}

void SensorPanel::OnResetSensor() {
    window_.update_data(true);
    window_.enable_item(cor::idc_reset, false);
    // Offline, kind 254 zeroes the selected sensor's record; live, the device itself resets the
    // sensor.
    if (host_.PlaysOfflineVideo())
        OfflineAdjustSelectedSensor(254, 0);
    else
        ResetSensor(window_.combo_cur_sel(cor::idc_sensor) + 1);
    window_.enable_item(cor::idc_reset, true);
    window_.set_focus(cor::idc_video);
}

void SensorPanel::OnResetAllSensors() {
    if (host_.PlaysOfflineVideo()) {
        OfflineAdjustSelectedSensor(255, 0);
        return;
    }
    if (host_.LoginId() == -1) {
        window_.message_box(GetUiText(ui_text::log_in_first));
        return;
    }
    window_.enable_item(cor::idc_reset_all, false);
    // The small device resets all eight sensors. Other kinds reset only the half holding the
    // selected sensor: a selection of 1..4 resets 1..4, and 5..8 resets 5..8. With nothing
    // selected, 0 < 5 picks 1..4. The loop stops at the first refused reset, whose box has already
    // shown.
    int first = 1, last = 8;
    if (!host_.Kind().small) {
        window_.update_data(true);
        if (window_.combo_cur_sel(cor::idc_sensor) + 1 < 5)
            last = 4;
        else
            first = 5;
    }
    for (int s = first; s <= last; ++s)
        if (!ResetSensor(s)) break;
    window_.enable_item(cor::idc_reset_all, true);
    window_.set_focus(cor::idc_video);
}

void SensorPanel::OnSensorChange() {
    // The choice is read by itself: a wrong entry elsewhere (the adjustment level, say) must not
    // leave the list showing one sensor while the arrows move another.
    selected_index = window_.combo_cur_sel(cor::idc_sensor);
    // With nothing selected, sensor_no and sensor_slot keep their values.
    if (selected_index < 0) return;
    // Choosing the sensor already selected only returns the focus.
    if (sensor_no == selected_index + 1) {
        window_.set_focus(cor::idc_video);
        return;
    }
    const int sensor = selected_index + 1;
    // On a big device sensors 1..4 are on channel 2 and 5..8 on channel 3, so the view moves to
    // the sensor's channel before the mark changes.
    if (host_.Kind().big) host_.ShowSensorChannel(sensor <= 4 ? 2 : 3);
    sensor_no = sensor;
    // The sensor's quarter within its channel: sensor 6 (index 5) gives slot 2.
    sensor_slot = (selected_index % 4) + 1;
    host_.DialogTrace(FormatText("%d", sensor_slot.load()));
    window_.set_focus(cor::idc_video);
}

// ---- parameter files

void SensorPanel::OnExportParameters() {
    std::string name = host_.DeviceSerial();
    std::replace(name.begin(), name.end(), '/', '_');
    // The serial comes from the device: only a plain file name may come of it.
    std::replace(name.begin(), name.end(), '\\', '_');
    // The name "." or ".." would be a folder, so it is cleared and the dialog offers only ".dat".
    if (name == "." || name == "..") name.clear();
    // Offline there is no device to name the file after, so it takes the local time as
    // yyyymmdd_hhmmss.
    if (host_.PlaysOfflineVideo()) {
        const std::tm t = qvs::os::local_now();
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &t);
        name = stamp;
    }
    file_dialog_request req;
    req.open = false;
    req.title = GetUiText(ui_text::export_parameters_title);
    req.filter = GetUiText(ui_text::parameter_filter_save);
    req.initial_folder = GetExeDirectory();
    req.initial_name = name + ".dat";
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(&window_, req); });
    if (!chosen) return;
    std::string path = *chosen;
    // ".dat" is appended only when it appears nowhere in the path, so "a.dat.txt" is kept as is.
    if (path.find(".dat") == std::string::npos) path += ".dat";
    // An existing file is replaced only after a yes; any other answer cancels without a box.
    if (qvs::os::file_exists(path) &&
        window_.message_box(FormatUiText<ui_text::file_exists_replace>(path.c_str()),
                            GetUiText(ui_text::check_file_overwrite), mb_yes_no | mb_icon_question) != id_yes)
        return;
    window_.message_box(ExportSensorParameters(path) ? GetUiText(ui_text::export_succeeded)
                                                     : GetUiText(ui_text::export_failed));
}

// Writes a device-type line, then for each row a "Sensor NO. n" line followed by one line per
// value column, with empty cells as "0". Eight rows of three columns give 1 + 8 * 3 = 25 lines.
// Offline, the type is always SmallMiradel.
bool SensorPanel::ExportSensorParameters(const std::string& path) {
    std::vector<std::string> lines;
    if (host_.Kind().big81 && !host_.PlaysOfflineVideo())
        lines.push_back("DeviceType:BigMiradel81");
    else if (host_.Kind().big41 && !host_.PlaysOfflineVideo())
        lines.push_back("DeviceType:BigMiradel41");
    else
        lines.push_back("DeviceType:SmallMiradel");
    const int rows = window_.list_item_count(cor::idc_sensor_list);
    const int columns = window_.list_column_count(cor::idc_sensor_list);
    for (int i = 0; i < rows; ++i) {
        lines.push_back(FormatText("Sensor NO. %d", i + 1));
        for (int j = 1; j < columns; ++j) {
            const std::string cell = window_.list_item_text(cor::idc_sensor_list, i, j);
            lines.push_back(cell.empty() ? "0" : cell);
        }
    }
    return WriteTextLines(path, lines);
}

void SensorPanel::OnImportParameters() {
    file_dialog_request req;
    req.open = true;
    req.title = GetUiText(ui_text::import_parameters_title);
    req.filter = GetUiText(ui_text::parameter_filter_open);
    req.initial_folder = GetExeDirectory();
    req.must_exist = true;
    std::optional<std::string> chosen;
    current_backend().send([&] { chosen = current_backend().file_dialog(&window_, req); });
    if (!chosen) return;
    window_.enable_item(cor::idc_import, false);
    if (ImportSensorParameters(*chosen)) window_.message_box(GetUiText(ui_text::import_succeeded));
    window_.enable_item(cor::idc_import, true);
}

bool SensorPanel::ImportSensorParameters(const std::string& path) {
    std::vector<std::string> lines;
    // A file that cannot be read, or is empty, fails without a box.
    if (!ReadTextLines(path, lines) || lines.empty()) return false;
    const bool offline = host_.PlaysOfflineVideo() != 0;
    // Offline expects eight sensors with four values each (five columns), whatever the list shows.
    // Live, the list's current rows and columns are used, so a file written with another column
    // count fails the checks below.
    const int rows = offline ? 8 : window_.list_item_count(cor::idc_sensor_list);
    const int columns = offline ? 5 : window_.list_column_count(cor::idc_sensor_list);
    const std::string& kind = lines[0];
    // Offline accepts only SmallMiradel. Live, a type line naming a kind other than the connected
    // one is refused; a first line that names none of the three types passes this check.
    if (offline ? kind != "DeviceType:SmallMiradel"
                : (kind == "DeviceType:BigMiradel81" && !host_.Kind().big81) ||
                      (kind == "DeviceType:BigMiradel41" && !host_.Kind().big41) ||
                      (kind == "DeviceType:SmallMiradel" && !host_.Kind().small)) {
        window_.message_box(GetUiText(ui_text::export_device_type_mismatch), GetUiText(ui_text::import_failed_caption));
        return false;
    }
    // The whole file is checked before any sensor is reset: a short or damaged file applies nothing.
    const std::size_t per_sensor = static_cast<std::size_t>(columns);  // the "Sensor NO." line and the values
    // Eight rows of five columns need at least 41 lines, and each group's first line must read
    // "Sensor NO. n" for its own n; lines after the last group are ignored.
    bool whole = lines.size() >= 1 + per_sensor * static_cast<std::size_t>(rows);
    for (int n = 1; whole && n <= rows; ++n)
        whole = lines[1 + per_sensor * static_cast<std::size_t>(n - 1)] == FormatText("Sensor NO. %d", n);
    if (!whole) {
        window_.message_box(FormatUiText<ui_text::parameter_file_damaged>(path.c_str()),
                            GetUiText(ui_text::import_failed_caption));
        return false;
    }
    // Each value as the device's record carries it, a 32-bit integer: one beyond it (which reached
    // the device wrapped to another number) refuses the file, naming its line.
    const int values_per_sensor = offline ? 4 : columns - 1;
    std::vector<int> values;
    for (int n = 1; n <= rows; ++n) {
        // Skips the type line and the group's header: sensor 2 with five columns has its header at
        // index 6 and values at 7..10.
        const std::size_t base = 1 + per_sensor * static_cast<std::size_t>(n - 1) + 1;
        for (int j = 1; j <= values_per_sensor; ++j) {
            const std::size_t at = base + static_cast<std::size_t>(j - 1);
            int v = 0;
            // The box names the line counted from 1 (at + 1).
            if (!ReadDeviceNumber("The parameter file", lines[at], "sensor value", INT_MIN, INT_MAX, v)) {
                window_.message_box(FormatUiText<ui_text::parameter_file_value_beyond>(
                                        static_cast<int>(at + 1), path.c_str(), lines[at].c_str(), INT_MIN, INT_MAX),
                                    GetUiText(ui_text::import_failed_caption));
                return false;
            }
            values.push_back(v);
        }
    }
    // Values are stored flat, sensor by sensor, values_per_sensor apiece.
    auto value_of = [&](int n, int j) {
        return values[static_cast<std::size_t>((n - 1) * values_per_sensor + (j - 1))];
    };
    if (offline) {
        // All records are zeroed first, so adding each value as a step leaves every record at
        // value / 100. A refused value shows a box but the rest still go, and the import returns
        // true.
        OfflineAdjustSelectedSensor(255, 0);
        for (int n = 1; n <= rows; ++n) {
            for (int j = 1; j <= 4; ++j) {
                const int v = value_of(n, j);
                host_.DialogTrace(FormatText("%d:%d SensorAdjustmentbySensorNo Begin[%d]", n, j - 1, v));
                if (!OfflineAdjustmentbySensorNo(n, j - 1, v))
                    window_.message_box(GetUiText(ui_text::adjustment_failed));
                host_.DialogTrace(FormatText("%d:%d SensorAdjustmentbySensorNo End", n, j - 1));
            }
        }
        return true;
    }
    // For each sensor live: reset, send each value column as adjustment type j - 1, wait, then
    // read back. The first failure ends the import; earlier sensors stay applied, and the current
    // one stays reset or partly adjusted.
    for (int n = 1; n <= rows; ++n) {
        host_.DialogTrace(FormatText("%d: SensorReset Begin", n));
        if (!ResetSensor(n)) {
            window_.message_box(GetUiText(ui_text::restore_adjustment_failed));
            return false;
        }
        host_.DialogTrace(FormatText("%d: SensorReset End", n));
        for (int j = 1; j < columns; ++j) {
            int v = value_of(n, j);
            // The big devices count tilt the other way; the one value without a negation keeps its end.
            if (host_.Kind().big && j == 1) v = v == INT_MIN ? INT_MAX : -v;
            host_.DialogTrace(FormatText("%d:%d SensorAdjustmentbySensorNo Begin", n, j - 1));
            if (!AdjustSensor(n, j - 1, v)) {
                window_.message_box(GetUiText(ui_text::adjustment_failed));
                return false;
            }
            host_.DialogTrace(FormatText("%d:%d SensorAdjustmentbySensorNo End", n, j - 1));
        }
        qvs::os::sleep_ms(500);
        host_.DialogTrace(FormatText("%d: GetSensorAdjustmentInfo Begin", n));
        if (!ReadSensorAdjustment(n)) {
            window_.message_box(GetUiText(ui_text::reread_after_adjustment_failed));
            return false;
        }
        host_.DialogTrace(FormatText("%d: GetSensorAdjustmentInfo End", n));
    }
    return true;
}

// ---- offline adjustment records

bool SensorPanel::OfflineAdjustSelectedSensor(int kind, int value) {
    window_.update_data(true);
    return OfflineAdjustmentbySensorNo(window_.combo_cur_sel(cor::idc_sensor) + 1, kind, value);
}

// Each adjustment adds value / 100 to one field of the sensor's record, so value 100 adds 1.0.
// Kind 254 zeroes that record, and 255 zeroes all eight and sends each one.
bool SensorPanel::OfflineAdjustmentbySensorNo(int sensor, int kind, int value) {
    window_.update_data(true);
    host_.DialogTrace("[OfflineAdjustmentbySensorNo] begin");
    // Eight records: a sensor number outside 1 to 8 changes none of them.
    if (sensor < 1 || sensor > kSensors) {
        host_.DialogTrace(FormatText("[OfflineAdjustmentbySensorNo]error sensor %d", sensor));
        return false;
    }
    const int port = host_.OfflinePort();
    const int i = sensor - 1;
    OfflineSensorAdjustment& rec = offline_records[i];
    rec.dwSensorIndex = static_cast<std::uint32_t>(i);
    bool ok = false;
    if (kind == 255) {
        for (int j = 0; j < kSensors; ++j) {
            OfflineSensorAdjustment& r = offline_records[j];
            r.dwSensorIndex = static_cast<std::uint32_t>(j);
            r.dTilt = r.dPan = r.dRotation = r.dFov = 0.0;
            // For kind 255, ok ends as the result of the eighth record's send.
            ok = PLV_SR_SetConfig(port, PLV_SR_SENSOR_RECORD, &r) != 0;
            host_.DialogTrace(ok ? FormatText("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig [%d] ok", j)
                                 : FormatText("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig [%d] error :%u", j,
                                              PLV_GetLastError(port)));
        }
    } else {
        const double step = value / 100.0;
        switch (kind) {
            case 0: rec.dTilt += step; break;
            case 1: rec.dPan += step; break;
            case 2: rec.dRotation += step; break;
            case 3: rec.dFov += step; break;
            case 254: rec.dTilt = rec.dPan = rec.dRotation = rec.dFov = 0.0; break;
            // An unknown kind still sends the record unchanged.
            default: host_.DialogTrace("[OfflineAdjustmentbySensorNo]error bytype"); break;
        }
        ok = PLV_SR_SetConfig(port, PLV_SR_SENSOR_RECORD, &rec) != 0;
        host_.DialogTrace(
            ok ? std::string("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig ok")
               : FormatText("[OfflineAdjustmentbySensorNo]PLV_SR_SetConfig error :%u", PLV_GetLastError(port)));
    }
    // After a send, every row is rewritten from the records, each value times 100 and cut toward
    // zero: a tilt of 1.237 shows as 123.
    if (ok) {
        for (int j = 0; j < kSensors; ++j) {
            const OfflineSensorAdjustment& r = offline_records[j];
            const double values[4] = {r.dTilt, r.dPan, r.dRotation, r.dFov};
            for (int c = 0; c < 4; ++c)
                window_.list_set_item_text(cor::idc_sensor_list, j, c + 1,
                                           std::to_string(static_cast<int>(values[c] * 100)));
        }
    }
    window_.set_focus(cor::idc_video);
    return ok;
}
