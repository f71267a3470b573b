// The device client against the camera emulator over real loopback TCP.
#include "orvenlink.h"
#include "preview_sink.h"

#include "camera_emulator.h"
#include "os/files.h"
#include "os/paths.h"

#include "fake_device.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <thread>

// posix_spawn takes the environment to hand on, and the test gives the child this process's own
// through environ.
extern char** environ;

namespace {

using qvs::emulator::camera_emulator;
using qvs::emulator::fault;

// A plain function pointer carries no capture, so the draw callback counts into a global, and only
// when the user value is the 7 given at registration.
std::atomic<int> g_draws{0};
void count_draw(std::int32_t, void*, std::uint32_t user) {
    if (user == 7) ++g_draws;
}

// Each test gets a fresh ORV_Init and its own started emulator, and TearDown's ORV_Cleanup follows
// whatever the test left open.
class Client : public ::testing::Test {
protected:
    void SetUp() override {
        ORV_Init();
        ASSERT_TRUE(emu_.start());
    }
    void TearDown() override { ORV_Cleanup(); }

    std::int32_t login(const char* password = "admin12345") {
        ORV_DEVICEINFO_V30 info;
        std::memset(&info, 0, sizeof info);
        return ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(emu_.port()), "admin", password, &info);
    }

    bool pass_through(std::int32_t id, const std::string& line, const std::string& body, std::string& reply,
                      std::uint32_t reply_size = 3145728) {
        // Filling with 0x7f lets the check below tell that the client wrote a zero just past the
        // returned text; the default size is 3 MiB.
        std::vector<char> out(reply_size, '\x7f');
        ORV_XML_CONFIG_INPUT in{};
        in.dwSize = sizeof in;
        in.lpRequestUrl = const_cast<char*>(line.c_str());
        in.dwRequestUrlLen = static_cast<std::uint32_t>(line.size());
        in.lpInBuffer = const_cast<char*>(body.c_str());
        in.dwInBufferSize = static_cast<std::uint32_t>(body.size());
        ORV_XML_CONFIG_OUTPUT o{};
        o.dwSize = sizeof o;
        o.lpOutBuffer = out.data();
        o.dwOutBufferSize = reply_size;
        // On failure reply keeps its earlier text, which FaultsOfThePassThrough relies on to show
        // nothing partial reaches the caller.
        if (!ORV_STDXMLConfig(id, &in, &o)) return false;
        reply.assign(out.data(), o.dwReturnedXMLSize);
        EXPECT_EQ(out[o.dwReturnedXMLSize], '\0');
        return true;
    }

    camera_emulator emu_;
};

TEST_F(Client, LoginFillsTheDeviceRecordAndRecordsOfTheDevice) {
    ORV_DEVICEINFO_V30 info;
    // Filling the record with 0xAB makes any byte the login leaves unwritten read as 0xAB, so the
    // fixed offsets below check what was written.
    std::memset(&info, 0xAB, sizeof info);
    const std::int32_t id =
        ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(emu_.port()), "admin", "admin12345", &info);
    ASSERT_GE(id, 0);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&info);
    EXPECT_EQ(raw[52], 4);
    EXPECT_EQ(raw[53], 1);
    EXPECT_EQ(raw[55], 0);
    EXPECT_EQ(raw[66], 33);
    EXPECT_EQ(ORV_GetLastError(), 0u);

    ORV_DEVICECFG_V40 cfg{};
    cfg.dwSize = sizeof cfg;
    std::uint32_t returned = 0;
    ASSERT_TRUE(ORV_GetDVRConfig(id, ORV_GET_DEVICECFG_V40, -1, &cfg, sizeof cfg, &returned));
    EXPECT_EQ(returned, 180u);
    EXPECT_STREQ(cfg.sSerialNumber, "QVS0820190313ABC123456789");
    EXPECT_STREQ(cfg.sDVRName, "QVS-EMULATOR");
    EXPECT_EQ(cfg.dwSoftwareVersion, 0x05050000u);
    EXPECT_EQ(cfg.dwSoftwareBuildDate, 0x00130301u);

    // The 0xEE fill makes the zero checks below show that the client wrote those bytes.
    std::vector<std::uint8_t> ip(ORV_IPPARACFG_V40_SIZE, 0xEE);
    ASSERT_TRUE(
        ORV_GetDVRConfig(id, ORV_GET_IPPARACFG_V40, 0, ip.data(), static_cast<std::uint32_t>(ip.size()), &returned));
    std::uint32_t first_ip;
    // Copying out avoids an unaligned read of the 4 bytes at offset 16.
    std::memcpy(&first_ip, ip.data() + 16, 4);
    EXPECT_EQ(first_ip, 33u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ip[20 + i], i < 4 ? 1 : 0) << i;
        EXPECT_EQ(ip[19032 + 496 * i], 0) << i;
    }
    // The full buffer is at least 34,409 bytes, since offset 19032 + 496 × 31 = 34408 is read
    // above, so 100 bytes is refused.
    EXPECT_FALSE(ORV_GetDVRConfig(id, ORV_GET_IPPARACFG_V40, 0, ip.data(), 100, &returned));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(ORV_Logout_V30(id));
    // Logout closes the session on the emulator's side as well.
    EXPECT_EQ(emu_.session_count(), 0);
}

TEST_F(Client, RefusedLoginsCarryTheirErrorNumbers) {
    EXPECT_EQ(login("wrong"), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_PASSWORD_ERROR));
    EXPECT_STREQ(ORV_GetErrorMsg(), "User name or password error.");
    std::int32_t number = 0;
    EXPECT_STREQ(ORV_GetErrorMsg(&number), "User name or password error.");
    EXPECT_EQ(number, ORV_PASSWORD_ERROR);

    ORV_DEVICEINFO_V30 info{};
    // Nothing accepts the connection, which the client reports as a connect failure rather than a
    // login error.
    EXPECT_EQ(ORV_Login_V30("127.0.0.1", 1, "admin", "x", &info), -1) << "nothing listens on port 1";
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_NETWORK_FAIL_CONNECT));

    // The emulator answers the next login with error 5, which becomes the last error.
    emu_.inject_fault("login", fault{fault::error, 5, 1});
    EXPECT_EQ(login(), -1);
    EXPECT_EQ(ORV_GetLastError(), 5u);
    EXPECT_GE(login(), 0) << "the fault hit one call only";
}

TEST_F(Client, NewDeviceIsActivatedWithItsFirstPassword) {
    // With an empty password set on the emulator, a login fails with 250 until a first password is
    // activated.
    emu_.set_credentials("admin", "");
    EXPECT_EQ(login("first-pass"), -1);
    EXPECT_EQ(ORV_GetLastError(), 250u);

    ORV_ACTIVATECFG act{};
    act.dwSize = sizeof act;
    std::strcpy(act.sPassword, "first-pass");
    ASSERT_TRUE(ORV_ActivateDevice("127.0.0.1", static_cast<std::uint16_t>(emu_.port()), &act));
    EXPECT_EQ(emu_.password(), "first-pass");
    EXPECT_GE(login("first-pass"), 0);
    // A second activation is refused once the device has its password.
    EXPECT_FALSE(ORV_ActivateDevice("127.0.0.1", static_cast<std::uint16_t>(emu_.port()), &act));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_ALREADY_ACTIVATED));
}

TEST_F(Client, LastErrorBelongsToItsThread) {
    EXPECT_EQ(login("wrong"), -1);
    std::uint32_t other = 99;
    // A thread that made no call reads 0, while this thread still reads the login's error.
    std::thread([&] { other = ORV_GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_PASSWORD_ERROR));
}

TEST_F(Client, PassThroughReadsAndStoresDocuments) {
    const std::int32_t id = login();
    ASSERT_GE(id, 0);
    std::string reply;
    ASSERT_TRUE(pass_through(id, "GET /DORVEX/Panorama/channels/1/mode?format=json\r\n", "", reply));
    EXPECT_EQ(reply, R"({"PanoramaMode":{"mode":"standard"}})");

    const std::string doc = R"({"PanoramaMode":{"mode":"debug","extra":[1,2]}})";
    ASSERT_TRUE(pass_through(id, "PUT /DORVEX/Panorama/channels/1/mode?format=json\r\n", doc, reply));
    // The emulator stores the body exactly as sent, "extra" field included.
    EXPECT_EQ(emu_.document("/DORVEX/Panorama/channels/1/mode"), doc);

    // The device checks types: "enabled" is a string, angles are numbers.
    EXPECT_FALSE(pass_through(id, "PUT /DORVEX/Panorama/channels/1/corrections?format=json\r\n",
                              R"({"PanoramaCorrections":{"enabled":true}})", reply));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_DEVICE_REFUSED));
    EXPECT_FALSE(pass_through(id, "PUT /DORVEX/Panorama/channels/1/calibration?format=json\r\n",
                              R"({"PanoramaCalibration":{"Rotation":{"FOVX":"9000"}}})", reply));
    // A path the emulator does not know is reported as unsupported rather than as refused.
    EXPECT_FALSE(pass_through(id, "GET /DORVEX/Unknown?format=json\r\n", "", reply));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_UNSUPPORTED));

    const auto calls = emu_.calls();
    ASSERT_FALSE(calls.empty());
    // The emulator records the request line as the client sent it, trailing CRLF included.
    EXPECT_EQ(calls.back().detail, "GET /DORVEX/Unknown?format=json\r\n");
}

TEST_F(Client, FaultsOfThePassThrough) {
    const std::int32_t id = login();
    ASSERT_GE(id, 0);
    const std::string line = "GET /DORVEX/Panorama/channels/1/mode?format=json\r\n";
    std::string reply = "untouched";

    // Each fault hits one pass-through and must map to its own error number.
    struct {
        fault f;
        std::uint32_t error;
    } cases[] = {
        {fault{fault::error, 12, 1}, ORV_DEVICE_REFUSED},
        {fault{fault::drop, 0, 1}, ORV_NETWORK_RECV_ERROR},
        {fault{fault::oversize, 0, 1}, ORV_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        emu_.inject_fault("passthrough", c.f);
        EXPECT_FALSE(pass_through(id, line, "", reply));
        EXPECT_EQ(ORV_GetLastError(), c.error) << c.f.kind;
        EXPECT_EQ(reply, "untouched");
    }
    // A malformed document passes through as the text the device sent.
    emu_.inject_fault("passthrough", fault{fault::malformed, 0, 1});
    ASSERT_TRUE(pass_through(id, line, "", reply));
    EXPECT_EQ(reply.substr(0, 14), "{\"PanoramaMode");
    // A reply that fits only without its terminating zero is refused, never cut.
    ASSERT_TRUE(pass_through(id, line, "", reply, 64));
    EXPECT_FALSE(pass_through(id, line, "", reply, 36));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(pass_through(id, line, "", reply, 37));

    // Only paths matching "/corrections" are refused with 12; the mode path still succeeds
    // afterwards.
    emu_.refuse_dorvex("/corrections", 12);
    EXPECT_FALSE(pass_through(id, "GET /DORVEX/Panorama/channels/1/corrections?format=json\r\n", "", reply));
    EXPECT_TRUE(pass_through(id, line, "", reply));
}

TEST_F(Client, MalformedControlRepliesAreErrors) {
    // A malformed or oversized login reply counts as bad data, a dropped one as a receive error,
    // and the next clean login succeeds.
    emu_.inject_fault("login", fault{fault::malformed, 0, 1});
    EXPECT_EQ(login(), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_NETWORK_ERRORDATA));
    emu_.inject_fault("login", fault{fault::oversize, 0, 1});
    EXPECT_EQ(login(), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_NETWORK_ERRORDATA));
    emu_.inject_fault("login", fault{fault::drop, 0, 1});
    EXPECT_EQ(login(), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_NETWORK_RECV_ERROR));
    EXPECT_GE(login(), 0);
}

TEST_F(Client, RebootEndsEverySession) {
    const std::int32_t a = login();
    const std::int32_t b = login();
    ASSERT_GE(a, 0);
    ASSERT_NE(a, b);
    EXPECT_EQ(emu_.session_count(), 2);
    // Rebooting through a ends b's session too, so b's next call fails as an invalid login.
    ASSERT_TRUE(ORV_RebootDVR(a));
    EXPECT_EQ(emu_.session_count(), 0);
    std::string reply;
    EXPECT_FALSE(pass_through(b, "GET /DORVEX/Panorama/channels/1/mode?format=json\r\n", "", reply));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_INVALID_LOGIN));
    // 12345 is no login id, so the reboot fails the same way.
    EXPECT_FALSE(ORV_RebootDVR(12345));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_INVALID_LOGIN));
}

TEST_F(Client, DownloadWritesTheFileWhenTheTransferEnds) {
    temp_folder tmp;
    const std::int32_t id = login();
    emu_.set_download_content(31, "calibration text\r\n");
    // Each state query takes the next pair of this script, state then progress: the first query
    // gives 2 with 10, the third 1 with 100.
    emu_.set_transfer_script(31, {{2, 10}, {2, 90}, {1, 100}});
    const std::string path = tmp / "sub/fac_out.cal";
    const std::int32_t h = ORV_StartDownload(id, 31, nullptr, 0, path.c_str());
    ASSERT_GE(h, 0);
    std::uint32_t progress = 0;
    EXPECT_EQ(ORV_GetDownloadState(h, &progress), 2);
    EXPECT_EQ(progress, 10u);
    // The file does not exist while the transfer is still running; it appears once the state
    // reaches 1.
    EXPECT_FALSE(qvs::os::file_exists(path));
    EXPECT_EQ(ORV_GetDownloadState(h, &progress), 2);
    EXPECT_EQ(ORV_GetDownloadState(h, &progress), 1);
    EXPECT_EQ(progress, 100u);
    std::string content;
    ASSERT_TRUE(qvs::os::read_file(path, content));
    EXPECT_EQ(content, "calibration text\r\n");
    EXPECT_TRUE(ORV_StopDownload(h));
    // A stopped handle is gone: stopping again fails and its state reads -1.
    EXPECT_FALSE(ORV_StopDownload(h));
    EXPECT_EQ(ORV_GetDownloadState(h, &progress), -1);

    // Type 99 is refused at start, so no handle is returned.
    EXPECT_EQ(ORV_StartDownload(id, 99, nullptr, 0, path.c_str()), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_UNSUPPORTED));
}

// Each kind of download has the bound of what it can be: a table of calibration numbers is
// refused where a picture archive of the same size is taken.
TEST_F(Client, DownloadsAreBoundedByTheirKind) {
    temp_folder tmp;
    const std::int32_t id = login();
    // 17 << 20 is 17,825,792 bytes.
    const std::string big(17u << 20, 't');  // past a table's 16 MiB, well within an archive's bound
    for (const std::uint32_t type : {31u, 33u}) {
        emu_.set_download_content(type, big);
        emu_.set_transfer_script(type, {{1, 100}});
        const std::string path = tmp / ("out_" + std::to_string(type));
        const std::int32_t h = ORV_StartDownload(id, type, nullptr, 0, path.c_str());
        ASSERT_GE(h, 0);
        std::uint32_t progress = 0;
        // Type 31 fails on the size and leaves no file behind; type 33 writes every byte.
        if (type == 31) {
            EXPECT_EQ(ORV_GetDownloadState(h, &progress), ORV_TRANSFER_FAILED);
            EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_INSUFFICIENT_BUFFER));
            EXPECT_FALSE(qvs::os::file_exists(path));
        } else {
            EXPECT_EQ(ORV_GetDownloadState(h, &progress), ORV_TRANSFER_DONE);
            EXPECT_EQ(qvs::os::file_size(path), static_cast<std::int64_t>(big.size()));
        }
        ORV_StopDownload(h);
    }
}

TEST_F(Client, UploadReachesTheDeviceOnlyWhenFinished) {
    temp_folder tmp;
    const std::int32_t id = login();
    qvs::os::write_file(tmp / "project.pto", "# script file for ptStitcher created by ptGui\n");
    // The same stepping as downloads: 5 with 0, then 2 with 50, then 1 with 100.
    emu_.set_transfer_script(47, {{5, 0}, {2, 50}, {1, 100}});
    const std::int32_t h = ORV_UploadFile(id, 47, nullptr, 0, (tmp / "project.pto").c_str());
    ASSERT_GE(h, 0);
    std::uint32_t progress = 0;
    EXPECT_EQ(ORV_GetUploadState(h, &progress), 5);
    EXPECT_EQ(ORV_GetUploadState(h, &progress), 2);
    // Nothing reaches the emulator mid-transfer; the content shows up only at state 1.
    EXPECT_EQ(emu_.uploaded_content(47), "");
    EXPECT_EQ(ORV_GetUploadState(h, &progress), 1);
    EXPECT_EQ(emu_.uploaded_content(47), "# script file for ptStitcher created by ptGui\n");
    EXPECT_TRUE(ORV_UploadClose(h));

    // A file that cannot be opened gives a negative handle and a file-open error.
    EXPECT_LT(ORV_UploadFile(id, 47, nullptr, 0, (tmp / "missing").c_str()), 0);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_FILE_OPEN_FAIL));
}

TEST_F(Client, PreviewDeliversFramesAndCapturesPictures) {
    temp_folder tmp;
    const std::int32_t id = login();
    std::atomic<int> frames{0};
    int window_tag = 0;
    orvenlink::set_preview_frame_interval(10);
    // The sink counts only frames for this window that start with the JPEG marker FF D8.
    orvenlink::set_preview_frame_sink([&](std::int32_t, void* window, const std::uint8_t* jpeg, std::size_t size) {
        if (window == &window_tag && size > 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8) ++frames;
    });
    ORV_PREVIEWINFO req{};
    req.lChannel = 2;
    req.hPlayWnd = &window_tag;
    req.dwDisplayBufNum = 1;
    const std::int32_t play = ORV_RealPlay_V40(id, &req, nullptr, nullptr);
    ASSERT_GE(play, 0);
    ASSERT_TRUE(ORV_RigisterDrawFun(play, &count_draw, 7));
    // Waits up to 300 × 10 ms, leaving early once two frames and one draw are seen.
    for (int i = 0; i < 300 && (frames.load() < 2 || g_draws.load() < 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(frames.load(), 2);
    EXPECT_GE(g_draws.load(), 1);

    ASSERT_TRUE(ORV_SetCapturePictureMode(1));
    const std::string pic = tmp / "pic/cap_1.jpg";
    ASSERT_TRUE(ORV_CapturePicture(play, pic.c_str()));
    std::string jpeg;
    ASSERT_TRUE(qvs::os::read_file(pic, jpeg));
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_TRUE(ORV_StopRealPlay(play));
    // The play handle is gone after stopping, so a second stop and a capture both fail.
    EXPECT_FALSE(ORV_StopRealPlay(play));
    EXPECT_FALSE(ORV_CapturePicture(play, pic.c_str()));
    // The sink captures frames and window_tag by reference, so it is cleared before they go out of
    // scope.
    orvenlink::set_preview_frame_sink(nullptr);

    req.lChannel = 9;
    // Channel 9 is refused with a channel error.
    EXPECT_EQ(ORV_RealPlay_V40(id, &req, nullptr, nullptr), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_CHANNEL_ERROR));
}

TEST_F(Client, ReceiveTimeoutIsTheFourthWordOfTheLocalConfiguration) {
    ORV_SDK_LOCAL_CFG cfg{};
    ASSERT_TRUE(ORV_GetSDKLocalCfg(3, &cfg));
    EXPECT_EQ(cfg.dwWord[3], 5000u);
    cfg.dwWord[3] = 10000;
    // Word 7 is set too, to show that other words round-trip unchanged.
    cfg.dwWord[7] = 77;
    ASSERT_TRUE(ORV_SetSDKLocalCfg(3, &cfg));
    ORV_SDK_LOCAL_CFG back{};
    ASSERT_TRUE(ORV_GetSDKLocalCfg(3, &back));
    EXPECT_EQ(back.dwWord[3], 10000u);
    EXPECT_EQ(back.dwWord[7], 77u);
    // Type 4 is not accepted.
    EXPECT_FALSE(ORV_GetSDKLocalCfg(4, &cfg));
    // Puts word 3 back to 5000 so a later test reading the configuration sees its starting value.
    back.dwWord[3] = 5000;
    ORV_SetSDKLocalCfg(3, &back);
}

TEST_F(Client, CallsBeforeInitFail) {
    // Login after cleanup fails as not initialised; the ORV_Init afterwards pairs with TearDown's
    // ORV_Cleanup.
    ORV_Cleanup();
    EXPECT_EQ(login(), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_NOT_INITIALISED));
    ORV_Init();
}

}  // namespace

namespace {

// Runs the emulator binary with port 0, reads the port it prints on its first stdout line, logs in
// with the password given on its command line, then stops it with SIGTERM and expects exit status
// 0.
TEST(EmulatorProgram, ServesLoginsUntilStopped) {
    const std::string program = qvs::os::program_folder() + "camera_emulator";
    ASSERT_TRUE(qvs::os::is_regular_file(program));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child drops the read end it does
    // not use.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> args{program, "--port", "0", "--password", "demo-pass"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[256] = {};
    const bool got_line = std::fgets(line, sizeof line, out) != nullptr;
    const std::string text = line;
    const std::string prefix = "camera emulator listening on 127.0.0.1:";
    // rfind at 0 tests for the prefix; atoi then reads the digits up to the newline, e.g.
    // "...127.0.0.1:40123\n" gives 40123, and a missing prefix gives 0.
    const int port = text.rfind(prefix, 0) == 0 ? std::atoi(text.c_str() + prefix.size()) : 0;
    EXPECT_TRUE(got_line);
    EXPECT_GT(port, 0) << text;

    if (port > 0) {
        ORV_Init();
        ORV_DEVICEINFO_V30 info{};
        const std::int32_t id =
            ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(port), "admin", "demo-pass", &info);
        EXPECT_GE(id, 0);
        EXPECT_EQ(info.byChanNum, 4);
        ORV_Cleanup();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // waitpid reaps the child, and the status shows whether SIGTERM led to a normal exit.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(out);
}

// A version or build date beyond the record's unsigned 32-bit fields is a bad
// reply: the call fails with its error and the caller's record stays as it was.
TEST(ClientReplies, DeviceRecordNumbersOutsideTheirFields) {
    ORV_Init();
    fake_device device;
    ASSERT_GT(device.port(), 0);
    // Any login reply with error 0 and a session is enough for this device.
    device.set_reply("login", R"({"error":0,"session":5})");
    ORV_DEVICEINFO_V30 info{};
    const std::int32_t id = ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(device.port()), "u", "p", &info);
    ASSERT_GE(id, 0);
    struct Case {
        const char* numbers;
        bool ok;
        std::uint32_t version, build_date;
    } cases[] = {
        {R"("version":4294967295,"build_date":0)", true, 4294967295u, 0},
        {R"("version":84213760.9)", true, 84213760u, 0},
        {R"("version":-0.5,"build_date":"text")", true, 0, 0},
        {R"("version":-1)", false, 0, 0},
        {R"("version":4294967296)", false, 0, 0},
        {R"("version":1,"build_date":-2147483649)", false, 0, 0},
        {R"("version":1,"build_date":1e300)", false, 0, 0},
    };
    // Worked cases: 84213760.9 becomes 84213760, -0.5 and a string both give 0, while -1,
    // 4294967296, -2147483649 and 1e300 fail.
    for (const Case& c : cases) {
        // Each reply is {"error":0,"name":"N", followed by the case's numbers and a closing brace.
        device.set_reply("config", std::string(R"({"error":0,"name":"N",)") + c.numbers + "}");
        ORV_DEVICECFG_V40 cfg{};
        // The 0x5A fill lets a failed call show the record untouched, with dwSoftwareVersion still
        // 0x5A5A5A5A.
        std::memset(&cfg, 0x5A, sizeof cfg);
        cfg.dwSize = sizeof cfg;
        std::uint32_t returned = 0;
        EXPECT_EQ(ORV_GetDVRConfig(id, ORV_GET_DEVICECFG_V40, -1, &cfg, sizeof cfg, &returned) != 0, c.ok) << c.numbers;
        if (c.ok) {
            EXPECT_EQ(cfg.dwSoftwareVersion, c.version) << c.numbers;
            EXPECT_EQ(cfg.dwSoftwareBuildDate, c.build_date) << c.numbers;
        } else {
            EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_NETWORK_ERRORDATA)) << c.numbers;
            EXPECT_EQ(cfg.dwSoftwareVersion, 0x5A5A5A5Au) << c.numbers;
            EXPECT_EQ(returned, 0u) << c.numbers;
        }
    }
    ORV_Logout_V30(id);
    ORV_Cleanup();
}

}  // namespace
