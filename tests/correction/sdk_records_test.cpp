// The records the correction window exchanges with the camera, checked byte for byte through the
// SDK client and the emulator, and the play library's stream handling.
#include "correction_fixture.h"
#include "plv_ports.h"
#include "sensor_records.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {
using sdk_records = correction_fixture;

// Returns the SDK's login id, or -1 when the emulator refuses the login.
std::int32_t login(qvs::emulator::camera_emulator& camera) {
    ORV_DEVICEINFO_V30 info{};
    return ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(camera.port()), "admin", "admin12345", &info);
}
}  // namespace

TEST_F(sdk_records, read_back_places_pan_tilt_rotation_and_fov) {
    const std::int32_t id = login(camera);
    ASSERT_NE(id, -1);
    qvs::emulator::sensor_adjustment a;
    a.pan = -12;
    a.tilt = 34;
    a.rotation = -560;
    a.fov = 78;
    camera.sensors().set(6, a);
    // The condition buffer holds the four-byte sensor number, and the output buffer receives the
    // sensor's adjustment record.
    std::uint32_t sensor = 6;
    SensorAdjustInfo info{};
    info.dwSize = sizeof info;
    char status[ORV_STATUS_BUFFER_SIZE] = {0};
    ORV_STD_CONFIG env{};
    env.lpCondBuffer = &sensor;
    env.dwCondSize = 4;
    env.lpOutBuffer = &info;
    env.dwOutSize = sizeof info;
    env.lpStatusBuffer = status;
    env.dwStatusSize = sizeof status;
    ASSERT_TRUE(ORV_GetSTDConfig(id, ORV_STD_SENSOR_READ, &env));
    EXPECT_EQ(info.nPan, -12);
    EXPECT_EQ(info.nTilt, 34);
    EXPECT_EQ(info.nRotation, -560);
    EXPECT_EQ(info.nFov, 78);
    EXPECT_STREQ(status, "OK");

    // A sensor the camera does not have: refused with the device's text.
    sensor = 9;
    EXPECT_FALSE(ORV_GetSTDConfig(id, ORV_STD_SENSOR_READ, &env));
    EXPECT_EQ(ORV_GetLastError(), 17u);
    EXPECT_STREQ(status, "sensor out of range");
}

TEST_F(sdk_records, colour_adjustment_carries_its_three_bytes) {
    const std::int32_t id = login(camera);
    SensorAdjustRecord rec{};
    rec.dwSize = sizeof rec;
    // Type 4 is the colour adjustment, so the red, green and blue bytes should reach sensor 2.
    rec.byType = 4;
    rec.bySensorNo = 2;
    rec.byRed = 10;
    rec.byGreen = 20;
    rec.byBlue = 30;
    rec.byFixed = 1;
    ORV_STD_CONTROL env{};
    env.lpCondBuffer = &rec;
    env.dwCondSize = sizeof rec;
    ASSERT_TRUE(ORV_STDControl(id, ORV_STD_SENSOR_ADJUST, &env));
    const auto a = camera.sensors().get(2);
    EXPECT_EQ(a.red, 10);
    EXPECT_EQ(a.green, 20);
    EXPECT_EQ(a.blue, 30);
    // A record of the wrong size never changes a sensor.
    env.dwCondSize = 100;
    EXPECT_FALSE(ORV_STDControl(id, ORV_STD_SENSOR_ADJUST, &env));
    EXPECT_FALSE(ORV_STDControl(-5, ORV_STD_SENSOR_ADJUST, &env));
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_INVALID_LOGIN));
}

TEST_F(sdk_records, local_configuration_round_trips) {
    ORV_SDK_LOCAL_CONFIG cfg{};
    // Both ends of the client code are marked, so a copy that cuts the array short or shifts it
    // fails the memcmp of the whole struct.
    cfg.byClientCode[0] = 0x5a;
    cfg.byClientCode[127] = 0xa5;
    ASSERT_TRUE(ORV_SetSDKLocalConfig(&cfg));
    ORV_SDK_LOCAL_CONFIG back{};
    ASSERT_TRUE(ORV_GetSDKLocalConfig(&back));
    EXPECT_EQ(std::memcmp(&cfg, &back, sizeof cfg), 0);
}

TEST_F(sdk_records, play_port_refuses_bad_headers_and_a_full_buffer) {
    std::int32_t port = -1;
    ASSERT_TRUE(PLV_GetPort(&port));
    orvenlink::stream_header head{};
    // A header whose magic is wrong is refused before any buffer is set up.
    std::memcpy(head.magic, "XXXX", 4);
    EXPECT_FALSE(PLV_OpenStream(port, reinterpret_cast<const std::uint8_t*>(&head), sizeof head, 1 << 20));
    EXPECT_EQ(PLV_GetLastError(port), static_cast<std::uint32_t>(PLV_HEADER_ERROR));
    std::memcpy(head.magic, "PLVS", 4);
    head.codec = 1;
    head.nominal_width = 4096;
    head.nominal_height = 1800;
    // The buffer holds 65536 bytes: the first 40000-byte block fits, but a second would bring the
    // total to 80000, so it is refused with the overflow error.
    ASSERT_TRUE(PLV_OpenStream(port, reinterpret_cast<const std::uint8_t*>(&head), sizeof head, 65536));
    std::vector<std::uint8_t> block(40000, 0);
    EXPECT_TRUE(PLV_InputData(port, block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_FALSE(PLV_InputData(port, block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_EQ(PLV_GetLastError(port), static_cast<std::uint32_t>(PLV_BUF_OVER));
    EXPECT_TRUE(PLV_FreePort(port));
    // A port that has been freed takes no more data.
    EXPECT_FALSE(PLV_InputData(port, block.data(), 1));
}

namespace {
// The data callback runs apart from the test's thread, so the list of block types is read and
// written only under this mutex.
std::mutex g_seen_mutex;
std::vector<std::uint32_t> g_seen;
void record_block(std::int32_t, std::uint32_t type, std::uint8_t*, std::uint32_t, void*) {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.push_back(type);
}
std::size_t seen() {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    return g_seen.size();
}
}  // namespace

TEST_F(sdk_records, stream_starts_with_its_header_and_ends_with_the_sdk) {
    const std::int32_t id = login(camera);
    ORV_CLIENTINFO client{};
    client.lChannel = 9;  // the emulator's default camera has four channels
    // Channel 9 is beyond the emulator's four, so the request is refused with the channel error.
    EXPECT_EQ(ORV_RealPlay_V30(id, &client, nullptr, nullptr, 1), -1);
    EXPECT_EQ(ORV_GetLastError(), static_cast<std::uint32_t>(ORV_CHANNEL_ERROR));
    client.lChannel = 2;
    const std::int32_t handle = ORV_RealPlay_V30(id, &client, nullptr, nullptr, 1);
    ASSERT_NE(handle, -1);
    ASSERT_TRUE(ORV_SetStandardDataCallBack(handle, record_block, nullptr));
    // At least three blocks are needed to see the header first and stream data after it.
    ASSERT_TRUE(wait_for([] { return seen() >= 3; }));
    {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        EXPECT_EQ(g_seen[0], static_cast<std::uint32_t>(ORV_SYSHEAD));
        for (std::size_t i = 1; i < g_seen.size(); ++i)
            EXPECT_EQ(g_seen[i], static_cast<std::uint32_t>(ORV_STREAMDATA));
    }
    // The clean-up stops a live view nobody stopped: no block arrives after it.
    ORV_Cleanup();
    const std::size_t after = seen();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen(), after);
    // Starts the SDK again after the clean-up.
    ORV_Init();
}
