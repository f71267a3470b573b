// The wxWidgets (GTK) backend: the dialogs as real windows on a desktop.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvs_ui/backend.h"

union _GdkEvent;

namespace qvs::ui {

class wx_backend : public backend {
public:
    // Starts the toolkit. Null, with the reason in `why_not`, when there is no desktop to show on.
    static std::unique_ptr<wx_backend> start(int argc, char** argv, std::string& why_not);
    ~wx_backend() override;

    int run_modal(dialog& dlg) override;
    void create_child(dialog& page) override;
    void destroy(dialog& dlg) override;
    void end_modal(dialog& dlg, int result) override;
    void state_changed(dialog& dlg, int id) override;
    int message_box(dialog* owner, const message_box_request& request) override;
    void close_message_boxes(dialog* owner) override;
    std::optional<std::string> file_dialog(dialog* owner, const file_dialog_request& request) override;
    bool open_document(const std::string& path) override;
    void set_timer(dialog& dlg, int timer_id, unsigned milliseconds) override;
    void kill_timer(dialog& dlg, int timer_id) override;
    rect to_pixels(const dialog& dlg, int x, int y, int cx, int cy) const override;
    // The toolkit delivers queued input before the work it is handed to run after events.
    void after_queued_input(std::function<void()> work) override { post(std::move(work)); }
    void run_while_drawing(const std::function<void()>& work) override;
    void post(std::function<void()> work) override;
    bool pump() override;

    // Writes what the real windows show (title, and per control its kind, text, state and place)
    // to `path` once a modal window is up. Tests read it to check the window itself.
    void dump_windows_to(const std::string& path) { dump_path_ = path; }
    // Texts the program may show later, one "owner<TAB>id<TAB>text" a line (owner "control" for the
    // window's own controls, "page<id>" for a page's): each dump measures them in their controls.
    void measure_in_dump(const std::string& path);
    // Shows every window in its template's font made `points` larger, as a desktop set to larger
    // text would; dialog units follow the font, as they always do.
    void enlarge_fonts(int points) { font_step_ = points; }

    struct window;  // per-dialog window data

protected:
    void show_busy(bool on) override;

private:
    wx_backend() = default;
    void build(dialog& dlg, window& w);
    void sync(dialog& dlg, int id);
    bool alive(const dialog* dlg) const;
    // Off the interface thread, posts `work` there (it runs only if the dialog still lives then) and
    // returns true; on it, returns false and the caller does the work itself.
    bool forward_to_ui_thread(dialog& dlg, std::function<void(dialog&)> work);
    void dump(dialog& dlg) const;

    mutable std::mutex mutex_;
    std::set<const dialog*> alive_;
    // The message boxes showing, innermost last, with their owners; interface thread only.
    std::vector<std::pair<const dialog*, void*>> open_boxes_;
    // The toolkit drops a window's close box while a box is up (it holds the input). The windows
    // whose close came meanwhile (their toolkit windows), honoured when the last box has gone;
    // interface thread only.
    std::vector<void*> closes_under_boxes_;
    void honour_closes_under_boxes();
    // While the interface thread waits on a call (run_while_drawing): the input and closes held
    // back meanwhile (copied toolkit events), delivered in order after it; interface thread only.
    // Each keeps the window's moment it was given in (input_moment), and is judged by it when it
    // comes out again (put back in the toolkit's queue: replayed_, in order).
    bool waiting_ = false;
    struct held_event {
        _GdkEvent* event;
        unsigned moment;
    };
    std::vector<held_event> held_events_;
    struct replayed_event {
        int type;
        void* window;
        unsigned time;
        unsigned moment;
    };
    std::vector<replayed_event> replayed_;
    // Until then keys do not reach the question box that has just opened; interface thread only.
    std::chrono::steady_clock::time_point key_guard_until_{};

public:
    // Every event of the display passes here first (a GDK event; the backend as `backend`).
    static void see_toolkit_event(void* event, void* backend);
    std::string dump_path_;
    struct measured_text {
        std::string owner;
        int id = -1;
        std::string text;
    };
    std::vector<measured_text> texts_to_measure_;
    int font_step_ = 0;
};

}  // namespace qvs::ui
