// Operations the correction window carries without any control, message or timer invoking them:
// an exception trace, a live-view restart, recording, the device's resolution list, the console
// stitching tool run in steps, a reboot, and base64.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "correction_template.h"
#include "login_settings.h"
#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "qvs_ui/backend.h"
#include "ui_string_table.h"

using namespace qvs::ui;

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabet_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The text between <tag> and </tag> from `from` on, cut to `room` characters; npos when absent.
std::size_t element_text(const std::string& xml, const std::string& tag, std::size_t from, std::size_t limit,
                         std::size_t room, std::string& out) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const std::size_t a = xml.find(open, from);
    if (a == std::string::npos || a >= limit) return std::string::npos;
    const std::size_t b = xml.find(close, a);
    if (b == std::string::npos || b > limit) return std::string::npos;
    out = xml.substr(a + open.size(), std::min(room, b - a - open.size()));
    return b + close.size();
}

}  // namespace

int Base64Encode(const unsigned char* data, int length, char* out, int out_size) {
    if (!data || !out || length <= 0 || out_size <= 0) return -1;
    int written = 0, line = 0;
    auto put = [&](char c) {
        if (written >= out_size) return false;
        out[written++] = c;
        return true;
    };
    for (int i = 0; i < length; i += 3) {
        const int n = std::min(3, length - i);
        const unsigned v = (data[i] << 16) | (n > 1 ? data[i + 1] << 8 : 0) | (n > 2 ? data[i + 2] : 0);
        if (!put(kAlphabet[(v >> 18) & 63]) || !put(kAlphabet[(v >> 12) & 63]) ||
            !put(n > 1 ? kAlphabet[(v >> 6) & 63] : '=') || !put(n > 2 ? kAlphabet[v & 63] : '='))
            return -1;
        line += 4;
        if (line > 76) {
            if (!put('\r') || !put('\n')) return -1;
            line = 0;
        }
    }
    return written;
}

int Base64Decode(const char* text, unsigned char* out, int out_size, int length) {
    if (!text || !out || length <= 0 || out_size <= 0) return -1;
    int written = 0;
    int group[4];
    int have = 0, fills = 0;
    bool ended = false;  // a group with "=" was complete: nothing may follow
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;
        if (ended) return -1;
        if (c == '=') {
            // Fill only in the last two places of a group.
            if (have < 2) return -1;
            ++fills;
            group[have++] = 0;
        } else {
            const int v = alphabet_value(c);
            if (v < 0 || fills > 0) return -1;
            group[have++] = v;
        }
        if (have < 4) continue;
        const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
        const int n = 3 - fills;
        const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
        if (written + n + 1 > out_size) return -1;  // the bytes and the terminating zero must fit
        for (int k = 0; k < n; ++k) out[written++] = bytes[k];
        ended = fills > 0;
        have = 0;
    }
    if (have != 0) return -1;  // not a whole number of groups
    out[written] = 0;
    return written;
}

std::vector<std::pair<int, std::string>> ParseResolutionList(const std::string& reply) {
    std::vector<std::pair<int, std::string>> out;
    const std::string end_tag = "</VideoResolutionList>";
    const std::size_t end = reply.find(end_tag);
    const std::size_t limit = end == std::string::npos ? reply.size() : end + end_tag.size();
    std::size_t at = 0;
    for (;;) {
        std::string entry;
        const std::size_t next = element_text(reply, "VideoResolutionEntry", at, limit, std::string::npos, entry);
        if (next == std::string::npos) break;
        std::string index, name;
        element_text(entry, "Index", 0, entry.size(), 2, index);
        element_text(entry, "Name", 0, entry.size(), 9, name);
        out.emplace_back(std::atoi(index.c_str()), name);
        at = next;
    }
    return out;
}

void CMiradelDlg::DrawSensorNumberTransparent(PLV_DC* dc) {
    // The play library's text has no background of its own: it is always drawn transparent.
    m_play.DrawSensorNumber(dc);
}

void CMiradelDlg::OnSdkException(std::uint32_t code, std::int32_t) {
    const char* text = "";
    switch (code) {
        case 32769: text = "语音对讲时网络异常!!!"; break;
        case 32770: text = "报警上传时网络异常!!!"; break;
        case 32771: text = "网络预览时网络异常!!!"; break;
        case 32772: text = "透明通道传输时网络异常!!!"; break;
        case 32773: text = "预览时重连!!!"; break;
        case 32791: text = "用户交互恢复!!!"; break;
        default: break;
    }
    qvs::os::debug_output(text);
    if (code == 32791) OnLiveView();
}

void CMiradelDlg::RestartLiveView(int channel) {
    if (m_play.playing) StopLiveView();
    StartLiveView(channel);
}

int CMiradelDlg::GetCurrentChannel() const { return m_session.current_channel; }

std::string CMiradelDlg::RecordingFileName() const {
    const std::tm t = qvs::os::local_now();
    const int entry = m_session.current_channel - 1;
    const int channel = entry >= 0 && entry < 64 ? m_session.device.ChannelTable[entry].nChannel : -1;
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d_ch%02d.mp4", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, channel);
    return name;
}

void CMiradelDlg::StartRecording() {
    if (ORV_SaveRealData(m_play.play_handle, RecordingFileName().c_str()))
        m_bRecording = 1;
    else
        message_box(GetUiText(ui_text::start_record_failed));
}

void CMiradelDlg::StopRecording() {
    if (ORV_StopSaveRealData(m_play.play_handle))
        m_bRecording = 0;
    else
        message_box(GetUiText(ui_text::stop_record_failed));
}

void CMiradelDlg::ReadChannelConfigBlocks() {
    for (ChannelEntry& e : m_session.device.ChannelTable) {
        if (!e.bEnabled) continue;
        unsigned char block[sizeof e.byConfig] = {0};
        std::uint32_t returned = 0;
        if (ORV_GetDVRConfig(m_session.device.lLoginID, 1042, e.nChannel, block, sizeof block, &returned))
            std::memcpy(e.byConfig, block, sizeof block);
    }
}

void CMiradelDlg::FillResolutionList() {
    std::vector<char> buffer(131072, 0);
    if (!ORV_GetDeviceAbility(m_session.device.lLoginID, 3, nullptr, 0, buffer.data(),
                              static_cast<std::uint32_t>(buffer.size()))) {
        message_box(GetUiText(ui_text::getting_resolution_failed));
        return;
    }
    const std::string reply(buffer.data(), strnlen(buffer.data(), buffer.size()));
    for (const auto& entry : ParseResolutionList(reply)) {
        combo_add(cor::idc_resolution, entry.second);
        m_resolutionData.push_back(entry.first);  // the item's data: the device's index
    }
    update_data(false);
}

bool CMiradelDlg::RunTessvaneConsole(const std::string& verb) {
    return RunHiddenProcess(CorrectionFolder() + "TessvaneCon", verb) == 0;
}

bool CMiradelDlg::RunTessvaneSequence() {
    const std::string file = CorrectionFolder() + "file/";
    auto status = [&](const std::string& text) { set_item_text(cor::idc_progress_label, text); };
    auto step = [&](const char* name, const std::string& verb) {
        status(std::string("Tessvane: ") + name + " begin");
        DialogTrace(std::string(name) + " begin");
        const bool ok = RunTessvaneConsole(verb);
        DialogTrace(std::string(name) + " end");
        status(std::string("Tessvane: ") + name + (ok ? " OK" : " Fail"));
        return ok;
    };
    for (int k = 1; k <= 4; ++k) qvs::os::delete_file(file + "X" + std::to_string(k) + ".jpg");
    if (!step("Correct", "Correct")) return false;
    qvs::os::delete_file(file + "registration_result.txt");
    qvs::os::delete_file(file + "pano.jpg");
    if (!step("Registration", "Registration")) return false;
    if (ReadVerdictFromFile(file + "registration_result.txt") != 0) return false;
    current_backend().send([&] { current_backend().open_document(file + "pano.jpg"); });
    kill_timer(1122);
    if (message_box(GetUiText(ui_text::check_panorama_live_view), "Information", mb_ok_cancel | mb_icon_information) !=
        id_ok)
        return false;
    set_timer(1122, 1000);
    if (!step("Generation", "Generation")) return false;
    status("Tessvane: Zip begin");
    DialogTrace("Zip begin");
    qvs::os::delete_file(CorrectionFolder() + m_strUploadFile);
    RunTessvaneConsole("Zip " + CorrectionFolder() + m_strUploadFile);
    DialogTrace("Zip end");
    status("Tessvane: Zip OK");
    return true;
}

bool CMiradelDlg::RebootCamera() { return ORV_RebootDVR(m_session.device.lLoginID) != 0; }
