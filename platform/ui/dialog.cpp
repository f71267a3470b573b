/*
 * Keeps a dialog's controls as state built from its template: text, visibility, list rows and
 * columns, slider positions and similar values, all read and written under one recursive mutex.
 * Each setter stores the value and then calls changed, which reaches the backend only once the
 * window is created. The user_set_ members take values from the window back without calling
 * changed. Commands, messages, keys, timers and mouse input arrive through the dispatch members,
 * and keys and close climb to the top dialog. update_data runs do_data_exchange with a
 * data_exchange. A field that fails validation shows one warning box per entry, takes the focus
 * and throws, which aborts the exchange so update_data returns false.
 */
#include "qvs_ui/dialog.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qvs_ui/backend.h"

namespace qvs::ui {

// Unnamed controls (id -1) never match; with duplicate ids the first wins.
const control_template* find_control(const dialog_template& tmpl, int id) {
    if (id == -1) return nullptr;
    for (const auto& c : tmpl.controls)
        if (c.id == id) return &c;
    return nullptr;
}

namespace {
using lock = std::lock_guard<std::recursive_mutex>;

// Every control every caller names is in the template; a wrong id is a programming fault that
// must not pass silently, but must not bring the program down either: it reaches a scratch state.
control_state& scratch() {
    // Reset on every call, so a write through a wrong id is lost and a read sees default state.
    // The reference stays valid until the same thread's next wrong id.
    thread_local control_state s;
    s = control_state{};
    return s;
}

// The entry whose fault a validation box has reported. A box takes the keyboard from the field
// that has it, and the focus goes back to the faulty field afterwards: each move runs a
// leave-field check that finds the same entry faulty again. One entry gets one box; a changed
// entry, or a key the user presses to commit it, is reported afresh.
struct reported_entry {
    const dialog* dlg = nullptr;
    int id = -1;
    std::string text;
};
// A single entry serves all dialogs and threads, so reporting a field in one dialog drops whatever
// another had reported.
std::mutex g_reported_mutex;
reported_entry g_reported;

// True when this entry was reported already; otherwise it becomes the reported one.
bool already_reported(const dialog& dlg, int id, const std::string& text) {
    std::lock_guard<std::mutex> l(g_reported_mutex);
    // Only the same dialog, id and text together count as the same entry.
    if (g_reported.dlg == &dlg && g_reported.id == id && g_reported.text == text) return true;
    g_reported = {&dlg, id, text};
    return false;
}

// The window goes: nothing of it stays reported.
void forget_reported(const dialog* dlg) {
    std::lock_guard<std::mutex> l(g_reported_mutex);
    if (g_reported.dlg == dlg) g_reported = {};
}

// The reported field holds something else now: whatever it holds next is a new entry.
void forget_changed_entry(const dialog* dlg, int id, const std::string& text) {
    std::lock_guard<std::mutex> l(g_reported_mutex);
    // The same text keeps the entry reported; only a different text clears it.
    if (g_reported.dlg == dlg && g_reported.id == id && g_reported.text != text) g_reported = {};
}

void forget_all_reported() {
    std::lock_guard<std::mutex> l(g_reported_mutex);
    g_reported = {};
}
}  // namespace

dialog::dialog(dialog_template tmpl) : tmpl_(std::move(tmpl)) {
    title_ = tmpl_.caption;
    create_state();
}

dialog::~dialog() {
    // Cleared so that a later dialog at the same address does not inherit this one's reported
    // entry.
    forget_reported(this);
    // The dialog unlinks itself from its parent and orphans its children, so neither side keeps a
    // pointer to a destroyed dialog.
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    for (dialog* c : children_) c->parent_ = nullptr;
    if (created_ && has_backend()) current_backend().destroy(*this);
}

void dialog::create_state() {
    controls_.clear();
    index_.clear();
    for (const auto& t : tmpl_.controls) {
        control_state s;
        s.tmpl = t;
        s.text = t.caption;
        s.visible = !t.hidden;
        s.enabled = !t.disabled;
        // The index maps id to position in controls_. Unnamed controls are stored but unreachable
        // through at(), and with a duplicate id emplace keeps the first.
        if (t.id != -1) index_.emplace(t.id, controls_.size());
        controls_.push_back(std::move(s));
    }
}

control_state& dialog::at(int id) {
    auto it = index_.find(id);
    // An unknown id reaches the thread's scratch state, never another control.
    return it == index_.end() ? scratch() : controls_[it->second];
}

const control_state& dialog::at(int id) const {
    auto it = index_.find(id);
    return it == index_.end() ? scratch() : controls_[it->second];
}

void dialog::changed(int id) {
    // Before creation the change is only stored.
    if (created_ && has_backend()) current_backend().state_changed(*this, id);
}

// ---- life cycle

int dialog::do_modal() {
    // Without a backend the result is -1. The end flags are reset so a dialog can be shown modally
    // more than once.
    if (!has_backend()) return -1;
    ended_ = false;
    end_result_ = -1;
    return current_backend().run_modal(*this);
}

bool dialog::create_child(dialog& parent, int host_id) {
    // Refused without a backend, when already created, or with itself as parent.
    if (!has_backend() || created_ || &parent == this) return false;
    parent_ = &parent;
    host_id_ = host_id;
    parent.children_.push_back(this);
    current_backend().create_child(*this);
    // Set before on_init_dialog, so the setters called while initialising reach the backend.
    created_ = true;
    on_init_dialog();
    return true;
}

void dialog::end_dialog(int result) {
    ended_ = true;
    end_result_ = result;
    if (has_backend()) current_backend().end_modal(*this, result);
}

bool dialog::on_init_dialog() {
    created_ = true;
    update_data(false);
    return true;
}

void dialog::on_ok() {
    // A failed validation leaves the dialog open.
    if (!update_data(true)) return;
    end_dialog(id_ok);
}

void dialog::on_cancel() { end_dialog(id_cancel); }

namespace {
struct exchange_failed {};
}  // namespace

bool dialog::update_data(bool save_and_validate) {
    data_exchange dx(*this, save_and_validate);
    try {
        // The first failing field throws, so later fields are not exchanged. When saving, members
        // exchanged before the failure already hold their new values.
        do_data_exchange(dx);
    } catch (const exchange_failed&) {
        return false;
    }
    return true;
}

// ---- message map

void dialog::on_command(int id, notify n, std::function<void()> handler) { commands_[{id, n}] = std::move(handler); }

void dialog::on_message(unsigned msg, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)> handler) {
    messages_[msg] = std::move(handler);
}

std::intptr_t dialog::dispatch_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
    auto it = messages_.find(msg);
    // An unhandled message gives 0.
    return it == messages_.end() ? 0 : it->second(wparam, lparam);
}

std::intptr_t dialog::send_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
    std::intptr_t result = 0;
    if (!has_backend()) return dispatch_message(msg, wparam, lparam);
    // send runs the handler on the interface thread and blocks this caller until it has run.
    current_backend().send([&] { result = dispatch_message(msg, wparam, lparam); });
    return result;
}

void dialog::post_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!has_backend()) return;
    // Captures this: the dialog must still exist when the posted call runs.
    current_backend().post([this, msg, wparam, lparam] { dispatch_message(msg, wparam, lparam); });
}

bool dialog::dispatch_command(int id, notify n) {
    auto it = commands_.find({id, n});
    if (it == commands_.end()) return false;
    // A refusal still returns true, so the caller does not fall back to other handling.
    if (command_gate_ && !command_gate_(id, n)) return true;  // refused: handled by doing nothing
    // A copy, so a handler that replaces its own entry in commands_ does not destroy itself while
    // running.
    auto handler = it->second;                                // the handler may remap itself
    handler();
    return true;
}

void dialog::dispatch_key(key k) {
    // A key is the user committing what the fields hold: a fault seen before is shown again.
    forget_all_reported();
    // Pages see the key first, then the window that holds them, as a message climbs the parents.
    for (dialog* d = this; d; d = d->parent_)
        if (d->pre_translate_key(k)) return;
    dialog* top = this;
    while (top->parent_) top = top->parent_;
    // Only the first default push button counts. When it is hidden or disabled, Enter does nothing
    // at all rather than falling through to on_ok.
    if (k == key::enter) {
        for (const auto& c : top->controls_) {
            if (c.tmpl.kind == control_kind::default_push_button) {
                if (c.visible && c.enabled) top->dispatch_command(c.tmpl.id, notify::clicked);
                return;
            }
        }
        // A window without a default push button treats Enter as OK.
        top->on_ok();
    } else if (k == key::escape) {
        top->on_cancel();
    }
}

void dialog::dispatch_close() {
    dialog* top = this;
    while (top->parent_) top = top->parent_;
    // Closing any page cancels the top window.
    top->on_cancel();
}

void dialog::dispatch_timer(int timer_id) {
    if (timer_handler_) timer_handler_(timer_id);
}

void dialog::dispatch_size(int type, int width, int height) {
    if (size_handler_) size_handler_(type, width, height);
}

void dialog::dispatch_mouse(mouse_event e, int x, int y, int delta) {
    if (mouse_handler_) mouse_handler_(e, x, y, delta);
}

bool dialog::dispatch_sys_command(int command) {
    // false means no handler, so the caller may apply its default handling.
    if (!sys_command_handler_) return false;
    sys_command_handler_(command);
    return true;
}

void dialog::append_system_menu(int command, const std::string& text) {
    lock l(mutex_);
    system_menu_.push_back({command, text});
}

void dialog::set_icon(bitmap picture) {
    {
        lock l(mutex_);
        icon_ = std::move(picture);
    }
    changed(-1);
}

std::optional<bitmap> dialog::icon() const {
    lock l(mutex_);
    return icon_;
}

void dialog::set_tool_tip_options(const tool_tip_options& options) {
    {
        lock l(mutex_);
        tool_tips_ = options;
    }
    changed(-1);
}

dialog::tool_tip_options dialog::tool_tips() const {
    lock l(mutex_);
    return tool_tips_;
}

std::vector<dialog::system_menu_entry> dialog::system_menu() const {
    lock l(mutex_);
    return system_menu_;
}

void dialog::set_tool_tip(int id, const std::string& text) {
    {
        lock l(mutex_);
        at(id).tool_tip = text;
    }
    changed(id);
}

void dialog::set_timer(int timer_id, unsigned milliseconds) {
    if (has_backend()) current_backend().set_timer(*this, timer_id, milliseconds);
}

void dialog::kill_timer(int timer_id) {
    if (has_backend()) current_backend().kill_timer(*this, timer_id);
}

// ---- whole window

std::string dialog::window_text() const {
    lock l(mutex_);
    return title_;
}

void dialog::set_window_text(const std::string& text) {
    {
        lock l(mutex_);
        title_ = text;
    }
    changed(-1);
}

void dialog::show_window(bool show) {
    {
        lock l(mutex_);
        visible_ = show;
    }
    changed(-1);
}

bool dialog::is_window_visible() const {
    lock l(mutex_);
    if (!visible_) return false;
    // A dialog hosted in a parent control is visible only while that control and the parent are
    // visible.
    if (parent_ && host_id_ != -1) return parent_->is_item_visible(host_id_) && parent_->is_window_visible();
    return parent_ ? parent_->is_window_visible() : true;
}

void dialog::move_window(const rect& r) {
    {
        lock l(mutex_);
        place_ = r;
    }
    changed(-1);
}

rect dialog::window_rect() const {
    lock l(mutex_);
    // A placed rectangle wins; otherwise the template size is converted at the origin.
    if (place_) return *place_;
    return to_pixels(0, 0, tmpl_.cx, tmpl_.cy);
}

rect dialog::client_rect() const {
    rect r = window_rect();
    return rect{0, 0, r.width(), r.height()};
}

rect dialog::to_pixels(int x, int y, int cx, int cy) const {
    if (has_backend()) return current_backend().to_pixels(*this, x, y, cx, cy);
    // Without a backend, template units are taken as pixels.
    return rect{x, y, x + cx, y + cy};
}

int dialog::message_box(const std::string& text, const std::string& caption, unsigned type) {
    if (!has_backend()) return id_cancel;
    // An empty caption becomes the application name. Without a backend, or before an answer
    // arrives, the result is id_cancel.
    message_box_request req{text, caption.empty() ? app_name() : caption, type};
    int answer = id_cancel;
    current_backend().send([&] { answer = current_backend().message_box(this, req); });
    return answer;
}

void dialog::close_message_boxes() {
    if (!has_backend()) return;
    current_backend().send([this] { current_backend().close_message_boxes(this); });
}

// ---- controls

bool dialog::has_control(int id) const {
    lock l(mutex_);
    return index_.count(id) != 0;
}

void dialog::set_item_text(int id, const std::string& text) {
    {
        lock l(mutex_);
        at(id).text = text;
    }
    // Text set by the program also counts as a new entry when it differs from the reported one.
    forget_changed_entry(this, id, text);
    changed(id);
}

std::string dialog::item_text(int id) const {
    lock l(mutex_);
    return at(id).text;
}

void dialog::show_item(int id, bool show) {
    {
        lock l(mutex_);
        at(id).visible = show;
    }
    changed(id);
}

void dialog::enable_item(int id, bool enable) {
    {
        lock l(mutex_);
        at(id).enabled = enable;
    }
    changed(id);
}

bool dialog::is_item_visible(int id) const {
    lock l(mutex_);
    // The has_control check makes an unknown id read false rather than the scratch state's
    // default.
    return has_control(id) && at(id).visible;
}

bool dialog::is_item_enabled(int id) const {
    lock l(mutex_);
    return has_control(id) && at(id).enabled;
}

void dialog::move_item(int id, const rect& pixels) {
    {
        lock l(mutex_);
        at(id).moved = pixels;
    }
    changed(id);
}

rect dialog::item_rect(int id) const {
    lock l(mutex_);
    const auto& c = at(id);
    if (c.moved) return *c.moved;
    return to_pixels(c.tmpl.x, c.tmpl.y, c.tmpl.cx, c.tmpl.cy);
}

void dialog::set_focus(int id) {
    {
        lock l(mutex_);
        focus_ = id;
    }
    changed(id);
}

int dialog::focus() const {
    lock l(mutex_);
    return focus_;
}

// drop-down lists

void dialog::combo_reset(int id) {
    {
        lock l(mutex_);
        auto& c = at(id);
        c.items.clear();
        c.item_data.clear();
        // -1 means no selection.
        c.selection = -1;
    }
    changed(id);
}

int dialog::combo_add(int id, const std::string& text) {
    int index;
    {
        lock l(mutex_);
        auto& c = at(id);
        c.items.push_back(text);
        // Each item's data starts at 0. The returned index is the new item's position.
        c.item_data.push_back(0);
        index = static_cast<int>(c.items.size()) - 1;
    }
    changed(id);
    return index;
}

void dialog::combo_set_cur_sel(int id, int index) {
    {
        lock l(mutex_);
        auto& c = at(id);
        // An out-of-range index clears the selection to -1 instead of being clamped.
        c.selection = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
    }
    changed(id);
}

int dialog::combo_cur_sel(int id) const {
    lock l(mutex_);
    return at(id).selection;
}

int dialog::combo_count(int id) const {
    lock l(mutex_);
    return static_cast<int>(at(id).items.size());
}

void dialog::combo_set_item_data(int id, int index, std::uintptr_t data) {
    lock l(mutex_);
    auto& c = at(id);
    // Out-of-range indexes are ignored silently; the getters below return 0 or empty.
    if (index >= 0 && index < static_cast<int>(c.item_data.size())) c.item_data[static_cast<std::size_t>(index)] = data;
}

std::uintptr_t dialog::combo_item_data(int id, int index) const {
    lock l(mutex_);
    const auto& c = at(id);
    if (index < 0 || index >= static_cast<int>(c.item_data.size())) return 0;
    return c.item_data[static_cast<std::size_t>(index)];
}

std::string dialog::combo_item_text(int id, int index) const {
    lock l(mutex_);
    const auto& c = at(id);
    if (index < 0 || index >= static_cast<int>(c.items.size())) return {};
    return c.items[static_cast<std::size_t>(index)];
}

// list views

void dialog::list_set_ext_style(int id, unsigned style) {
    {
        lock l(mutex_);
        at(id).ext_style = style;
    }
    changed(id);
}

unsigned dialog::list_ext_style(int id) const {
    lock l(mutex_);
    return at(id).ext_style;
}

int dialog::list_insert_column(int id, int index, const list_column& column) {
    int where;
    {
        lock l(mutex_);
        auto& c = at(id);
        where = std::clamp(index, 0, static_cast<int>(c.columns.size()));
        c.columns.insert(c.columns.begin() + where, column);
        for (auto& row : c.rows)
            row.insert(row.begin() + std::min<int>(where, static_cast<int>(row.size())), std::string());
    }
    changed(id);
    return where;
}

void dialog::list_set_column_width(int id, int index, int width) {
    {
        lock l(mutex_);
        auto& c = at(id);
        if (index < 0 || index >= static_cast<int>(c.columns.size())) return;
        c.columns[static_cast<std::size_t>(index)].width = width;
    }
    changed(id);
}

int dialog::list_column_count(int id) const {
    lock l(mutex_);
    return static_cast<int>(at(id).columns.size());
}

list_column dialog::list_column_at(int id, int index) const {
    lock l(mutex_);
    const auto& c = at(id);
    if (index < 0 || index >= static_cast<int>(c.columns.size())) return {};
    return c.columns[static_cast<std::size_t>(index)];
}

bool dialog::list_delete_column(int id, int index) {
    {
        lock l(mutex_);
        auto& c = at(id);
        if (index < 0 || index >= static_cast<int>(c.columns.size())) return false;
        c.columns.erase(c.columns.begin() + index);
        // Rows too short to have that cell are left unchanged.
        for (auto& row : c.rows)
            if (index < static_cast<int>(row.size())) row.erase(row.begin() + index);
    }
    changed(id);
    return true;
}

int dialog::list_insert_item(int id, int index, const std::string& text) {
    int where;
    {
        lock l(mutex_);
        auto& c = at(id);
        where = std::clamp(index, 0, static_cast<int>(c.rows.size()));
        // The row has one cell per column, and at least one even with no columns, so the item text
        // always has a place.
        std::vector<std::string> row(std::max<std::size_t>(c.columns.size(), 1));
        row[0] = text;
        c.rows.insert(c.rows.begin() + where, std::move(row));
    }
    changed(id);
    return where;
}

void dialog::list_set_item_text(int id, int row, int column, const std::string& text) {
    {
        lock l(mutex_);
        auto& c = at(id);
        if (row < 0 || row >= static_cast<int>(c.rows.size()) || column < 0) return;
        auto& r = c.rows[static_cast<std::size_t>(row)];
        // The row grows to reach the column; the cells in between stay empty.
        if (column >= static_cast<int>(r.size())) r.resize(static_cast<std::size_t>(column) + 1);
        r[static_cast<std::size_t>(column)] = text;
    }
    changed(id);
}

std::string dialog::list_item_text(int id, int row, int column) const {
    lock l(mutex_);
    const auto& c = at(id);
    if (row < 0 || row >= static_cast<int>(c.rows.size()) || column < 0) return {};
    const auto& r = c.rows[static_cast<std::size_t>(row)];
    return column < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(column)] : std::string();
}

int dialog::list_item_count(int id) const {
    lock l(mutex_);
    return static_cast<int>(at(id).rows.size());
}

void dialog::list_delete_all(int id) {
    {
        lock l(mutex_);
        auto& c = at(id);
        c.rows.clear();
        // Rows and selection go; columns stay.
        c.selection = -1;
    }
    changed(id);
}

// tab controls

int dialog::tab_insert_item(int id, int index, const std::string& text) {
    int where;
    {
        lock l(mutex_);
        auto& c = at(id);
        where = std::clamp(index, 0, static_cast<int>(c.items.size()));
        c.items.insert(c.items.begin() + where, text);
        if (c.selection < 0) c.selection = 0;  // a tab control always has a selected tab
    }
    changed(id);
    return where;
}

// Tabs share the item list and selection of the combo storage, so these delegate.
int dialog::tab_count(int id) const { return combo_count(id); }
std::string dialog::tab_item_text(int id, int index) const { return combo_item_text(id, index); }
int dialog::tab_cur_sel(int id) const { return combo_cur_sel(id); }
void dialog::tab_set_cur_sel(int id, int index) { combo_set_cur_sel(id, index); }

// sliders and progress bars

void dialog::set_range(int id, int min_value, int max_value) {
    {
        lock l(mutex_);
        auto& c = at(id);
        c.range_min = min_value;
        c.range_max = max_value;
        // The position is pulled into the range whichever bound is larger: with range (10, 0) a
        // position of 15 becomes 10.
        c.position = std::clamp(c.position, std::min(min_value, max_value), std::max(min_value, max_value));
    }
    changed(id);
}

void dialog::set_pos(int id, int pos) {
    {
        lock l(mutex_);
        auto& c = at(id);
        c.position = std::clamp(pos, std::min(c.range_min, c.range_max), std::max(c.range_min, c.range_max));
    }
    changed(id);
}

void dialog::set_tick_freq(int id, int freq) {
    {
        lock l(mutex_);
        // A negative frequency is stored as 0.
        at(id).tick_freq = std::max(0, freq);
    }
    changed(id);
}

int dialog::tick_freq(int id) const {
    lock l(mutex_);
    return at(id).tick_freq;
}

int dialog::pos(int id) const {
    lock l(mutex_);
    return at(id).position;
}

std::pair<int, int> dialog::range(int id) const {
    lock l(mutex_);
    const auto& c = at(id);
    return {c.range_min, c.range_max};
}

void dialog::set_bitmap(int id, bitmap picture) {
    {
        lock l(mutex_);
        at(id).picture = std::move(picture);
    }
    changed(id);
}

void dialog::clear_bitmap(int id) {
    {
        lock l(mutex_);
        auto& c = at(id);
        // Without a picture nothing changes and no notice is sent.
        if (!c.picture) return;
        c.picture.reset();
    }
    changed(id);
}

bool dialog::has_bitmap(int id) const {
    lock l(mutex_);
    return at(id).picture.has_value();
}

// ---- user input

void dialog::user_set_text(int id, const std::string& text) {
    {
        lock l(mutex_);
        at(id).text = text;
    }
    forget_changed_entry(this, id, text);
}

void dialog::user_set_selection(int id, int index) {
    lock l(mutex_);
    // Stored as given, without a range check.
    at(id).selection = index;
}

void dialog::user_set_click_column(int id, int column) {
    lock l(mutex_);
    at(id).click_column = column;
}

int dialog::list_click_column(int id) const {
    lock l(mutex_);
    return at(id).click_column;
}

void dialog::user_set_pos(int id, int pos) {
    lock l(mutex_);
    at(id).position = pos;
}

void dialog::user_set_focus(int id) {
    lock l(mutex_);
    focus_ = id;
}

control_state dialog::state(int id) const {
    lock l(mutex_);
    // A copy taken under the lock, so the caller gets a consistent snapshot.
    return at(id);
}

std::vector<control_state> dialog::all_states() const {
    lock l(mutex_);
    return controls_;
}

}  // namespace qvs::ui

// ---- data exchange

namespace qvs::ui {

namespace {

// Only spaces and tabs are trimmed.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool parse_long(const std::string& text, long long& out) {
    std::string t = trim(text);
    if (t.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
        // Stops as soon as the magnitude passes 0xFFFFFFFF, so v never overflows and the callers
        // can range-check both int and unsigned. "4294967296" fails here, while "-2147483648"
        // passes.
        if (v > 0xFFFFFFFFLL) return false;
    }
    out = neg ? -v : v;
    return true;
}

// A decimal number as a person writes it: sign, digits with an optional point, optional exponent.
// strtod alone would also take "nan", "inf" and hexadecimal forms, which no number field means.
bool decimal_form(const std::string& t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - start;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // At least one mantissa digit is needed: ".5" and "5." are accepted, while "." and "+" are
    // refused.
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Any trailing character, including an "e" with no digits after it, rejects the text.
    return i == t.size();
}

bool parse_double(const std::string& text, double& out) {
    std::string t = trim(text);
    if (!decimal_form(t)) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // "1e400" parses to infinity and is refused.
    if (!end || *end != '\0' || !std::isfinite(v)) return false;  // too large for a double
    out = v;
    return true;
}

std::string format_g(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

}  // namespace

void data_exchange::fail(int id, const std::string& message) {
    // The box appears once per entry, but the focus always moves to the field and the throw always
    // ends the exchange.
    if (!already_reported(dlg_, id, dlg_.item_text(id))) dlg_.message_box(message, {}, mb_ok | mb_icon_warning);
    dlg_.set_focus(id);
    throw exchange_failed{};
}

void data_exchange::text(int id, std::string& value) {
    if (saving_)
        value = dlg_.item_text(id);
    else
        dlg_.set_item_text(id, value);
}

void data_exchange::integer(int id, int& value) {
    if (!saving_) {
        dlg_.set_item_text(id, std::to_string(value));
        return;
    }
    long long v = 0;
    // "3000000000" passes parse_long but lies above INT32_MAX, so it is refused.
    if (!parse_long(dlg_.item_text(id), v) || v < INT32_MIN || v > INT32_MAX) fail(id, "Please enter an integer.");
    value = static_cast<int>(v);
}

void data_exchange::integer(int id, unsigned& value) {
    if (!saving_) {
        dlg_.set_item_text(id, std::to_string(value));
        return;
    }
    long long v = 0;
    // "-1" is refused, as are values above UINT32_MAX.
    if (!parse_long(dlg_.item_text(id), v) || v < 0 || v > UINT32_MAX) fail(id, "Please enter a positive integer.");
    value = static_cast<unsigned>(v);
}

void data_exchange::number(int id, float& value) {
    if (!saving_) {
        // Loading writes 6 significant digits for a float; the double overload writes 15.
        dlg_.set_item_text(id, format_g(value, 6));
        return;
    }
    double v = 0;
    // A value beyond a float's range would turn into infinity on the way in.
    if (!parse_double(dlg_.item_text(id), v) || std::fabs(v) > FLT_MAX) fail(id, "Please enter a number.");
    value = static_cast<float>(v);
}

void data_exchange::number(int id, double& value) {
    if (!saving_) {
        dlg_.set_item_text(id, format_g(value, 15));
        return;
    }
    double v = 0;
    if (!parse_double(dlg_.item_text(id), v)) fail(id, "Please enter a number.");
    value = v;
}

void data_exchange::selection_index(int id, int& value) {
    if (saving_)
        value = dlg_.combo_cur_sel(id);
    else
        dlg_.combo_set_cur_sel(id, value);
}

void data_exchange::control(int id) {
    // Control objects reach their control by id through the dialog; nothing moves here.
    (void)id;
}

void data_exchange::range(int id, int value, int min_value, int max_value) {
    // Checked only when saving; the bounds are inclusive.
    if (saving_ && (value < min_value || value > max_value))
        fail(id, "Please enter an integer between " + std::to_string(min_value) + " and " + std::to_string(max_value) +
                     ".");
}

void data_exchange::range(int id, double value, double min_value, double max_value) {
    // Written as a negated range test, so a NaN value also fails.
    if (saving_ && !(value >= min_value && value <= max_value))
        fail(id, "Please enter a number between " + format_g(min_value, 15) + " and " + format_g(max_value, 15) + ".");
}

}  // namespace qvs::ui
