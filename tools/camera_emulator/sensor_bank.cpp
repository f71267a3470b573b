/*
 * Emulates the sensor adjustments and pictures behind the device client's control, configuration,
 * stream and capture calls. install_sensor_routes registers handlers that take JSON bodies
 * carrying hex-encoded binary records, decode them and pass them to a sensor_bank. The bank keeps
 * per-sensor adjustments, colour casts, compression records and optional sensor pictures, guarding
 * them with its mutex. render_channel copies that state under the lock, draws one panel per sensor
 * with draw_panel, encodes the frame as JPEG and pads full-size captures to a set byte count.
 * Stream handles live in a map shared by the stream routes, so frames and PTZ calls need a handle
 * from stream_start that stream_stop has not removed.
 */
#include "sensor_bank.h"

#include <cjson/cJSON.h>
#include <httplib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qvs::emulator {
namespace {

// Reads four bytes in the host's byte order; a record too short gives 0.
std::uint32_t u32_at(const std::string& r, std::size_t off) {
    std::uint32_t v = 0;
    if (r.size() >= off + 4) std::memcpy(&v, r.data() + off, 4);
    return v;
}

// Writes nothing when the record is too short; read checks the size before it gets here.
void put_i32(std::string& r, std::size_t off, std::int32_t v) {
    if (r.size() >= off + 4) std::memcpy(&r[off], &v, 4);
}

// Two lower-case digits per byte: the byte 0x0a becomes "0a".
std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// An odd length fails; otherwise each pair of characters is read with %2x. Empty text gives an
// empty record.
bool unhex(const std::string& text, std::string& out) {
    if (text.size() % 2) return false;
    out.assign(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = static_cast<char>(v);
    }
    return true;
}

// A missing or non-string member gives the empty string, which unhex turns into an empty record.
std::string str(const cJSON* o, const char* name) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsString(n) && n->valuestring ? n->valuestring : "";
}

// The member's valueint when it is a number, else fallback; the handlers pass -1 for channels and
// handles and 0 for commands.
int num(const cJSON* o, const char* name, int fallback) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsNumber(n) ? n->valueint : fallback;
}

// Takes ownership of o, printing it and then deleting it; if printing fails the reply is "{}".
// Handlers write "return reply(...)" to answer and leave in one statement, which compiles because
// both return void.
void reply(httplib::Response& res, cJSON* o) {
    char* s = cJSON_PrintUnformatted(o);
    res.set_content(s ? s : "{}", "application/json");
    cJSON_free(s);
    cJSON_Delete(o);
}

// The JSON that every non-binary route answers with, {"error": code, "status": text}; callers may
// add members before reply.
cJSON* answer(int error, const std::string& status) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "error", error);
    cJSON_AddStringToObject(o, "status", status.c_str());
    return o;
}

// One sensor's panel: its own picture (or a grey of its own brightness with a grid) and its
// number, moved by its adjustments, then coloured by its cast and its colour correction.
void draw_panel(cv::Mat& panel, int sensor, const sensor_adjustment& a, const double cast[3], const cv::Mat* picture) {
    // base has the panel's size; a picture comes already scaled to that size by
    // sensor_pictures::at.
    cv::Mat base(panel.size(), CV_8UC3);
    if (picture) {
        picture->copyTo(base);
    } else {
        // Without a picture each sensor gets its own grey, from 104 for sensor 1 up to 160 for
        // sensor 8.
        base.setTo(cv::Scalar::all(96 + 8 * sensor));
        const int step = std::max(8, panel.cols / 8);
        for (int x = 0; x < base.cols; x += step) cv::line(base, {x, 0}, {x, base.rows - 1}, cv::Scalar::all(180), 1);
        for (int y = 0; y < base.rows; y += step) cv::line(base, {0, y}, {base.cols - 1, y}, cv::Scalar::all(180), 1);
    }
    // The digit scales with the panel, at rows / 80, with a stroke of at least 2 pixels.
    cv::putText(base, std::to_string(sensor), {base.cols / 2 - base.rows / 8, base.rows * 5 / 8},
                cv::FONT_HERSHEY_SIMPLEX, base.rows / 80.0, {0, 0, 0}, std::max(2, base.rows / 40));
    // One unit of tilt or pan moves the picture by one pixel of the nominal frame; rotation is in
    // 1/100 degree; the field of view scales by 1/10000 per unit.
    const double px = static_cast<double>(panel.cols) / (kNominalWidth / 4.0);
    const double scale = 1.0 + a.fov / 10000.0;
    // OpenCV turns counter-clockwise for a positive angle. For example, a rotation of 150 turns
    // 1.5 degrees and a fov of 500 scales by 1.05, both about the panel centre.
    cv::Mat m = cv::getRotationMatrix2D({base.cols / 2.0f, base.rows / 2.0f}, a.rotation / 100.0, scale);
    m.at<double>(0, 2) += a.pan * px;
    // Image rows grow downwards, so a positive tilt is subtracted to move the picture up.
    m.at<double>(1, 2) -= a.tilt * px;
    cv::warpAffine(base, panel, m, panel.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    // The correction is told the mean colour it should make grey.
    double gain[3] = {1, 1, 1};  // red, green, blue
    // Only when all three are non-zero; otherwise the gains stay 1. For example, 120, 100 and 80
    // give a grey of 100 and gains of 0.83, 1 and 1.25, which bring that colour to grey.
    if (a.red && a.green && a.blue) {
        const double grey = (a.red + a.green + a.blue) / 3.0;
        gain[0] = grey / a.red;
        gain[1] = grey / a.green;
        gain[2] = grey / a.blue;
    }
    // cast and gain hold red, green, blue while the pixels are blue, green, red, hence the
    // reversed order; the 8-bit multiply saturates at 255.
    cv::multiply(panel, cv::Scalar(cast[2] * gain[2], cast[1] * gain[1], cast[0] * gain[0]), panel);
}

// Comment segments after the start-of-image marker until the picture has `size` bytes.
void pad_jpeg(std::string& jpeg, std::size_t size) {
    // There is nothing to do when the picture already has the size or more, or is too short to
    // hold a start-of-image marker.
    if (jpeg.size() < 2 || jpeg.size() >= size) return;
    std::string pad;
    std::size_t missing = size - jpeg.size();
    while (missing > 0) {
        // A segment is at most 65537 bytes (two marker bytes plus the largest length field) and at
        // least 4. For example, 70000 missing bytes become segments of 65537 and 4463.
        const std::size_t seg = std::min<std::size_t>(65535 + 2, std::max<std::size_t>(missing, 4));
        const std::size_t len = seg - 2;  // the length field counts itself
        pad += '\xff';
        pad += '\xfe';
        pad += static_cast<char>(len >> 8);
        pad += static_cast<char>(len & 0xff);
        pad.append(len - 2, '\0');
        missing = missing > seg ? missing - seg : 0;
    }
    // Offset 2 is straight after the start-of-image marker, so the comment segments come before
    // the picture data.
    jpeg.insert(2, pad);
}

}  // namespace

// The sensors' pictures turned upright at the largest panel size, and copies scaled to each panel
// size asked for so far (a few: stream and capture panels of the two layouts).
struct sensor_bank::sensor_pictures {
    // One entry per JPEG given to set_sensor_pictures, each kNominalWidth / 4 by kNominalHeight.
    std::vector<cv::Mat> upright;
    // Keyed by (width, height); entries are made on first use and kept until the whole set is
    // replaced.
    std::map<std::pair<int, int>, std::vector<cv::Mat>> scaled;

    // Takes no lock of its own: render_channel calls it while holding the bank's mutex. The first
    // call for a size scales every upright picture, and later calls return the cached copies.
    const std::vector<cv::Mat>& at(int width, int height) {
        auto& v = scaled[{width, height}];
        if (v.empty())
            for (const cv::Mat& p : upright) {
                cv::Mat s;
                cv::resize(p, s, {width, height}, 0, 0, cv::INTER_AREA);
                v.push_back(std::move(s));
            }
        return v;
    }
};

bool sensor_bank::set_sensor_pictures(const std::vector<std::string>& jpegs) {
    // Stays null for an empty list, so set_sensor_pictures({}) removes the pictures and the panels
    // go back to the grey grid.
    std::shared_ptr<sensor_pictures> made;
    if (!jpegs.empty()) {
        made = std::make_shared<sensor_pictures>();
        for (const std::string& jpeg : jpegs) {
            // Wraps the string's bytes without copying them; imdecode only reads them.
            const cv::Mat encoded(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<char*>(jpeg.data()));
            const cv::Mat picture = jpeg.empty() ? cv::Mat() : cv::imdecode(encoded, cv::IMREAD_COLOR);
            // Returns before taking the lock, so one bad picture leaves the previous set in place.
            if (picture.empty()) return false;
            // The rig's sensors lie a quarter turn off upright; a channel shows them standing.
            cv::Mat turned, upright;
            cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE);
            // Every picture is brought to one panel size whatever its source size; the smaller
            // sizes are made from this one in sensor_pictures::at.
            cv::resize(turned, upright, {kNominalWidth / 4, kNominalHeight}, 0, 0, cv::INTER_AREA);
            made->upright.push_back(std::move(upright));
        }
    }
    // Decoding happens unlocked and only the pointer swap is guarded; a render that already copied
    // the old pictures keeps using them.
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_ = std::move(made);
    return true;
}

sensor_adjustment sensor_bank::get(int sensor) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sensors outside 1 .. kEmulatedSensors read as a default adjustment, and set ignores them.
    return sensor >= 1 && sensor <= kEmulatedSensors ? sensors_[sensor - 1] : sensor_adjustment{};
}

void sensor_bank::set(int sensor, const sensor_adjustment& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sensor >= 1 && sensor <= kEmulatedSensors) sensors_[sensor - 1] = value;
}

int sensor_bank::control(std::uint32_t command, const std::string& r, std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (command == 3758) {
        // The record must be 140 bytes long and say so in its first word. "return status = ...,
        // 17" uses the comma operator, setting the status and then returning 17.
        if (r.size() != 140 || u32_at(r, 0) != 140) return status = "bad adjustment record", 17;
        // Byte 4 picks the field, byte 5 the sensor (counting from 1), and the word at offset 8 is
        // the signed amount.
        const int type = static_cast<unsigned char>(r[4]);
        const int sensor = static_cast<unsigned char>(r[5]);
        if (sensor < 1 || sensor > kEmulatedSensors) return status = "sensor out of range", 17;
        const auto value = static_cast<std::int32_t>(u32_at(r, 8));
        sensor_adjustment& a = sensors_[sensor - 1];
        // Adjustments add up; a sum past the 32-bit range stays at its end.
        auto add = [value](int& field) {
            // For example, a field at 2147483600 plus 100 ends at INT_MAX instead of wrapping
            // negative.
            field = static_cast<int>(std::clamp<long long>(static_cast<long long>(field) + value, INT_MIN, INT_MAX));
        };
        switch (type) {
            case 0: add(a.tilt); break;
            case 1: add(a.pan); break;
            case 2: add(a.rotation); break;
            case 3: add(a.fov); break;
            case 4:
                // The colour bytes at offsets 12, 13 and 14 replace the old ones instead of adding
                // to them; draw_panel turns them into gains.
                a.red = static_cast<std::uint8_t>(r[12]);
                a.green = static_cast<std::uint8_t>(r[13]);
                a.blue = static_cast<std::uint8_t>(r[14]);
                break;
            default: return status = "unknown adjustment type", 17;
        }
        status = "OK";
        return 0;
    }
    if (command == 3764) {
        // A 132-byte record with the sensor in byte 4; every adjustment of that sensor, colour
        // included, goes back to its default.
        if (r.size() != 132 || u32_at(r, 0) != 132) return status = "bad reset record", 17;
        const int sensor = static_cast<unsigned char>(r[4]);
        if (sensor < 1 || sensor > kEmulatedSensors) return status = "sensor out of range", 17;
        sensors_[sensor - 1] = sensor_adjustment{};
        status = "OK";
        return 0;
    }
    status = "unsupported command";
    // Any other command is refused with 23 and changes nothing.
    return 23;
}

int sensor_bank::read(std::uint32_t command, const std::string& condition, std::string& out, std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (command != 3763) return status = "unsupported command", 23;
    // The caller sends the output record as well: it must be 148 bytes long and say so, and it
    // comes back with only offsets 4 to 19 overwritten.
    if (condition.size() != 4 || out.size() != 148 || u32_at(out, 0) != 148) return status = "bad record", 17;
    const auto sensor = u32_at(condition, 0);
    if (sensor < 1 || sensor > static_cast<std::uint32_t>(kEmulatedSensors)) return status = "sensor out of range", 17;
    const sensor_adjustment& a = sensors_[sensor - 1];
    // The read-back order is pan, tilt, rotation, fov, while control numbers its types tilt 0 and
    // pan 1.
    put_i32(out, 4, a.pan);
    put_i32(out, 8, a.tilt);
    put_i32(out, 12, a.rotation);
    put_i32(out, 16, a.fov);
    status = "OK";
    return 0;
}

// Changes no adjustment: a 72-byte record whose second word is 1 only has its command logged for
// remote_commands.
int sensor_bank::remote(std::uint32_t command, const std::string& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (command != 3420) return 23;
    if (record.size() != 72 || u32_at(record, 0) != 72 || u32_at(record, 4) != 1) return 17;
    remote_.push_back(command);
    return 0;
}

std::vector<std::uint32_t> sensor_bank::remote_commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_;
}

std::string sensor_bank::render_channel(int channel, int enabled_channels, bool full_size) const {
    sensor_adjustment copy[kEmulatedSensors];
    double cast[kEmulatedSensors][3];
    std::size_t padding = 0;
    // Previews are a quarter of the nominal size each way; captures are the full nominal size.
    const int width = full_size ? kNominalWidth : kNominalWidth / 4;
    const int height = full_size ? kNominalHeight : kNominalHeight / 4;
    // With one enabled channel the frame holds two rows of four panels, so channel 1 shows sensors
    // 1 to 8. Otherwise there is one row of four, sensors 5 to 8 for channel 3 and 1 to 4 for the
    // others.
    const bool small = enabled_channels == 1;
    const int rows = small ? 2 : 1;
    const int first = channel == 3 ? 5 : 1;
    const int pw = width / 4, ph = height / rows;
    std::vector<cv::Mat> pictures;  // shared pixels, no copy
    {
        // Everything the drawing needs is copied under the lock, so the slower drawing and
        // encoding run unlocked while control calls keep arriving.
        std::lock_guard<std::mutex> lock(mutex_);
        std::copy(std::begin(sensors_), std::end(sensors_), copy);
        std::memcpy(cast, cast_, sizeof cast);
        padding = capture_padding_;
        if (pictures_) pictures = pictures_->at(pw, ph);
    }
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) {
            const int sensor = first + r * 4 + c;
            // panel is a view into frame, so what draw_panel writes lands in place in the frame.
            cv::Mat panel = frame(cv::Rect(c * pw, r * ph, pw, ph));
            const cv::Mat* picture =
                pictures.empty() ? nullptr : &pictures[static_cast<std::size_t>(sensor - 1) % pictures.size()];
            draw_panel(panel, sensor, copy[sensor - 1], cast[sensor - 1], picture);
        }
    std::vector<uchar> buf;
    cv::imencode(".jpg", frame, buf, {cv::IMWRITE_JPEG_QUALITY, 85});
    std::string jpeg(buf.begin(), buf.end());
    // Only full-size captures are padded; streamed previews keep their encoded size.
    if (full_size) pad_jpeg(jpeg, padding);
    return jpeg;
}

void sensor_bank::set_colour_cast(int sensor, double red, double green, double blue) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sensors out of range are ignored; the factors are kept as red, green and blue, and
    // draw_panel multiplies each panel of the sensor by them.
    if (sensor < 1 || sensor > kEmulatedSensors) return;
    cast_[sensor - 1][0] = red;
    cast_[sensor - 1][1] = green;
    cast_[sensor - 1][2] = blue;
}

void sensor_bank::set_capture_padding(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_padding_ = bytes;
}

std::size_t sensor_bank::capture_padding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_padding_;
}

std::string sensor_bank::compression(int channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = compression_.find(channel);
    if (it != compression_.end()) return it->second;
    // Without a stored record a default 116-byte record is built: byte 0 holds its size, byte 5 is
    // 3 and the rest are zero.
    std::string r(116, '\0');
    r[0] = 116;
    r[5] = 3;
    return r;
}

void sensor_bank::set_compression(int channel, const std::string& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    compression_[channel] = record;
}

// Registers each route through route with a flag that is true only for stream_frame and
// capture_channel, the two whose reply is a JPEG body with its code in the X-Orv-Error header; the
// others reply with JSON. The handlers hold bank by reference, so the bank must outlive the
// routes.
void install_sensor_routes(const route_installer& route, sensor_bank& bank,
                           std::function<bool(const cJSON*)> session_ok, std::function<int()> enabled_channels,
                           std::function<bool(int)> channel_ok) {
    route("std_control", false, [&bank, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        // Every route except stream_frame and stream_stop checks the session first and answers 19
        // when the check fails.
        if (!session_ok(b)) return reply(res, answer(19, ""));
        std::string record, status;
        if (!unhex(str(b, "body"), record)) return reply(res, answer(17, "bad record"));
        // A missing command reads as 0, which control refuses as unsupported.
        const int e = bank.control(static_cast<std::uint32_t>(num(b, "command", 0)), record, status);
        reply(res, answer(e, status));
    });
    route("std_config", false, [&bank, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        if (!session_ok(b)) return reply(res, answer(19, ""));
        std::string cond, out, status;
        if (!unhex(str(b, "body"), cond) || !unhex(str(b, "out"), out)) return reply(res, answer(17, "bad record"));
        const int e = bank.read(static_cast<std::uint32_t>(num(b, "command", 0)), cond, out, status);
        cJSON* o = answer(e, status);
        if (e == 0) cJSON_AddStringToObject(o, "result", hex(out).c_str());
        reply(res, o);
    });
    route("remote_control", false,
          [&bank, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
              if (!session_ok(b)) return reply(res, answer(19, ""));
              std::string record;
              if (!unhex(str(b, "body"), record)) return reply(res, answer(17, "bad record"));
              reply(res, answer(bank.remote(static_cast<std::uint32_t>(num(b, "command", 0)), record), ""));
          });

    // Stream live views: handle -> channel, kept here beside the pictures they show.
    auto streams = std::make_shared<std::pair<std::mutex, std::map<int, int>>>();
    auto next = std::make_shared<int>(1);
    route("stream_start", false,
          [streams, next, session_ok, channel_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
              if (!session_ok(b)) return reply(res, answer(19, ""));
              const int channel = num(b, "channel", -1);
              if (!channel_ok(channel)) return reply(res, answer(4, "no such channel"));
              std::lock_guard<std::mutex> lock(streams->first);
              // The counter is advanced under the map's mutex, so each start gets the next number,
              // beginning at 1.
              const int handle = (*next)++;
              streams->second[handle] = channel;
              cJSON* o = answer(0, "");
              cJSON_AddNumberToObject(o, "handle", handle);
              cJSON_AddNumberToObject(o, "nominal_width", kNominalWidth);
              cJSON_AddNumberToObject(o, "nominal_height", kNominalHeight);
              reply(res, o);
          });
    route("stream_frame", true,
          [streams, &bank, enabled_channels](const httplib::Request&, httplib::Response& res, const cJSON* b) {
              int channel = -1;
              {
                  std::lock_guard<std::mutex> lock(streams->first);
                  // The channel is looked up under the lock and rendered after the lock is
                  // released.
                  auto it = streams->second.find(num(b, "handle", -1));
                  if (it != streams->second.end()) channel = it->second;
              }
              if (channel < 0) {
                  // An unknown handle answers 20 in the header with an empty body.
                  res.set_header("X-Orv-Error", "20");
                  return res.set_content("", "application/octet-stream");
              }
              res.set_header("X-Orv-Error", "0");
              res.set_content(bank.render_channel(channel, enabled_channels()), "image/jpeg");
          });
    // Capture by channel: the 260-byte picture parameters in "body", the JPEG as the reply.
    route("capture_channel", true,
          [&bank, session_ok, enabled_channels, channel_ok](const httplib::Request&, httplib::Response& res,
                                                            const cJSON* b) {
              std::string params;
              int error = 0;
              // The checks run in this order and the first failure sets the code: 19 for the
              // session, 17 for a body that is not 260 bytes, and 4 for a bad channel.
              if (!session_ok(b))
                  error = 19;
              else if (!unhex(str(b, "body"), params) || params.size() != 260)
                  error = 17;
              else if (!channel_ok(num(b, "channel", -1)))
                  error = 4;
              res.set_header("X-Orv-Error", std::to_string(error));
              if (error) return res.set_content("", "application/octet-stream");
              res.set_content(bank.render_channel(num(b, "channel", -1), enabled_channels(), true), "image/jpeg");
          });
    // PTZ acts through a running stream; the call log keeps "command stop speed".
    route("ptz", false, [streams, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        if (!session_ok(b)) return reply(res, answer(19, ""));
        std::lock_guard<std::mutex> lock(streams->first);
        // Only a handle from a running stream is accepted; commands 2 to 29 answer 0 and others
        // 17, and nothing else changes.
        if (!streams->second.count(num(b, "handle", -1))) return reply(res, answer(20, "no such stream"));
        const int command = num(b, "command", -1);
        reply(res, answer(command >= 2 && command <= 29 ? 0 : 17, ""));
    });
    // Both routes share one handler that only checks the session and the channel.
    for (const char* name : {"focus_one_push", "reset_lens"})
        route(name, false, [session_ok, channel_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
            if (!session_ok(b)) return reply(res, answer(19, ""));
            reply(res, answer(channel_ok(num(b, "channel", -1)) ? 0 : 4, ""));
        });
    route("restore_config", false, [session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        // Only the session is checked; nothing is restored.
        reply(res, answer(session_ok(b) ? 0 : 19, ""));
    });
    route("compression_get", false,
          [&bank, session_ok, channel_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
              if (!session_ok(b)) return reply(res, answer(19, ""));
              const int channel = num(b, "channel", -1);
              if (!channel_ok(channel)) return reply(res, answer(4, "no such channel"));
              cJSON* o = answer(0, "");
              cJSON_AddStringToObject(o, "result", hex(bank.compression(channel)).c_str());
              reply(res, o);
          });
    route("compression_set", false,
          [&bank, session_ok, channel_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
              if (!session_ok(b)) return reply(res, answer(19, ""));
              const int channel = num(b, "channel", -1);
              std::string record;
              // The channel is checked before the record, so a bad channel answers 4 whatever the
              // body holds.
              if (!channel_ok(channel)) return reply(res, answer(4, "no such channel"));
              if (!unhex(str(b, "body"), record) || record.size() != 116) return reply(res, answer(17, "bad record"));
              bank.set_compression(channel, record);
              reply(res, answer(0, ""));
          });
    route("stream_stop", false, [streams](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(streams->first);
        // There is no session check. erase returns how many handles it removed, so an unknown or
        // already stopped handle answers 20.
        reply(res, answer(streams->second.erase(num(b, "handle", -1)) ? 0 : 20, ""));
    });
}

}  // namespace qvs::emulator
