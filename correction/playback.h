// What the correction window's video area plays: the device's live view (with the selected
// sensor and the check areas drawn over it), a recorded video for offline adjustment, and the
// mouse over the area (a drag zooms a big device's picture; the one-channel picture turns).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "correction_session.h"
#include "correction_settings.h"
#include "qvs_ui/dialog.h"

struct PLV_DC;

class Playback {
public:
    // What the video area needs of its window beyond the window's controls.
    class Host {
    public:
        virtual std::int32_t LoginId() const = 0;
        virtual int CurrentChannel() const = 0;
        virtual int SelectedSensorNo() const = 0;  // the sensor the circle marks
        virtual void DialogTrace(const std::string& text) const = 0;
        // A zoom drag ended on the rectangle (4096 x 1800 frame units).
        virtual void AreaDragged(const AreaRect& r) = 0;
        // A recorded video began to play: the records take steps of this size.
        virtual void SetAdjustmentStep(int step) = 0;
        // The colour check is on, and its areas (frame units); asked from the play threads too.
        virtual bool ColourCheckOn() const = 0;
        virtual DeviceKind Kind() const = 0;
        // The selected sensor's quarter of its channel's picture, 1..4 (the play thread draws it).
        virtual int SelectedSensorSlot() const = 0;
        virtual void CheckAreas(AreaRect areas[4]) const = 0;

    protected:
        ~Host() = default;
    };

    Playback(qvs::ui::dialog& window, Host& host);
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // The video area as the template placed it.
    void AttachVideoArea();
    // Decoded pictures are shown in the video area from now on.
    void ShowPicturesInVideoArea();
    // No picture reaches the window any more (before it goes).
    void DetachVideoArea();
    void OnSize(int type, int width, int height);
    void MoveVideoWindow(const qvs::ui::rect& r);

    void OnLiveView();
    int StartLiveView(int channel);
    void StopLiveView();
    // The live view's watch, once a second while it runs (timer kLiveWatchTimer): a stream that
    // has brought nothing for kLiveSilenceSeconds has lost the picture. The live view stops, so no
    // old picture stands for a live one, and one box says so.
    static constexpr int kLiveWatchTimer = 2001;
    static constexpr int kLiveSilenceSeconds = 5;
    void WatchLiveView();
    // Draws the overlays on a picture about to be shown (the play library's draw callback).
    void DrawOverlay(PLV_DC* dc);
    void DrawSensorNumber(PLV_DC* dc);
    // A trace through the window (the play library's threads too).
    void Trace(const std::string& text) const { host_.DialogTrace(text); }
    void* VideoWindow() const { return &window_; }
    bool ColourCheckOn() const { return host_.ColourCheckOn(); }

    // Mouse over the video area (client pixels): a drag zooms a big device's picture, a right
    // click shows it whole again; on the one-channel device a drag turns the view, the wheel zooms.
    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseMove(int x, int y);
    void OnRButtonDown(int x, int y);
    void OnMouseWheel(int delta);

    // Button "OffLine Correct": plays a chosen video file for offline adjustment, or stops it.
    void OnOfflineAdjust();
    static void OfflineFileEndCallback(std::int32_t port, void* user);
    void StopOfflinePlayback();  // stops the video and frees its port (joins the play thread)

    std::atomic<int> playing{0};                // live view on
    std::atomic<unsigned long> stream_data{0};  // blocks of the live stream so far (stream thread)
    std::atomic<int> play_handle{-1};           // the live view's handle
    int offline = 0;                            // a recorded video plays instead of the device
    qvs::ui::rect video;                        // the video area as the template placed it
    int init_done = 0;                          // the window was laid out
    int wheel_step = 1;
    std::atomic<int> play_port{-1};     // the live view's play port, -1 when none
    std::atomic<int> offline_port{-1};  // the recorded video's play port, -1 when none
    std::atomic<bool> zoom{false};      // a big device's picture shows the zoom region

private:
    unsigned long watched_data_ = 0;  // UI thread: stream_data at the last watch
    std::string offline_caption_;     // the offline button's caption before its video played
    int silent_seconds_ = 0;          // UI thread: watches in a row that saw nothing new
    qvs::ui::dialog& window_;
    Host& host_;
};

// The display region of a zoomed picture, in 4096 x 1800 frame units.
AreaRect CurrentZoomRegion();
