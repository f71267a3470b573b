// Dialogs made from templates: control state, message maps, data exchange, keys, timers.
//
// A dialog holds the state of every control itself (text, visibility, items, selection); a backend
// shows that state (real windows) or leaves it as it is (headless). Control setters may be called from
// any thread; handlers run on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qvs_ui/dialog_template.h"

namespace qvs::ui {

class backend;
class dialog;

// Dialog and message-box results.
enum result_id : int { id_ok = 1, id_cancel = 2, id_abort = 3, id_retry = 4, id_ignore = 5, id_yes = 6, id_no = 7 };

// button_down and button_up: the left mouse button pressed and released on a push button (before
// its clicked), for buttons that act while held.
enum class notify {
    clicked,
    sel_change,
    list_click,
    tab_sel_change,
    kill_focus,
    set_focus,
    edit_change,
    scroll,
    button_down,
    button_up
};

enum class key { enter, escape, tab, other };

// Mouse events over a top-level window and its picture frames, in the window's client pixels.
enum class mouse_event { left_down, left_up, move, right_down, wheel };

struct rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

enum class column_align { left, center, right };

struct list_column {
    std::string title;
    column_align align = column_align::left;
    int width = 0;  // pixels
};

// A picture shown on a button or static; pixels are 0xAARRGGBB, row by row.
struct bitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

enum list_ext_style : unsigned { lvx_none = 0, lvx_full_row_select = 1u << 0, lvx_grid_lines = 1u << 1 };

// The state of one control as the dialog holds it.
struct control_state {
    control_template tmpl;
    std::string text;
    bool visible = true;
    bool enabled = true;
    std::optional<rect> moved;  // pixel rectangle after a move, else the template's place
    // drop-down lists and tab controls
    std::vector<std::string> items;
    std::vector<std::uintptr_t> item_data;  // a value per item, 0 unless set
    int selection = -1;
    // list views
    std::vector<list_column> columns;
    std::vector<std::vector<std::string>> rows;
    unsigned ext_style = lvx_none;
    int click_column = -1;  // column of the last click, -1 when it hit no column
    // sliders and progress bars
    int range_min = 0, range_max = 100, position = 0;
    int tick_freq = 0;  // a slider's tick spacing, 0 for none
    std::optional<bitmap> picture;
    std::string tool_tip;  // shown when the mouse rests on the control; empty: none
};

// Moves values between a dialog's members and its controls, with validation on the way in.
class data_exchange {
public:
    data_exchange(dialog& dlg, bool save_and_validate) : dlg_(dlg), saving_(save_and_validate) {}
    bool saving() const { return saving_; }

    void text(int id, std::string& value);
    void integer(int id, int& value);
    void integer(int id, unsigned& value);
    void number(int id, float& value);
    void number(int id, double& value);
    void selection_index(int id, int& value);  // drop-down list selection, -1 for none
    void control(int id);                      // a control binding: the control must exist
    // Range check of a value just exchanged with control `id`; a failure stops the exchange.
    void range(int id, int value, int min_value, int max_value);
    void range(int id, double value, double min_value, double max_value);

private:
    [[noreturn]] void fail(int id, const std::string& message);
    dialog& dlg_;
    bool saving_;
};

class dialog {
public:
    explicit dialog(dialog_template tmpl);
    virtual ~dialog();
    dialog(const dialog&) = delete;
    dialog& operator=(const dialog&) = delete;

    // ---- life cycle
    // Creates the window and runs it until end_dialog; returns the end result (-1 when it could not run).
    int do_modal();
    // Creates this dialog as a child page of `parent`, placed over the parent's control `host_id`.
    bool create_child(dialog& parent, int host_id);
    void end_dialog(int result);
    bool has_window() const { return created_; }
    bool ended() const { return ended_; }
    int end_result() const { return end_result_; }
    dialog* parent() const { return parent_; }
    int host_id() const { return host_id_; }
    const dialog_template& tmpl() const { return tmpl_; }
    const std::vector<dialog*>& children() const { return children_; }

    // ---- overridables
    virtual bool on_init_dialog();  // base: transfers members to controls
    virtual void do_data_exchange(data_exchange&) {}
    virtual bool pre_translate_key(key) { return false; }  // true: swallowed
    virtual void on_ok();                                  // base: transfer in, then end with id_ok
    virtual void on_cancel();                              // base: end with id_cancel

    // Transfers members to controls (false) or controls to members (true); false when validation fails.
    bool update_data(bool save_and_validate = true);

    // ---- message map
    void on_command(int id, notify n, std::function<void()> handler);
    void on_message(unsigned msg, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)> handler);
    void on_timer(std::function<void(int)> handler) { timer_handler_ = std::move(handler); }
    // Size changes of a resizable top-level window: type 0 restored, 1 minimised, 2 maximised, and
    // the new client width and height in pixels.
    void on_size(std::function<void(int, int, int)> handler) { size_handler_ = std::move(handler); }
    // Mouse events: kind, x and y in client pixels, the wheel's delta (positive away from the user).
    void on_mouse(std::function<void(mouse_event, int, int, int)> handler) { mouse_handler_ = std::move(handler); }
    // Commands of the entries a window adds to its system menu (see append_system_menu).
    void on_sys_command(std::function<void(int)> handler) { sys_command_handler_ = std::move(handler); }
    // A check every command of this dialog's controls passes before its handler runs: false refuses
    // the command (a control that must not act now, whichever road reached it). None by default.
    void set_command_gate(std::function<bool(int, notify)> gate) { command_gate_ = std::move(gate); }
    // Runs the handler of `msg` on the user-interface thread and waits for its result (0 without one).
    std::intptr_t send_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);
    void post_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

    // ---- whole window
    std::string window_text() const;
    void set_window_text(const std::string& text);
    void show_window(bool show);
    bool is_window_visible() const;   // own flag and, for pages, the host control's
    void move_window(const rect& r);  // pages: place in the parent's client pixels
    rect window_rect() const;         // pages: place in the parent; top level: client size
    // Virtual: a window may arrange its boxes (one giving way to the next, say); any thread.
    virtual int message_box(const std::string& text, const std::string& caption = {}, unsigned type = 0);
    // Closes the window's open message boxes, each answered id_cancel; any thread, waits for it.
    void close_message_boxes();
    // The window's own entries of its system menu (the title bar's menu; on toolkits that offer
    // none, the window's context menu): a separator, then an entry that sends `command`.
    // The window's icon: the title bar, the task bar and the minimised window show it.
    void set_icon(bitmap picture);
    std::optional<bitmap> icon() const;
    // How the window's tool tips appear: shown at all, and after how long a rest of the mouse.
    struct tool_tip_options {
        bool active = true;
        int delay_ms = 500;
    };
    void set_tool_tip_options(const tool_tip_options& options);
    tool_tip_options tool_tips() const;
    struct system_menu_entry {
        int command = 0;
        std::string text;
    };
    void append_system_menu(int command, const std::string& text);
    std::vector<system_menu_entry> system_menu() const;

    // ---- controls (any thread)
    bool has_control(int id) const;
    void set_item_text(int id, const std::string& text);
    std::string item_text(int id) const;
    void show_item(int id, bool show);
    void enable_item(int id, bool enable);
    bool is_item_visible(int id) const;  // own flag only
    bool is_item_enabled(int id) const;
    void move_item(int id, const rect& pixels);
    rect item_rect(int id) const;  // client pixels
    void set_focus(int id);
    int focus() const;

    // drop-down lists
    void combo_reset(int id);
    int combo_add(int id, const std::string& text);
    void combo_set_cur_sel(int id, int index);
    int combo_cur_sel(int id) const;
    int combo_count(int id) const;
    std::string combo_item_text(int id, int index) const;
    void combo_set_item_data(int id, int index, std::uintptr_t data);
    std::uintptr_t combo_item_data(int id, int index) const;  // 0 for no such item

    // list views
    void list_set_ext_style(int id, unsigned style);
    unsigned list_ext_style(int id) const;
    int list_insert_column(int id, int index, const list_column& column);
    int list_column_count(int id) const;
    void list_set_column_width(int id, int index, int width);  // pixels; no such column: nothing
    list_column list_column_at(int id, int index) const;
    bool list_delete_column(int id, int index);  // the column and its cells; false when there is none
    int list_insert_item(int id, int index, const std::string& text);
    void list_set_item_text(int id, int row, int column, const std::string& text);
    std::string list_item_text(int id, int row, int column) const;
    int list_item_count(int id) const;
    void list_delete_all(int id);
    // The column of the list's last click (-1: none); its row is the list's selection.
    int list_click_column(int id) const;

    // tab controls
    int tab_insert_item(int id, int index, const std::string& text);
    int tab_count(int id) const;
    std::string tab_item_text(int id, int index) const;
    int tab_cur_sel(int id) const;
    void tab_set_cur_sel(int id, int index);

    // sliders and progress bars
    void set_range(int id, int min_value, int max_value);
    void set_pos(int id, int pos);
    void set_tick_freq(int id, int freq);
    int tick_freq(int id) const;
    int pos(int id) const;
    std::pair<int, int> range(int id) const;

    // A picture on a button or a static frame; a frame shows it scaled to fill the frame.
    void set_bitmap(int id, bitmap picture);
    // The control shows no picture any more (a frame shows its empty background).
    void clear_bitmap(int id);
    void set_tool_tip(int id, const std::string& text);
    bool has_bitmap(int id) const;

    // ---- timers
    void set_timer(int timer_id, unsigned milliseconds);
    void kill_timer(int timer_id);

    // ---- events, delivered by backends and test drivers on the user-interface thread
    bool dispatch_command(int id, notify n);  // false when no handler is mapped
    void dispatch_key(key k);
    void dispatch_close();  // the close box
    void dispatch_timer(int timer_id);
    void dispatch_size(int type, int width, int height);
    void dispatch_mouse(mouse_event e, int x, int y, int delta = 0);
    bool dispatch_sys_command(int command);  // false when no handler is mapped
    std::intptr_t dispatch_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);
    // Text typed or a selection made by the user: state only, no notification.
    void user_set_text(int id, const std::string& text);
    void user_set_selection(int id, int index);
    void user_set_click_column(int id, int column);
    void user_set_pos(int id, int pos);
    void user_set_focus(int id);

    // A copy of one control's state (tests and backends).
    control_state state(int id) const;
    std::vector<control_state> all_states() const;
    // Pixel size of the client area.
    rect client_rect() const;
    // Dialog units to pixels by the backend's font measure.
    rect to_pixels(int x, int y, int cx, int cy) const;

    // Backends: the window exists from here on; state changes are shown.
    void mark_created() { created_ = true; }

    // Opaque slot a backend keeps its window data in.
    void* backend_data = nullptr;

private:
    friend class data_exchange;
    void create_state();
    control_state& at(int id);
    const control_state& at(int id) const;
    void changed(int id);

    dialog_template tmpl_;
    mutable std::recursive_mutex mutex_;
    std::vector<control_state> controls_;
    std::map<int, std::size_t> index_;
    std::string title_;
    bool visible_ = true;
    std::optional<rect> place_;
    bool created_ = false;
    bool ended_ = false;
    int end_result_ = -1;
    int focus_ = -1;
    dialog* parent_ = nullptr;
    int host_id_ = -1;
    std::vector<dialog*> children_;
    std::map<std::pair<int, notify>, std::function<void()>> commands_;
    std::function<bool(int, notify)> command_gate_;
    std::map<unsigned, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)>> messages_;
    std::function<void(int)> timer_handler_;
    std::function<void(int, int, int)> size_handler_;
    std::function<void(mouse_event, int, int, int)> mouse_handler_;
    std::function<void(int)> sys_command_handler_;
    std::vector<system_menu_entry> system_menu_;
    std::optional<bitmap> icon_;
    tool_tip_options tool_tips_;
};

// Message-box type bits, combined: one button set and one icon.
enum message_box_type : unsigned {
    mb_ok = 0x0,
    mb_ok_cancel = 0x1,
    mb_abort_retry_ignore = 0x2,
    mb_yes_no_cancel = 0x3,
    mb_yes_no = 0x4,
    mb_retry_cancel = 0x5,
    mb_icon_error = 0x10,
    mb_icon_question = 0x20,
    mb_icon_warning = 0x30,
    mb_icon_information = 0x40,
};

}  // namespace qvs::ui
