/*
 * Emulates the panoramic camera over HTTP on loopback. Every device call is a POST to
 * "/orv/<name>" whose route first logs the call, then lets a reboot window or an injected fault
 * answer in its place, and only then runs the call's own handler. All device state sits in one
 * state object behind one mutex: sessions, JSON documents, transfers, previews, channel records,
 * faults and the call log. The route wrapper holds the mutex while logging and faulting and
 * releases it before the handler, which locks it again. Public setters shape that state before or
 * between calls, and start() must bind and run the server before any client can connect; discovery
 * says hello on start and when a reboot ends, and bye on stop and when a reboot begins.
 */
#include "camera_emulator.h"

#include "discovery_announcer.h"
#include "preview_frames.h"
#include "tar_writer.h"

#include <cjson/cJSON.h>
#include <httplib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace qvs::emulator {
namespace {

// Length of the "x" padding in the oversize fault's reply, so that reply body is always longer
// than this many bytes.
constexpr std::size_t kOversize = 3145728 + 4096;
// Size every preview frame is served at, whether it comes from the channel colours or is scaled
// from the set sensor pictures.
constexpr int kPreviewWidth = 640, kPreviewHeight = 360;

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Gives null on text that isn't valid JSON; the deleter travels with the pointer, so the tree is
// freed on every exit path.
json_ptr parse(const std::string& text) {
    return json_ptr(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
}

// Yields an empty string when cJSON can't print the node, and frees cJSON's buffer either way.
std::string print(const cJSON* node) {
    char* s = cJSON_PrintUnformatted(node);
    std::string out = s ? s : "";
    cJSON_free(s);
    return out;
}

// A missing member and a member of another type both give the fallback. The session checks pass
// -1, so a call without a session never matches, since session numbers start at 1.
int int_member(const cJSON* obj, const char* name, int fallback = 0) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsNumber(n) ? n->valueint : fallback;
}

// Empty both when the member is missing and when it isn't a string, so callers can't tell the two
// apart.
std::string string_member(const cJSON* obj, const char* name) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsString(n) && n->valuestring ? n->valuestring : "";
}

// Builds one channel's picture for the default archive: blue rises left to right, green rises top
// to bottom and red is the flat 60 * channel (0, 60, 120, 180 for channels 0 to 3), topped with a
// white grid and the channel number in red. At 3840 x 2160 the grid step is 3840 / 24 = 160
// pixels, and the number is drawn at scale 36 with thickness 36.
std::string synthetic_jpeg(int channel, int width, int height) {
    // A test pattern that differs per channel: a colour ramp, a grid and the number.
    // Each ramp is worked once and spread by OpenCV, rather than a loop of ours over every pixel.
    cv::Mat blue(1, width, CV_8UC1), green(height, 1, CV_8UC1);
    for (int x = 0; x < width; ++x) blue.at<uchar>(0, x) = static_cast<uchar>((x * 255) / width);
    for (int y = 0; y < height; ++y) green.at<uchar>(y, 0) = static_cast<uchar>((y * 255) / height);
    cv::Mat planes[3];
    cv::repeat(blue, height, 1, planes[0]);
    cv::repeat(green, 1, width, planes[1]);
    planes[2] = cv::Mat(height, width, CV_8UC1, cv::Scalar(static_cast<uchar>(60 * channel)));
    cv::Mat img;
    cv::merge(planes, 3, img);
    // The floor of 8 stops narrow pictures from getting a line on nearly every pixel; a width of
    // 100 gives step 8 rather than 4.
    const int step = std::max(8, width / 24);
    for (int x = 0; x < width; x += step) cv::line(img, {x, 0}, {x, height - 1}, {255, 255, 255}, 1);
    for (int y = 0; y < height; y += step) cv::line(img, {0, y}, {width - 1, y}, {255, 255, 255}, 1);
    cv::putText(img, std::to_string(channel), {width / 3, height * 2 / 3}, cv::FONT_HERSHEY_SIMPLEX, height / 60.0,
                {0, 0, 255}, std::max(1, height / 60));
    std::vector<uchar> buf;
    // The returned string holds the encoded bytes, which may include zero bytes.
    cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 90});
    return std::string(buf.begin(), buf.end());
}

// Request line "GET /DORVEX/...?format=json\r\n" -> method and path without the query.
bool split_request_line(const std::string& line, std::string& method, std::string& path) {
    // The method is whatever precedes the first blank; a line without any blank is refused.
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return false;
    method = line.substr(0, blank);
    // Trailing CR and LF are stripped from the rest, so a path without a query doesn't carry the
    // line end.
    std::string rest = line.substr(blank + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    // When there is no '?', npos makes substr take the whole rest. For example "GET
    // /DORVEX/a?format=json\r\n" gives method "GET" and path "/DORVEX/a".
    const auto q = rest.find('?');
    path = rest.substr(0, q);
    return !path.empty();
}

// The documents each of channels 1 to 4 starts with, keyed by the exact path a passthrough request
// names. PUTs overwrite them in place, set_document adds or replaces them, and set_work_mode
// rewrites the panorama mode ones.
std::map<std::string, std::string> default_documents() {
    std::map<std::string, std::string> docs;
    for (int ch = 1; ch <= 4; ++ch) {
        const std::string pano = "/DORVEX/Panorama/channels/" + std::to_string(ch);
        docs["/DORVEX/System/streamingCoding/channels/" + std::to_string(ch) + "/mode"] =
            R"({"mode":3,"codingTrackNum":2,"description":"video output"})";
        docs[pano + "/calibration/distance"] = R"({"CalibrationDistance":{"distance":30.000000,"unit":"m"}})";
        docs[pano + "/calibration/capabilities"] =
            R"({"PanoramaCalibrationCap":{"distance":{"@min":1,"@max":100,"@def":30},)"
            R"("FOVX":{"@min":8000,"@max":10000,"@def":9000},"FOVY":{"@min":4000,"@max":6000,"@def":5000},)"
            R"("yaw":{"@min":-500,"@max":500,"@def":0},"pitch":{"@min":-500,"@max":500,"@def":0},)"
            R"("roll":{"@min":-500,"@max":500,"@def":0},"accurary":{"@def":"hight","@opt":"low,hight"},)"
            R"("centerX":{"@min":3580,"@max":4580,"@def":4080},"centerY":{"@min":1308,"@max":2308,"@def":1808}}})";
        docs[pano + "/mode"] = R"({"PanoramaMode":{"mode":"standard"}})";
        docs[pano + "/calibration/mode"] = R"({"PanoramaCalibrationMode":{"mode":"client"}})";
        docs[pano + "/calibration"] =
            R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"FOVX":9000,"FOVY":5000,"yaw":0,"pitch":0,)"
            R"("roll":0,"accurary":"hight","centerX":4080,"centerY":1808}}})";
        docs[pano + "/corrections"] = R"({"PanoramaCorrections":{"enabled":"false","Corrections":[)"
                                      R"({"id":1,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0},)"
                                      R"({"id":2,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0},)"
                                      R"({"id":3,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0},)"
                                      R"({"id":4,"Yaw":0,"Pitch":0,"Roll":0,"OffsetX":0,"OffsetY":0}]}})";
    }
    return docs;
}

// Record sizes of the channel configuration commands (read, write): picture configuration,
// corridor mode, sensor parameters.
std::uint32_t channel_record_size(std::uint32_t command) {
    // Each read command shares its record size with the write command one above it. Any other
    // command gives 0, and channel_record then returns an empty record.
    switch (command) {
        case 1002:
        case 1003: return 64;
        case 3354:
        case 3355: return 132;
        case 3368:
        case 3369: return 492;
        default: return 0;
    }
}

// Writes two lowercase digits per byte, high nibble first: byte 200 becomes "c8", so the text is
// twice the byte count.
std::string to_hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Accepts either letter case. An odd length or any non-hex digit fails, and out may then be left
// partly filled. For example "0A1f" gives bytes 10 and 31.
bool from_hex(const std::string& text, std::string& out) {
    if (text.size() % 2) return false;
    out.assign(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[2 * i + k];
            const int n = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (n < 0) return false;
            v = v * 16 + n;
        }
        out[i] = static_cast<char>(v);
    }
    return true;
}

// Lets check_document and set_work_mode route a document path by its suffix.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Follows the keys from node. A missing key, or a non-object on the way, gives null, which the
// checks below read as "not present".
const cJSON* walk(const cJSON* node, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        if (!cJSON_IsObject(node)) return nullptr;
        node = cJSON_GetObjectItemCaseSensitive(node, k);
    }
    return node;
}

// Type checks of the device on a stored document: numbers stay numbers, the
// text values stay strings. An empty result means the document is accepted.
std::string check_document(const std::string& path, const cJSON* doc) {
    // Only members that are present get checked, because want_number and want_string pass a null
    // node; a document lacking a member is still accepted.
    if (!cJSON_IsObject(doc)) return "not an object";
    auto want_number = [&](const cJSON* n, const char* what) -> std::string {
        return n && !cJSON_IsNumber(n) ? std::string(what) + " must be a number" : "";
    };
    auto want_string = [&](const cJSON* n, const char* what) -> std::string {
        return n && !cJSON_IsString(n) ? std::string(what) + " must be a string" : "";
    };
    std::string why;
    // Streaming coding paths also end with "/mode", so they are matched by substring before any
    // suffix test.
    if (path.find("/streamingCoding/") != std::string::npos) {
        if (!(why = want_number(walk(doc, {"mode"}), "mode")).empty()) return why;
        return want_number(walk(doc, {"codingTrackNum"}), "codingTrackNum");
    }
    // "/calibration/mode" must be tested before "/mode", because it also ends with "/mode" and its
    // own member sits under a different key.
    if (ends_with(path, "/calibration/distance"))
        return want_number(walk(doc, {"CalibrationDistance", "distance"}), "distance");
    if (ends_with(path, "/calibration/mode"))
        return want_string(walk(doc, {"PanoramaCalibrationMode", "mode"}), "mode");
    if (ends_with(path, "/mode")) return want_string(walk(doc, {"PanoramaMode", "mode"}), "mode");
    // Only Rotation's members are checked; when Rotation is missing, every walk gives null and the
    // document passes.
    if (ends_with(path, "/calibration")) {
        const cJSON* rot = walk(doc, {"PanoramaCalibration", "Rotation"});
        for (const char* k : {"FOVX", "FOVY", "yaw", "pitch", "roll", "centerX", "centerY"})
            if (!(why = want_number(walk(rot, {k}), k)).empty()) return why;
        return want_string(walk(rot, {"accurary"}), "accurary");
    }
    // Each array element is checked for the six numeric members; elements that aren't objects give
    // null walks and pass.
    if (ends_with(path, "/corrections")) {
        const cJSON* pc = walk(doc, {"PanoramaCorrections"});
        if (!(why = want_string(walk(pc, {"enabled"}), "enabled")).empty()) return why;
        const cJSON* list = walk(pc, {"Corrections"});
        if (list && !cJSON_IsArray(list)) return "Corrections must be an array";
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, list) {
            for (const char* k : {"id", "Yaw", "Pitch", "Roll", "OffsetX", "OffsetY"})
                if (!(why = want_number(walk(item, {k}), k)).empty()) return why;
        }
    }
    // Any other path is accepted as long as the document is an object.
    return "";
}

}  // namespace

// The emulator's whole state. The routes and the public methods read and write its fields under
// mutex; server, thread, port and running are touched by start(), stop() and port() without it.
struct camera_emulator::state {
    // Mutable so that const accessors such as calls() and document() can lock it.
    mutable std::mutex mutex;
    httplib::Server server;
    std::thread thread;
    // The port actually bound, which the system chose when start() was given 0.
    int port = 0;
    bool running = false;

    device_identity identity;
    // Login compares user and password exactly. An empty password makes every login fail with 250,
    // and it is the only state in which activate succeeds.
    std::string user = "admin";
    std::string password = "admin12345";
    std::map<std::string, std::string> documents = default_documents();
    // Each pair holds a text searched for in the passthrough request line and the error that line
    // gets. They are checked in the order added, before the path is looked up.
    std::vector<std::pair<std::string, int>> refusals;
    // Keyed by call name such as "login"; there is one fault per name, and a later inject_fault
    // replaces the earlier one.
    std::map<std::string, fault> faults;
    // Poll replies per file type; a type without a script, or with an empty one, falls back to the
    // poll route's default script.
    std::map<std::uint32_t, std::vector<transfer_step>> scripts;
    // Content served for a download type. Tests set it, and finished uploads of types 47 and 48
    // set it too; it takes precedence over the built-in defaults.
    std::map<std::uint32_t, std::string> downloads;
    // The content of the last finished upload of each type.
    std::map<std::uint32_t, std::string> uploads;
    std::map<int, std::string> channel_uploads;  // upload type 27, per channel
    std::vector<call_record> calls;
    // Live session numbers; logout removes one and a reboot empties the set.
    std::set<int> sessions;
    // Numbers are never reused within one emulator, so a session ended by a reboot can't become
    // valid again.
    int next_session = 1;

    // One download or upload in progress, keyed by handle. poll counts the state replies given so
    // far, and finished makes an upload's content commit only once.
    struct transfer {
        std::uint32_t type;
        bool upload;
        std::size_t poll = 0;
        std::string content;
        bool finished = false;
        int channel = 0;  // upload type 27
    };
    std::map<int, transfer> transfers;
    std::map<int, int> plays;  // handle -> channel
    // Shared by transfers and previews, so a transfer handle is never also a play handle.
    int next_handle = 1;
    sensor_bank sensors;
    // Channel configuration records by read command and channel (picture, sensor parameters,
    // corridor mode); a channel never written has its size word and zeros.
    std::map<std::pair<std::uint32_t, int>, std::string> channel_records;
    // A stored record comes back as written. Otherwise the record has the command's size and its
    // first four bytes hold that size in host byte order; for command 1002 that is 64 bytes
    // starting with the uint32 64.
    std::string channel_record(std::uint32_t get_command, int channel) const {
        auto it = channel_records.find({get_command, channel});
        if (it != channel_records.end()) return it->second;
        const std::uint32_t size = channel_record_size(get_command);
        std::string r(size, '\0');
        // The size test covers commands of size 0, which get an empty string.
        if (size >= 4) std::memcpy(&r[0], &size, 4);
        return r;
    }
    // Counts start at 0, so the first frame served on a channel is number 1.
    std::map<int, unsigned long> frame_numbers;  // channel -> frames served
    // A reboot takes the device away for this long; calls fail until it is back.
    int reboot_down_ms = 0;
    // The default time point lies in the past, so down() stays false until a reboot sets it.
    std::chrono::steady_clock::time_point down_until{};
    bool down() const { return std::chrono::steady_clock::now() < down_until; }

    // Takes the fault of a call (counting it down); false when none applies.
    bool take_fault(const std::string& call, fault& f) {
        // A call without an entry is never faulted.
        auto it = faults.find(call);
        if (it == faults.end()) return false;
        // after lets that many calls through first, counting down on each one. With after 2 and
        // count 1, calls one and two pass, call three gets the fault and the entry is removed.
        if (it->second.after > 0) {
            --it->second.after;
            return false;
        }
        f = it->second;
        // A count of 0 or less keeps the fault for every later call; a positive count removes the
        // entry after that many faults.
        if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
        return true;
    }

    // Stored content wins. Otherwise types 30 to 32 have fixed texts, type 33 gets the picture
    // archive and any other type gets an empty string.
    std::string download_content(std::uint32_t type) {
        auto it = downloads.find(type);
        if (it != downloads.end()) return it->second;
        switch (type) {
            case 30: return "Width:3840 Height:2160 Lens:0 Hfov:100\r\n";
            case 31:
                return "Width:3840 Height:2160 Lens:0 Hfov:100\r\nWidth:3840 Height:2160 Lens:0 Hfov:100\r\n"
                       "Width:3840 Height:2160 Lens:0 Hfov:100\r\nWidth:3840 Height:2160 Lens:0 Hfov:100\r\n";
            case 32: return "# script file for ptStitcher created by ptGui\r\np w8160 h3616 f2 v360\r\n";
            // The archive is built on first use and cached in downloads, so later downloads of
            // type 33 reuse the same bytes until set_download_content replaces them.
            case 33: downloads[33] = default_picture_archive(); return downloads[33];
            default: return std::string();
        }
    }

    // Pictures the previews show, one per sensor at the preview size; none: the channel colours.
    std::vector<cv::Mat> preview_pictures;
    // Every call advances the channel's frame number, so both play_frame and capture count towards
    // frames_served.
    std::string frame(int channel) {
        const unsigned long number = ++frame_numbers[channel];
        if (preview_pictures.empty()) return preview_frame_jpeg(channel, number, kPreviewWidth, kPreviewHeight);
        // The sensor's picture, scaled once; only the copy gets the frame number.
        const std::size_t n = preview_pictures.size();
        // Channels map onto the pictures by (channel - 1) modulo their count. With four pictures,
        // channel 5 shows picture 0, and any channel below 1 also shows picture 0.
        cv::Mat shown = preview_pictures[static_cast<std::size_t>(std::max(channel - 1, 0)) % n].clone();
        // The number is drawn only on the clone, so the stored preview stays unmarked for the next
        // frame.
        cv::putText(shown, "#" + std::to_string(number), {12, shown.rows - 14}, cv::FONT_HERSHEY_SIMPLEX, 0.8,
                    {255, 255, 255}, 2);
        std::vector<uchar> buf;
        cv::imencode(".jpg", shown, buf, {cv::IMWRITE_JPEG_QUALITY, 85});
        return std::string(buf.begin(), buf.end());
    }

    // Last, so it goes first: its thread sends nothing once the state is being torn down.
    discovery_announcer announcer;
    // The fields the discovery announcer sends: address is always loopback, http_port is fixed,
    // and sdk_port is the bound port.
    lokar::announcement describe() const {
        lokar::announcement a;
        a.fields["serial"] = identity.serial;
        a.fields["name"] = identity.name;
        a.fields["type"] = "panoramic";
        a.fields["address"] = "127.0.0.1";
        a.fields["sdk_port"] = std::to_string(port);
        a.fields["http_port"] = "80";
        a.fields["channels"] = std::to_string(identity.sensor_channels);
        return a;
    }
};

namespace {

// Takes ownership of obj and frees it after printing.
void reply_json(httplib::Response& res, cJSON* obj) {
    res.set_content(print(obj), "application/json");
    cJSON_Delete(obj);
}

void reply_error(httplib::Response& res, int error) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "error", error);
    reply_json(res, o);
}

// Every successful JSON reply is built on this object, with error 0.
cJSON* ok_object() {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "error", 0);
    return o;
}

// Replies that stand for a fault. True when the fault took the call.
bool apply_fault(const fault& f, httplib::Response& res, bool binary) {
    // Binary calls carry the error in the X-Orv-Error header over an empty body; JSON calls get
    // {"error": n}.
    switch (f.kind) {
        case fault::error:
            if (binary) {
                res.set_header("X-Orv-Error", std::to_string(f.error_number));
                res.set_content("", "application/octet-stream");
            } else {
                reply_error(res, f.error_number);
            }
            return true;
        case fault::drop:
            // Headers go out, then the body is abandoned: the connection closes mid-reply.
            res.set_content_provider(1024, "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return true;
        // Both bodies stop in the middle of a value, so a parser fails. Binary replies still claim
        // success with header 0.
        case fault::malformed:
            if (binary) res.set_header("X-Orv-Error", "0");
            res.set_content(binary ? "{\"PanoramaMode\": {\"mode\": \"deb" : "{\"error\": 0, \"session\": ",
                            binary ? "application/octet-stream" : "application/json");
            return true;
        // Produces a well-formed JSON object longer than kOversize; binary calls also get success
        // in the header.
        case fault::oversize: {
            if (binary) res.set_header("X-Orv-Error", "0");
            std::string big = "{\"padding\":\"";
            big.append(kOversize, 'x');
            big += "\"}";
            res.set_content(big, binary ? "application/octet-stream" : "application/json");
            return true;
        }
    }
    // Reached only for a kind not listed above; the caller then falls through to the real handler.
    return false;
}

}  // namespace

// Creates the state and installs every route; nothing listens until start().
camera_emulator::camera_emulator() : state_(std::make_unique<state>()) {
    state& s = *state_;
    // Each handler: record the call, apply a fault, then answer. "binary" calls
    // carry their error in the X-Orv-Error header and data in the body.
    route_installer route = [this](const char* name, bool binary, route_handler handler) {
        // Each call name is registered as a POST to "/orv/<name>".
        state_->server.Post(std::string("/orv/") + name, [this, name, binary, handler](const httplib::Request& req,
                                                                                       httplib::Response& res) {
            // Binary calls with a "raw" query parameter send their payload as a raw body, so
            // nothing is parsed and the handler reads query parameters instead. Every other call
            // parses the body, which gives null on bad JSON.
            json_ptr body = binary && req.has_param("raw") ? json_ptr(nullptr, &cJSON_Delete) : parse(req.body);
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                call_record rec;
                rec.call = name;
                // The log takes detail and body from the JSON when there is any, and otherwise
                // from the query parameter and the raw body.
                if (body) {
                    rec.detail = string_member(body.get(), "detail");
                    rec.body = string_member(body.get(), "body");
                } else {
                    rec.detail = req.get_param_value("detail");
                    rec.body = req.body;
                }
                // Every call is logged, including those a fault or a reboot answers.
                state_->calls.push_back(std::move(rec));
                fault f;
                // While it reboots the device answers nothing.
                if (state_->down()) {
                    f.kind = fault::drop;
                    apply_fault(f, res, binary);
                    return;
                }
                // The lock ends before the handler runs, since each handler takes the same
                // non-recursive mutex itself.
                if (state_->take_fault(name, f) && apply_fault(f, res, binary)) return;
            }
            handler(req, res, body.get());
        });
    };

    // A successful login creates a new session and tells the client the device's serial and
    // channel layout.
    route("login", false, [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state& st = *state_;
        // With no password set, every login is refused with 250, whatever the credentials.
        if (st.password.empty()) return reply_error(res, 250);
        if (string_member(b, "user") != st.user || string_member(b, "password") != st.password)
            return reply_error(res, 1);
        const int session = st.next_session++;
        st.sessions.insert(session);
        cJSON* o = ok_object();
        cJSON_AddNumberToObject(o, "session", session);
        cJSON_AddStringToObject(o, "serial", st.identity.serial.c_str());
        cJSON_AddNumberToObject(o, "channels", st.identity.sensor_channels);
        cJSON_AddNumberToObject(o, "first_channel", st.identity.first_sensor_channel);
        cJSON_AddNumberToObject(o, "ip_channels", st.identity.ip_channels);
        cJSON_AddNumberToObject(o, "first_ip_channel", st.identity.first_ip_channel);
        reply_json(res, o);
    });

    // Setting the first password works only while none is set: error 251 once one exists, and 17
    // for an empty password.
    route("activate", false, [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->password.empty()) return reply_error(res, 251);
        const std::string pw = string_member(b, "password");
        if (pw.empty()) return reply_error(res, 17);
        state_->password = pw;
        reply_json(res, ok_object());
    });

    // Called only inside handlers that already hold the mutex.
    auto session_ok = [this](const cJSON* b) { return state_->sessions.count(int_member(b, "session", -1)) != 0; };

    route("logout", false, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!session_ok(b)) return reply_error(res, 19);
        state_->sessions.erase(int_member(b, "session"));
        reply_json(res, ok_object());
    });

    route("config", false, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!session_ok(b)) return reply_error(res, 19);
        const device_identity& id = state_->identity;
        const int command = int_member(b, "command");
        cJSON* o = ok_object();
        // Command 1100 answers the device's identity.
        if (command == 1100) {
            cJSON_AddStringToObject(o, "name", id.name.c_str());
            cJSON_AddStringToObject(o, "serial", id.serial.c_str());
            cJSON_AddNumberToObject(o, "version", id.software_version);
            cJSON_AddNumberToObject(o, "build_date", id.build_date);
            cJSON_AddStringToObject(o, "device_type", id.device_type.c_str());
        } else if (command == 1062) {
            cJSON_AddNumberToObject(o, "first_ip_channel", id.first_ip_channel);
            cJSON* analog = cJSON_AddArrayToObject(o, "sensor_enabled");
            for (int i = 0; i < 32; ++i)
                cJSON_AddItemToArray(analog, cJSON_CreateNumber((id.sensor_enabled_mask >> i) & 1u));
            cJSON* ip = cJSON_AddArrayToObject(o, "ip_enabled");
            for (int i = 0; i < 32; ++i) cJSON_AddItemToArray(ip, cJSON_CreateNumber(i < id.ip_channels ? 1 : 0));
        } else {
            cJSON_Delete(o);
            return reply_error(res, 23);
        }
        reply_json(res, o);
    });

    // Passthrough carries an HTTP-like request line in detail and, for PUT, the JSON text in body.
    // Replies are binary, with the error in X-Orv-Error.
    route("passthrough", true, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto fail = [&](int error) {
            res.set_header("X-Orv-Error", std::to_string(error));
            res.set_content("", "application/octet-stream");
        };
        // A null body means the request body wasn't JSON or was sent raw.
        if (!b) return fail(11);
        if (!session_ok(b)) return fail(19);
        const std::string line = string_member(b, "detail");
        // Refusals match anywhere in the line, including the method and the query, and the first
        // one added wins.
        for (const auto& r : state_->refusals)
            if (line.find(r.first) != std::string::npos) return fail(r.second);
        std::string method, path;
        if (!split_request_line(line, method, path)) return fail(17);
        // Only paths of stored documents exist. The lookup is exact, so a trailing slash or a
        // different letter case fails with 23.
        auto it = state_->documents.find(path);
        if (it == state_->documents.end()) return fail(23);
        if (method == "GET") {
            res.set_header("X-Orv-Error", "0");
            res.set_content(it->second, "application/octet-stream");
        } else if (method == "PUT") {
            const std::string text = string_member(b, "body");
            json_ptr doc = parse(text);
            // A PUT must parse and pass check_document, or it fails with 12.
            if (!doc || !check_document(path, doc.get()).empty()) return fail(12);
            // The client's exact text is stored, not a reprint. A PUT can only replace an existing
            // document, because unknown paths already failed above.
            it->second = text;
            res.set_header("X-Orv-Error", "0");
            res.set_content(R"({"statusCode":1,"statusString":"OK"})", "application/octet-stream");
        } else {
            fail(23);
        }
    });

    route("reboot", false, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!session_ok(b)) return reply_error(res, 19);
        // A reboot ends every session, transfer and preview.
        state_->sessions.clear();
        state_->transfers.clear();
        state_->plays.clear();
        // A down time of 0 puts down_until at the current moment, so down() is false on the next
        // check.
        state_->down_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(state_->reboot_down_ms);
        // Going down says bye; coming back after the down time says hello.
        state_->announcer.bye(state_->describe());
        state_->announcer.hello_after(state_->reboot_down_ms, state_->describe());
        reply_json(res, ok_object());
    });

    // Every transfer starts at poll 0, unfinished, on channel 0; upload_start sets the channel
    // afterwards.
    auto start_transfer = [this](std::uint32_t type, bool upload, std::string content) {
        const int handle = state_->next_handle++;
        state_->transfers[handle] = state::transfer{type, upload, 0, std::move(content), false};
        return handle;
    };

    route("download_start", false,
          [this, session_ok, start_transfer](const httplib::Request&, httplib::Response& res, const cJSON* b) {
              std::lock_guard<std::mutex> lock(state_->mutex);
              if (!session_ok(b)) return reply_error(res, 19);
              const auto type = static_cast<std::uint32_t>(int_member(b, "type"));
              // Only types 30 to 33 can be downloaded. The content is fixed when the transfer
              // starts, so a later change to downloads doesn't reach an open transfer.
              if (type < 30 || type > 33) return reply_error(res, 23);
              std::string content = state_->download_content(type);
              cJSON* o = ok_object();
              cJSON_AddNumberToObject(o, "handle", start_transfer(type, false, std::move(content)));
              reply_json(res, o);
          });

    // The uploaded file is the raw request body. Session, type and channel are read from the query
    // parameters, never from JSON.
    route("upload_start", true,
          [this, start_transfer](const httplib::Request& req, httplib::Response& res, const cJSON*) {
              std::lock_guard<std::mutex> lock(state_->mutex);
              auto fail = [&](int error) {
                  res.set_header("X-Orv-Error", std::to_string(error));
                  res.set_content("", "application/json");
              };
              // atoi gives 0 for a missing or non-numeric session, and no session has that number.
              const int session = std::atoi(req.get_param_value("session").c_str());
              if (!state_->sessions.count(session)) return fail(19);
              const auto type = static_cast<std::uint32_t>(std::atoi(req.get_param_value("type").c_str()));
              int channel = 0;
              if (type == 27) {
                  // A stitching archive goes to one sensor channel, named in the upload's parameters.
                  channel = std::atoi(req.get_param_value("channel").c_str());
                  if (channel < 1 || channel > 16) return fail(17);
              } else if (type != 47 && type != 48) {
                  return fail(23);
              }
              const int handle = start_transfer(type, true, req.body);
              state_->transfers[handle].channel = channel;
              res.set_header("X-Orv-Error", "0");
              res.set_content("{\"error\":0,\"handle\":" + std::to_string(handle) + "}", "application/json");
          });

    // Shared by download_state and upload_state; it checks no session, only the handle.
    auto poll = [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->transfers.find(int_member(b, "handle", -1));
        if (it == state_->transfers.end()) return reply_error(res, 20);
        state::transfer& t = it->second;
        // Without a script, polls one and two report in progress at 30 and 70, and the third
        // reports done at 100.
        static const std::vector<transfer_step> default_script{{2, 30}, {2, 70}, {1, 100}};
        auto sc = state_->scripts.find(t.type);
        const std::vector<transfer_step>& script =
            sc != state_->scripts.end() && !sc->second.empty() ? sc->second : default_script;
        // Past the end of the script the last step repeats: with the default script, polls 3, 4
        // and 5 all answer state 1 at 100.
        const transfer_step step = script[std::min(t.poll, script.size() - 1)];
        ++t.poll;
        // A step counts as done with state 1, or with state 4 at progress 100. An upload whose
        // script reaches neither never stores its content.
        const bool done = step.state == 1 || (step.state == 4 && step.progress == 100);
        // finished makes the commit happen only at the first done poll, so later polls don't write
        // the content again.
        if (done && t.upload && !t.finished) {
            state_->uploads[t.type] = t.content;
            if (t.type == 27) state_->channel_uploads[t.channel] = t.content;
            // What the user uploaded is what a download of the same kind returns afterwards.
            if (t.type == 47) state_->downloads[32] = t.content;
            if (t.type == 48) state_->downloads[31] = t.content;
        }
        t.finished = t.finished || done;
        cJSON* o = ok_object();
        cJSON_AddNumberToObject(o, "state", step.state);
        cJSON_AddNumberToObject(o, "progress", step.progress);
        reply_json(res, o);
    };
    route("download_state", false, poll);
    route("upload_state", false, poll);

    // Returns the whole content in one reply, whatever the polls have said so far; upload handles
    // are refused with 20.
    route("download_data", true, [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->transfers.find(int_member(b, "handle", -1));
        if (it == state_->transfers.end() || it->second.upload) {
            res.set_header("X-Orv-Error", "20");
            return res.set_content("", "application/octet-stream");
        }
        res.set_header("X-Orv-Error", "0");
        res.set_content(it->second.content, "application/octet-stream");
    });

    // Either kind of handle can be closed through either route; an unknown handle gives 20.
    auto close_transfer = [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->transfers.erase(int_member(b, "handle", -1)) == 0) return reply_error(res, 20);
        reply_json(res, ok_object());
    };
    route("download_stop", false, close_transfer);
    route("upload_close", false, close_transfer);

    // Only channels inside the identity's sensor range can be played; a first channel of 1 with 4
    // channels allows 1 to 4.
    route("play_start", false, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!session_ok(b)) return reply_error(res, 19);
        const int channel = int_member(b, "channel", -1);
        const device_identity& id = state_->identity;
        if (channel < id.first_sensor_channel || channel >= id.first_sensor_channel + id.sensor_channels)
            return reply_error(res, 4);
        const int handle = state_->next_handle++;
        state_->plays[handle] = channel;
        cJSON* o = ok_object();
        cJSON_AddNumberToObject(o, "handle", handle);
        reply_json(res, o);
    });

    // Shared by play_frame and capture. Both need a live play handle, and each advances that
    // channel's frame number.
    auto frame = [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->plays.find(int_member(b, "handle", -1));
        if (it == state_->plays.end()) {
            res.set_header("X-Orv-Error", "20");
            return res.set_content("", "application/octet-stream");
        }
        res.set_header("X-Orv-Error", "0");
        res.set_content(state_->frame(it->second), "image/jpeg");
    };
    route("play_frame", true, frame);
    route("capture", true, frame);

    route("play_stop", false, [this](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->plays.erase(int_member(b, "handle", -1)) == 0) return reply_error(res, 20);
        reply_json(res, ok_object());
    });
    // Channel configuration records: read whole, written whole (the write's size word and length
    // must be the record's).
    route("record_get", false, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!session_ok(b)) return reply_error(res, 19);
        const auto command = static_cast<std::uint32_t>(int_member(b, "command"));
        const int channel = int_member(b, "channel", -1);
        const device_identity& id = state_->identity;
        // Only the three read commands are served here.
        if (command != 1002 && command != 3354 && command != 3368) return reply_error(res, 23);
        if (channel < id.first_sensor_channel || channel >= id.first_sensor_channel + id.sensor_channels)
            return reply_error(res, 4);
        cJSON* o = ok_object();
        // The record travels as hex text in "result", twice its byte length.
        cJSON_AddStringToObject(o, "result", to_hex(state_->channel_record(command, channel)).c_str());
        reply_json(res, o);
    });
    route("record_set", false, [this, session_ok](const httplib::Request&, httplib::Response& res, const cJSON* b) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!session_ok(b)) return reply_error(res, 19);
        const auto command = static_cast<std::uint32_t>(int_member(b, "command"));
        const int channel = int_member(b, "channel", -1);
        const device_identity& id = state_->identity;
        // Only the three write commands are taken here.
        if (command != 1003 && command != 3355 && command != 3369) return reply_error(res, 23);
        if (channel < id.first_sensor_channel || channel >= id.first_sensor_channel + id.sensor_channels)
            return reply_error(res, 4);
        std::string record;
        std::uint32_t size_word = 0;
        // The body must be valid hex of exactly the command's record size; a 3355 write must
        // decode to 132 bytes.
        if (!from_hex(string_member(b, "body"), record) || record.size() != channel_record_size(command))
            return reply_error(res, 17);
        // The first four bytes, read in host byte order, must repeat that size.
        std::memcpy(&size_word, record.data(), 4);
        if (size_word != record.size()) return reply_error(res, 17);
        // The record is stored under the read command (one less), so a 1003 write is what the next
        // 1002 read returns for that channel.
        state_->channel_records[{command - 1, channel}] = record;
        reply_json(res, ok_object());
    });
    // The sensor routes share the route wrapper, so they are logged and faulted like the rest.
    // Each of the three callbacks takes the mutex itself, as the wrapper has released it by the
    // time a handler runs.
    install_sensor_routes(
        route, s.sensors,
        [this](const cJSON* b) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            return state_->sessions.count(int_member(b, "session", -1)) != 0;
        },
        [this] {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Counts the enabled bits among the first sensor_channels bits, at most 32; mask
            // 0b1011 with three channels gives 2.
            int n = 0;
            for (int i = 0; i < state_->identity.sensor_channels && i < 32; ++i)
                n += (state_->identity.sensor_enabled_mask >> i) & 1u;
            return n;
        },
        [this](int channel) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            const device_identity& id = state_->identity;
            return channel >= id.first_sensor_channel && channel < id.first_sensor_channel + id.sensor_channels;
        });
}

sensor_bank& camera_emulator::sensors() { return state_->sensors; }

// Every picture is decoded and scaled before anything changes, so an empty or undecodable JPEG
// returns false and leaves both the previews and the sensor bank as they were.
bool camera_emulator::set_sensor_pictures(const std::vector<std::string>& jpegs) {
    std::vector<cv::Mat> scaled;
    for (const std::string& jpeg : jpegs) {
        // The Mat wraps the string's bytes without copying; imdecode only reads them.
        const cv::Mat encoded(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<char*>(jpeg.data()));
        const cv::Mat picture = jpeg.empty() ? cv::Mat() : cv::imdecode(encoded, cv::IMREAD_COLOR);
        if (picture.empty()) return false;
        cv::Mat preview;
        cv::resize(picture, preview, {kPreviewWidth, kPreviewHeight}, 0, 0, cv::INTER_AREA);
        scaled.push_back(std::move(preview));
    }
    // The previews change only once the bank accepts the pictures. An empty list clears them,
    // which brings back the channel colours.
    if (!state_->sensors.set_sensor_pictures(jpegs)) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->preview_pictures = std::move(scaled);
    return true;
}

std::string camera_emulator::channel_record(std::uint32_t get_command, int channel) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->channel_record(get_command, channel);
}

// Makes a device with enabled_channels sensor channels starting at 1, all of them enabled and no
// IP channels; 2 gives mask 0b11.
void camera_emulator::preset_device_kind(int enabled_channels) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    device_identity& id = state_->identity;
    id.sensor_channels = enabled_channels;
    id.first_sensor_channel = 1;
    id.sensor_enabled_mask = (1u << enabled_channels) - 1u;
    id.ip_channels = 0;
    // One channel, two channels and every other count each get their own type string.
    id.device_type = enabled_channels == 1 ? "QVS-SMALL-8S" : enabled_channels == 2 ? "QVS-BIG-4S" : "QVS-BIG-8S";
}

camera_emulator::~camera_emulator() { stop(); }

// Restarting is allowed, because a running server is stopped first. Port 0 lets the system pick a
// free port, which port() reports afterwards.
bool camera_emulator::start(int port) {
    stop();
    if (port < 0 || port > 65535) return false;
    state& s = *state_;
    s.server.set_keep_alive_max_count(1000);
    s.server.set_tcp_nodelay(true);
    s.server.set_read_timeout(5, 0);
    // 64u << 20 is 64 MiB, the largest request body the server accepts.
    s.server.set_payload_max_length(64u << 20);
    // The library's default also sets SO_REUSEPORT, which lets a second emulator bind the same
    // port and silently take half the connections; keep only SO_REUSEADDR (restart after a stop).
    s.server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int bound = -1;
    if (port == 0)
        bound = s.server.bind_to_any_port("127.0.0.1");
    else
        bound = s.server.bind_to_port("127.0.0.1", port) ? port : -1;
    // A failed bind leaves running false, so stop() and the destructor do nothing.
    if (bound <= 0) return false;
    s.port = bound;
    s.running = true;
    // listen_after_bind blocks in this thread until stop() calls server.stop().
    s.thread = std::thread([this] { state_->server.listen_after_bind(); });
    // stop() only ends a server that is already running, so wait for it.
    for (int i = 0; i < 5000 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The hello follows the wait above, which lasts up to about five seconds; start returns true
    // even if the server hasn't reported running by then.
    s.announcer.hello(describe_locked());
    return true;
}

void camera_emulator::stop() {
    state& s = *state_;
    if (!s.running) return;
    // The bye goes out before the server stops, while the device still answers.
    s.announcer.bye(describe_locked());
    s.server.stop();
    if (s.thread.joinable()) s.thread.join();
    s.running = false;
}

int camera_emulator::port() const { return state_->port; }

// Negative times count as 0, so such a reboot ends at once.
void camera_emulator::set_reboot_down_time(int milliseconds) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reboot_down_ms = std::max(0, milliseconds);
}

bool camera_emulator::rebooting() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->down();
}

// Ends a reboot window early. The hello goes out only if the device was down, so a call while it
// is up announces nothing.
void camera_emulator::finish_reboot() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const bool was_down = state_->down();
    state_->down_until = std::chrono::steady_clock::time_point{};
    if (was_down) state_->announcer.hello(state_->describe());
}

// While the device is down, no hello is sent from here.
void camera_emulator::set_discovery_port(int udp_port) {
    state_->announcer.set_port(udp_port);
    // A running device greets the new listener at once, as it would at its next start.
    if (state_->running && !rebooting()) state_->announcer.hello(describe_locked());
}

// Locks the mutex, so code that already holds it, such as a route handler, must use
// state_->describe() instead.
lokar::announcement camera_emulator::describe_locked() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->describe();
}

// Only "standard" and "debug" are accepted. The calibration mode documents and the streaming
// coding ones are left as they are.
bool camera_emulator::set_work_mode(const std::string& mode) {
    if (mode != "standard" && mode != "debug") return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& d : state_->documents) {
        const std::string& path = d.first;
        // Only existing entries are rewritten, so a mode document taken away with remove_document
        // stays away.
        if (path.rfind("/DORVEX/Panorama/channels/", 0) == 0 && ends_with(path, "/mode") &&
            !ends_with(path, "/calibration/mode"))
            d.second = R"({"PanoramaMode":{"mode":")" + mode + R"("}})";
    }
    return true;
}

// Gives 0 for a channel never played.
unsigned long camera_emulator::frames_served(int channel) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->frame_numbers.find(channel);
    return it == state_->frame_numbers.end() ? 0 : it->second;
}

// Replaces the whole identity, which login, config, play_start and the record routes use to report
// and check channels.
void camera_emulator::set_identity(const device_identity& identity) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->identity = identity;
}

// An empty password puts the device back in the state where only activate succeeds.
void camera_emulator::set_credentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->user = user;
    state_->password = password;
}

std::string camera_emulator::password() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->password;
}

// Creates or replaces a document with no type check, unlike a passthrough PUT.
void camera_emulator::set_document(const std::string& path, const std::string& json) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->documents[path] = json;
}

std::string camera_emulator::document(const std::string& path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->documents.find(path);
    // Gives empty for an unknown path, the same as for a document whose text is empty.
    return it == state_->documents.end() ? std::string() : it->second;
}

void camera_emulator::remove_document(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->documents.erase(path);
}

// Refusals stay until clear_faults.
void camera_emulator::refuse_dorvex(const std::string& text, int error_number) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refusals.emplace_back(text, error_number);
}

// Replaces any fault set earlier for the same call, so its after and count start fresh.
void camera_emulator::inject_fault(const std::string& call, const fault& f) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults[call] = f;
}

// Clears faults and refusals but keeps scripts, documents and the call log.
void camera_emulator::clear_faults() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults.clear();
    state_->refusals.clear();
}

// An empty list sends that type back to the default script.
void camera_emulator::set_transfer_script(std::uint32_t file_type, const std::vector<transfer_step>& steps) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->scripts[file_type] = steps;
}

void camera_emulator::set_download_content(std::uint32_t file_type, const std::string& content) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->downloads[file_type] = content;
}

std::string camera_emulator::uploaded_content(std::uint32_t file_type) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->uploads.find(file_type);
    // Gives an empty string both when nothing was uploaded and when the upload itself was empty.
    return it == state_->uploads.end() ? std::string() : it->second;
}

std::string camera_emulator::uploaded_channel_content(int channel) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->channel_uploads.find(channel);
    return it == state_->channel_uploads.end() ? std::string() : it->second;
}

// Returns a copy, so callers can read it while calls go on.
std::vector<call_record> camera_emulator::calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls;
}

std::size_t camera_emulator::count_calls(const std::string& call) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& c : state_->calls) n += c.call == call;
    return n;
}

void camera_emulator::clear_calls() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.clear();
}

int camera_emulator::session_count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->sessions.size());
}

// When the build provides an archive file, its whole content is returned. A missing or empty file,
// or a failed read, falls back to the generated archive.
std::string camera_emulator::default_picture_archive() {
#ifdef QVS_EMULATOR_PICTURE_ARCHIVE
    // Only a whole archive is used: the build writes it under another name and renames it.
    std::ifstream in(QVS_EMULATOR_PICTURE_ARCHIVE, std::ios::binary);
    in.seekg(0, std::ios::end);
    // A failed open leaves the stream bad, so the size is taken as 0.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size > 0) {
        std::string made(static_cast<std::size_t>(size), '\0');
        in.seekg(0);
        if (in.read(made.data(), size)) return made;
    }
#endif
    return make_default_picture_archive();
}

// Four members named qvs_chan_0.jpg to qvs_chan_3.jpg, each a 3840 x 2160 synthetic picture of its
// channel.
std::string camera_emulator::make_default_picture_archive() {
    std::vector<tar_member> members;
    for (int i = 0; i < 4; ++i) {
        tar_member m;
        m.name = "qvs_chan_" + std::to_string(i) + ".jpg";
        m.content = synthetic_jpeg(i, 3840, 2160);
        members.push_back(std::move(m));
    }
    return build_tar(members);
}

}  // namespace qvs::emulator
