#pragma once
// The emulated camera's per-sensor picture adjustments (tilt, pan, rotation, field of view,
// colour), the standard control and configuration commands that change and read them, the
// remote-control commands, and the live stream pictures that show them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct cJSON;
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qvs::emulator {

struct sensor_adjustment {
    int tilt = 0, pan = 0, rotation = 0, fov = 0;
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const sensor_adjustment& o) const {
        return tilt == o.tilt && pan == o.pan && rotation == o.rotation && fov == o.fov && red == o.red &&
               green == o.green && blue == o.blue;
    }
};

constexpr int kEmulatedSensors = 8;
// Nominal picture size of a channel; the stream pictures are a quarter of it each way.
constexpr int kNominalWidth = 4096, kNominalHeight = 1800;

class sensor_bank {
public:
    sensor_adjustment get(int sensor) const;  // sensor 1..8
    void set(int sensor, const sensor_adjustment& value);

    // Command 3758 (adjust) or 3764 (reset) with its record; 0 or the device's error number.
    int control(std::uint32_t command, const std::string& record, std::string& status);
    // Command 3763 (read back): fills `out` (out_size bytes, starting from the caller's record).
    int read(std::uint32_t command, const std::string& condition, std::string& out, std::string& status);
    // Remote-control commands: 3420 with the record {72, 1} is accepted.
    int remote(std::uint32_t command, const std::string& record);
    std::vector<std::uint32_t> remote_commands() const;

    // A JPEG of one channel: four sensor panels side by side on channels 2 and 3 (sensors 1-4 and
    // 5-8) and on channel 1 of a big device; eight panels in two rows on a one-channel device.
    // Stream pictures are a quarter of the nominal size each way, captures are full size.
    std::string render_channel(int channel, int enabled_channels, bool full_size = false) const;

    // The sensors' own pictures (JPEG files): sensor s's panel shows picture s - 1 (in turn when
    // there are fewer), turned upright and scaled to the panel once per panel size, in place of
    // the grey grid. False, with nothing changed, when one is no picture; none: the grey grid.
    bool set_sensor_pictures(const std::vector<std::string>& jpegs);

    // A sensor's colour cast: gains of red, green and blue on its panel (1 each: none). A colour
    // correction (adjustment kind 4) with the panel's measured mean colour scales each colour so
    // that the mean becomes grey; the colour 0, 0, 0 takes the correction away.
    void set_colour_cast(int sensor, double red, double green, double blue);
    // Captured pictures are padded (with JPEG comment segments) to at least this many bytes.
    void set_capture_padding(std::size_t bytes);
    std::size_t capture_padding() const;

    // A channel's 116-byte compression record (configuration 1040/1041); byte 5 is the resolution
    // index. A channel never written has {116, ...} with resolution 3.
    std::string compression(int channel) const;
    void set_compression(int channel, const std::string& record);

private:
    mutable std::mutex mutex_;
    sensor_adjustment sensors_[kEmulatedSensors];
    double cast_[kEmulatedSensors][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1},
                                         {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    std::size_t capture_padding_ = 0;
    std::map<int, std::string> compression_;
    std::vector<std::uint32_t> remote_;
    struct sensor_pictures;
    std::shared_ptr<sensor_pictures> pictures_;
};

using route_handler = std::function<void(const httplib::Request&, httplib::Response&, const cJSON*)>;
using route_installer = std::function<void(const char* name, bool binary, route_handler handler)>;

// Adds the routes "std_control", "std_config", "remote_control", "stream_start", "stream_frame",
// "stream_stop", "capture_channel", "ptz" (through a stream), "focus_one_push", "reset_lens",
// "restore_config", "compression_get" and "compression_set". session_ok and enabled_channels take the emulator's lock
// themselves.
void install_sensor_routes(const route_installer& route, sensor_bank& bank,
                           std::function<bool(const cJSON*)> session_ok, std::function<int()> enabled_channels,
                           std::function<bool(int)> channel_ok);

}  // namespace qvs::emulator
