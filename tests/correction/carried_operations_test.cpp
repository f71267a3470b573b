// Operations the correction window carries for no caller: base64 against known vectors, the
// resolution list reply, the recording file name, the exception trace and refusals of the
// outside calls this machine does not have.
#include <cstring>
#include <vector>

#include "correction_formats.h"
#include "correction_fixture.h"
#include "correction_template.h"

using namespace qvs::ui;

TEST(base64, known_vectors_round_trip) {
    // RFC 4648's test vectors.
    const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.first);
        char enc[16] = {0};
        const int n = Base64Encode(reinterpret_cast<const unsigned char*>(v.first),
                                   static_cast<int>(std::strlen(v.first)), enc, sizeof enc);
        ASSERT_EQ(n, static_cast<int>(std::strlen(v.second)));
        EXPECT_EQ(std::string(enc, n), v.second);
        unsigned char dec[16];
        const int m = Base64Decode(v.second, dec, sizeof dec, n);
        ASSERT_EQ(m, static_cast<int>(std::strlen(v.first)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dec)), v.first);  // zero-terminated
    }
}

TEST(base64, long_input_breaks_lines_after_eighty_characters_and_decodes_back) {
    std::vector<unsigned char> data(200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<char> enc(400);
    const int n = Base64Encode(data.data(), static_cast<int>(data.size()), enc.data(), static_cast<int>(enc.size()));
    // 200 bytes: 67 groups, 268 characters, a CR LF after every 20th group.
    ASSERT_EQ(n, 268 + 2 * 3);
    const std::string text(enc.data(), n);
    EXPECT_EQ(text.substr(80, 2), "\r\n");
    EXPECT_EQ(text.substr(162, 2), "\r\n");
    std::vector<unsigned char> dec(data.size() + 1);
    ASSERT_EQ(Base64Decode(text.c_str(), dec.data(), static_cast<int>(dec.size()), n), 200);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dec.begin()));
    // One byte short of room for the terminating zero: refused, nothing written past the end.
    EXPECT_EQ(Base64Decode(text.c_str(), dec.data(), 200, n), -1);
    // An output too small for the encoding.
    EXPECT_EQ(Base64Encode(data.data(), 200, enc.data(), 100), -1);
}

TEST(base64, refuses_missing_arguments_bad_characters_and_lengths) {
    unsigned char out[32];
    char enc[32];
    const struct {
        const char* text;
        int length;
    } bad[] = {{"Zm9v", 0}, {"Zm9", 3}, {"Zm9vY", 5}, {"Zm*v", 4}, {"Z===", 4}, {"Zg==Zm9v", 8}, {"Zm=v", 4}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(Base64Decode(b.text, out, sizeof out, b.length), -1);
    }
    EXPECT_EQ(Base64Decode(nullptr, out, sizeof out, 4), -1);
    EXPECT_EQ(Base64Decode("Zm9v", nullptr, sizeof out, 4), -1);
    EXPECT_EQ(Base64Encode(nullptr, 3, enc, sizeof enc), -1);
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("abc"), 0, enc, sizeof enc), -1);
    // Line breaks inside are skipped.
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy", out, sizeof out, 10), 6);
}

TEST(resolution_list, entries_in_order_cut_to_their_room_and_ended_by_the_list) {
    const std::string reply =
        "<?xml version=\"1.0\"?><VideoResolutionList>"
        "<VideoResolutionEntry><Index>1</Index><Name>4096*1800</Name></VideoResolutionEntry>"
        "<VideoResolutionEntry><Index>123</Index><Name>ABCDEFGHIJKLMN</Name></VideoResolutionEntry>"
        "</VideoResolutionList>"
        "<VideoResolutionEntry><Index>9</Index><Name>after</Name></VideoResolutionEntry>";
    const auto list = ParseResolutionList(reply);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (std::pair<int, std::string>{1, "4096*1800"}));
    EXPECT_EQ(list[1], (std::pair<int, std::string>{12, "ABCDEFGHI"}));
    EXPECT_TRUE(ParseResolutionList("").empty());
}

namespace {
struct carried_operations : correction_fixture {};
}  // namespace

TEST_F(carried_operations, recording_name_exception_trace_and_refused_outside_calls) {
    CMiradelDlg dlg;
    open(dlg);
    for (int i = 0; i < 3; ++i) dlg.m_session.device.ChannelTable[i].nChannel = i + 1;
    dlg.m_session.current_channel = 2;
    const std::string name = dlg.RecordingFileName();
    ASSERT_EQ(name.size(), std::strlen("20261214210000_ch02.mp4"));
    EXPECT_EQ(name.substr(14), "_ch02.mp4");
    EXPECT_EQ(dlg.GetCurrentChannel(), 2);

    // Recording is not offered here: the window says so and keeps its flag clear.
    dlg.StartRecording();
    EXPECT_EQ(ui.transcript().back().text, GetUiText(60));
    EXPECT_EQ(dlg.m_bRecording, 0);
    dlg.StopRecording();
    EXPECT_EQ(ui.transcript().back().text, GetUiText(62));
    dlg.FillResolutionList();
    EXPECT_EQ(ui.transcript().back().text, GetUiText(75));
    // The console tool is not there: every step refuses.
    EXPECT_FALSE(dlg.RunTessvaneConsole("InitTerm"));
    EXPECT_FALSE(dlg.RunTessvaneSequence());
    EXPECT_EQ(dlg.item_text(cor::idc_progress_label), "Tessvane: Correct Fail");
    {
        // The Chinese window's status line is Chinese.
        struct language_kept {
            int saved = g_nLanguage;
            ~language_kept() { g_nLanguage = saved; }
        } kept;
        g_nLanguage = 0;
        EXPECT_FALSE(dlg.RunTessvaneSequence());
        EXPECT_EQ(dlg.item_text(cor::idc_progress_label), "Tessvane：校正失败");
    }

    std::vector<std::string> lines;
    qvs::os::set_debug_sink([&](const std::string& s) { lines.push_back(s); });
    dlg.OnSdkException(32771, 0);
    dlg.OnSdkException(1, 0);
    // 32791 toggles live view: logged out, it asks for a login.
    dlg.OnSdkException(32791, 0);
    qvs::os::set_debug_sink([](const std::string&) {});
    dlg.m_session.current_channel = -1;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "网络预览时网络异常!!!");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "用户交互恢复!!!");
}
