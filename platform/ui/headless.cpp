/*
 * Stands in for a desktop window system so dialogs can run without a screen. Modal loops drain
 * posted work, run queued script steps, and close the dialog once nothing is left. Message boxes
 * and file dialogs take their answers from queues filled in advance, and each one is recorded in a
 * transcript. One mutex_ guards every queue, the transcript, the open boxes and the timers, and
 * wake_ is signalled when work is posted. The driver at the end imitates a user by checking that a
 * control is usable and then sending the notifications a real click, keystroke or focus change
 * would send.
 */
#include "qvs_ui/headless.h"

#include <algorithm>
#include <chrono>

namespace qvs::ui {

headless_backend::headless_backend() = default;

// Each turn of the loop has a fixed priority: posted work first, then one script step, then a
// short wait while workers run, and only then a close. The loop ends when the dialog reports that
// it has ended.
int headless_backend::run_modal(dialog& dlg) {
    dlg.mark_created();
    dlg.on_init_dialog();
    while (!dlg.ended()) {
        // pump returns true if it ran anything, so a script step never starts until the work
        // already posted has finished.
        if (pump()) continue;
        std::function<void(dialog&)> step;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (!script_.empty()) {
                step = std::move(script_.front());
                script_.pop_front();
            }
        }
        if (step) {
            step(dlg);
            continue;
        }
        // Closing here would end the dialog before the workers post their results, so the loop
        // waits up to 10 ms for work instead.
        if (running_workers() > 0) {
            std::unique_lock<std::mutex> l(mutex_);
            wake_.wait_for(l, std::chrono::milliseconds(10), [&] { return !work_.empty(); });
            continue;
        }
        // Nothing left to do as the user: close the window as its close box would.
        dlg.dispatch_close();
        // The close handler may decline to end the dialog; ending it with id_cancel stops the loop
        // from spinning forever.
        if (!dlg.ended()) dlg.end_dialog(id_cancel);
    }
    return dlg.end_result();
}

void headless_backend::create_child(dialog& page) { page.mark_created(); }

void headless_backend::destroy(dialog& dlg) {
    std::lock_guard<std::mutex> l(mutex_);
    // Timers are keyed by (dialog pointer, id), so every timer belonging to this dialog is
    // dropped.
    for (auto it = timers_.begin(); it != timers_.end();) it = it->first == &dlg ? timers_.erase(it) : std::next(it);
}

// Nothing to do because run_modal polls dlg.ended() itself.
void headless_backend::end_modal(dialog&, int) {}

int headless_backend::message_box(dialog* owner, const message_box_request& request) {
    box_opening();
    transcript_entry e;
    e.busy = busy_showing();
    e.what = transcript_entry::kind::message_box;
    e.text = request.text;
    e.caption = request.caption;
    e.type = request.type;
    std::function<void()> wait;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!box_waits_.empty()) {
            wait = std::move(box_waits_.front());
            box_waits_.pop_front();
        }
    }
    // The wait runs without the lock, so it can call back into locking methods such as
    // close_message_boxes without deadlocking on the non-recursive mutex.
    if (wait) wait();
    int hold_ms = -1;
    std::size_t entry = 0;
    {
        // The open boxes are shared with close_message_boxes, which any thread may call.
        std::lock_guard<std::mutex> l(mutex_);
        // Counts the boxes still open beneath this one.
        e.shown_over = static_cast<int>(
            std::count_if(showing_.begin(), showing_.end(), [](const showing_box& b) { return !b.closed; }));
        if (!box_holds_.empty()) {
            hold_ms = box_holds_.front();
            box_holds_.pop_front();
        }
        if (!box_answers_.empty()) {
            e.answer = box_answers_.front();
            box_answers_.pop_front();
        } else {
            // When no answer is queued, the low four bits choose the button set and the first
            // button wins. For example, mb_yes_no_cancel gives id_yes.
            switch (request.type & 0xF) {
                case mb_abort_retry_ignore: e.answer = id_abort; break;
                case mb_yes_no_cancel:
                case mb_yes_no: e.answer = id_yes; break;
                case mb_retry_cancel: e.answer = id_retry; break;
                default: e.answer = id_ok; break;
            }
        }
        transcript_.push_back(e);
        // entry is an absolute index that survives clear_transcript. With cleared_ = 3 and two
        // entries now held, entry is 4, and close_message_boxes subtracts cleared_ to find it
        // again.
        entry = cleared_ + transcript_.size() - 1;
        showing_.push_back({owner, entry, false});
    }
    // While the box is up it has the keyboard: the control that had it hears its kill-focus. A
    // box over a box takes the keyboard from the box below.
    if (boxes_take_focus_ && owner && open_boxes_ == 0 && owner->focus() != -1) {
        // Raising open_boxes_ during the dispatch stops a box opened by the kill-focus handler
        // from taking focus a second time.
        ++open_boxes_;
        owner->dispatch_command(owner->focus(), notify::kill_focus);
        --open_boxes_;
    }
    auto mine = [&] {  // with mutex_ held
        return std::find_if(showing_.begin(), showing_.end(), [&](const showing_box& b) { return b.entry == entry; });
    };
    auto closed_yet = [&] {
        std::lock_guard<std::mutex> l(mutex_);
        return mine()->closed;
    };
    if (hold_ms >= 0) {
        // A box left unanswered runs the interface's work until its time is up or the program
        // closes it (which may happen in that work).
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
        // Runs until the hold expires, or stops early when close_message_boxes marks this box
        // closed.
        while (!closed_yet() && std::chrono::steady_clock::now() < until) {
            if (pump()) continue;
            std::unique_lock<std::mutex> l(mutex_);
            wake_.wait_for(l, std::chrono::milliseconds(2), [&] { return !work_.empty(); });
        }
    }
    std::lock_guard<std::mutex> l(mutex_);
    const bool closed = mine()->closed;
    // Removing the record stops close_message_boxes from touching it again. A box the program
    // closed returns id_cancel, whatever answer was queued.
    showing_.erase(mine());
    return closed ? id_cancel : e.answer;
}

void headless_backend::close_message_boxes(dialog* owner) {
    std::lock_guard<std::mutex> l(mutex_);
    // Newest boxes are visited first. Every open box of this owner is closed, not just the top
    // one.
    for (auto it = showing_.rbegin(); it != showing_.rend(); ++it)
        if (it->owner == owner && !it->closed) {
            it->closed = true;
            // Entries below cleared_ were dropped by clear_transcript, so only the record of the
            // box is marked.
            if (it->entry >= cleared_) {
                transcript_[it->entry - cleared_].closed = true;
                transcript_[it->entry - cleared_].answer = id_cancel;
            }
        }
}

std::optional<std::string> headless_backend::file_dialog(dialog*, const file_dialog_request& request) {
    box_opening();
    transcript_entry e;
    e.busy = busy_showing();
    e.what = transcript_entry::kind::file_dialog;
    e.text = request.title;
    e.caption = request.filter;
    std::lock_guard<std::mutex> l(mutex_);
    if (!file_answers_.empty()) {
        e.path = file_answers_.front();
        file_answers_.pop_front();
    }
    transcript_.push_back(e);
    // With nothing queued the path is empty, which the caller sees as a cancelled dialog.
    return e.path;
}

bool headless_backend::open_document(const std::string& path) {
    transcript_entry e;
    e.what = transcript_entry::kind::open_document;
    e.text = path;
    std::lock_guard<std::mutex> l(mutex_);
    transcript_.push_back(e);
    // The open is only recorded, and it always reports success.
    return true;
}

// The interval is ignored and timers never fire here; only their registration is tracked.
void headless_backend::set_timer(dialog& dlg, int timer_id, unsigned) {
    std::lock_guard<std::mutex> l(mutex_);
    timers_.insert({&dlg, timer_id});
}

void headless_backend::kill_timer(dialog& dlg, int timer_id) {
    std::lock_guard<std::mutex> l(mutex_);
    timers_.erase({&dlg, timer_id});
}

bool headless_backend::timer_active(const dialog& dlg, int timer_id) const {
    std::lock_guard<std::mutex> l(mutex_);
    return timers_.count({&dlg, timer_id}) != 0;
}

// A fixed font measure, so tests see the same pixels everywhere: 7 x 14 base units.
rect headless_backend::to_pixels(const dialog&, int x, int y, int cx, int cy) const {
    // Dialog units become pixels with rounding: x = 10 gives (70 + 2) / 4 = 18 and y = 10 gives
    // (140 + 4) / 8 = 18. The right and bottom edges are converted from x + cx and y + cy, so
    // adjacent controls share an edge.
    auto px = [](int du) { return (du * 7 + 2) / 4; };
    auto py = [](int du) { return (du * 14 + 4) / 8; };
    return rect{px(x), py(y), px(x + cx), py(y + cy)};
}

void headless_backend::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        work_.push_back(std::move(work));
    }
    // The notify comes after the lock is released, so woken waiters can take the mutex at once.
    wake_.notify_all();
}

// The lock is held only while taking each item, so running work can post more. The loop also
// drains anything posted during the drain.
bool headless_backend::pump() {
    bool any = false;
    for (;;) {
        std::function<void()> w;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (work_.empty()) break;
            w = std::move(work_.front());
            work_.pop_front();
        }
        w();
        any = true;
    }
    return any;
}

// done is checked after every pump, so even a zero timeout gets one check before false is
// returned.
bool headless_backend::pump_until(const std::function<bool()>& done, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> l(mutex_);
        wake_.wait_for(l, std::chrono::milliseconds(5), [&] { return !work_.empty(); });
    }
}

void headless_backend::run_while_drawing(const std::function<void()>& work) {
    // A nested call just runs its work, so held input is handed out only once per outermost wait.
    if (waiting_) {
        work();
        return;
    }
    std::vector<std::function<void()>> given;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // The swap takes all input queued so far for this wait; anything queued later goes to the
        // next wait.
        given.swap(wait_input_);
    }
    const unsigned moment = input_moment();
    struct wait_ends {
        bool& waiting;
        ~wait_ends() { waiting = false; }
    } ends{waiting_};
    waiting_ = true;
    work();
    // Held as a desktop's backend holds them: at most so many, the rest dropped.
    if (given.size() > kHeldInputBound) {
        given.resize(kHeldInputBound);
        held_input_dropped();
    }
    for (auto& input : given)
        post([this, input = std::move(input), moment] {
            if (may_deliver_held(moment, true)) input();
        });
}

void headless_backend::input_during_next_wait(std::function<void()> input) {
    std::lock_guard<std::mutex> l(mutex_);
    wait_input_.push_back(std::move(input));
}

void headless_backend::answer_message_box(int answer) {
    std::lock_guard<std::mutex> l(mutex_);
    box_answers_.push_back(answer);
}

void headless_backend::while_next_box_open(std::function<void()> work) {
    std::lock_guard<std::mutex> l(mutex_);
    box_waits_.push_back(std::move(work));
}

void headless_backend::hold_next_message_box(int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    box_holds_.push_back(ms);
}

void headless_backend::answer_file_dialog(std::optional<std::string> path) {
    std::lock_guard<std::mutex> l(mutex_);
    file_answers_.push_back(std::move(path));
}

std::vector<transcript_entry> headless_backend::transcript() const {
    std::lock_guard<std::mutex> l(mutex_);
    return transcript_;
}

void headless_backend::clear_transcript() {
    std::lock_guard<std::mutex> l(mutex_);
    // cleared_ keeps growing across clears, so entry indices in showing_ stay valid.
    cleared_ += transcript_.size();
    transcript_.clear();
}

// run_modal runs one step per turn of its loop, after posted work has drained.
void headless_backend::script(std::function<void(dialog&)> step) {
    std::lock_guard<std::mutex> l(mutex_);
    script_.push_back(std::move(step));
}

// ---- driver

bool driver::usable(int id) const {
    // A control counts as usable only if it exists, is visible and enabled, and its window is
    // visible.
    return dlg_.has_control(id) && dlg_.is_item_visible(id) && dlg_.is_item_enabled(id) && dlg_.is_window_visible();
}

bool driver::click(int id) {
    if (!usable(id)) return false;
    // Focusing first makes any kill-focus and set-focus notifications arrive before the click.
    focus(id);
    dlg_.dispatch_command(id, notify::clicked);
    return true;
}

bool driver::press(int id) {
    if (!usable(id)) return false;
    focus(id);
    dlg_.dispatch_command(id, notify::button_down);
    return true;
}

bool driver::release(int id) {
    if (!usable(id)) return false;
    // Focus is left unchanged; button_up is followed by clicked, as a real release would send.
    dlg_.dispatch_command(id, notify::button_up);
    dlg_.dispatch_command(id, notify::clicked);
    return true;
}

bool driver::mouse(mouse_event e, int x, int y, int delta) {
    if (!dlg_.is_window_visible()) return false;
    dlg_.dispatch_mouse(e, x, y, delta);
    return true;
}

bool driver::type(int id, const std::string& text) {
    if (!usable(id)) return false;
    // Read-only controls refuse typed text, and no notification is sent.
    if (dlg_.state(id).tmpl.style & cs_read_only) return false;
    focus(id);
    dlg_.user_set_text(id, text);
    dlg_.dispatch_command(id, notify::edit_change);
    return true;
}

bool driver::select(int id, int index) {
    if (!usable(id)) return false;
    auto s = dlg_.state(id);
    if (index < 0 || index >= static_cast<int>(s.items.size())) return false;
    // Tabs change selection without taking focus.
    if (s.tmpl.kind == control_kind::tab) {
        dlg_.user_set_selection(id, index);
        dlg_.dispatch_command(id, notify::tab_sel_change);
    } else {
        focus(id);
        dlg_.user_set_selection(id, index);
        dlg_.dispatch_command(id, notify::sel_change);
    }
    return true;
}

bool driver::list_click(int id, int row, int column) {
    if (!usable(id)) return false;
    focus(id);
    // A click off the rows clears both the selection and the column. For example, row 5 in a
    // three-row list gives selection -1 and column -1.
    const bool on_row = row >= 0 && row < dlg_.list_item_count(id);
    dlg_.user_set_selection(id, on_row ? row : -1);
    dlg_.user_set_click_column(id, on_row && column >= 0 && column < dlg_.list_column_count(id) ? column : -1);
    dlg_.dispatch_command(id, notify::list_click);
    return true;
}

bool driver::focus(int id) {
    if (!usable(id)) return false;
    int old = dlg_.focus();
    // Focusing the control that already has focus sends no notifications.
    if (old == id) return true;
    // The new focus is set before the old control hears kill_focus, so its handler sees where
    // focus went.
    dlg_.set_focus(id);
    if (old != -1) dlg_.dispatch_command(old, notify::kill_focus);
    dlg_.dispatch_command(id, notify::set_focus);
    return true;
}

void driver::key(ui::key k) { dlg_.dispatch_key(k); }

void driver::close() { dlg_.dispatch_close(); }

bool driver::system_command(int command) {
    // Only commands listed on the system menu are dispatched; any other command returns false.
    for (const auto& e : dlg_.system_menu())
        if (e.command == command) return dlg_.dispatch_sys_command(command);
    return false;
}

}  // namespace qvs::ui
