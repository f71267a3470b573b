// Operations the main window carries although no control, message or timer of the program leads
// to them: one flag of a channel's on-screen display, sensor mirror and corridor mode, the upload
// of a calibration archive, and a stream callback that plays a stream in preview window 1.
#include <cstdio>
#include <cstring>

#include "device_access.h"
#include "device_session.h"
#include "orvenlink.h"
#include "orvenlink_channel_cfg.h"
#include "orvenlink_ptz.h"
#include "orvenlink_std.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"
#include "plyvora/frame_display.h"
#include "plv_ports.h"
#include "qvsp_dlg.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"

namespace {

constexpr std::uint32_t kStreamBufferSize = 4194304;

int sdk_error() { return static_cast<int>(ORV_GetLastError()); }

// A channel record read whole, one flag changed by `change`, written back whole. False, with the
// SDK's error left for the caller, when either call fails; `read_failed` tells which.
template <typename Record, typename Change>
bool switch_channel_flag(std::uint32_t get, std::uint32_t set, int channel, Change change, bool& read_failed) {
    Record record;
    std::memset(&record, 0, sizeof record);
    record.dwSize = sizeof record;
    std::uint32_t returned = 0;
    read_failed = !ORV_GetDVRConfig(g_DeviceSession.lLoginID, get, channel, &record, sizeof record, &returned);
    if (read_failed) return false;
    change(record);
    return ORV_SetDVRConfig(g_DeviceSession.lLoginID, set, channel, &record, sizeof record) != 0;
}

}  // namespace

bool CQVSPDlg::SwitchOsdDisplay(int channel, bool show) {
    bool read_failed = false;
    if (switch_channel_flag<ORV_PICCFG>(
            ORV_GET_PICCFG, ORV_SET_PICCFG, channel, [show](ORV_PICCFG& r) { r.byShowOsd = show ? 1 : 0; },
            read_failed))
        return true;
    if (read_failed)
        message_box(FormatText("[%d]GetOSDParam is error:%d.\n%s", channel, sdk_error(), SdkErrorMessage().c_str()));
    else
        message_box(FormatText("SetOSDParam is error:%d.\n%s", sdk_error(), SdkErrorMessage().c_str()));
    return false;
}

bool CQVSPDlg::SetSensorMirror(int channel, std::uint8_t mirror) {
    LogLine("byMirror :%d", mirror);
    bool read_failed = false;
    if (switch_channel_flag<ORV_CCDPARAMCFG_EX>(
            ORV_GET_CCDPARAMCFG_EX, ORV_SET_CCDPARAMCFG_EX, channel,
            [mirror](ORV_CCDPARAMCFG_EX& r) { r.byMirror = mirror; }, read_failed)) {
        LogLine("ORV_SET_CCDPARAMCFG_EX SUCC");
        return true;
    }
    LogLine("ORV_SET_CCDPARAMCFG_EX FAIL.%d,%s", sdk_error(), SdkErrorMessage().c_str());
    return false;
}

bool CQVSPDlg::SetCorridorMode(int channel, bool enable) {
    LogLine("byEnableCorridorMode:%d", enable ? 1 : 0);
    bool read_failed = false;
    if (switch_channel_flag<ORV_CORRIDOR_MODE>(
            ORV_GET_CORRIDOR_MODE, ORV_SET_CORRIDOR_MODE, channel,
            [enable](ORV_CORRIDOR_MODE& r) { r.byEnableCorridorMode = enable; }, read_failed)) {
        LogLine("ORV_SET_CORRIDOR_MODE SUCC");
        return true;
    }
    LogLine("ORV_SET_CORRIDOR_MODE FAIL.%d,%s", sdk_error(), SdkErrorMessage().c_str());
    return false;
}

bool CQVSPDlg::UploadCalibrationArchive(const std::string& path) {
    const std::string native = qvs::os::to_native_path(path);
    std::FILE* f = qvs::os::is_regular_file(native) ? std::fopen(native.c_str(), "rb") : nullptr;
    if (!f) {
        message_box(GetUiText(ui_text::open_archive_failed));
        return false;
    }
    std::fclose(f);
    ORV_UPLOAD_PARAM param;
    std::memset(&param, 0, sizeof param);
    param.dwSize = sizeof param;
    param.dwChannel = static_cast<std::uint32_t>(m_nCurChannel);
    std::int32_t handle = ORV_UploadFile_V40(g_DeviceSession.lLoginID, ORV_UPLOAD_STITCHING_ARCHIVE, &param,
                                             sizeof param, native.c_str(), nullptr, 0);
    if (handle < 0) {
        // The device took no transfer: the archive could not be read or sent.
        if (ORV_GetLastError() == ORV_FILE_OPEN_FAIL) {
            message_box(GetUiText(ui_text::open_archive_failed));
            return false;
        }
        ShowStatus("Upload failed");
        return false;
    }
    bool ok = false;
    for (bool polling = true; polling;) {
        std::uint32_t progress = 0;
        switch (ORV_GetUploadState(handle, &progress)) {
            case ORV_TRANSFER_DONE:
                ShowStatus("Upload successfully");
                ok = true;
                polling = false;
                break;
            case ORV_TRANSFER_PROGRESS:
                ShowStatus(FormatText("In uploading,progress:%d", static_cast<int>(progress)));
                qvs::os::sleep_ms(10);
                break;
            case ORV_TRANSFER_FAILED:
                ShowStatus("Upload failed");
                polling = false;
                break;
            case ORV_TRANSFER_DISCONNECTED:
                ok = progress == 100;
                ShowStatus(ok ? "Upload successfully" : "Network disconnect, status unknown");
                polling = false;
                break;
            case ORV_TRANSFER_WAIT:
                // The device is not ready yet: asked again after a short pause, not in a busy loop.
                qvs::os::sleep_ms(10);
                break;
            default:
                // The state cannot be read (the connection is gone): nothing more to wait for.
                ShowStatus("Network disconnect, status unknown");
                polling = false;
                break;
        }
    }
    ORV_UploadClose(handle);
    return ok;
}

void CQVSPDlg::PlayStreamCallback(std::int32_t, std::uint32_t type, std::uint8_t* buffer, std::uint32_t length,
                                  void* user) {
    auto* dlg = static_cast<CQVSPDlg*>(user);
    if (!dlg) return;
    if (type == ORV_SYSHEAD) {
        // A new stream header: the port of an earlier stream goes before a new one is taken.
        dlg->CloseStreamPort();
        std::int32_t port = -1;
        if (!PLV_GetPort(&port)) {
            qvs::os::debug_output(FormatText("PLV_Play error :%u", PLV_GetLastError(-1)));
            return;
        }
        qvs::plyvora::play_into_preview_windows();
        PLV_SetStreamOpenMode(port, PLV_STREAM_REALTIME);
        PLV_OpenStream(port, buffer, length, kStreamBufferSize);
        if (PLV_Play(port, &dlg->m_wndPreview[0])) {
            qvs::os::debug_output("PLV_Play ok");
        } else {
            qvs::os::debug_output(FormatText("PLV_Play error :%u", PLV_GetLastError(port)));
        }
        dlg->m_nStreamPort = port;
        return;
    }
    if (type != ORV_STREAMDATA) return;
    const int port = dlg->m_nStreamPort;
    if (port == -1) return;
    if (PLV_InputData(port, buffer, length))
        qvs::os::debug_output("PLV_InputData ok");
    else
        qvs::os::debug_output(FormatText("PLV_InputData error :%u", PLV_GetLastError(port)));
}

void CQVSPDlg::CloseStreamPort() {
    const int port = m_nStreamPort.exchange(-1);
    if (port == -1) return;
    PLV_Stop(port);
    PLV_CloseStream(port);
    PLV_FreePort(port);
}
