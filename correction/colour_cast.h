// Colour casts between the sensors of one channel: four check areas over the channel's picture,
// their mean colours, and a correction that sends each mean to its sensor as its colour.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "correction_settings.h"

namespace qvs::ui {
class dialog;
}
namespace cv {
class Mat;
}

// Mean red, green and blue (truncated) of the part of the area on a BGR picture; false and zeros
// when no pixel of the area lies on the picture.
bool AreaMeanColour(const cv::Mat& bgr, const AreaRect& area, std::int32_t colour[3]);
// No colour cast: every two of red, green and blue differ by less than the threshold.
bool ColourWithinThreshold(const std::int32_t colour[3], int threshold);

class ColourCastPanel {
public:
    // What the panel needs of its window beyond the window's controls.
    class Host {
    public:
        virtual std::int32_t LoginId() const = 0;
        virtual int CurrentChannel() const = 0;
        virtual void SaveConfigIni() = 0;
        virtual void DialogTrace(const std::string& text) const = 0;
        // One JPEG picture of a channel into the file at path (kind 0: colour check).
        virtual bool CaptureChannelPicture(std::uint8_t kind, const std::string& path, int channel) = 0;
        // Type 4 sends the sensor's area colour of the last detection.
        virtual bool AdjustSensor(int sensor, int type, int value) = 0;
        // A zoomed live picture is shown whole again.
        virtual void ShowWholePicture() = 0;

    protected:
        ~Host() = default;
    };

    ColourCastPanel(qvs::ui::dialog& window, Host& host);
    ColourCastPanel(const ColourCastPanel&) = delete;
    ColourCastPanel& operator=(const ColourCastPanel&) = delete;

    void SetColorCheck(bool on);  // the switch and the live view's copy of it
    // The check works on the device's live picture: it ends with the login.
    void EndWithLogin();
    bool DetectColorCast(const std::string& path, const AreaRect& area, int threshold, std::int32_t colour[3]);
    void DetectFourAreas(const std::string& path);
    void ResetColorCastResults();
    void EnableColorCastControls(bool enable);
    // True while the check's controls are enabled (the check is on, with a device).
    bool ColorCastControlsEnabled() const;
    void OnColorCastDetectSwitch();
    void OnColorCastDetect();
    void OnOfflinePictureDetect();
    void OnColorCastCorrect();
    void OnCorrectionRestore();
    void OnPickArea(int k);  // area k = 0..3
    // A drag that ended with the colour check on: the first picked area the rectangle fits becomes it.
    bool SetPickedArea(const AreaRect& r);
    // "RectConfig.ini" beside the settings; the defaults, written, when it cannot be read.
    void LoadRectConfig();
    void SaveRectConfig();
    // The area fields from area_rect.
    void ShowAreas();
    // Hooks the panel's buttons into the window's message map; a new window picks nothing.
    void InstallHandlers();

    // The switch; the live view's play thread reads it to draw the areas.
    std::atomic<bool> on{false};
    // The check areas in 4096 x 1800 frame units (the play thread draws them).
    AreaRect area_rect[4];
    // Results per area: a cast seen (also before any detection), being picked with the mouse, and
    // the mean red, green and blue of the last detection.
    bool area_cast[4] = {true, true, true, true};
    bool area_pick[4] = {false, false, false, false};
    std::int32_t area_colour[4][3] = {};
    std::string areas[4];  // the area fields
    std::string threshold = "10";

private:
    std::string SendAreaColours();
    bool EnteredThreshold(int& value);

    qvs::ui::dialog& window_;
    Host& host_;
};
