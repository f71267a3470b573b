#include "device_fixture.h"
#include "file_transfer.h"
#include "ui_string_table.h"

#include "qvs_ui/headless.h"

#include <functional>

namespace {

using qvs::emulator::fault;
using PassThrough = Workstation;

const char* const kCorrectionsGet = "GET /DORVEX/Panorama/channels/1/corrections?format=json\r\n";
const char* const kCalibrationGet = "GET /DORVEX/Panorama/channels/1/calibration?format=json\r\n";

TEST_F(PassThrough, SuccessGivesTheReplyAndOneLogLine) {
    std::string reply = "old";
    ASSERT_TRUE(
        DevicePassThrough(g_DeviceSession.lLoginID, "GET /DORVEX/Panorama/channels/1/mode?format=json\r\n", "", reply));
    EXPECT_EQ(reply, R"({"PanoramaMode":{"mode":"standard"}})");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"comThroughDORVEX SUCCESS."});

    // A PUT with an empty body sends no body at all (and the device refuses an empty document).
    EXPECT_FALSE(
        DevicePassThrough(g_DeviceSession.lLoginID, "PUT /DORVEX/Panorama/channels/1/mode?format=json\r\n", "", reply));
    const auto calls = emu_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].body, "");
}

TEST_F(PassThrough, RefusedCorrectionsAreLoggedWithoutABoxCalibrationWithOne) {
    emu_.refuse_dorvex("/corrections", 12);
    emu_.refuse_dorvex("/calibration?", 12);
    std::string reply = "kept";
    EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, kCorrectionsGet, "", reply));
    EXPECT_EQ(reply, "kept");
    const std::string corrections_message =
        "comThroughDORVEX [GET /DORVEX/Panorama/channels/1/corrections?format=json] fail. ErrorCode =12."
        "The device refused the request.";
    EXPECT_EQ(log_lines(), std::vector<std::string>{corrections_message});
    EXPECT_TRUE(boxes().empty());

    EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, kCalibrationGet, "", reply));
    const std::string calibration_message =
        "comThroughDORVEX [GET /DORVEX/Panorama/channels/1/calibration?format=json] fail. ErrorCode =12."
        "The device refused the request.";
    EXPECT_EQ(log_lines().back(), calibration_message);
    // The box says what failed and why in the window's words; the call's line is the log's.
    EXPECT_EQ(boxes(),
              std::vector<std::string>{"Reading the stitching values from the camera failed.\nThe camera "
                                       "refused the request: The device refused the request. (error code 12)"});
    EXPECT_EQ(reply, "kept");
}

TEST_F(PassThrough, TransportFaultsFailWithAClearMessage) {
    struct {
        fault f;
        const char* tail;
    } cases[] = {
        {fault{fault::drop, 0, 1}, "ErrorCode =9.Failed to receive from the device."},
        {fault{fault::oversize, 0, 1}, "ErrorCode =43.The reply is larger than the buffer."},
    };
    for (const auto& c : cases) {
        emu_.inject_fault("passthrough", c.f);
        std::string reply = "kept";
        EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, kCalibrationGet, "", reply));
        EXPECT_EQ(reply, "kept");
        const std::string last = log_lines().back();
        EXPECT_EQ(last.substr(last.size() - std::string(c.tail).size()), c.tail);
    }
    EXPECT_EQ(boxes().size(), 2u);

    // A logged-out session fails the same way.
    std::string reply;
    EXPECT_FALSE(DevicePassThrough(-1, kCalibrationGet, "", reply));
    EXPECT_NE(log_lines().back().find("ErrorCode =19."), std::string::npos);
}

TEST_F(PassThrough, RequestsThatDoNotFitAreRefusedBeforeSending) {
    const std::string body(3145728, 'x');
    std::string reply = "kept";
    EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID,
                                   "PUT /DORVEX/Panorama/channels/1/corrections?format=json\r\n", body, reply));
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(emu_.count_calls("passthrough"), 0u);
    EXPECT_EQ(log_lines().back(), "comThroughDORVEX [PUT /DORVEX/Panorama/channels/1/corrections?format=json] fail. "
                                  "The request or its body is 3145728 bytes or longer.");
    EXPECT_TRUE(boxes().empty());

    // Just below the limit the body travels whole.
    std::string doc = R"({"PanoramaMode":{"mode":"debug","pad":")";
    doc.append(3145727 - doc.size() - 4, 'p');
    doc += "\"}}";
    ASSERT_EQ(doc.size(), 3145726u);
    ASSERT_TRUE(DevicePassThrough(g_DeviceSession.lLoginID, "PUT /DORVEX/Panorama/channels/1/mode?format=json\r\n", doc,
                                  reply));
    EXPECT_EQ(emu_.document(doc_path("/mode")), doc);
}

}  // namespace

namespace {

// The running program installs no hooks of its own: failures still reach the
// application's message box with an OK button, and the box texts follow the
// program's language.
TEST_F(PassThrough, WithoutHooksTheApplicationBoxAndTextTableServe) {
    qvs::ui::headless_backend ui;
    qvs::ui::set_backend(&ui);
    ui.adopt_current_thread();
    SetDeviceMessageBox(nullptr);
    const int language = g_nLanguage;

    emu_.refuse_dorvex("/calibration?", 12);
    emu_.refuse_dorvex("/corrections", 12);
    std::string reply;
    EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, kCalibrationGet, "", reply));
    EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, kCorrectionsGet, "", reply));
    std::string message;
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 47, "missing.pto", message));
    g_nLanguage = 0;
    qvs::os::write_file("empty.pto", "");
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 47, "empty.pto", message));
    g_nLanguage = language;

    const auto shown = ui.transcript();
    qvs::ui::set_backend(nullptr);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text.rfind(language == 0 ? "从摄像机读取拼接参数失败。\n" : "Reading the stitching values", 0),
              0u)
        << shown[0].text;
    EXPECT_EQ(shown[0].type & 0xFu, static_cast<unsigned>(qvs::ui::mb_ok));
    EXPECT_EQ(shown[1].text, language == 0 ? UiStringTable[0][241].text : UiStringTable[1][241].text);
    EXPECT_EQ(shown[2].text, UiStringTable[0][242].text);
    EXPECT_TRUE(boxes().empty());
}

// The device layer's own box is the main window's one-box form in the window's language: which
// setting was being read or sent, then whether the camera did not answer or refused, with a reason
// the system knows in that language and the camera's own words for one it does not. The run log keeps
// the call's line with the library's own text, whatever the window's language.
TEST_F(PassThrough, ItsBoxSaysWhatFailedAndWhyInTheWindowsLanguage) {
    struct box_case {
        int language;
        const char* request;
        std::function<void(qvs::emulator::camera_emulator&)> arrange;
        std::string box, log;
    } cases[] = {
        {1, "GET /DORVEX/System/streamingCoding/channels/1/mode?format=json\r\n",
         [](qvs::emulator::camera_emulator& camera) {
             camera.inject_fault("passthrough", fault{fault::drop, 0, 1});
         },
         "Reading the video output mode from the camera failed.\nThe camera did not answer: Failed to receive from the "
         "device. (error code 9)",
         "comThroughDORVEX [GET /DORVEX/System/streamingCoding/channels/1/mode?format=json] fail. ErrorCode =9."
         "Failed to receive from the device."},
        {0, "GET /DORVEX/Panorama/channels/1/calibration/distance?format=json\r\n",
         [](qvs::emulator::camera_emulator& camera) {
             camera.inject_fault("passthrough", fault{fault::drop, 0, 1});
         },
         "从摄像机读取最佳拼接距离失败。\n摄像机没有应答：从设备接收数据失败。（错误码 9）", ""},
        // Last: the refusal stays the camera's.
        {0, "PUT /DORVEX/Panorama/channels/1/mode?format=json\r\n",
         [](qvs::emulator::camera_emulator& camera) { camera.refuse_dorvex("/mode", 23); },
         "向摄像机发送工作模式失败。\n摄像机拒绝了该请求：设备不支持此操作。（错误码 23）",
         "comThroughDORVEX [PUT /DORVEX/Panorama/channels/1/mode?format=json] fail. ErrorCode =23."
         "The device does not support this operation."},
    };
    const int language = g_nLanguage;
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.request);
        emu_.clear_faults();
        c.arrange(emu_);
        const std::size_t shown = boxes().size();
        g_nLanguage = c.language;
        std::string reply = "kept";
        EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, c.request, "", reply));
        g_nLanguage = language;
        EXPECT_EQ(reply, "kept");
        ASSERT_EQ(boxes().size(), shown + 1);
        EXPECT_EQ(boxes().back(), c.box);
        if (!c.log.empty()) {
            EXPECT_EQ(log_lines().back(), c.log);
        }
    }
    // A request too large to send: no call name either.
    const std::size_t shown = boxes().size();
    g_nLanguage = 0;
    std::string reply;
    EXPECT_FALSE(DevicePassThrough(g_DeviceSession.lLoginID, kCalibrationGet, std::string(3145728, 'x'), reply));
    g_nLanguage = language;
    ASSERT_EQ(boxes().size(), shown + 1);
    EXPECT_EQ(boxes().back(), "从摄像机读取拼接参数失败。\n请求过大：请求行或其内容达到3145728字节或更多。");
    EXPECT_EQ(log_lines().back(), "comThroughDORVEX [GET /DORVEX/Panorama/channels/1/calibration?format=json] fail. "
                                  "The request or its body is 3145728 bytes or longer.");
}

// The line that names a failed request in its action's box, in both languages: a camera that did
// not answer apart from one that refused, the SDK's reason (or that it gave none) and its number.
TEST(DeviceFailureLine, SaysWhetherTheCameraAnsweredInTheWindowsLanguage) {
    struct line_case {
        int language;
        std::uint32_t error;
        const char* reason;
        const char* line;
    } cases[] = {
        {1, ORV_NETWORK_RECV_TIMEOUT, "Receiving from the device timed out.",
         "The camera did not answer: Receiving from the device timed out. (error code 10)"},
        {1, ORV_NETWORK_FAIL_CONNECT, "", "The camera did not answer: no reason given. (error code 7)"},
        {1, ORV_DEVICE_REFUSED, "The device refused the request.",
         "The camera refused the request: The device refused the request. (error code 12)"},
        {0, ORV_NETWORK_RECV_ERROR, "", "摄像机没有应答：未给出原因。（错误码 9）"},
        {0, ORV_DEVICE_REFUSED, "The device refused the request.",
         "摄像机拒绝了该请求：The device refused the request.（错误码 12）"},
    };
    const int language = g_nLanguage;
    for (const line_case& c : cases) {
        g_nLanguage = c.language;
        EXPECT_EQ(DeviceFailureText(c.error, c.reason), c.line);
    }
    g_nLanguage = language;
}

}  // namespace
