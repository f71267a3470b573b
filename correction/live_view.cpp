// The correction window's live view, the overlays drawn over it and the mouse over the video area.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "colour_cast.h"
#include "correction_template.h"
#include "correction_settings.h"
#include "device_access.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_std.h"
#include "playback.h"
#include "plv_ports.h"
#include "startup_objects.h"
#include "ui_format.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

using namespace qvs::ui;

namespace {

// StartLiveView stores the channel before the stream starts. LiveDataCallback registers the
// overlay drawer only when this is not 1.
std::atomic<int> g_nLiveChannel{-1};  // channel of the running live view, read by the stream thread
std::mutex g_viewMutex;               // guards the view rectangles the stream and UI threads share
// The video area in client pixels. It is written by AttachVideoArea, MoveVideoWindow and
// OnMouseMove, and the mouse handlers read it through video_rect.
rect g_rcVideo;
// Zoom region in 4096 x 1800 frame units: left and top are set on button down, right and bottom on
// button up. LiveDataCallback passes it to PLV_SetDisplayRegion while zoom is on.
PLV_RECT g_rcZoom{0, 0, 0, 0};
bool g_bDragging = false;  // UI thread only
struct point {
    int x = 0, y = 0;
    bool operator!=(const point& o) const { return x != o.x || y != o.y; }
};
// When anchor equals current there is no rubber band; DrawOverlay draws one only when they differ.
point g_ptDragAnchor, g_ptDragCurrent;         // relative to the video area; guarded by g_viewMutex
// g_ptLastMouse is updated on every move, so OnMouseMove turns each event's movement, not the
// whole drag, into a rotation.
point g_ptLastMouse, g_ptMouse;                // client pixels, UI thread only
// Set by ShowPicturesInVideoArea and cleared only by the same Playback in DetachVideoArea. Both
// display hooks read it.
std::atomic<Playback*> g_liveWindow{nullptr};  // the video area pictures are shown in

// Equals 4 * 1024 * 1024; OpenPlayPort passes it as the stream buffer size to PLV_OpenStream.
constexpr std::uint32_t kStreamBufferSize = 4194304;

// Packs red into the low byte, green into the next and blue into the third. Pure green (0,255,0)
// gives 0x00FF00.
PLV_PEN pen_of(const GuidePen& p) {
    return PLV_PEN{p.width, static_cast<std::uint32_t>(p.red) | (static_cast<std::uint32_t>(p.green) << 8) |
                                (static_cast<std::uint32_t>(p.blue) << 16)};
}

}  // namespace

namespace {

// ---- play-library callbacks (stream and decode threads)

void DrawOverlayCallback(std::int32_t, PLV_DC* dc, void* user) {
    if (auto* play = static_cast<Playback*>(user)) play->DrawOverlay(dc);
}

// The exchange to -1 claims the port once, so a second or concurrent call returns without freeing
// it twice. It also makes stream callbacks that read play_port drop their data. A failed stop is
// only traced: the stream is still closed and the port freed.
void ClosePlayPort(Playback& play) {
    const int port = play.play_port.exchange(-1);
    if (port == -1) return;
    if (!PLV_Stop(port)) play.Trace(FormatText("PLV_Stop error:%u", PLV_GetLastError(port)));
    PLV_CloseStream(port);
    PLV_FreePort(port);
}

// sr is true only from LiveDataCallbackSR, which is the small device's path. If no port is free,
// play_port stays -1 and data is dropped until the next header.
void OpenPlayPort(Playback* dlg, const std::uint8_t* head, std::uint32_t size, bool sr) {
    // A new stream header while a port is open: the old port is freed before a new one is taken.
    ClosePlayPort(*dlg);
    std::int32_t port = -1;
    if (!PLV_GetPort(&port)) {
        dlg->Trace("PLV_GetPort error: no free port");
        return;
    }
    PLV_SetStreamOpenMode(port, PLV_STREAM_REALTIME);
    PLV_OpenStream(port, head, size, kStreamBufferSize);
    // For the small device's path, the decode engine, the SR start config and the display buffer
    // are set before playing. Failures here are only traced, and play still starts.
    if (sr) {
        dlg->Trace(PLV_SetDecodeEngineEx(port, 1)
                       ? std::string("PLV_SetDecodeEngineEx ok")
                       : FormatText("PLV_SetDecodeEngineEx error :%u", PLV_GetLastError(port)));
        PLV_SR_START_CONFIG cfg{};
        cfg.byEnable = 1;
        cfg.dwView = 1;
        cfg.dwDisplay = 1;
        dlg->Trace(PLV_SR_SetConfig(port, PLV_SR_START, &cfg)
                       ? std::string("PLV_SR_SetConfig ok")
                       : FormatText("PLV_SR_SetConfig error :%u", PLV_GetLastError(port)));
        PLV_SetDisplayBuf(port, 6);
    }
    dlg->Trace(PLV_Play(port, dlg->VideoWindow()) ? std::string("PLV_Play ok")
                                                  : FormatText("PLV_Play error :%u", PLV_GetLastError(port)));
    // The port is published only after PLV_Play, so LiveDataCallback feeds data only to a port
    // that is already playing.
    dlg->play_port = port;
}

void LiveDataCallback(std::int32_t, std::uint32_t type, std::uint8_t* buffer, std::uint32_t length, void* user) {
    auto* dlg = static_cast<Playback*>(user);
    // Counted for every callback, headers included. WatchLiveView compares this count to see
    // whether the camera still sends anything.
    ++dlg->stream_data;
    if (type == ORV_SYSHEAD) {
        OpenPlayPort(dlg, buffer, length, false);
        return;
    }
    if (type != ORV_STREAMDATA) return;
    const int port = dlg->play_port;
    if (port == -1) return;
    if (!PLV_InputData(port, buffer, length)) dlg->Trace(FormatText("PLV_InputData error :%u", PLV_GetLastError(port)));
    // Runs on every data block, so a new drag's region takes effect with the next block. While the
    // colour check is on, the full picture is shown even if zoom is set.
    if (dlg->zoom && !dlg->ColourCheckOn()) {
        PLV_RECT zoom;
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            zoom = g_rcZoom;
        }
        PLV_SetDisplayRegion(port, 0, &zoom, dlg->VideoWindow(), 1);
        PLV_RegisterDrawFun(port, nullptr, nullptr);  // no overlays on a zoomed picture
    } else {
        PLV_SetDisplayRegion(port, 0, nullptr, dlg->VideoWindow(), 1);
        if (g_nLiveChannel != 1) PLV_RegisterDrawFun(port, DrawOverlayCallback, dlg);
    }
}

// Unlike LiveDataCallback, this sets no display region or overlay and does not trace input
// failures.
void LiveDataCallbackSR(std::int32_t, std::uint32_t type, std::uint8_t* buffer, std::uint32_t length, void* user) {
    auto* dlg = static_cast<Playback*>(user);
    ++dlg->stream_data;
    if (type == ORV_SYSHEAD) {
        OpenPlayPort(dlg, buffer, length, true);
    } else if (type == ORV_STREAMDATA) {
        const int port = dlg->play_port;
        if (port != -1) PLV_InputData(port, buffer, length);
    }
}

}  // namespace

Playback::Playback(dialog& window, Host& host) : window_(window), host_(host) {}

// Keeps the video static's starting rectangle so that OnSize can restore it. init_done lets OnSize
// act only after this.
void Playback::AttachVideoArea() {
    video = window_.item_rect(cor::idc_video);
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_rcVideo = video;
    }
    init_done = 1;
}

// Both hooks answer only for this Playback's video static: other windows get false from the size
// query and are ignored by the sink. Each picture is copied into a bitmap of width * height
// pixels.
void Playback::ShowPicturesInVideoArea() {
    // Decoded pictures go to the video static of this window, scaled to it.
    g_liveWindow = this;
    plyvora::set_window_size_query([](void* window, int& w, int& h) {
        Playback* play = g_liveWindow;
        if (!play || window != play->VideoWindow()) return false;
        const rect r = play->window_.item_rect(cor::idc_video);
        w = r.width();
        h = r.height();
        return true;
    });
    plyvora::set_display_sink([](void* window, const plyvora::picture& pic) {
        Playback* play = g_liveWindow;
        if (!play || window != play->VideoWindow()) return;
        bitmap b;
        b.width = pic.width;
        b.height = pic.height;
        b.pixels.assign(pic.pixels, pic.pixels + static_cast<std::size_t>(pic.width) * pic.height);
        play->window_.set_bitmap(cor::idc_video, b);
    });
}

// Only the Playback that registered the hooks removes them, so another instance's detach leaves
// them in place.
void Playback::DetachVideoArea() {
    if (g_liveWindow != this) return;
    plyvora::set_display_sink(nullptr);
    plyvora::set_window_size_query(nullptr);
    g_liveWindow = nullptr;
}

// Any resize drops the zoom. Type 0 restores the kept rectangle, type 2 widens the video to the
// client width less 20 and keeps a 512:225 ratio, and other types change nothing. With left 10 and
// width 1000, right becomes 980 and the height 970 * 225 / 512 = 426.
void Playback::OnSize(int type, int width, int) {
    if (!init_done) return;
    zoom = false;
    if (type == 0) {
        MoveVideoWindow(video);
    } else if (type == 2) {
        rect r = video;
        r.right = (width > 0 ? width : window_.client_rect().right) - 20;
        r.bottom = video.top + (r.right - video.left) * 225 / 512;
        MoveVideoWindow(r);
    }
}

// The shared rectangle is updated before the control moves, so the mouse handlers already use the
// new geometry.
void Playback::MoveVideoWindow(const rect& r) {
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_rcVideo = r;
    }
    host_.DialogTrace(FormatText("rect.top:%d,left:%d,bot:%d,right:%d", r.top, r.left, r.bottom, r.right));
    window_.move_item(cor::idc_video, r);
}

// ---- live view

void Playback::OnLiveView() {
    if (host_.CurrentChannel() == -1) {
        window_.message_box(GetUiText(ui_text::select_channel_first));
        return;
    }
    if (playing)
        StopLiveView();
    else
        StartLiveView(host_.CurrentChannel());
}

// Returns 1 on success and 0 on failure. g_nLiveChannel is set before the play starts so that the
// first callbacks see it. On failure the SDK's error code and text are shown and play_handle stays
// -1.
int Playback::StartLiveView(int channel) {
    ORV_CLIENTINFO client;
    std::memset(&client, 0, sizeof client);
    client.lChannel = channel;
    g_nLiveChannel = channel;
    const std::int32_t handle = ORV_RealPlay_V30(host_.LoginId(), &client, nullptr, nullptr, 1);
    if (handle == -1) {
        const std::uint32_t code = ORV_GetLastError();
        const std::string text = SdkErrorMessage();
        play_handle = -1;
        window_.message_box(FormatUiText<ui_text::playing_failed>(static_cast<int>(code), text.c_str()));
        return 0;
    }
    play_handle = handle;
    ORV_SetStandardDataCallBack(handle, host_.Kind().small ? LiveDataCallbackSR : LiveDataCallback, this);
    playing = 1;
    window_.set_item_text(cor::idc_live_view, GetUiText(ui_text::stop_live_view));
    // Takes the current count as the baseline so data from before this start does not count, then
    // arms a 1000 ms timer.
    watched_data_ = stream_data;
    silent_seconds_ = 0;
    window_.set_timer(kLiveWatchTimer, 1000);
    return 1;
}

// Each call with no new data adds one to silent_seconds_, and any new data resets it. At
// kLiveSilenceSeconds consecutive silent calls the view stops and the user is warned.
void Playback::WatchLiveView() {
    if (!playing) return;
    const unsigned long seen = stream_data;
    if (seen != watched_data_) {
        watched_data_ = seen;
        silent_seconds_ = 0;
        return;
    }
    if (++silent_seconds_ < kLiveSilenceSeconds) return;
    Trace("live view: nothing from the camera, the picture is lost");
    // Stopped before the message box, so no stream runs while the box waits for the user.
    StopLiveView();
    window_.message_box(FormatUiText<ui_text::live_view_lost_picture>(kLiveSilenceSeconds), {},
                        mb_ok | mb_icon_warning);
}

void Playback::StopLiveView() {
    // The exchange makes a second stop return at once, without touching the timer or the button
    // text.
    const int handle = play_handle.exchange(-1);
    if (handle == -1) return;
    window_.kill_timer(kLiveWatchTimer);
    // The callback is detached and the stream stopped before the port goes, so no callback
    // uses a freed port.
    ORV_SetStandardDataCallBack(handle, nullptr, nullptr);
    ORV_StopRealPlay(handle);
    ClosePlayPort(*this);
    playing = 0;
    window_.set_item_text(cor::idc_live_view, GetUiText(ui_text::live_view));
    // An empty bitmap clears the last picture from the video area.
    window_.set_bitmap(cor::idc_video, bitmap{});
}

void Playback::DrawSensorNumber(PLV_DC* dc) {
    const int w = PLV_DC_Width(dc), h = PLV_DC_Height(dc);
    // The selected sensor: a green circle with its number over its quarter of the picture.
    const int cx = (w / 4) * host_.SelectedSensorSlot() - w / 8, cy = h / 2;
    PLV_PEN old = PLV_DC_SelectPen(dc, pen_of(g_penSensor));
    // A circle of radius 20 whose arc starts and ends at the same point, on its left side. The
    // number is then offset to sit roughly in the middle.
    PLV_DC_Arc(dc, cx - 20, cy - 20, cx + 20, cy + 20, cx - 20, cy, cx - 20, cy);
    PLV_DC_TextOut(dc, cx - 4, cy - 8, std::to_string(host_.SelectedSensorNo()).c_str());
    PLV_DC_SelectPen(dc, old);
}

void Playback::DrawOverlay(PLV_DC* dc) {
    const int w = PLV_DC_Width(dc), h = PLV_DC_Height(dc);
    DrawSensorNumber(dc);
    PLV_PEN old;
    point anchor, current;
    {
        // The drag points are copied under the lock so that drawing does not hold it.
        std::lock_guard<std::mutex> lock(g_viewMutex);
        anchor = g_ptDragAnchor;
        current = g_ptDragCurrent;
    }
    if (current != anchor) {
        old = PLV_DC_SelectPen(dc, pen_of(g_penArea));
        PLV_DC_Rectangle(dc, std::min(anchor.x, current.x), std::min(anchor.y, current.y),
                         std::max(anchor.x, current.x), std::max(anchor.y, current.y));
        PLV_DC_SelectPen(dc, old);
    }
    if (host_.ColourCheckOn()) {
        old = PLV_DC_SelectPen(dc, pen_of(g_penArea));
        // Areas are kept in 4096 x 1800 frame units. With w 1024, sx is 0.25, so an area edge at
        // 2048 is drawn at 512.
        const float sx = w / 4096.0f, sy = h / 1800.0f;
        AreaRect areas[4];
        host_.CheckAreas(areas);
        for (const AreaRect& a : areas)
            PLV_DC_Rectangle(dc, static_cast<int>(a.left * sx), static_cast<int>(a.top * sy),
                             static_cast<int>(a.right * sx), static_cast<int>(a.bottom * sy));
        PLV_DC_SelectPen(dc, old);
    }
}

// ---- mouse over the video area

namespace {

rect video_rect() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return g_rcVideo;
}

// Inclusive on all four edges.
bool inside(const rect& r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

// A client point in the 4096 x 1800 frame units of the video area, truncated toward zero.
point frame_units(const rect& r, int x, int y) {
    // max(1, …) keeps an empty rectangle from dividing by zero. With left 10 and width 512, x 266
    // gives 256 * 4096 / 512 = 2048.
    const double w = std::max(1, r.width()), h = std::max(1, r.height());
    return point{static_cast<int>((x - r.left) * 4096.0 / w), static_cast<int>((y - r.top) * 1800.0 / h)};
}

}  // namespace

AreaRect CurrentZoomRegion() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return AreaRect{g_rcZoom.left, g_rcZoom.top, g_rcZoom.right, g_rcZoom.bottom};
}

// Clicks outside the video are ignored. Offline or on a small device, a rotation drag starts here.
// On a big device away from channel 1, a rubber band starts and the zoom's top-left is taken in
// frame units. Both branches may apply, and zoom is cleared so the full picture shows while
// dragging.
void Playback::OnLButtonDown(int x, int y) {
    const rect r = video_rect();
    if (!inside(r, x, y)) return;
    if (offline || host_.Kind().small) {
        g_ptLastMouse = point{x, y};
        g_bDragging = true;
    }
    if (host_.Kind().big && host_.CurrentChannel() != 1) {
        g_bDragging = true;
        const point f = frame_units(r, x, y);
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            g_ptDragAnchor = g_ptDragCurrent = point{x - r.left, y - r.top};
            g_rcZoom.left = f.x;
            g_rcZoom.top = f.y;
        }
        host_.DialogTrace(FormatText("VideoRect.top:%d,VideoRect.left:%d", f.y, f.x));
        zoom = false;
    }
}

void Playback::OnMouseMove(int x, int y) {
    if (host_.Kind().big && g_bDragging) {
        const rect r = video_rect();
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_ptDragCurrent = point{x - r.left, y - r.top};
    }
    const int port = offline ? offline_port.load() : play_port.load();
    if ((offline || host_.Kind().small) && g_bDragging && port != -1) {
        g_ptMouse = point{x, y};
        const rect r = window_.item_rect(cor::idc_video);
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            g_rcVideo = r;
        }
        const int dx = x - g_ptLastMouse.x, dy = y - g_ptLastMouse.y;
        const int h = std::max(1, r.height());
        host_.DialogTrace(FormatText("nMoveWidth :%d nMoveHeight:%d", dx, dy));
        host_.DialogTrace(FormatText("ViewRect.Width :%d ViewRect.Height:%d", r.width(), r.height()));
        PLV_SR_TRANSFORM_ELEMENT element{0, 0, 0, 0};
        // 6.2831852 is about 2π, so a drag of the full video height turns the Y axis once. X
        // divides by h * 1120 / 1088 instead: with h 450 that is 463, so dx 10 gives about 0.136.
        element.fAxisX = static_cast<float>(dx * 6.2831852 / std::max(1, h * 1120 / 1088));
        element.fAxisY = static_cast<float>(dy * 6.2831852 / h);
        host_.DialogTrace(FormatText("fAxisX :%f fAxisY:%f", element.fAxisX, element.fAxisY));
        PLV_SR_TRANSFORM transform{&element, 0};
        if (!PLV_SR_Rotate(port, &transform)) host_.DialogTrace("PLV_SR_Rotate error:");
    }
    // Updated even when not dragging, so the next movement is measured from this point.
    g_ptLastMouse = point{x, y};
}

void Playback::OnLButtonUp(int x, int y) {
    const rect r = video_rect();
    if (!inside(r, x, y)) return;  // a release outside leaves the drag open
    if (offline || host_.Kind().small) g_bDragging = false;
    if (host_.Kind().big && host_.CurrentChannel() != 1) {
        g_bDragging = false;
        const point f = frame_units(r, x, y);
        bool zoomed;
        {
            std::lock_guard<std::mutex> lock(g_viewMutex);
            g_ptDragAnchor = g_ptDragCurrent;  // the rubber band goes
            g_rcZoom.right = f.x;
            g_rcZoom.bottom = f.y;
            // A zoom needs the drag to go down and right. Anchor (2048,900) released at (1024,450)
            // gives right below left, so there is no zoom and AreaDragged is not called.
            zoomed = g_rcZoom.top < g_rcZoom.bottom && g_rcZoom.left < g_rcZoom.right;
        }
        host_.DialogTrace(FormatText("VideoRect.bottom:%d,VideoRect.right:%d", f.y, f.x));
        zoom = zoomed;
        if (zoomed) host_.AreaDragged(CurrentZoomRegion());
    }
}

void Playback::OnRButtonDown(int x, int y) {
    // A right click inside the video on a big device returns to the full picture.
    if (inside(video_rect(), x, y) && host_.Kind().big) zoom = false;
}

void Playback::OnMouseWheel(int delta) {
    if (!(offline || host_.Kind().small)) return;
    window_.set_focus(cor::idc_video);
    const int port = offline ? offline_port.load() : play_port.load();
    if (port == -1) return;
    PLV_SR_TRANSFORM_ELEMENT element{0, 0, 0, 0};
    // Only the sign of delta is used: with wheel_step 2, any negative delta gives -0.11.
    element.fValue = static_cast<float>(wheel_step * (delta > 0 ? 0.055 : -0.055));
    host_.DialogTrace(FormatText("m_stSRTrans.pTransformElement->fValue:%f ", element.fValue));
    PLV_SR_TRANSFORM transform{&element, 0};
    if (!PLV_SR_Rotate(port, &transform)) host_.DialogTrace("PLV_SR_Rotate error:");
}
