// The headless backend: no windows. Tests act as the user through a driver, message boxes and
// file dialogs are answered from scripted queues, and every one shown is kept in a transcript.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "qvs_ui/backend.h"

namespace qvs::ui {

struct transcript_entry {
    enum class kind { message_box, file_dialog, open_document } what = kind::message_box;
    std::string text;     // message text, the file dialog's title, or the opened document's path
    std::string caption;  // message box caption, or the file dialog's filter
    unsigned type = 0;
    int answer = 0;                   // message boxes
    std::optional<std::string> path;  // file dialogs: the answer, none for cancel
    bool busy = false;                // the busy cursor showed while it was open
    int shown_over = 0;               // message boxes: how many were still showing when it opened
    bool closed = false;              // message boxes: closed by the program, unanswered (id_cancel)
};

class headless_backend : public backend {
public:
    headless_backend();

    int run_modal(dialog& dlg) override;
    void create_child(dialog& page) override;
    void destroy(dialog& dlg) override;
    void end_modal(dialog& dlg, int result) override;
    void state_changed(dialog&, int) override {}
    int message_box(dialog* owner, const message_box_request& request) override;
    void close_message_boxes(dialog* owner) override;
    std::optional<std::string> file_dialog(dialog* owner, const file_dialog_request& request) override;
    bool open_document(const std::string& path) override;  // recorded; nothing opens
    void set_timer(dialog& dlg, int timer_id, unsigned milliseconds) override;
    void kill_timer(dialog& dlg, int timer_id) override;
    rect to_pixels(const dialog& dlg, int x, int y, int cx, int cy) const override;
    void post(std::function<void()> work) override;
    bool pump() override;
    // The call runs here; the input scripted for this wait (input_during_next_wait) is then held
    // as a desktop's backend holds it: delivered in order after the handler, while the window's
    // moment it was given in lasts, and dropped otherwise.
    void run_while_drawing(const std::function<void()>& work) override;

    // Answers for the next message boxes; without one a box is answered with its first button.
    void answer_message_box(int answer);
    // Work the next message box runs while it is up, before it is answered (a user who takes
    // their time: the workers go on meanwhile).
    void while_next_box_open(std::function<void()> work);
    // The next message box is not answered at once: it stays open for `ms` milliseconds, running
    // queued work meanwhile as a desktop's box runs its event loop, then takes its answer as
    // above, unless the program closes it first.
    void hold_next_message_box(int ms);
    // Input the user gives while the next call waits (run_while_drawing on the interface thread):
    // each call adds one action (a click, a key, through a driver) to that wait's input.
    void input_during_next_wait(std::function<void()> input);
    // Answers for the next file dialogs; without one a file dialog is cancelled.
    void answer_file_dialog(std::optional<std::string> path);
    std::vector<transcript_entry> transcript() const;
    void clear_transcript();

    // Steps run_modal performs in order once the dialog is initialised; when they are used up and
    // no work or worker is left, the window is closed with its close box.
    void script(std::function<void(dialog&)> step);

    // How often the busy cursor was put up so far.
    int busy_cursor_shown() const { return busy_count_.load(); }

    // A message box takes the keyboard from the control of its owner that has the focus, as a
    // desktop's box does: that control hears its kill-focus while the box is up (off by default).
    void set_boxes_take_focus(bool on) { boxes_take_focus_ = on; }

    bool timer_active(const dialog& dlg, int timer_id) const;
    // Runs queued work until `done` holds or the time (ms) runs out; true when it holds.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::deque<std::function<void(dialog&)>> script_;
    std::deque<int> box_answers_;
    std::deque<std::function<void()>> box_waits_;
    std::deque<int> box_holds_;
    std::vector<std::function<void()>> wait_input_;
    bool waiting_ = false;  // interface thread only
    std::deque<std::optional<std::string>> file_answers_;
    std::vector<transcript_entry> transcript_;
    std::size_t cleared_ = 0;  // entries cleared so far: a box's number less this is its index
    std::set<std::pair<const dialog*, int>> timers_;
    std::atomic<bool> boxes_take_focus_{false};
    std::atomic<int> busy_count_{0};

protected:
    void show_busy(bool on) override {
        if (on) ++busy_count_;
    }

private:
    int open_boxes_ = 0;  // user-interface thread only
    // The boxes showing, innermost last: owner and number in the transcript; user-interface thread only.
    struct showing_box {
        dialog* owner;
        std::size_t entry;
        bool closed;
    };
    std::vector<showing_box> showing_;
};

// Acts as the user on one dialog (a top-level window or a page). Call it on the user-interface
// thread. Acting on a hidden or disabled control does nothing and returns false, as on a screen.
class driver {
public:
    explicit driver(dialog& dlg) : dlg_(dlg) {}
    bool click(int id);
    bool press(int id);    // the left button held down on a push button
    bool release(int id);  // and let go: released, then clicked
    // The mouse over the window at client pixels (x, y); false while the window is hidden.
    bool mouse(mouse_event e, int x, int y, int delta = 0);
    bool type(int id, const std::string& text);  // focuses the edit, replaces its text
    bool select(int id, int index);              // drop-down list or tab control
    bool list_click(int id, int row, int column = 0);
    bool focus(int id);  // the previous control gets its kill-focus
    void key(key k);
    void close();
    // Picks the system menu's entry of `command`; false when the window has no such entry.
    bool system_command(int command);

private:
    bool usable(int id) const;
    dialog& dlg_;
};

}  // namespace qvs::ui
