// Camera replies: a fake device on loopback answers one control call with the
// input (after its first byte, which picks the call): a login, the two device
// records, a download's state and its data.
#include "fuzz_target.h"

#include "fake_device.h"
#include "orvenlink.h"

#include <cstring>
#include <memory>

// The first byte picks the call: 'L' is a login, 'D' the device record, 'I' the IP channel record,
// and any other byte, such as 'S', a download. The seeds include a version of -1, a build date of
// 1e300, a progress of 2^31, an error code and text that is not JSON.
std::vector<std::string> fuzz_seeds() {
    return {
        std::string("L") + R"({"error":0,"session":3,"serial":"QVS08","channels":4,"first_channel":1,)"
                           R"("ip_channels":0,"first_ip_channel":33})",
        std::string("D") + R"({"error":0,"name":"QVS","serial":"QVS08","version":84213760,"build_date":1245953})",
        std::string("D") + R"({"error":0,"version":-1,"build_date":1e300})",
        std::string("I") + R"({"error":0,"first_ip_channel":33,"sensor_enabled":[1,1,1,1],"ip_enabled":[0,1]})",
        std::string("S") + R"({"error":0,"state":1,"progress":100})",
        std::string("S") + R"({"error":0,"state":4,"progress":2147483648})",
        std::string("D") + R"({"error":12})",
        std::string("D") + "not json",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    // Called before any ORV call so the work folder is current, and the relative download path
    // "dl/qvs.tar" resolves inside it.
    static const std::string folder = fuzz_work_folder();
    // The device and the session below persist across inputs. They are set up on the first call
    // only, and the 'D', 'I' and download cases reuse that one login.
    static std::unique_ptr<fake_device> device;
    static std::int32_t login = -1;
    if (!device) {
        ORV_Init();
        device = std::make_unique<fake_device>();
        // The first login gets a plain good reply so that the shared session exists whatever the
        // inputs hold. The check below aborts the run if it does not.
        device->set_reply("login", R"({"error":0,"session":1})");
        ORV_DEVICEINFO_V30 info{};
        login = ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(device->port()), "u", "p", &info);
        FUZZ_CHECK(login >= 0);
    }
    // An empty input has no selector byte, so there is nothing to send.
    if (size == 0) return 0;
    // The reply is everything after the selector byte and may be empty.
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0]) {
        case 'L': {
            device->set_reply("login", reply);
            ORV_DEVICEINFO_V30 info{};
            const std::int32_t id =
                ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(device->port()), "u", "p", &info);
            // Only a session that actually opened is logged out, so sessions do not pile up across
            // inputs.
            if (id >= 0) ORV_Logout_V30(id);
            // Puts the good login reply back so the device holds it between inputs.
            device->set_reply("login", R"({"error":0,"session":1})");
            break;
        }
        case 'D': {
            device->set_reply("config", reply);
            ORV_DEVICECFG_V40 cfg{};
            cfg.dwSize = sizeof cfg;
            std::uint32_t returned = 0;
            // The result is ignored: any outcome to a bad reply is acceptable, and only a fault
            // counts.
            ORV_GetDVRConfig(login, ORV_GET_DEVICECFG_V40, -1, &cfg, sizeof cfg, &returned);
            break;
        }
        case 'I': {
            device->set_reply("config", reply);
            // A static buffer of the record's fixed size, reused and not cleared between inputs.
            static std::vector<std::uint8_t> record(ORV_IPPARACFG_V40_SIZE);
            std::uint32_t returned = 0;
            ORV_GetDVRConfig(login, ORV_GET_IPPARACFG_V40, 0, record.data(), static_cast<std::uint32_t>(record.size()),
                             &returned);
            break;
        }
        default: {
            // Both download replies carry the same input bytes, so the state query and the data
            // query see the same reply.
            device->set_reply("download_state", reply);
            device->set_reply("download_data", reply);
            const std::int32_t handle =
                ORV_StartDownload(login, ORV_DOWNLOAD_PICTURE_ARCHIVE, nullptr, 0, "dl/qvs.tar");
            // A negative handle means the start failed; only a started download is queried and
            // then stopped.
            if (handle >= 0) {
                std::uint32_t progress = 0;
                ORV_GetDownloadState(handle, &progress);
                ORV_StopDownload(handle);
            }
            break;
        }
    }
    return 0;
}
