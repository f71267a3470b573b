// One JPEG picture of a channel into a file, with a capture buffer that grows only when the
// device says the picture does not fit.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "correction_template.h"
#include "device_access.h"
#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_capture.h"
#include "os/files.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

namespace {

void show_status(CMiradelDlg* dlg, const std::string& text) { dlg->set_item_text(cor::idc_progress_label, text); }

}  // namespace

bool CMiradelDlg::CaptureChannelPicture(std::uint8_t kind, const std::string& path, int channel) {
    qvs::os::delete_file(path);
    std::unique_ptr<char[]> buffer(new char[m_nCaptureBufferSize]);
    ORV_PICTURE_PARAM params{};
    params.wPicSize = 255;
    params.byCaptureKind = kind;
    std::uint32_t size = 0;
    if (!ORV_CapturePicture_V50(m_session.device.lLoginID, channel, &params, buffer.get(), m_nCaptureBufferSize,
                                &size)) {
        const std::uint32_t e = ORV_GetLastError();
        DialogTrace(
            FormatText("ORV_CapturePicture_V50 error:%u, filesize[%u],errormsg:%s", e, size, ORV_GetErrorMsg()));
        buffer.reset();
        if (e == ORV_INSUFFICIENT_BUFFER) {
            m_nCaptureBufferSize *= 2;
            if (m_nCaptureBufferSize > kCaptureBufferLimit) {
                m_nCaptureBufferSize = kCaptureBufferStart;
                message_box(GetUiText(ui_text::picture_over_100m));
                return false;
            }
            const bool ok = CaptureChannelPicture(kind, path, channel);
            m_nCaptureBufferSize = kCaptureBufferStart;
            if (ok) show_status(this, FormatUiText<ui_text::picture_saved_to>(path.c_str()));
            return ok;
        }
        // The log names the call; the box (and the status line) say what failed and why.
        DialogTrace(FormatText("ORV_CapturePicture_V50 Fail.Error code:%u,ErrorMsg:%s", e, ORV_GetErrorMsg()));
        const std::string text =
            std::string(GetUiText(ui_text::channel_picture_failed)) + "\n" + DeviceFailureText(e, SdkErrorMessage());
        show_status(this, text);
        message_box(text);
        return false;
    }
    DialogTrace(FormatText("ORV_CapturePicture_V50 filesize[%u]", size));
    show_status(this, FormatUiText<ui_text::capture_file_size>(size));
    show_status(this, FormatUiText<ui_text::picture_saved_to>(path.c_str()));
    if (size == 0) return true;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        message_box(GetUiText(ui_text::create_picture_failed));
        return false;
    }
    const std::size_t written = std::fwrite(buffer.get(), 1, size, f);
    const int write_error = written == size ? 0 : errno;
    // A picture that is not wholly on disk is no picture: it must not be tested or uploaded.
    if (std::fclose(f) != 0 || written != size) {
        DialogTrace(FormatText("ID Card Info Picture Write to File Fail.System Error:%d, dwPicLen:%u, pBuffer:%zu ",
                               write_error ? write_error : errno, size, written));
        qvs::os::delete_file(path);
        return false;
    }
    return true;
}
