// What a backend does for the dialogs: windows, the event loop, message boxes, file dialogs,
// running work on the user-interface thread, and the worker threads of the program.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "qvs_ui/dialog.h"

namespace qvs::ui {

struct message_box_request {
    std::string text;
    std::string caption;
    unsigned type = mb_ok;
};

struct file_dialog_request {
    bool open = true;  // false: a save dialog
    std::string title;
    std::string filter;  // "Name (*.x)|*.x|All Files (*.*)|*.*||"
    std::string default_extension;
    std::string initial_folder;
    std::string initial_name;
    bool must_exist = false;
    bool confirm_overwrite = false;
};

class backend {
public:
    backend();
    virtual ~backend();

    // Creates the dialog's window, calls its initialisation and runs it until it ends.
    virtual int run_modal(dialog& dlg) = 0;
    // Creates a page's window inside its parent (the parent already has its window).
    virtual void create_child(dialog& page) = 0;
    // The dialog is going away: drop its window.
    virtual void destroy(dialog& dlg) = 0;
    virtual void end_modal(dialog& dlg, int result) = 0;
    // The dialog changed a control's state (id) or its own (id -1); may be called from any thread.
    virtual void state_changed(dialog& dlg, int id) = 0;
    virtual int message_box(dialog* owner, const message_box_request& request) = 0;
    // Closes the open message boxes of `owner` at once, each returning id_cancel as though it was
    // cancelled (a box whose window goes, or whose news is overtaken). Called on the
    // user-interface thread. Base: nothing (no box stays open there).
    virtual void close_message_boxes(dialog* owner);
    virtual std::optional<std::string> file_dialog(dialog* owner, const file_dialog_request& request) = 0;
    // Opens a file in the desktop's default application for its kind (a picture in a viewer);
    // false when it could not be handed over. Base: nothing to hand it to.
    virtual bool open_document(const std::string& path);
    virtual void set_timer(dialog& dlg, int timer_id, unsigned milliseconds) = 0;
    virtual void kill_timer(dialog& dlg, int timer_id) = 0;
    // Dialog units to pixels for this dialog's font.
    virtual rect to_pixels(const dialog& dlg, int x, int y, int cx, int cy) const = 0;

    // Queues work for the user-interface thread.
    virtual void post(std::function<void()> work) = 0;
    // Runs queued work now (on the user-interface thread); false when nothing was queued.
    virtual bool pump() = 0;
    // Runs work on the user-interface thread once the input that reached the windows while that
    // thread was blocked (clicks and keys queued meanwhile) has been delivered, so that a control
    // enabled by the work ignores them. Base: at once, when there is no such queue.
    virtual void after_queued_input(std::function<void()> work) { work(); }

    // Runs a call that waits on something outside (a device request), called on the
    // user-interface thread: a backend with windows runs it on a helper thread and meanwhile lets
    // the windows draw themselves, holding back the input, closes, timers and queued work that
    // would act on them until the call has returned. Base: right here.
    virtual void run_while_drawing(const std::function<void()>& work) { work(); }

    // Input held back during such a wait answers only what the user saw when giving it. The
    // window's moment is a number that moves on whenever what a click or key would act on changes:
    // a box or file dialog opens, a login is made or ended, another page shows (the program tells
    // the last two). Held input keeps the moment it was given in and is delivered, in order, only
    // while that moment lasts; otherwise it is dropped (closes of a window aside, which are always
    // honoured). Any thread may read or move it.
    unsigned input_moment() const { return input_moment_.load(); }
    void window_state_changed() { ++input_moment_; }
    // Work run on the interface thread once after held input was dropped (the window says so on its
    // status line); one notice for all that a wait held. Set and called on the interface thread.
    void set_held_input_dropped_notice(std::function<void()> notice) { held_dropped_notice_ = std::move(notice); }
    // At most this many held events are kept for one wait; later ones are dropped (and noticed).
    static constexpr std::size_t kHeldInputBound = 256;

    // Runs work on the user-interface thread and waits for it; direct when already there.
    void send(const std::function<void()>& work);
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    // The calling thread becomes the user-interface thread.
    void adopt_current_thread() { ui_thread_ = std::this_thread::get_id(); }

    // The busy cursor, for blocking calls on the user-interface thread (other threads are
    // ignored). It shows from the first begin; after the last end it stays until the thread is
    // back in its event loop (so a handler's calls one after the other keep it up), or until a
    // box or file dialog opens, which must be answered with the normal cursor.
    void begin_busy();
    void end_busy();
    bool busy_showing() const { return busy_shown_; }

protected:
    // Shows (true) or takes down the busy cursor over the program's windows. Base: nothing.
    virtual void show_busy(bool on);
    // A box is about to open: a busy cursor whose calls have all ended goes now.
    void settle_busy();
    // A box or file dialog is about to open: the busy cursor settles, and the window's moment moves
    // on (input held from before answers nothing in it).
    void box_opening() {
        settle_busy();
        window_state_changed();
    }
    // Held input of `moment` is due: true when it may be delivered; false when its moment has gone,
    // and then (for input that acts: a press, a key) the notice is queued once.
    bool may_deliver_held(unsigned moment, bool acts);
    // Held input that acts was dropped (past the bound, or its moment gone): queues the notice once.
    void held_input_dropped();

private:
    std::thread::id ui_thread_;
    int busy_depth_ = 0;       // user-interface thread only
    bool busy_shown_ = false;  // user-interface thread only
    bool busy_end_queued_ = false;
    std::atomic<unsigned> input_moment_{0};
    std::function<void()> held_dropped_notice_;  // interface thread only
    bool held_notice_queued_ = false;            // interface thread only
};

// The program's one backend. Set once at start-up, before any dialog is created. While one is
// set, the blocking calls of the platform layer (device requests, waits for programs, pauses)
// show its busy cursor when they run on the user-interface thread.
void set_backend(backend* b);
backend& current_backend();
bool has_backend();

// The program name, the caption of message boxes that name none.
void set_app_name(const std::string& name);
const std::string& app_name();

// Worker threads started through here are waited for by wait_for_workers, so none outlives
// the windows it writes to. False when the thread could not be started.
bool start_worker(std::function<void()> work);
int running_workers();
// Waits until every worker has ended, running user-interface work meanwhile (workers may send).
void wait_for_workers();

}  // namespace qvs::ui
