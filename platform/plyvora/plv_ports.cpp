// Ports of the play library: stream buffer, decode thread and display.
#include "plv_ports.h"

#include "plv_file.h"
#include "picture_size.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A drawing target lent to a draw callback: image points at the frame being shown and is valid
// only during the callback.
struct PLV_DC {
    cv::Mat* image = nullptr;  // BGRA
    // Pen width 1 and colour 0 until PLV_DC_SelectPen changes it.
    PLV_PEN pen{1, 0};
};

namespace {

constexpr char kPacketMagic[4] = {'P', 'L', 'V', 'F'};
// A packet is the 4-byte magic, a 4-byte length in host byte order, then that many JPEG bytes.
constexpr std::size_t kPacketHead = 8;

// One play port, shared by the caller's threads and the decode thread. mutex guards every field
// but decoded, which is atomic so decoded_frames can read it without the lock.
struct port_state {
    std::mutex mutex;
    std::condition_variable wake;
    bool in_use = false;
    bool open = false;
    bool playing = false;
    bool stop = false;
    std::string buffer;  // queued stream data
    // Set by PLV_OpenStream; PLV_InputData refuses any block that would make buffer exceed it.
    std::size_t buffer_limit = 0;
    // The stream header's size; region rectangles are given in these pixels and scaled to the
    // decoded picture.
    int nominal_width = 0, nominal_height = 0;
    void* window = nullptr;
    bool region = false;
    PLV_RECT region_rect{0, 0, 0, 0};
    PLV_DRAW_CALLBACK draw = nullptr;
    void* draw_user = nullptr;
    bool sr = false;
    // Sums of every PLV_SR_Rotate, applied by show while sr is on.
    float sr_x = 0, sr_y = 0, sr_zoom = 0;
    std::uint32_t engine = 0, display_buffers = 0;
    std::uint32_t last_error = PLV_NOERROR;
    std::atomic<std::uint64_t> decoded{0};
    std::thread thread;
};

std::mutex g_ports_mutex;  // allocation of ports
// The lock order is g_ports_mutex, then a port's mutex, as in PLV_GetPort and PLV_FreePort.
port_state g_ports[PLV_MAX_PORTS];
// Guards g_sink and g_size_query; show copies the sink under it and calls it outside.
std::mutex g_display_mutex;
plyvora::display_sink g_sink;
plyvora::window_size_query g_size_query;

// Out-of-range numbers and free slots give null.
port_state* used_port(std::int32_t n) {
    if (n < 0 || n >= PLV_MAX_PORTS) return nullptr;
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    return g_ports[n].in_use ? &g_ports[n] : nullptr;
}

// Returns 0 so API functions can return fail(...) directly; a null port records nothing.
PLV_BOOL fail(port_state* p, std::uint32_t e) {
    if (p) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->last_error = e;
    }
    return 0;
}

// Bits 16 to 23 go to blue and bits 0 to 7 to red in OpenCV's B, G, R order: 0x0000FF draws red,
// 0xFF0000 blue.
cv::Scalar colour_of(std::uint32_t colorref) {
    return cv::Scalar(static_cast<double>((colorref >> 16) & 0xff), static_cast<double>((colorref >> 8) & 0xff),
                      static_cast<double>(colorref & 0xff), 255.0);
}

// Takes one whole packet's picture out of the buffer; false when none is complete yet.
bool take_packet(std::string& buffer, std::string& jpeg) {
    for (;;) {
        if (buffer.size() < kPacketHead) return false;
        if (std::memcmp(buffer.data(), kPacketMagic, 4) != 0) {
            // Resynchronise on the next packet start; what lies before it cannot be shown.
            const auto next = buffer.find(std::string(kPacketMagic, 4), 1);
            // With no magic later in the buffer, its last three bytes are kept, since a magic
            // split across two blocks may begin there. Example: 20 bytes with no magic shrink to
            // their last 3.
            buffer.erase(0, next == std::string::npos ? buffer.size() - 3 : next);
            continue;
        }
        std::uint32_t n = 0;
        std::memcpy(&n, buffer.data() + 4, 4);
        // An incomplete packet stays in the buffer until more data arrives.
        if (buffer.size() < kPacketHead + n) return false;
        jpeg.assign(buffer, kPacketHead, n);
        buffer.erase(0, kPacketHead + n);
        return true;
    }
}

// Settings are copied under the port's lock and the picture is worked on without it, so API calls
// are not held up by scaling.
void show(std::int32_t n, port_state& p, const cv::Mat& decoded) {
    cv::Mat pic = decoded;
    int nominal_w, nominal_h;
    bool region, sr;
    PLV_RECT rc;
    float sx, sy, zoom;
    void* window;
    PLV_DRAW_CALLBACK draw;
    void* user;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        nominal_w = p.nominal_width > 0 ? p.nominal_width : decoded.cols;
        nominal_h = p.nominal_height > 0 ? p.nominal_height : decoded.rows;
        region = p.region;
        rc = p.region_rect;
        sr = p.sr;
        sx = p.sr_x;
        sy = p.sr_y;
        zoom = p.sr_zoom;
        window = p.window;
        draw = p.draw;
        user = p.draw_user;
    }
    // A zero rotation and zero zoom leave the picture untouched.
    if (sr && (sx != 0 || sy != 0 || zoom != 0)) {
        // The view turned by the SR rotation: a turn about the vertical axis moves the picture
        // sideways by its share of a full circle, the other turn moves it up and down, and the
        // value zooms about the centre.
        const double scale = std::max(0.1, 1.0 + zoom);
        // scale is at least 0.1, so a zoom of -1 or less still shows the picture at a tenth of its
        // size. Example: sx = pi/2 on a 1920-wide picture shifts it 480 pixels, and BORDER_WRAP
        // brings what leaves one edge in at the other.
        cv::Mat m = cv::getRotationMatrix2D({pic.cols / 2.0f, pic.rows / 2.0f}, 0.0, scale);
        m.at<double>(0, 2) += sx / (2 * CV_PI) * pic.cols;
        m.at<double>(1, 2) += sy / (2 * CV_PI) * pic.rows;
        cv::Mat turned;
        cv::warpAffine(pic, turned, m, pic.size(), cv::INTER_LINEAR, cv::BORDER_WRAP);
        pic = turned;
    }
    // The region is cut after the SR transform. Example: nominal 1920 x 1080 decoded at 960 x 540
    // gives kx = ky = 0.5, so the rectangle from 100,100 to 500,300 becomes x 50, y 50, 200 x 100.
    if (region) {
        const double kx = static_cast<double>(pic.cols) / nominal_w, ky = static_cast<double>(pic.rows) / nominal_h;
        cv::Rect r(static_cast<int>(rc.left * kx), static_cast<int>(rc.top * ky),
                   static_cast<int>((rc.right - rc.left) * kx), static_cast<int>((rc.bottom - rc.top) * ky));
        // Clipped to the picture; a region wholly outside it leaves the whole picture shown.
        r &= cv::Rect(0, 0, pic.cols, pic.rows);
        if (r.width > 0 && r.height > 0) pic = pic(r);
    }
    int w = pic.cols, h = pic.rows;
    {
        std::lock_guard<std::mutex> lock(g_display_mutex);
        int qw = 0, qh = 0;
        // The window's own size wins when the query answers; otherwise the picture keeps its size.
        if (g_size_query && g_size_query(window, qw, qh) && qw > 0 && qh > 0) w = qw, h = qh;
    }
    cv::Mat scaled;
    if (w != pic.cols || h != pic.rows)
        cv::resize(pic, scaled, {w, h}, 0, 0, cv::INTER_AREA);
    else
        scaled = pic;
    cv::Mat bgra;
    cv::cvtColor(scaled, bgra, cv::COLOR_BGR2BGRA);
    // The callback draws on the scaled BGRA picture, so it works in window pixels.
    if (draw) {
        PLV_DC dc;
        dc.image = &bgra;
        draw(n, &dc, user);
    }
    // Counted whether or not a sink is installed.
    p.decoded.fetch_add(1);
    plyvora::display_sink sink;
    {
        std::lock_guard<std::mutex> lock(g_display_mutex);
        // Copied so that the sink runs without the lock; a frame in flight may still reach a sink
        // that was just replaced.
        sink = g_sink;
    }
    if (!sink) return;
    // BGRA bytes in memory are 0xAARRGGBB as little-endian words.
    plyvora::picture out;
    out.width = bgra.cols;
    out.height = bgra.rows;
    // The pixels stay owned by bgra and are valid only until sink returns.
    out.pixels = reinterpret_cast<const std::uint32_t*>(bgra.ptr());
    sink(window, out);
}

void decode_loop(std::int32_t n, port_state* p) {
    for (;;) {
        std::string jpeg;
        {
            std::unique_lock<std::mutex> lock(p->mutex);
            // When the predicate is true it has taken one packet. It is checked before every wait,
            // so packets already queued are drained without waiting for new data. stop is tested
            // first, so nothing is taken once stopping.
            p->wake.wait(lock, [&] { return p->stop || take_packet(p->buffer, jpeg); });
            if (p->stop) return;
        }
        // The size the frame claims is checked before the decoder allocates for it.
        if (!qvs::plyvora::jpeg_fits(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(), "Stream frame"))
            continue;
        // The Mat wraps the packet's bytes without copying; jpeg lives until the decode is done.
        cv::Mat raw(1, static_cast<int>(jpeg.size()), CV_8UC1, jpeg.data());
        cv::Mat pic;
        try {
            pic = cv::imdecode(raw, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            continue;
        }
        if (!pic.empty()) show(n, *p, pic);
    }
}

// The join is skipped on the decode thread itself; PLV_Play joins such a thread before it starts a
// new one.
void stop_thread(port_state* p) {
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stop = true;
        p->playing = false;
    }
    p->wake.notify_all();
    if (p->thread.joinable() && p->thread.get_id() != std::this_thread::get_id()) p->thread.join();
}

}  // namespace

PLV_PEN PLV_DC_SelectPen(PLV_DC* dc, PLV_PEN pen) {
    if (!dc) return pen;
    const PLV_PEN old = dc->pen;
    dc->pen = pen;
    return old;
}

void PLV_DC_Arc(PLV_DC* dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
    if (!dc || !dc->image) return;
    const cv::Point2f c((left + right) / 2.0f, (top + bottom) / 2.0f);
    const cv::Size axes(std::abs(right - left) / 2, std::abs(bottom - top) / 2);
    // The start and end points give angles about the centre, with y negated because screen y grows
    // downward.
    double a1 = std::atan2(-(y1 - c.y), x1 - c.x) * 180 / CV_PI, a2 = std::atan2(-(y2 - c.y), x2 - c.x) * 180 / CV_PI;
    // Equal start and end points draw the whole ellipse.
    if (x1 == x2 && y1 == y2) a2 = a1 + 360;
    // The sweep runs counter-clockwise from a1 to a2. Example: a start to the right of the centre
    // (0) and an end above it (90) draw from -90 to 0 in OpenCV's angles, the top-right quarter.
    if (a2 <= a1) a2 += 360;
    // Angles count counter-clockwise on screen; OpenCV's count clockwise.
    cv::ellipse(*dc->image, c, axes, 0, -a2, -a1, colour_of(dc->pen.crColor), std::max(1, dc->pen.nWidth), cv::LINE_AA);
}

void PLV_DC_Rectangle(PLV_DC* dc, int left, int top, int right, int bottom) {
    if (!dc || !dc->image) return;
    // right and bottom are exclusive, so the last pixel drawn is one less.
    cv::rectangle(*dc->image, {left, top}, {right - 1, bottom - 1}, colour_of(dc->pen.crColor),
                  std::max(1, dc->pen.nWidth));
}

void PLV_DC_TextOut(PLV_DC* dc, int x, int y, const char* text) {
    if (!dc || !dc->image || !text) return;
    const double scale = 0.5;
    int base = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &base);
    // putText places the baseline at the origin; adding the text height makes y the top of the
    // text.
    cv::putText(*dc->image, text, {x, y + size.height}, cv::FONT_HERSHEY_SIMPLEX, scale, colour_of(dc->pen.crColor), 1,
                cv::LINE_AA);
}

int PLV_DC_Width(const PLV_DC* dc) { return dc && dc->image ? dc->image->cols : 0; }
int PLV_DC_Height(const PLV_DC* dc) { return dc && dc->image ? dc->image->rows : 0; }

PLV_BOOL PLV_GetPort(std::int32_t* nPort) {
    if (!nPort) return 0;
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    // The first free slot is taken, so the lowest numbers are reused first.
    for (int i = 0; i < PLV_MAX_PORTS; ++i) {
        if (g_ports[i].in_use) continue;
        port_state& p = g_ports[i];
        std::lock_guard<std::mutex> plock(p.mutex);
        p.in_use = true;
        // Reset under the port's lock while the allocation lock is held.
        p.open = p.playing = p.stop = p.region = p.sr = false;
        p.buffer.clear();
        p.window = nullptr;
        p.draw = nullptr;
        p.draw_user = nullptr;
        p.sr_x = p.sr_y = p.sr_zoom = 0;
        p.last_error = PLV_NOERROR;
        p.decoded = 0;
        *nPort = i;
        return 1;
    }
    *nPort = -1;
    return 0;
}

PLV_BOOL PLV_FreePort(std::int32_t nPort) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // Both play modes are stopped before the slot is marked free, so no thread of this port is
    // left running.
    plyvora::detail::file_close(nPort);
    stop_thread(p);
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    std::lock_guard<std::mutex> plock(p->mutex);
    p->in_use = false;
    p->open = false;
    p->buffer.clear();
    // shrink_to_fit gives back the memory of a large queued stream.
    p->buffer.shrink_to_fit();
    return 1;
}

PLV_BOOL PLV_SetStreamOpenMode(std::int32_t nPort, std::uint32_t nMode) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    return nMode == PLV_STREAM_REALTIME ? 1 : fail(p, PLV_PARA_OVER);
}

PLV_BOOL PLV_OpenStream(std::int32_t nPort, const std::uint8_t* head, std::uint32_t nSize, std::uint32_t nBufPoolSize) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // The header has at least 40 bytes and starts with PLVS; width is at offset 8, height at 12
    // and codec at 16, each 32-bit in host order. Only codec 1 is accepted.
    if (!head || nSize < 40 || std::memcmp(head, "PLVS", 4) != 0) return fail(p, PLV_HEADER_ERROR);
    // The pool must hold at least 64 KiB.
    if (nBufPoolSize < 65536) return fail(p, PLV_PARA_OVER);
    std::uint32_t w = 0, h = 0, codec = 0;
    std::memcpy(&w, head + 8, 4);
    std::memcpy(&h, head + 12, 4);
    std::memcpy(&codec, head + 16, 4);
    if (codec != 1) return fail(p, PLV_HEADER_ERROR);
    std::lock_guard<std::mutex> lock(p->mutex);
    // Opening a stream that is already open is an order error; it must be closed first.
    if (p->open) return p->last_error = PLV_ORDER_ERROR, 0;
    p->open = true;
    p->nominal_width = static_cast<int>(w);
    p->nominal_height = static_cast<int>(h);
    p->buffer_limit = nBufPoolSize;
    p->buffer.clear();
    return 1;
}

PLV_BOOL PLV_CloseStream(std::int32_t nPort) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // The decode thread is joined before the buffer is cleared; queued data is discarded.
    stop_thread(p);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->open = false;
    p->buffer.clear();
    return 1;
}

PLV_BOOL PLV_InputData(std::int32_t nPort, const std::uint8_t* pBuf, std::uint32_t nSize) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (!p->open) return p->last_error = PLV_ORDER_ERROR, 0;
        if (!pBuf || nSize == 0) return p->last_error = PLV_PARA_OVER, 0;
        // A full buffer refuses the block; the stream thread never waits for the decoder.
        if (p->buffer.size() + nSize > p->buffer_limit) return p->last_error = PLV_BUF_OVER, 0;
        p->buffer.append(reinterpret_cast<const char*>(pBuf), nSize);
    }
    // The notify comes after the lock is released; the decode thread's predicate then takes the
    // packet if it is complete.
    p->wake.notify_all();
    return 1;
}

PLV_BOOL PLV_Play(std::int32_t nPort, void* hWnd) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // An open file takes precedence over the stream. The window is stored before the play thread
    // starts because show reads it.
    if (plyvora::detail::file_is_open(nPort)) {
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->window = hWnd;
        }
        return plyvora::detail::file_play(nPort) ? 1 : fail(p, PLV_ORDER_ERROR);
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    if (!p->open) return p->last_error = PLV_ORDER_ERROR, 0;
    // The window is replaced even while playing, so a second call redirects the picture.
    p->window = hWnd;
    if (p->playing) return 1;
    if (p->thread.joinable()) {
        // A thread stopped earlier: join it before a new one starts.
        p->mutex.unlock();
        p->thread.join();
        p->mutex.lock();
    }
    p->stop = false;
    p->playing = true;
    p->thread = std::thread(decode_loop, nPort, p);
    return 1;
}

PLV_BOOL PLV_Stop(std::int32_t nPort) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // Stops both modes; either may be idle.
    plyvora::detail::file_stop(nPort);
    stop_thread(p);
    return 1;
}

PLV_BOOL PLV_SetDecodeEngineEx(std::int32_t nPort, std::uint32_t nDecodeEngine) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // Only engines 0 and 1 are accepted; the choice is stored.
    if (nDecodeEngine > 1) return fail(p, PLV_PARA_OVER);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->engine = nDecodeEngine;
    return 1;
}

PLV_BOOL PLV_SR_SetConfig(std::int32_t nPort, std::uint32_t nType, const void* pConfig) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    if (!pConfig) return fail(p, PLV_PARA_OVER);
    std::lock_guard<std::mutex> lock(p->mutex);
    if (nType == PLV_SR_START) {
        PLV_SR_START_CONFIG c;
        // pConfig must point at a whole PLV_SR_START_CONFIG, whose bytes are copied.
        std::memcpy(&c, pConfig, sizeof c);
        p->sr = c.byEnable != 0;
        return 1;
    }
    if (nType == PLV_SR_SENSOR_RECORD) return 1;  // per-sensor records: kept by the caller, shown as is
    p->last_error = PLV_PARA_OVER;
    return 0;
}

PLV_BOOL PLV_SetDisplayBuf(std::int32_t nPort, std::uint32_t nNum) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // Between 1 and 50 buffers.
    if (nNum < 1 || nNum > 50) return fail(p, PLV_PARA_OVER);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->display_buffers = nNum;
    return 1;
}

PLV_BOOL PLV_SetDisplayRegion(std::int32_t nPort, std::uint32_t nRegionNum, const PLV_RECT* pSrcRect, void* hDestWnd,
                              PLV_BOOL bEnable) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    // Only region 0 exists.
    if (nRegionNum != 0) return fail(p, PLV_PARA_OVER);
    std::lock_guard<std::mutex> lock(p->mutex);
    // A null window keeps the current one.
    if (hDestWnd) p->window = hDestWnd;
    // A disabled call, or an empty or inverted rectangle, turns the region off.
    p->region = bEnable && pSrcRect && pSrcRect->right > pSrcRect->left && pSrcRect->bottom > pSrcRect->top;
    if (p->region) p->region_rect = *pSrcRect;
    return 1;
}

PLV_BOOL PLV_RegisterDrawFun(std::int32_t nPort, PLV_DRAW_CALLBACK fDrawFun, void* pUser) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->draw = fDrawFun;
    p->draw_user = pUser;
    return 1;
}

PLV_BOOL PLV_SR_Rotate(std::int32_t nPort, const PLV_SR_TRANSFORM* t) {
    port_state* p = used_port(nPort);
    if (!p) return 0;
    if (!t || !t->pTransformElement) return fail(p, PLV_PARA_OVER);
    std::lock_guard<std::mutex> lock(p->mutex);
    // Rotation needs SR turned on with PLV_SR_START first; the values add to earlier ones.
    if (!p->sr) return p->last_error = PLV_ORDER_ERROR, 0;
    p->sr_x += t->pTransformElement->fAxisX;
    p->sr_y += t->pTransformElement->fAxisY;
    p->sr_zoom += t->pTransformElement->fValue;
    return 1;
}

std::uint32_t PLV_GetLastError(std::int32_t nPort) {
    // Out-of-range ports report PLV_PARA_OVER; a free slot still reports its last error.
    if (nPort < 0 || nPort >= PLV_MAX_PORTS) return PLV_PARA_OVER;
    std::lock_guard<std::mutex> lock(g_ports[nPort].mutex);
    return g_ports[nPort].last_error;
}

namespace plyvora {

namespace detail {
// Frames from file playing enter the same show path as stream frames, so regions, SR, drawing and
// the sink apply to both.
void show_frame(std::int32_t port, const void* bgr_mat) {
    port_state* p = used_port(port);
    if (p) show(port, *p, *static_cast<const cv::Mat*>(bgr_mat));
}
void set_error(std::int32_t port, std::uint32_t error) { fail(used_port(port), error); }
bool port_in_use(std::int32_t port) { return used_port(port) != nullptr; }
}  // namespace detail

// Replaces any earlier sink; with an empty sink, show stops after counting the frame.
void set_display_sink(display_sink sink) {
    std::lock_guard<std::mutex> lock(g_display_mutex);
    g_sink = std::move(sink);
}

void set_window_size_query(window_size_query query) {
    std::lock_guard<std::mutex> lock(g_display_mutex);
    g_size_query = std::move(query);
}

std::uint64_t decoded_frames(std::int32_t port) {
    // Read from the atomic counter without any lock; a freed port keeps its count until
    // PLV_GetPort reuses the slot.
    return port >= 0 && port < PLV_MAX_PORTS ? g_ports[port].decoded.load() : 0;
}

// The sums of the rotations so far, whether or not SR is on.
bool sr_view(std::int32_t port, float& axis_x, float& axis_y, float& zoom) {
    port_state* p = used_port(port);
    if (!p) return false;
    std::lock_guard<std::mutex> lock(p->mutex);
    axis_x = p->sr_x;
    axis_y = p->sr_y;
    zoom = p->sr_zoom;
    return true;
}

bool display_region(std::int32_t port, PLV_RECT& rect) {
    port_state* p = used_port(port);
    if (!p) return false;
    std::lock_guard<std::mutex> lock(p->mutex);
    // False while no region is set.
    if (!p->region) return false;
    rect = p->region_rect;
    return true;
}

int ports_in_use() {
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    int n = 0;
    // A bool adds as 0 or 1.
    for (const auto& p : g_ports) n += p.in_use;
    return n;
}

}  // namespace plyvora
