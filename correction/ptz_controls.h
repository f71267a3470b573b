// The correction window's press-and-hold PTZ buttons.
#pragma once

class CMiradelDlg;

// A PTZ button of one window: pressed, it starts its PTZ command through the window's live view;
// released, it stops it. Buttons are numbered 0..13 within each window, so a second window's
// buttons send the same commands as the first's.
class CPTZButton {
public:
    CPTZButton() = default;
    void Attach(CMiradelDlg* owner, int index, int control);
    void OnPtzButtonDown();
    void OnPtzButtonUp();
    int m_nIndex = -1;
    int m_nControl = 0;

private:
    CMiradelDlg* owner_ = nullptr;
};

// The PTZ command of a button number, 0 for a number without one.
int PtzCommandOfButton(int index);
// The control of each button number, in the order the window numbers them.
extern const int kPtzButtonControls[14];
