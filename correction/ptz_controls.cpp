// PTZ, lens and auxiliary controls of the correction window and its resolution choice.
#include "ptz_controls.h"

#include <cstring>

#include "correction_template.h"
#include "correction_settings.h"
#include "device_access.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_ptz.h"
#include "qvs_ui/dialog.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

// Controls in button-number order. Index i here pairs with commands[i] in PtzCommandOfButton, so
// reordering one array without the other sends a button's press as another button's command.
const int kPtzButtonControls[14] = {
    cor::idc_ptz_up,      cor::idc_ptz_down,     cor::idc_ptz_left,      cor::idc_ptz_right,     cor::idc_zoom_in,
    cor::idc_zoom_out,    cor::idc_focus_near,   cor::idc_focus_far,     cor::idc_iris_open,     cor::idc_iris_close,
    cor::idc_ptz_up_left, cor::idc_ptz_up_right, cor::idc_ptz_down_left, cor::idc_ptz_down_right};

// Looks the command up by button number. Any number outside 0..13 gives 0, which both button
// handlers take as "send nothing".
int PtzCommandOfButton(int index) {
    static const int commands[14] = {21, 22, 23, 24, 11, 12, 13, 14, 15, 16, 25, 26, 27, 28};
    return index >= 0 && index < 14 ? commands[index] : 0;
}

// The press and release handlers capture this, so the button must stay at its address while the
// window can notify it; PtzPanel keeps its buttons in a fixed array for that.
void CPTZButton::Attach(dialog& window, PtzPanel* owner, int index, int control) {
    owner_ = owner;
    m_nIndex = index;
    m_nControl = control;
    window.on_command(control, notify::button_down, [this] { OnPtzButtonDown(); });
    window.on_command(control, notify::button_up, [this] { OnPtzButtonUp(); });
}

// A press starts the command with stop flag 0, at the speed combo's current selection.
void CPTZButton::OnPtzButtonDown() {
    const int command = PtzCommandOfButton(m_nIndex);
    if (command) owner_->SendPtzCommand(owner_->PreviewHandle(), command, 0, owner_->GetPtzSpeedIndex());
}

// A release sends the same command with stop flag 1, ending what the press started.
void CPTZButton::OnPtzButtonUp() {
    const int command = PtzCommandOfButton(m_nIndex);
    if (command) owner_->SendPtzCommand(owner_->PreviewHandle(), command, 1, owner_->GetPtzSpeedIndex());
}

PtzPanel::PtzPanel(dialog& window, Host& host) : window_(window), host_(host) {}

void PtzPanel::AttachButtons() {
    for (int i = 0; i < 14; ++i) buttons[i].Attach(window_, this, i, kPtzButtonControls[i]);
}

int PtzPanel::GetPtzSpeedIndex() const { return window_.combo_cur_sel(cor::idc_ptz_speed); }

// A negative handle (no live view) sends nothing and shows no box. A speed below 1 (the first
// entry, or -1 with nothing selected) takes the call without a speed; speed 3 goes through
// ORV_PTZControlWithSpeed(handle, command, stop, 3).
void PtzPanel::SendPtzCommand(int handle, int command, int stop, int speed) {
    if (handle < 0) return;
    const bool plain = speed < 1;
    const bool sent =
        plain ? ORV_PTZControl(handle, static_cast<std::uint32_t>(command), static_cast<std::uint32_t>(stop))
              : ORV_PTZControlWithSpeed(handle, static_cast<std::uint32_t>(command), static_cast<std::uint32_t>(stop),
                                        static_cast<std::uint32_t>(speed));
    if (sent) return;
    // One box in the main window's form, what failed and why; the log names the call.
    const std::uint32_t error = ORV_GetLastError();
    // The error code is read right after the failed call, before any other SDK call can replace
    // it.
    const std::string why = DeviceFailureText(error, SdkErrorMessage());
    LogLine("%s Failed! ErrorCode :%u", plain ? "ORV_PTZControl" : "ORV_PTZControlWithSpeed", error);
    window_.message_box(std::string(GetUiText(ui_text::ptz_operation_failed)) + "\n" + why);
}

// One toggle: start or stop its command, flip its state and caption; the SDK's answer is not judged.
void PtzPanel::TogglePtzSwitch(int control, int& state, int command, ui_text off_caption) {
    const int handle = host_.PreviewHandle();
    if (handle < 0) return;
    // State 0 sends the start (stop flag 0) and shows the stop caption; state 1 sends the stop and
    // gives the button back its own caption.
    if (!state) {
        ORV_PTZControl(handle, static_cast<std::uint32_t>(command), 0);
        window_.set_item_text(control, GetUiText(ui_text::stop));
        state = 1;
    } else {
        ORV_PTZControl(handle, static_cast<std::uint32_t>(command), 1);
        window_.set_item_text(control, GetUiText(off_caption));
        state = 0;
    }
}

// The auto turn command follows the auto_turn flag: start (0) while it is off, stop (1) while it
// is on. Speed is chosen as in SendPtzCommand, no box is shown, and the flag flips after either
// call.
void PtzPanel::OnPtzAuto() {
    if (host_.PreviewHandle() < 0) return;
    const int speed = GetPtzSpeedIndex();
    const std::uint32_t stop = auto_turn ? 1 : 0;
    if (speed >= 1)
        ORV_PTZControlWithSpeed(host_.PreviewHandle(), 29, stop, static_cast<std::uint32_t>(speed));
    else
        ORV_PTZControl(host_.PreviewHandle(), 29, stop);
    auto_turn = !auto_turn;
}

void PtzPanel::OnAssistFocus() {
    // The controls are read into their members before the login and channel are asked for.
    window_.update_data(true);
    if (!ORV_FocusOnePush(host_.LoginId(), host_.CurrentChannel()))
        window_.message_box(FormatUiText<ui_text::focus_one_push_failed>(ORV_GetErrorMsg()));
}

void PtzPanel::OnSimpleRestore() {
    window_.update_data(true);
    if (ORV_RestoreConfig(host_.LoginId()))
        window_.message_box(GetUiText(ui_text::restore_config_succeeded));
    else
        window_.message_box(FormatUiText<ui_text::restore_config_failed>(ORV_GetErrorMsg()));
}

void PtzPanel::OnLensInit() {
    window_.update_data(true);
    if (!ORV_ResetLens(host_.LoginId(), host_.CurrentChannel()))
        window_.message_box(FormatUiText<ui_text::reset_lens_failed>(ORV_GetErrorMsg()));
}

// A read-modify-write of the compression record: it is fetched whole, only byte 5 takes the
// selected resolution, and it goes back otherwise as read. If either call fails, a box names the
// step, and neither the remembered resolution nor the settings change.
void PtzPanel::OnResolutionChange() {
    window_.update_data(true);
    std::uint8_t record[ORV_COMPRESSCFG_SIZE];
    std::memset(record, 0, sizeof record);
    std::uint32_t returned = 0;
    if (!ORV_GetDVRConfig(host_.LoginId(), ORV_GET_COMPRESSCFG, host_.CurrentChannel(), record, sizeof record,
                          &returned)) {
        window_.message_box(GetUiText(ui_text::getting_compression_parameters_failed));
        return;
    }
    const int sel = window_.combo_cur_sel(cor::idc_resolution);
    // Only the low byte of the item data is kept: data 0x113 is stored as 0x13.
    record[5] = static_cast<std::uint8_t>(window_.combo_item_data(cor::idc_resolution, sel) & 0xff);
    if (!ORV_SetDVRConfig(host_.LoginId(), ORV_SET_COMPRESSCFG, host_.CurrentChannel(), record, sizeof record)) {
        window_.message_box(GetUiText(ui_text::setting_compression_parameters_failed));
        return;
    }
    // The index is remembered and the settings saved only after the device took the record.
    resolution = record[5];
    host_.SaveConfigIni();
    window_.update_data(false);
}
