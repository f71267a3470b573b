// The correction window's PTZ panel: press-and-hold PTZ buttons, the switches (light, wiper, fan,
// heater, auxiliaries, auto turn), the lens commands and the resolution choice.
#pragma once

#include <cstdint>

#include "ui_string_table.h"

namespace qvs::ui {
class dialog;
}
class PtzPanel;

// A PTZ button of one window: pressed, it starts its PTZ command through the window's live view;
// released, it stops it. Buttons are numbered 0..13 within each window, so a second window's
// buttons send the same commands as the first's.
class CPTZButton {
public:
    CPTZButton() = default;
    void Attach(qvs::ui::dialog& window, PtzPanel* owner, int index, int control);
    void OnPtzButtonDown();
    void OnPtzButtonUp();
    int m_nIndex = -1;
    int m_nControl = 0;

private:
    PtzPanel* owner_ = nullptr;
};

// The PTZ command of a button number, 0 for a number without one.
int PtzCommandOfButton(int index);
// The control of each button number, in the order the window numbers them.
extern const int kPtzButtonControls[14];

class PtzPanel {
public:
    // What the panel needs of its window beyond the window's controls.
    class Host {
    public:
        virtual int PreviewHandle() const = 0;  // the live view's handle, -1 without one
        virtual std::int32_t LoginId() const = 0;
        virtual int CurrentChannel() const = 0;
        virtual void SaveConfigIni() = 0;

    protected:
        ~Host() = default;
    };

    PtzPanel(qvs::ui::dialog& window, Host& host);
    PtzPanel(const PtzPanel&) = delete;
    PtzPanel& operator=(const PtzPanel&) = delete;

    // Numbers the buttons in the window's order and hooks their press and release.
    void AttachButtons();
    int PreviewHandle() const { return host_.PreviewHandle(); }
    int GetPtzSpeedIndex() const;
    void SendPtzCommand(int handle, int command, int stop, int speed);
    void OnPtzAuto();
    void OnLight() { TogglePtzSwitch(1037, light, 2, ui_text::light); }
    void OnWiper() { TogglePtzSwitch(1038, wiper, 3, ui_text::wiper); }
    void OnFan() { TogglePtzSwitch(1039, fan, 4, ui_text::fan); }
    void OnHeater() { TogglePtzSwitch(1040, heater, 5, ui_text::heater); }
    void OnAux1() { TogglePtzSwitch(1041, aux1, 6, ui_text::aux_1); }
    void OnAux2() { TogglePtzSwitch(1043, aux2, 7, ui_text::aux_2); }
    void OnAssistFocus();
    void OnSimpleRestore();
    void OnLensInit();
    void OnResolutionChange();

    CPTZButton buttons[14];
    int auto_turn = 0, light = 0, wiper = 0, fan = 0, heater = 0, aux1 = 0, aux2 = 0;  // switched on
    std::uint8_t resolution = 0;  // the last resolution index the device took

private:
    void TogglePtzSwitch(int control, int& state, int command, ui_text off_caption);

    qvs::ui::dialog& window_;
    Host& host_;
};
