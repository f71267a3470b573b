/*
 * Carries preview frames from two sources into dialog picture controls. The first is JPEG frames
 * handed over by the device client through show_frame; the second is finished pictures from the
 * play library, through the sink and size query that play_into_preview_windows installs. Both
 * paths key on a preview_window's address, which must first be registered with attach_window.
 * detach_window removes it under the same lock under which frames are put into controls, so a
 * frame in flight either finishes before detaching returns or finds the window gone. A count of
 * frames shown is kept per window for frames_shown.
 */
#include "plyvora/frame_display.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <mutex>

#include "orvenlink/preview_sink.h"
#include "plyvora/picture_size.h"
#include "plyvora/plv_ports.h"

namespace qvs::plyvora {

namespace {

// Per-window bookkeeping; frames counts only pictures actually handed to the control.
struct window_entry {
    unsigned long frames = 0;
};

// Windows that take frames. The lock is held while a frame is put into a window, so detaching
// waits for a frame in flight and no play thread ever touches a window after it is detached.
std::mutex g_mutex;
std::map<preview_window*, window_entry> g_windows;
// Set once the client's frame sink is installed and never reset here, so the sink stays in place
// after every window detaches.
bool g_sink_installed = false;

// The caller must hold g_mutex.
bool registered(preview_window* w) { return g_windows.count(w) != 0; }

// The sink is a plain function, so windows are told apart only by the handle that comes with each
// frame.
void show_frame(std::int32_t, void* handle, const std::uint8_t* jpeg, std::size_t size) {
    auto* w = static_cast<preview_window*>(handle);
    qvs::ui::rect where;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        if (!registered(w) || !w->dlg) return;
        where = w->dlg->item_rect(w->control_id);
    }
    // Decoding runs outside the lock, so the four windows decode side by side.
    qvs::ui::bitmap picture;
    // A frame that fails the size check or the decode is dropped, and the control keeps its
    // previous picture.
    if (!decode_frame(jpeg, size, where.width(), where.height(), picture)) return;
    std::lock_guard<std::mutex> l(g_mutex);
    // The window may have been detached while decoding ran unlocked, so it is looked up again; the
    // iterator also gives the counter to bump.
    auto it = g_windows.find(w);
    if (it == g_windows.end() || !w->dlg) return;
    // Setting the picture only hands the change to the interface thread; it never waits for it.
    w->dlg->set_bitmap(w->control_id, std::move(picture));
    ++it->second.frames;
}

}  // namespace

void attach_window(preview_window& window) {
    std::lock_guard<std::mutex> l(g_mutex);
    // operator[] inserts an entry with a zero count; attaching a window twice keeps its count.
    g_windows[&window];
    if (!g_sink_installed) {
        orvenlink::set_preview_frame_sink(show_frame);
        g_sink_installed = true;
    }
}

void detach_window(preview_window& window) {
    std::lock_guard<std::mutex> l(g_mutex);
    // Erasing an address that was never attached does nothing.
    g_windows.erase(&window);
}

void play_into_preview_windows() {
    ::plyvora::set_window_size_query([](void* handle, int& width, int& height) {
        auto* w = static_cast<preview_window*>(handle);
        std::lock_guard<std::mutex> l(g_mutex);
        if (!registered(w) || !w->dlg) return false;
        const qvs::ui::rect r = w->dlg->item_rect(w->control_id);
        width = r.width();
        height = r.height();
        return true;
    });
    ::plyvora::set_display_sink([](void* handle, const ::plyvora::picture& pic) {
        auto* w = static_cast<preview_window*>(handle);
        // The pixels are only lent for the call, so they are copied into the bitmap, outside the
        // lock, before the window is looked up.
        if (pic.width <= 0 || pic.height <= 0 || !pic.pixels) return;
        qvs::ui::bitmap b;
        b.width = pic.width;
        b.height = pic.height;
        b.pixels.assign(pic.pixels, pic.pixels + static_cast<std::size_t>(pic.width) * pic.height);
        std::lock_guard<std::mutex> l(g_mutex);
        auto it = g_windows.find(w);
        if (it == g_windows.end() || !w->dlg) return;
        w->dlg->set_bitmap(w->control_id, std::move(b));
        ++it->second.frames;
    });
}

// Unlike the frame paths, the window need not be attached; only a null dialog is skipped.
void clear_window(preview_window& window) {
    std::lock_guard<std::mutex> l(g_mutex);
    if (window.dlg) window.dlg->clear_bitmap(window.control_id);
}

// The const_cast is only for the map's key type; nothing is changed. An unknown window reports 0.
unsigned long frames_shown(const preview_window& window) {
    std::lock_guard<std::mutex> l(g_mutex);
    auto it = g_windows.find(const_cast<preview_window*>(&window));
    return it == g_windows.end() ? 0 : it->second.frames;
}

// Pixels are packed as 0xFF<<24 | R<<16 | G<<8 | B from the decoder's B, G, R order. Example: a
// 1920 x 1080 frame for a 640 x 360 control shrinks with area averaging; a 320 x 240 frame grows
// with linear interpolation.
bool decode_frame(const std::uint8_t* jpeg, std::size_t size, int width, int height, qvs::ui::bitmap& out) {
    if (!jpeg || size == 0 || width <= 0 || height <= 0) return false;
    // The size the frame claims is checked before the decoder allocates for it.
    if (!jpeg_fits(jpeg, size, "Preview frame")) return false;
    // The Mat wraps the caller's bytes without copying; imdecode only reads them.
    const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(jpeg));
    cv::Mat picture;
    try {
        picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return false;
    }
    // An empty result means OpenCV could not decode the bytes as a picture.
    if (picture.empty()) return false;
    cv::Mat scaled;
    if (picture.cols == width && picture.rows == height)
        scaled = picture;
    else
        cv::resize(picture, scaled, cv::Size(width, height), 0, 0,
                   picture.cols > width ? cv::INTER_AREA : cv::INTER_LINEAR);
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint32_t* to = out.pixels.data();
    for (int y = 0; y < height; ++y) {
        const cv::Vec3b* row = scaled.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x)
            *to++ = 0xFF000000u | (std::uint32_t(row[x][2]) << 16) | (std::uint32_t(row[x][1]) << 8) | row[x][0];
    }
    return true;
}

void draw_closed_polyline(void* handle, const int (*points)[2], int n, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue, int width) {
    auto* w = static_cast<preview_window*>(handle);
    if (n < 2 || !points) return;
    std::lock_guard<std::mutex> l(g_mutex);
    if (!registered(w) || !w->dlg) return;
    qvs::ui::control_state shown = w->dlg->state(w->control_id);
    if (!shown.picture) return;
    // The shown picture is taken from the control's state, drawn on and set back, all under the
    // lock, so no frame from this file replaces it in between.
    qvs::ui::bitmap picture = std::move(*shown.picture);
    // A picture whose pixel count does not match its size is left alone, so the view below never
    // reaches past the buffer.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        return;
    cv::Mat view(picture.height, picture.width, CV_8UC4, picture.pixels.data());
    // Pixels are 0xAARRGGBB words: in memory B, G, R, A.
    const cv::Scalar colour(blue, green, red, 255);
    for (int k = 0; k < n; ++k) {
        const int* a = points[k];
        // The modulo joins the last point back to the first: for n = 4 the edges are 0-1, 1-2,
        // 2-3, 3-0.
        const int* b = points[(k + 1) % n];
        cv::line(view, {a[0], a[1]}, {b[0], b[1]}, colour, std::max(1, width));
    }
    w->dlg->set_bitmap(w->control_id, std::move(picture));
}

}  // namespace qvs::plyvora
