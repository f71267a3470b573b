#pragma once
// A camera that serves the device client on 127.0.0.1: login and first-password
// activation, device and channel records, the configuration documents, file
// transfers with scripted progress states, preview frames, picture capture,
// reboot, and fault injection. Every call is recorded for tests.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "announcement.h"
#include "sensor_bank.h"

namespace qvs::emulator {

struct device_identity {
    std::string name = "QVS-EMULATOR";
    std::string serial = "QVS0820190313ABC123456789";
    std::uint32_t software_version = 0x05050000;  // V5.5.0
    std::uint32_t build_date = 0x00130301;        // 2019-03-01
    int sensor_channels = 4;
    int first_sensor_channel = 1;
    int ip_channels = 0;
    int first_ip_channel = 33;
    std::uint32_t sensor_enabled_mask = 0xF;   // sensor channels whose enable byte is set
    std::string device_type = "QVS-EMULATOR";  // device type name of record 1100
};

// What a call does instead of its normal answer.
struct fault {
    enum kind_t {
        error,      // the call fails with error_number
        drop,       // the connection is closed without a reply
        malformed,  // the reply is not the JSON (or data) the client expects
        oversize,   // the reply is larger than 3 MiB
    } kind = error;
    int error_number = 12;
    int count = -1;  // how many calls it hits; -1: every call until cleared
    int after = 0;   // how many calls pass untouched before it hits
};

struct call_record {
    std::string call;    // "login", "passthrough", "download_start", ...
    std::string detail;  // request line, file type, channel, user name
    std::string body;    // body of a pass-through or an upload
};

struct transfer_step {
    int state;
    int progress;
};

class camera_emulator {
public:
    camera_emulator();
    ~camera_emulator();
    camera_emulator(const camera_emulator&) = delete;
    camera_emulator& operator=(const camera_emulator&) = delete;

    // Listens on 127.0.0.1; port 0 takes an ephemeral port. False when it cannot listen.
    bool start(int port = 0);
    void stop();
    int port() const;

    // After a reboot the device is away this long: every call fails until it is back (default 0).
    void set_reboot_down_time(int milliseconds);
    bool rebooting() const;
    // The device is back at once (tests need not wait out the down time).
    void finish_reboot();
    // Discovery announcements go to this UDP port on loopback: hello on start and when a reboot's
    // down time ends, bye on stop and when a reboot begins; a running device also says hello when
    // the port is set. 0 (the default): none.
    void set_discovery_port(int udp_port);
    // The work mode ("standard" or "debug") of every channel; false for another text.
    bool set_work_mode(const std::string& mode);
    // Preview frames served for a channel so far.
    unsigned long frames_served(int channel) const;

    void set_identity(const device_identity& identity);
    // An empty password means a new device that must be activated first.
    void set_credentials(const std::string& user, const std::string& password);
    std::string password() const;

    // Documents by path without query, e.g. "/DORVEX/Panorama/channels/1/mode".
    void set_document(const std::string& path, const std::string& json);
    std::string document(const std::string& path) const;
    void remove_document(const std::string& path);
    // Requests whose request line contains the text fail with the error number.
    void refuse_dorvex(const std::string& text, int error_number);

    // Faults of one call by name; clear_faults removes them and the refusals.
    void inject_fault(const std::string& call, const fault& f);
    void clear_faults();

    // States that successive polls of a transfer of this type return; the last repeats.
    void set_transfer_script(std::uint32_t file_type, const std::vector<transfer_step>& steps);
    void set_download_content(std::uint32_t file_type, const std::string& content);
    // The file of an upload of this type that reached its end, empty when none did.
    std::string uploaded_content(std::uint32_t file_type) const;
    // The stitching archive (upload type 27) that reached its end on a channel, empty when none did.
    std::string uploaded_channel_content(int channel) const;

    std::vector<call_record> calls() const;
    std::size_t count_calls(const std::string& call) const;
    void clear_calls();
    int session_count() const;

    // The default picture archive: "qvs_chan_0.jpg" .. "qvs_chan_3.jpg" at the top level. Read from
    // the copy the build made where there is one, made here otherwise.
    static std::string default_picture_archive();
    // Makes the default picture archive: four full-size pictures, seconds of work in the
    // instrumented builds, longer than a client waits for a download to start.
    static std::string make_default_picture_archive();

    // Per-sensor adjustments that the standard commands change and the stream pictures show.
    sensor_bank& sensors();
    // The sensors' own pictures (JPEG files), shown by the previews and the stream live views in
    // place of plain colours: preview channel c shows picture c - 1 (in turn when there are fewer)
    // with its frame number, stream sensor s picture s - 1 (likewise) moved by its adjustments.
    // Scaled once here, not per frame. False, with nothing changed, when one is no picture.
    bool set_sensor_pictures(const std::vector<std::string>& jpegs);
    // A channel configuration record (read command 1002 picture, 3354 corridor mode, 3368 sensor
    // parameters) as the device holds it: what the last write left, else its size word and zeros.
    std::string channel_record(std::uint32_t get_command, int channel) const;
    // The correction window's device kinds: 3, 2 or 1 enabled channels (first channel 1).
    void preset_device_kind(int enabled_channels);

private:
    lokar::announcement describe_locked() const;
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace qvs::emulator
