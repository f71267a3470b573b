// The main window's picture capture controls: capture sets per channel and channel pair, their
// counts in the capture list, deletion of the last pictures and the panorama picture.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "device_access.h"
#include "orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "run_log.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"
#include "work_files.h"

using namespace qvs::ui;

namespace {

// Capture list rows whose counters are kept: a row index outside 0 to 6 is neither counted nor
// shown, by the checks below.
constexpr int kCaptureRows = 7;

}  // namespace

// Joins the missing paths with ", " into the missing-file message, e.g. {"a.jpg", "b.jpg"} gives
// "a.jpg, b.jpg".
std::string MissingPictureText(const std::vector<std::string>& missing) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    return FormatUiText<ui_text::capture_file_missing>(names.c_str());
}

namespace {

std::string local_time_text(const char* format) {
    char text[64] = {};
    const std::tm t = qvs::os::local_now();
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// A channel pair is listed as two channel numbers joined by a hyphen, such as "3-4"; any hyphen
// makes the text a pair.
bool is_pair_text(const std::string& channel_text) { return channel_text.find('-') != std::string::npos; }

}  // namespace

// Polls up to 20 times, 100 ms apart, about two seconds in all; the result lists the paths still
// missing at the last poll and is empty once every path exists.
std::vector<std::string> WaitForPictureFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> missing;
    for (int poll = 0; poll < 20; ++poll) {
        missing.clear();
        for (const auto& p : paths)
            if (!qvs::os::file_exists(p)) missing.push_back(p);
        if (missing.empty()) {
            for (const auto& p : paths) LogLine("[%d]%s is exist", poll, p.c_str());
            return missing;
        }
        qvs::os::sleep_ms(100);
    }
    return missing;
}

std::string PanoramaPicturePath(const std::string& serial) {
    // The serial becomes one folder name, as in the log and result paths of the same folder.
    const std::string serial_text = qvs::os::clean_path_component(serial);
    // Builds result\<day>\<serial>\pano_<day and time>.jpg, with the serial cleaned into a single
    // folder name.
    std::string path = FormatText("result\\%s\\%s\\pano_%s.jpg", local_time_text("%Y-%m-%d").c_str(),
                                  serial_text.c_str(), local_time_text("%Y-%m-%d %H-%M-%S").c_str());
    if (path.size() > 255) path.resize(255);
    return path;
}

void CQVSPDlg::OnCaptureChannelChange() {
    update_data(true);
    const int index = combo_cur_sel(res::idc_capture_channel);
    const std::string text = combo_item_text(res::idc_capture_channel, index);
    // A hyphen means a pair (layout 1), otherwise one channel (layout 0); atoi reads the leading
    // number, so "3-4" gives current channel 3.
    m_nLayout = is_pair_text(text) ? 1 : 0;
    m_nCurChannel = std::atoi(text.c_str());
    // The preview combo counts from 0 and channels from 1, so channel 3 is preview index 2; the
    // same row with that channel already shown skips the preview restart.
    if (index == m_nCaptureRow && m_nCurChannel == combo_cur_sel(res::idc_preview_channel) + 1) return;
    m_nCaptureRow = index;
    combo_set_cur_sel(res::idc_preview_channel, m_nCurChannel - 1);
    if (m_bPreviewing) StopPreview();
    StartPreview();
    update_data(false);
}

void CQVSPDlg::OnCapture() {
    // Without the first window's live view nothing can be captured; this exit comes before the
    // button is disabled, and every later exit enables it again.
    if (m_lPlayHandle[0] == -1) {
        message_box(GetUiText(ui_text::live_view_first_channel_first));
        return;
    }
    update_data(true);
    enable_item(res::idc_capture, false);
    qvs::os::create_folders(m_strPicFolder);
    ORV_SetCapturePictureMode(1);

    const int row = m_nCaptureRow;
    const bool row_ok = row >= 0 && row < kCaptureRows;
    // taken is the row's current count; a is the channel offset from the start channel, e.g. start
    // 1 and channel 3 give a = 2.
    const int taken = row_ok ? m_nCaptureCount[row] : 0;
    const int a = m_nCurChannel - m_nStartChannel;
    // On a refused request the SDK's last error goes to the status line and a message box, the
    // button is enabled again and nothing is counted.
    auto refused = [this] {
        const std::string text =
            FormatUiText<ui_text::capture_failed>(static_cast<int>(ORV_GetLastError()), SdkErrorMessage().c_str());
        ShowStatus(text);
        message_box(text);
        enable_item(res::idc_capture, true);
    };
    // An accepted request whose file never appeared is a failed capture: nothing is counted.
    auto wait_all = [this](const std::vector<std::string>& paths) {
        const auto missing = WaitForPictureFiles(paths);
        if (missing.empty()) return true;
        const std::string text = MissingPictureText(missing);
        ShowStatus(text);
        message_box(text);
        enable_item(res::idc_capture, true);
        return false;
    };

    if (m_nLayout == 0) {
        // Each group reserves ten numbers: group 2 with 3 pictures already taken names the next
        // one cam<a>_13.jpg.
        const int number = (m_nCaptureGroup - 1) * 10 + taken;
        const std::string path = FormatText("%scam%d_%d.jpg", m_strPicFolder.c_str(), a, number);
        if (!ORV_CapturePicture(m_lPlayHandle[0], path.c_str())) return refused();
        if (!wait_all({path})) return;
        ShowStatus(FormatUiText<ui_text::captured_picture>(path.c_str()));
        if (row_ok) m_nCaptureCount[row] += 1;
    } else if (m_nLayout == 1) {
        if (m_lPlayHandle[1] == -1) {
            message_box(GetUiText(ui_text::live_view_second_channel_first));
            enable_item(res::idc_capture, true);
            return;
        }
        // A pair row counts both files, so the count is halved: group 1 with 4 taken gives number
        // 2, and with a = 2 the files are cam2_23_2.jpg and cam3_23_2.jpg.
        const int number = (m_nCaptureGroup - 1) * 10 + taken / 2;
        const std::string first = FormatText("%scam%d_%d%d_%d.jpg", m_strPicFolder.c_str(), a, a, a + 1, number);
        const std::string second = FormatText("%scam%d_%d%d_%d.jpg", m_strPicFolder.c_str(), a + 1, a, a + 1, number);
        if (!ORV_CapturePicture(m_lPlayHandle[0], first.c_str())) return refused();
        if (!ORV_CapturePicture(m_lPlayHandle[1], second.c_str())) return refused();
        if (!wait_all({first, second})) return;
        ShowStatus(FormatUiText<ui_text::captured_two_pictures>(first.c_str(), second.c_str()));
        // Two files per pair, which is why the number above halves the count and a deletion
        // removes two.
        if (row_ok) m_nCaptureCount[row] += 2;
    } else {
        // Any other layout captures windows 0 to 3, channels a to a+3, into the work folder; those
        // pictures are not counted in the list.
        qvs::os::create_folders(work_files::kFolder);
        if (m_lPlayHandle[3] == -1) {
            message_box(GetUiText(ui_text::live_view_fourth_channel_first));
        } else {
            std::vector<std::string> paths;
            for (int w = 0; w < 4; ++w) {
                paths.push_back(FormatText(work_files::kSensorPictureFormat, a + w));
                if (!ORV_CapturePicture(m_lPlayHandle[w], paths.back().c_str())) return refused();
            }
            if (!wait_all(paths)) return;
            ShowStatus(GetUiText(ui_text::capture_succeeded));
        }
        qvs::os::sleep_ms(700);
        enable_item(res::idc_capture, true);
        return;
    }
    if (row_ok) list_set_item_text(res::idc_capture_list, row, 3, FormatText("%d", m_nCaptureCount[row]));
    qvs::os::sleep_ms(700);
    enable_item(res::idc_capture, true);
}

void CQVSPDlg::OnCaptureListClick() {
    const int row = combo_cur_sel(res::idc_capture_list);
    const int column = list_click_column(res::idc_capture_list);
    qvs::os::debug_output(FormatText("Item index: %d,SubItem:%d", row, column));
    if (row < 0 || row >= kCaptureRows || row >= list_item_count(res::idc_capture_list)) return;
    const std::string channel_text = list_item_text(res::idc_capture_list, row, 0);
    const bool pair = is_pair_text(channel_text);
    // Column 4 deletes the row's last picture, or last pair, and column 5 clears the row; both act
    // only on a nonzero count and a Yes.
    if (column == 4 && m_nCaptureCount[row] != 0) {
        if (message_box(FormatUiText<ui_text::delete_last_picture_question>(channel_text.c_str()),
                        GetUiText(ui_text::delete_pictures_caption), mb_yes_no | mb_icon_question) != id_yes)
            return;
        if (pair) {
            // A pair row with count 6 holds pairs 0 to 2, so pair 2 is deleted and the count drops
            // to 4; a single row with count 5 deletes index 4.
            DeleteRowPictures(row, m_nCaptureCount[row] / 2 - 1);
            m_nCaptureCount[row] -= 2;
        } else {
            DeleteRowPictures(row, m_nCaptureCount[row] - 1);
            m_nCaptureCount[row] -= 1;
        }
        list_set_item_text(res::idc_capture_list, row, 3, FormatText("%d", m_nCaptureCount[row]));
        set_item_text(res::idc_status, GetUiText(ui_text::pictures_deleted));
        // The capture channel follows the row just changed, and the channel change restarts the
        // preview for it when needed.
        combo_set_cur_sel(res::idc_capture_channel, row);
        OnCaptureChannelChange();
    } else if (column == 5 && m_nCaptureCount[row] != 0) {
        if (message_box(FormatUiText<ui_text::clear_channel_pictures_question>(channel_text.c_str()),
                        GetUiText(ui_text::clear_pictures_caption), mb_yes_no | mb_icon_question) != id_yes)
            return;
        ClearRowPictures(row);
        m_nCaptureCount[row] = 0;
        list_set_item_text(res::idc_capture_list, row, 3, "0");
        set_item_text(res::idc_status, GetUiText(ui_text::pictures_cleared));
    }
}

bool CQVSPDlg::DeleteRowPictures(int row, int index) {
    // Same numbering as the capture: group 2 and index 3 give 13.
    const int number = index + m_nCaptureGroup * 10 - 10;
    const std::string channel_text = list_item_text(res::idc_capture_list, row, 0);
    std::vector<std::string> paths;
    if (!is_pair_text(channel_text)) {
        // A single row names its file with the row index as the channel number.
        paths.push_back(FormatText("%scam%d_%d.jpg", m_strPicFolder.c_str(), row, number));
    } else {
        // Both channels of "e-f" are read around the hyphen as offsets from the start channel:
        // "3-4" with start 1 gives cam2_23_n.jpg and cam3_23_n.jpg.
        const int e = std::atoi(channel_text.c_str()) - m_nStartChannel;
        const int f = std::atoi(channel_text.c_str() + channel_text.find('-') + 1) - m_nStartChannel;
        paths.push_back(FormatText("%scam%d_%d%d_%d.jpg", m_strPicFolder.c_str(), e, e, f, number));
        paths.push_back(FormatText("%scam%d_%d%d_%d.jpg", m_strPicFolder.c_str(), f, e, f, number));
    }
    bool result = false;
    for (const auto& p : paths) {
        LogLine("%s", p.c_str());
        // Only the last file's result is kept, so for a pair the returned value is the second
        // deletion's.
        result = qvs::os::delete_file(p);
    }
    return result;
}

bool CQVSPDlg::ClearRowPictures(int row) {
    // The count comes from column 2 of the list, halved for a pair row, and indexes 0 to k-1 are
    // deleted.
    int k = std::atoi(list_item_text(res::idc_capture_list, row, 2).c_str());
    if (is_pair_text(list_item_text(res::idc_capture_list, row, 0))) k /= 2;
    bool all = true;
    // The deletion is called before &&, so a failure still lets the later files be deleted.
    for (int i = 0; i < k; ++i) all = DeleteRowPictures(row, i) && all;
    return all;
}

void CQVSPDlg::OnClearAllPictures() {
    if (message_box(GetUiText(ui_text::clear_all_pictures_question), GetUiText(ui_text::clear_pictures_caption),
                    mb_yes_no | mb_icon_question) != id_yes)
        return;
    // At most 2 * channel count - 1 rows, also capped at 7 and at the list's row count: 3 channels
    // clear at most rows 0 to 4.
    const int rows = std::min(2 * m_nChannelCount - 1, std::min(kCaptureRows, list_item_count(res::idc_capture_list)));
    for (int row = 0; row < rows; ++row) {
        ClearRowPictures(row);
        m_nCaptureCount[row] = 0;
        list_set_item_text(res::idc_capture_list, row, 3, "0");
    }
    set_item_text(res::idc_status, GetUiText(ui_text::all_pictures_cleared));
}

// The page and its status setter come in as arguments; the caller disables the panorama button,
// which is enabled again here once the file has appeared or is known missing.
void CapturePanoramaPicture(qvs::ui::dialog& page, const std::function<void(std::string)>& show_status,
                            std::int32_t play_handle, const std::string& serial) {
    ORV_SetCapturePictureMode(1);
    const std::string path = PanoramaPicturePath(serial);
    if (!ORV_CapturePicture(play_handle, path.c_str())) {
        const std::string text = FormatUiText<ui_text::capture_failed_error>(static_cast<int>(ORV_GetLastError()),
                                                                             SdkErrorMessage().c_str());
        show_status(text);
        page.message_box(text);
        return;
    }
    const auto missing = WaitForPictureFiles({path});
    if (!missing.empty()) {
        const std::string text = MissingPictureText(missing);
        show_status(text);
        page.message_box(text);
        page.enable_item(res::idc_capture_panorama, true);
        return;
    }
    show_status(FormatUiText<ui_text::captured_picture>(path.c_str()));
    qvs::os::sleep_ms(700);
    page.enable_item(res::idc_capture_panorama, true);
}

void CQVSPDlg::OnCapturePanorama() {
    // The panorama comes from the first window's live view, and its path from the window's serial.
    if (m_lPlayHandle[0] == -1) {
        message_box(GetUiText(ui_text::live_view_channel_first));
        return;
    }
    update_data(true);
    enable_item(res::idc_capture_panorama, false);
    CapturePanoramaPicture(
        *this, [this](std::string text) { ShowStatus(std::move(text)); }, m_lPlayHandle[0], m_strSerial);
}
