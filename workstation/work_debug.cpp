#include "work_debug.h"

#include <climits>
#include <cstdio>

#include "arrow_bitmaps.h"
#include "device_access.h"
#include "device_session.h"
#include "dialog_templates.h"
#include "dorvex.h"
#include "camera_limits.h"
#include "request_login.h"
#include "resource_ids.h"
#include "run_log.h"
#include "settings_numbers.h"
#include "ui_string_table.h"

using namespace qvs::ui;

// One stitching value: its member, controls, capability column and button pictures.
struct CWorkDebug::value_row {
    int CWorkDebug::*value;
    int edit, slider, plus, minus;
    int column;  // in g_nCalibCapMin / Max / Def
    int plus_bitmap, minus_bitmap;
};

// In the order of the template, top to bottom.
const CWorkDebug::value_row CWorkDebug::kRows[7] = {
    {&CWorkDebug::m_nFovX, res::idc_fovx, res::idc_fovx_slider, res::idc_fovx_plus, res::idc_fovx_minus, 1,
     res::idb_fovx_plus, res::idb_fovx_minus},
    {&CWorkDebug::m_nFovY, res::idc_fovy, res::idc_fovy_slider, res::idc_fovy_plus, res::idc_fovy_minus, 2,
     res::idb_fovy_plus, res::idb_fovy_minus},
    {&CWorkDebug::m_nRoll, res::idc_roll, res::idc_roll_slider, res::idc_roll_plus, res::idc_roll_minus, 5,
     res::idb_roll_plus, res::idb_roll_minus},
    {&CWorkDebug::m_nYaw, res::idc_yaw, res::idc_yaw_slider, res::idc_yaw_plus, res::idc_yaw_minus, 3,
     res::idb_yaw_plus, res::idb_yaw_minus},
    {&CWorkDebug::m_nPitch, res::idc_pitch, res::idc_pitch_slider, res::idc_pitch_plus, res::idc_pitch_minus, 4,
     res::idb_pitch_plus, res::idb_pitch_minus},
    {&CWorkDebug::m_nCenterX, res::idc_center_x, res::idc_center_x_slider, res::idc_center_x_plus,
     res::idc_center_x_minus, 6, res::idb_center_x_plus, res::idb_center_x_minus},
    {&CWorkDebug::m_nCenterY, res::idc_center_y, res::idc_center_y_slider, res::idc_center_y_plus,
     res::idc_center_y_minus, 7, res::idb_center_y_plus, res::idb_center_y_minus},
};

namespace {
enum row_index { kFovX, kFovY, kRoll, kYaw, kPitch, kCenterX, kCenterY };
}  // namespace

CWorkDebug::CWorkDebug(Host* host) : dialog(res::debug_page_template()), host_(host) {
    on_command(res::idc_debug_test, notify::clicked, [this] { OnTest(); });
    on_command(res::idc_save, notify::clicked, [this] { OnSave(); });
    on_command(res::idc_debug_default, notify::clicked, [this] { OnDefault(); });
    on_command(res::idc_fovx, notify::kill_focus, [this] { OnKillFocusFovX(); });
    on_command(res::idc_fovy, notify::kill_focus, [this] { OnKillFocusFovY(); });
    on_command(res::idc_yaw, notify::kill_focus, [this] { OnKillFocusYaw(); });
    on_command(res::idc_pitch, notify::kill_focus, [this] { OnKillFocusPitch(); });
    on_command(res::idc_roll, notify::kill_focus, [this] { OnKillFocusRoll(); });
    on_command(res::idc_center_x, notify::kill_focus, [this] { OnKillFocusCenterX(); });
    on_command(res::idc_center_y, notify::kill_focus, [this] { OnKillFocusCenterY(); });
    on_command(res::idc_aft, notify::clicked, [this] { OnAutoFineTuning(); });
    on_command(res::idc_aft_switch, notify::sel_change, [this] { OnAftSwitch(); });
    on_command(res::idc_fovx_plus, notify::clicked, [this] { OnFovXPlus(); });
    on_command(res::idc_fovx_minus, notify::clicked, [this] { OnFovXMinus(); });
    on_command(res::idc_fovy_plus, notify::clicked, [this] { OnFovYPlus(); });
    on_command(res::idc_fovy_minus, notify::clicked, [this] { OnFovYMinus(); });
    on_command(res::idc_roll_plus, notify::clicked, [this] { OnRollPlus(); });
    on_command(res::idc_roll_minus, notify::clicked, [this] { OnRollMinus(); });
    on_command(res::idc_yaw_plus, notify::clicked, [this] { OnYawPlus(); });
    on_command(res::idc_yaw_minus, notify::clicked, [this] { OnYawMinus(); });
    on_command(res::idc_pitch_plus, notify::clicked, [this] { OnPitchPlus(); });
    on_command(res::idc_pitch_minus, notify::clicked, [this] { OnPitchMinus(); });
    on_command(res::idc_center_x_plus, notify::clicked, [this] { OnCenterXPlus(); });
    on_command(res::idc_center_x_minus, notify::clicked, [this] { OnCenterXMinus(); });
    on_command(res::idc_center_y_plus, notify::clicked, [this] { OnCenterYPlus(); });
    on_command(res::idc_center_y_minus, notify::clicked, [this] { OnCenterYMinus(); });
}

void CWorkDebug::ShowStatus(std::string text) {
    ShowStatusLine(std::move(text), [this](const std::string& t) {
        if (has_control(res::idc_status)) set_item_text(res::idc_status, t);
    });
}

void CWorkDebug::do_data_exchange(data_exchange& dx) {
    for (int slider : {res::idc_fovx_slider, res::idc_fovy_slider, res::idc_yaw_slider, res::idc_pitch_slider,
                       res::idc_roll_slider, res::idc_center_x_slider, res::idc_center_y_slider})
        dx.control(slider);
    // Each value within the camera's range: the first one outside stops the exchange with one box
    // at its field, so nothing is sent until every field holds what the camera takes.
    for (int row : {kFovX, kFovY, kYaw, kPitch, kRoll, kCenterX, kCenterY}) {
        dx.integer(kRows[row].edit, member(row));
        int low = 0, high = 0;
        CameraRange(row, low, high);
        // Members that are not the camera's are never sent (see SendStitchParameters).
        if (HoldsCameraValues()) dx.range(kRows[row].edit, member(row), low, high);
    }
    dx.control(res::idc_accuracy);
    dx.control(res::idc_aft_switch);
    dx.selection_index(res::idc_aft_switch, m_nAftSwitch);
}

bool CWorkDebug::on_init_dialog() {
    dialog::on_init_dialog();
    set_item_text(res::idc_accuracy_label, GetUiText(ui_text::accuracy));
    set_item_text(res::idc_debug_default, GetUiText(ui_text::restore_defaults));
    set_item_text(res::idc_save, GetUiText(ui_text::save));
    set_item_text(res::idc_stitch_group, GetUiText(ui_text::stitch_parameter));

    combo_reset(res::idc_accuracy);
    combo_add(res::idc_accuracy, GetUiText(ui_text::accuracy_low));
    combo_add(res::idc_accuracy, GetUiText(ui_text::accuracy_high));
    combo_set_cur_sel(res::idc_accuracy, -1);
    combo_reset(res::idc_aft_switch);
    combo_add(res::idc_aft_switch, GetUiText(ui_text::aft_on));
    combo_add(res::idc_aft_switch, GetUiText(ui_text::aft_off));
    combo_set_cur_sel(res::idc_aft_switch, -1);

    m_u32MaxOffset = kAftOffsetDefault;
    m_dScaleRatio = kAftScaleDefault;

    for (int i = 0; i < 7; ++i) {
        m_bmpButtons[2 * i] = res::load_arrow_bitmap(kRows[i].plus_bitmap);
        m_bmpButtons[2 * i + 1] = res::load_arrow_bitmap(kRows[i].minus_bitmap);
        set_bitmap(kRows[i].plus, m_bmpButtons[2 * i]);
        set_bitmap(kRows[i].minus, m_bmpButtons[2 * i + 1]);
    }
    return true;
}

std::vector<int> CWorkDebug::CameraControls() const {
    std::vector<int> ids = {res::idc_save, res::idc_debug_default, res::idc_accuracy, res::idc_aft,
                            res::idc_aft_switch};
    for (const value_row& r : kRows) ids.insert(ids.end(), {r.edit, r.plus, r.minus});
    return ids;
}

int& CWorkDebug::member(int row) { return this->*(kRows[row].value); }

void CWorkDebug::CameraRange(int row, int& low, int& high) const {
    const int column = kRows[row].column;
    // Before the camera's limits are read (or when it sent none) any int is taken.
    const bool known = g_nCalibCapMin[column] < g_nCalibCapMax[column];
    low = known ? g_nCalibCapMin[column] : INT_MIN;
    high = known ? g_nCalibCapMax[column] : INT_MAX;
}

bool CWorkDebug::HoldsCameraValues() const {
    return g_DeviceSession.lLoginID >= 0 && m_nValuesLogin >= 0 && m_nValuesLogin == RequestLoginId();
}

void CWorkDebug::RefreshPage() {
    if (g_DeviceSession.lLoginID < 0) return;
    for (const value_row& r : kRows) {
        set_range(r.slider, g_nCalibCapMin[r.column], g_nCalibCapMax[r.column]);
        set_tick_freq(r.slider, 1);
        set_pos(r.slider, g_nCalibCapDef[r.column]);
    }

    m_nValuesLogin = -1;
    StitchParameters params;
    std::string reply;
    ReadStitchParameters(params, reply);
    if (params.size() >= 8) {
        // Entries FOVX, FOVY, yaw, pitch, roll, accurary, centerX, centerY.
        const std::pair<int, int> from[] = {{kFovX, 0}, {kFovY, 1},    {kYaw, 2},    {kPitch, 3},
                                            {kRoll, 4}, {kCenterX, 6}, {kCenterY, 7}};
        static const char* const names[] = {"FOVX", "FOVY", "yaw", "pitch", "roll", "accurary", "centerX", "centerY"};
        bool all_good = true;
        for (const auto& f : from) {
            int low = 0, high = 0;
            CameraRange(f.first, low, high);
            all_good &= ReadDeviceNumber("The camera's stitching values", params[static_cast<std::size_t>(f.second)],
                                         names[f.second], low, high, member(f.first));
            set_pos(kRows[f.first].slider, member(f.first));
        }
        const std::string& accuracy = params[5];
        combo_set_cur_sel(res::idc_accuracy, accuracy == "low" ? 0 : accuracy == "hight" ? 1 : -1);
        // A value the camera should never hold is not shown as its own, and so never sent back.
        if (all_good) m_nValuesLogin = RequestLoginId();
    }

    std::string corrections;
    const std::string enabled = GetCorrectionsEnabled(corrections);
    const bool known = enabled == "true" || enabled == "false";
    m_nAftSwitch = enabled == "true" ? 0 : enabled == "false" ? 1 : -1;
    combo_set_cur_sel(res::idc_aft_switch, m_nAftSwitch);
    for (int id : {res::idc_aft_group, res::idc_aft_switch, res::idc_aft}) show_item(id, known);

    ShowStatus("");
    update_data(false);
}

bool CWorkDebug::SendStitchParameters(bool report_in_box) {
    if (g_DeviceSession.lLoginID < 0) return false;
    ShowStatus("");
    // An entry that is not a number or outside the camera's range: its box has named it, and the
    // old value must not go out in its place.
    if (!update_data(true)) return false;
    if (!HoldsCameraValues()) {
        // The members are defaults or another camera's: sending all eight would overwrite
        // this camera's calibration with them.
        RefreshPage();
        ShowStatus(GetUiText(ui_text::saving_failed));
        return false;
    }
    char text[32];
    StitchParameters params;
    for (int v : {m_nFovX, m_nFovY, m_nYaw, m_nPitch, m_nRoll}) {
        std::snprintf(text, sizeof text, "%d", v);
        params.push_back(text);
    }
    params.push_back(combo_cur_sel(res::idc_accuracy) == 1 ? "hight" : "low");
    for (int v : {m_nCenterX, m_nCenterY}) {
        std::snprintf(text, sizeof text, "%d", v);
        params.push_back(text);
    }
    std::string failure;
    {
        // The requests' own failures are not shown one by one: this action reports in one box.
        QuietDeviceFailures quiet;
        if (WriteStitchParameters(params)) {
            ShowStatus(GetUiText(ui_text::saved));
            return true;
        }
        failure = DeviceFailureText(quiet);
        // A camera that did not answer is not asked again for the values it holds: that would
        // only hold the window as long again. One that refused shows what it holds.
        if (!quiet.camera_unreachable()) RefreshPage();
    }
    const std::string shown = failure.empty() ? std::string(GetUiText(ui_text::saving_failed))
                                              : GetUiText(ui_text::saving_failed) + ("\n" + failure);
    ShowStatus(shown);
    if (report_in_box) message_box(shown);
    return false;
}

int CWorkDebug::message_box(const std::string& text, const std::string& caption, unsigned type) {
    ++m_nBoxesShown;
    return dialog::message_box(text, caption, type);
}

void CWorkDebug::OnSave() {
    if (g_DeviceSession.lLoginID >= 0) {
        // A wrong entry has its own box; "failed" on top of it would be a second box for one
        // fault (also when the field's box came as the focus left it for this button). One
        // reported by an earlier action has had its box: this Save still says it saved nothing.
        const int boxes = m_nBoxesShown;
        const bool field_left_with_box =
            m_nBoxesAfterFieldLeft == boxes && m_nBoxesAfterFieldLeft != m_nBoxesBeforeFieldLeft;
        if (!update_data(true)) {
            if (m_nBoxesShown == boxes && !field_left_with_box) message_box(GetUiText(ui_text::saving_failed));
            return;
        }
    }
    // A failed send has shown its own box.
    const int boxes = m_nBoxesShown;
    const bool saved = SendStitchParameters();
    if (saved || m_nBoxesShown == boxes) message_box(GetUiText(saved ? ui_text::saved : ui_text::saving_failed));
}

void CWorkDebug::OnDefault() {
    ShowStatus("");
    StitchParameters params;
    std::string reply;
    // The requests' own failures are not shown one by one: Default reports in one box, with the
    // request that failed named under its text.
    QuietDeviceFailures quiet;
    const auto failed = [&quiet](ui_text id) {
        const std::string failure = DeviceFailureText(quiet);
        return failure.empty() ? std::string(GetUiText(id)) : GetUiText(id) + ("\n" + failure);
    };
    if (!ReadDefaultStitchParameters(params, reply)) {
        const std::string text = failed(ui_text::get_defaults_failed);
        message_box(text);
        ShowStatus(text);
        return;
    }
    if (WriteStitchParameters(params)) {
        RefreshPage();
        message_box(GetUiText(ui_text::defaults_restored));
        ShowStatus(GetUiText(ui_text::defaults_restored));
    } else {
        const std::string text = failed(ui_text::defaults_restore_failed);
        message_box(text);
        ShowStatus(text);
    }
}

void CWorkDebug::kill_focus(int row, bool report_in_box) {
    struct count_boxes {
        CWorkDebug& page;
        explicit count_boxes(CWorkDebug& p) : page(p) { page.m_nBoxesBeforeFieldLeft = page.m_nBoxesShown; }
        ~count_boxes() { page.m_nBoxesAfterFieldLeft = page.m_nBoxesShown; }
    } counted(*this);
    const int before = member(row);
    if (!update_data(true) || member(row) == before) return;
    set_pos(kRows[row].slider, member(row));
    SendStitchParameters(report_in_box);
}

void CWorkDebug::step(int row, bool plus) {
    const value_row& r = kRows[row];
    if (!update_data(true)) return;
    int& value = member(row);
    // A step never reaches the limit itself.
    if (plus && value + 100 >= g_nCalibCapMax[r.column]) return;
    if (!plus && value - 100 <= g_nCalibCapMin[r.column]) return;
    const int button = plus ? r.plus : r.minus;
    enable_item(button, false);
    value += plus ? 100 : -100;
    set_pos(r.slider, value);
    update_data(false);
    SendStitchParameters();
    enable_item(button, true);
}

void CWorkDebug::OnKillFocusFovX() { kill_focus(kFovX); }
void CWorkDebug::OnKillFocusFovY() { kill_focus(kFovY); }
void CWorkDebug::OnKillFocusYaw() { kill_focus(kYaw); }
void CWorkDebug::OnKillFocusPitch() { kill_focus(kPitch); }
void CWorkDebug::OnKillFocusRoll() { kill_focus(kRoll); }
void CWorkDebug::OnKillFocusCenterX() { kill_focus(kCenterX); }
void CWorkDebug::OnKillFocusCenterY() { kill_focus(kCenterY); }
void CWorkDebug::OnFovXPlus() { step(kFovX, true); }
void CWorkDebug::OnFovXMinus() { step(kFovX, false); }
void CWorkDebug::OnFovYPlus() { step(kFovY, true); }
void CWorkDebug::OnFovYMinus() { step(kFovY, false); }
void CWorkDebug::OnRollPlus() { step(kRoll, true); }
void CWorkDebug::OnRollMinus() { step(kRoll, false); }
void CWorkDebug::OnYawPlus() { step(kYaw, true); }
void CWorkDebug::OnYawMinus() { step(kYaw, false); }
void CWorkDebug::OnPitchPlus() { step(kPitch, true); }
void CWorkDebug::OnPitchMinus() { step(kPitch, false); }
void CWorkDebug::OnCenterXPlus() { step(kCenterX, true); }
void CWorkDebug::OnCenterXMinus() { step(kCenterX, false); }
void CWorkDebug::OnCenterYPlus() { step(kCenterY, true); }
void CWorkDebug::OnCenterYMinus() { step(kCenterY, false); }

void CWorkDebug::take_slider(int row, long* result) {
    update_data(true);
    member(row) = pos(kRows[row].slider);
    if (result) *result = 0;
    update_data(false);
}

void CWorkDebug::OnSliderFovX(long* result) { take_slider(kFovX, result); }
void CWorkDebug::OnSliderFovY(long* result) { take_slider(kFovY, result); }
void CWorkDebug::OnSliderRoll(long* result) { take_slider(kRoll, result); }
void CWorkDebug::OnSliderYaw(long* result) { take_slider(kYaw, result); }
void CWorkDebug::OnSliderPitch(long* result) { take_slider(kPitch, result); }
void CWorkDebug::OnSliderCenterX(long* result) { take_slider(kCenterX, result); }
void CWorkDebug::OnSliderCenterY(long* result) { take_slider(kCenterY, result); }

bool CWorkDebug::pre_translate_key(key k) {
    if (k == key::escape) return true;
    if (k == key::enter) {
        // Enter commits the edit that has the focus without leaving it, and never closes the page.
        const std::pair<int, int> edits[] = {
            {res::idc_fovx, kFovX},   {res::idc_fovy, kFovY},        {res::idc_roll, kRoll},       {res::idc_yaw, kYaw},
            {res::idc_pitch, kPitch}, {res::idc_center_x, kCenterX}, {res::idc_center_y, kCenterY}};
        const int focused = focus();
        for (const auto& e : edits)
            if (focused == e.first) {
                kill_focus(e.second, true);
                break;
            }
        return true;
    }
    return false;
}

void CWorkDebug::OnTest() {
    char text[64];
    std::snprintf(text, sizeof text, "lLoginID:%d", g_DeviceSession.lLoginID);
    message_box(text);
}
