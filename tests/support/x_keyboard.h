// Acting as the keyboard on the private X server of the real-window tests.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace x_desktop {

// Without a window manager nobody gives the window the keyboard: take it for it, then press the
// key (with a modifier held, if one is given) as a keyboard would; toolkits ignore key events
// other programs send. The key comes 0.7 s after the window was seen: a question box takes no key
// in its first 0.6 s.
inline void press_key(Display* x, Window win, KeySym key, KeySym modifier = 0) {
    XSetInputFocus(x, win, RevertToParent, CurrentTime);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const KeyCode code = XKeysymToKeycode(x, key);
    const KeyCode held = modifier ? XKeysymToKeycode(x, modifier) : 0;
    if (held) XTestFakeKeyEvent(x, held, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (held) XTestFakeKeyEvent(x, held, False, CurrentTime);
    XFlush(x);
}

}  // namespace x_desktop
