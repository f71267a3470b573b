// PTZ, lens and auxiliary controls of the correction window, the channel choice and the
// resolution choice.
#include "ptz_controls.h"

#include <cstring>

#include "correction_template.h"
#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_ptz.h"
#include "ui_string_table.h"

using namespace qvs::ui;

const int kPtzButtonControls[14] = {1021, 1020, 1019, 1022, 1023, 1026, 1024, 1027, 1025, 1028, 1033, 1034, 1035, 1036};

int PtzCommandOfButton(int index) {
    static const int commands[14] = {21, 22, 23, 24, 11, 12, 13, 14, 15, 16, 25, 26, 27, 28};
    return index >= 0 && index < 14 ? commands[index] : 0;
}

void CPTZButton::Attach(CMiradelDlg* owner, int index, int control) {
    owner_ = owner;
    m_nIndex = index;
    m_nControl = control;
    owner->on_command(control, notify::button_down, [this] { OnPtzButtonDown(); });
    owner->on_command(control, notify::button_up, [this] { OnPtzButtonUp(); });
}

void CPTZButton::OnPtzButtonDown() {
    const int command = PtzCommandOfButton(m_nIndex);
    if (command) owner_->SendPtzCommand(owner_->GetPreviewHandle(), command, 0, owner_->GetPtzSpeedIndex());
}

void CPTZButton::OnPtzButtonUp() {
    const int command = PtzCommandOfButton(m_nIndex);
    if (command) owner_->SendPtzCommand(owner_->GetPreviewHandle(), command, 1, owner_->GetPtzSpeedIndex());
}

int CMiradelDlg::GetPreviewHandle() const { return m_lPlayHandle; }

int CMiradelDlg::GetPtzSpeedIndex() const { return combo_cur_sel(cor::idc_ptz_speed); }

void CMiradelDlg::SendPtzCommand(int handle, int command, int stop, int speed) {
    if (handle < 0) return;
    if (speed < 1) {
        if (!ORV_PTZControl(handle, static_cast<std::uint32_t>(command), static_cast<std::uint32_t>(stop)))
            message_box("ORV_PTZControl Failed!");
    } else if (!ORV_PTZControlWithSpeed(handle, static_cast<std::uint32_t>(command), static_cast<std::uint32_t>(stop),
                                        static_cast<std::uint32_t>(speed))) {
        message_box("ORV_PTZControlWithSpeed Failed!");
    }
}

// One toggle: start or stop its command, flip its state and caption; the SDK's answer is not judged.
void CMiradelDlg::TogglePtzSwitch(int control, int& state, int command, int off_caption) {
    if (m_lPlayHandle < 0) return;
    const int handle = m_lPlayHandle;
    if (!state) {
        ORV_PTZControl(handle, static_cast<std::uint32_t>(command), 0);
        set_item_text(control, GetUiText(30));
        state = 1;
    } else {
        ORV_PTZControl(handle, static_cast<std::uint32_t>(command), 1);
        set_item_text(control, GetUiText(off_caption));
        state = 0;
    }
}

void CMiradelDlg::OnPtzAuto() {
    if (m_lPlayHandle < 0) return;
    const int speed = GetPtzSpeedIndex();
    const std::uint32_t stop = m_bPtzAuto ? 1 : 0;
    if (speed >= 1)
        ORV_PTZControlWithSpeed(m_lPlayHandle, 29, stop, static_cast<std::uint32_t>(speed));
    else
        ORV_PTZControl(m_lPlayHandle, 29, stop);
    m_bPtzAuto = !m_bPtzAuto;
}

void CMiradelDlg::OnAssistFocus() {
    update_data(true);
    if (!ORV_FocusOnePush(m_deviceSession.lLoginID, m_nCurChannel))
        message_box(DialogText(GetUiText(76), ORV_GetErrorMsg()));
}

void CMiradelDlg::OnSimpleRestore() {
    update_data(true);
    if (ORV_RestoreConfig(m_deviceSession.lLoginID))
        message_box(GetUiText(78));
    else
        message_box(DialogText(GetUiText(77), ORV_GetErrorMsg()));
}

void CMiradelDlg::OnLensInit() {
    update_data(true);
    if (!ORV_ResetLens(m_deviceSession.lLoginID, m_nCurChannel))
        message_box(DialogText(GetUiText(79), ORV_GetErrorMsg()));
}

void CMiradelDlg::OnResolutionChange() {
    update_data(true);
    std::uint8_t record[ORV_COMPRESSCFG_SIZE];
    std::memset(record, 0, sizeof record);
    std::uint32_t returned = 0;
    if (!ORV_GetDVRConfig(m_deviceSession.lLoginID, ORV_GET_COMPRESSCFG, m_nCurChannel, record, sizeof record,
                          &returned)) {
        message_box(GetUiText(73));
        return;
    }
    const int sel = combo_cur_sel(cor::idc_resolution);
    record[5] = static_cast<std::uint8_t>(combo_item_data(cor::idc_resolution, sel) & 0xff);
    if (!ORV_SetDVRConfig(m_deviceSession.lLoginID, ORV_SET_COMPRESSCFG, m_nCurChannel, record, sizeof record)) {
        message_box(GetUiText(74));
        return;
    }
    m_byResolution = record[5];
    SaveConfigIni();
    update_data(false);
}

void CMiradelDlg::OnChannelChange() {
    update_data(true);
    const int n = combo_cur_sel(cor::idc_channel) + 1;
    if (n == m_nCurChannel) {
        set_focus(cor::idc_video);
        return;
    }
    if (m_bColorCheck) ResetColorCastResults();
    g_bZoom = false;
    m_nCurChannel = n;
    if (m_bPlaying) StopLiveView();
    StartLiveView(n);
    SaveConfigIni();
    set_focus(cor::idc_video);
    update_data(false);
}

void CMiradelDlg::InstallPtzHandlers() {
    // Numbered per window, in the order of the window's buttons.
    for (int i = 0; i < 14; ++i) m_ptzButtons[i].Attach(this, i, kPtzButtonControls[i]);
    on_command(cor::idc_ptz_auto, notify::clicked, [this] { OnPtzAuto(); });
    on_command(1037, notify::clicked, [this] { OnLight(); });
    on_command(1038, notify::clicked, [this] { OnWiper(); });
    on_command(1039, notify::clicked, [this] { OnFan(); });
    on_command(1040, notify::clicked, [this] { OnHeater(); });
    on_command(1041, notify::clicked, [this] { OnAux1(); });
    on_command(1043, notify::clicked, [this] { OnAux2(); });
    on_command(1071, notify::clicked, [this] { OnAssistFocus(); });
    on_command(1072, notify::clicked, [this] { OnSimpleRestore(); });
    on_command(1070, notify::clicked, [this] { OnLensInit(); });
    on_command(cor::idc_resolution, notify::sel_change, [this] { OnResolutionChange(); });
    on_command(cor::idc_channel, notify::sel_change, [this] { OnChannelChange(); });
}
