// The main window's previews: live video of the camera's channels in up to four windows, and the
// guide overlays that the program-wide switch keeps unregistered.
#include <climits>
#include <cstring>

#include "device_session.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "device_access.h"
#include "orvenlink.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "trevasc_app.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_files.h"

using namespace qvs::ui;

GuidePen* g_penGuide = new GuidePen{1, 255, 255, 0};
int g_nGuidePoints[kGuidePointEntries][16];

namespace {

constexpr int kGuideGroups = 7;
constexpr int kGuideLines = 10;

// A decimal integer with an optional sign and leading digits only; anything else reads as 0.
// Values beyond the int range stop at its ends.
int point_field(const std::string& field) {
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

void parse_point_line(const char* line, int (&entry)[16]) {
    std::string text;
    for (const char* p = line; *p; ++p)
        if (*p != ' ') text += *p;
    text = text.size() > 3 ? text.substr(3) : std::string();
    for (char& c : text)
        if (c == ';') c = ',';
    std::size_t start = 0;
    for (int j = 0; j < 16; ++j) {
        if (start > text.size()) {
            entry[j] = 0;
            continue;
        }
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        entry[j] = point_field(text.substr(start, comma - start));
        start = comma + 1;
    }
}

void draw_guide(void* dc, int first_int, int scale_index) {
    CQVSPDlg* dlg = g_pMainDlg;
    if (!dlg) return;
    const int row = dlg->m_nCaptureRow;
    if (row < 0 || row >= 7) return;
    const int e = row * 10 + dlg->m_nCaptureCount[row] / (dlg->m_nLayout + 1);
    // A row with ten or more pictures (or pairs) has no guide left to show.
    if (e < 0 || e >= kGuidePointEntries) return;
    int points[4][2];
    for (int k = 0; k < 4; ++k) {
        points[k][0] = static_cast<int>(g_nGuidePoints[e][first_int + 2 * k] * g_fGuideScale[scale_index]);
        points[k][1] = static_cast<int>(g_nGuidePoints[e][first_int + 2 * k + 1] * g_fGuideScale[scale_index + 1]);
    }
    const GuidePen* pen = g_penGuide;
    qvs::plyvora::draw_closed_polyline(dc, points, 4, pen->red, pen->green, pen->blue, pen->width);
}

}  // namespace

void FillGuidePointDefaults() {
    for (int e = 0; e < kGuidePointEntries; ++e)
        for (int j = 0; j < 16; ++j) g_nGuidePoints[e][j] = (e + 1) * (j + 1) * 2;
}

void ParsePointConfig(std::FILE* file) {
    char line[256];
    for (int g = 0; g < kGuideGroups; ++g) {
        if (!std::fgets(line, sizeof line, file)) return;  // the heading; its content does not matter
        for (int l = 0; l < kGuideLines; ++l) {
            int(&entry)[16] = g_nGuidePoints[g * kGuideLines + l];
            if (std::fgets(line, sizeof line, file))
                parse_point_line(line, entry);
            else
                std::memset(entry, 0, sizeof entry);
        }
    }
}

void DrawGuideWindow1(std::int32_t, void* dc, std::uint32_t) { draw_guide(dc, 0, 0); }
void DrawGuideWindow2(std::int32_t, void* dc, std::uint32_t) { draw_guide(dc, 8, 2); }

void CQVSPDlg::LoadPointConfig() {
    std::FILE* f = std::fopen((GetExeDirectory() + work_files::kGuidePoints).c_str(), "r");
    if (!f) {
        message_box(GetUiText(ui_text::read_point_config_failed));
        return;
    }
    ParsePointConfig(f);
    std::fclose(f);
}

void CQVSPDlg::StartPreview() {
    StopPreview();
    const int c = m_nCurChannel;
    const int windows = m_nLayout == 0 ? 1 : m_nLayout == 1 ? 2 : 4;
    // One box for the live view however many of its windows fail; a camera that did not answer is
    // not asked for the next window, which would only wait as long again.
    std::string failure;
    for (int w = 0; w < windows; ++w) {
        m_lPlayHandle[w] = StartRealPlay(c + w, w, &failure);
        if (m_lPlayHandle[w] == -1 && CameraUnreachableError(ORV_GetLastError())) break;
    }
    if (!failure.empty()) message_box(failure);
}

int CQVSPDlg::StartRealPlay(int channel, int window, std::string* failure) {
    ORV_PREVIEWINFO info;
    std::memset(&info, 0, sizeof info);
    info.lChannel = channel;
    info.hPlayWnd = &m_wndPreview[window];
    info.dwDisplayBufNum = 1;
    const std::int32_t handle = ORV_RealPlay_V40(g_DeviceSession.lLoginID, &info, nullptr, nullptr);
    if (handle == -1) {
        const int error = static_cast<int>(ORV_GetLastError());
        const std::string text = FormatUiText<ui_text::playing_failed>(error, SdkErrorMessage().c_str());
        if (!failure)
            message_box(text);
        else if (failure->empty())
            *failure = text;
        return -1;
    }
    // Only a preview that runs gets a draw callback.
    if (g_bGuideOverlayOff == 0 && m_nLayout <= 1) {
        if (window == 0) ORV_RigisterDrawFun(handle, DrawGuideWindow1, 0);
        if (window == 1) ORV_RigisterDrawFun(handle, DrawGuideWindow2, 0);
    }
    m_bPreviewing = 1;
    set_item_text(res::idc_live_view, GetUiText(ui_text::stop_live_view));
    if (window == 0) {
        m_nWatchedFrames = ~0ul;  // the first watch takes its count
        m_nSilentSeconds = 0;
        set_timer(kPreviewWatchTimer, 1000);
    }
    return handle;
}

void CQVSPDlg::WatchPreview() {
    if (!m_bPreviewing) return;
    unsigned long shown = 0;
    for (int w = 0; w < 4; ++w)
        if (m_lPlayHandle[w] != -1) shown += qvs::plyvora::frames_shown(m_wndPreview[w]);
    if (shown != m_nWatchedFrames) {
        m_nWatchedFrames = shown;
        m_nSilentSeconds = 0;
        return;
    }
    if (++m_nSilentSeconds < kPreviewSilenceSeconds) return;
    StopPreview();
    message_box(FormatUiText<ui_text::live_view_lost_picture>(kPreviewSilenceSeconds), {}, mb_ok | mb_icon_warning);
}

void CQVSPDlg::StopPreview() {
    // Every running window stops, also those of a layout used before: none may keep painting.
    for (int& handle : m_lPlayHandle) StopRealPlay(handle);
}

void CQVSPDlg::StopRealPlay(int& handle) {
    if (handle == -1) return;
    ORV_StopRealPlay(handle);
    handle = -1;
    m_bPreviewing = 0;
    kill_timer(kPreviewWatchTimer);
    set_item_text(res::idc_live_view, GetUiText(ui_text::live_view));
    for (int w = 0; w < 4; ++w)
        if (&m_lPlayHandle[w] == &handle) qvs::plyvora::clear_window(m_wndPreview[w]);
}

void CQVSPDlg::OnLiveView() {
    if (m_nCurChannel == -1) {
        message_box(GetUiText(ui_text::select_channel_first));
        return;
    }
    if (m_bPreviewing)
        StopPreview();
    else
        StartPreview();
}

void CQVSPDlg::OnPreviewChannelChange() {
    update_data(true);
    const int channel = combo_cur_sel(res::idc_preview_channel) + 1;
    if (channel == m_nCurChannel) return;
    m_nCurChannel = channel;
    g_nDorvexChannel = channel;
    if (m_bPreviewing) StopPreview();
    m_lPlayHandle[0] = StartRealPlay(m_nCurChannel, 0);
    SaveConfigIni();
    update_data(false);
}
