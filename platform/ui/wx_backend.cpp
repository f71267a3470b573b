#include "qvs_ui/wx_backend.h"

#include "wx_dialog_font.h"

#include "os/replacing_file.h"

#include <wx/wx.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/statline.h>
#include <wx/tooltip.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/valtext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

// The toolkit shows a message box as a native GTK dialog in a loop of its own: a box is closed
// from the program through GTK itself.
extern "C" {
struct _GtkDialog;
struct _GtkWidget;
struct _GdkWindow;
union _GdkEvent;
void gtk_dialog_response(_GtkDialog* dialog, int response_id);
void gtk_widget_hide(_GtkWidget* widget);
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
// Every event of the display passes the one handler GDK calls; GTK's own is gtk_main_do_event.
void gdk_event_handler_set(void (*handler)(_GdkEvent*, void*), void* data, void (*notify)(void*));
void gtk_main_do_event(_GdkEvent* event);
// Events held back while the interface thread waits are copied, then put back in the queue.
_GdkEvent* gdk_event_copy(const _GdkEvent* event);
void gdk_event_put(const _GdkEvent* event);
void gdk_event_free(_GdkEvent* event);
unsigned gdk_event_get_time(const _GdkEvent* event);
// One turn of the main loop (null: the default context), and its wake-up from another thread.
int g_main_context_iteration(void* context, int may_block);
void g_main_context_wakeup(void* context);
}

namespace qvs::ui {

namespace {

constexpr int kGtkResponseDeleteEvent = -4;  // as the window manager's close: the toolkit's cancel
constexpr int kGdkDelete = 0;                // the event type of a window's close box

// The user's input and a window's close: held back while the interface thread waits on a call,
// delivered after it. Drawing, placing and mapping go on meanwhile.
bool held_while_waiting(int type) {
    return type == kGdkDelete || (type >= 3 && type <= 11)  // pointer motion, buttons, keys, crossing
           || (type >= 20 && type <= 27)                    // proximity, drag and drop
           || type == 31                                    // scroll
           || (type >= 37 && type <= 47);                   // touch, touchpad gestures, pads
}

// Held input that acts when delivered: a press of a button, a key, the wheel (the releases, moves
// and crossings that go with them only finish what a press began).
bool acts_when_delivered(int type) { return (type >= 4 && type <= 6) || type == 8 || type == 31; }

constexpr int kGdkKeyPress = 8, kGdkKeyRelease = 9;
// A box that asks a question takes no key in its first moment: a key meant for the window, pressed
// just as the box came up, must not answer it.
constexpr auto kQuestionKeyGuard = std::chrono::milliseconds(600);

// The head every GDK event starts with.
struct gdk_event_head {
    int type;
    _GdkWindow* window;
};

class toolkit_app : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxString wx_text(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
std::string std_text(const wxString& s) { return std::string(s.utf8_str()); }

// A static frame that shows a picture scaled to fill it; the scaled copy is kept until the picture
// or the frame's size changes, so repaints cost a blit.
class picture_frame : public wxPanel {
public:
    picture_frame(wxWindow* parent, wxWindowID id)
        : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE) {
        SetBackgroundColour(wxColour(32, 32, 32));
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paint(); });
        Bind(wxEVT_SIZE, [this](wxSizeEvent& ev) {
            ev.Skip();
            Refresh(false);
        });
    }
    void show(const bitmap& b) {
        wxImage img(b.width, b.height, false);
        unsigned char* rgb = img.GetData();
        for (std::size_t i = 0; i < b.pixels.size(); ++i) {
            std::uint32_t p = b.pixels[i];
            rgb[3 * i] = static_cast<unsigned char>(p >> 16);
            rgb[3 * i + 1] = static_cast<unsigned char>(p >> 8);
            rgb[3 * i + 2] = static_cast<unsigned char>(p);
        }
        picture_ = std::move(img);
        scaled_ = wxBitmap();
        Refresh(false);
    }
    void clear() {
        if (!picture_.IsOk()) return;
        picture_ = wxImage();
        scaled_ = wxBitmap();
        Refresh(false);
    }
    bool showing() const { return picture_.IsOk(); }
    // A picture shows no focus: Tab passes it by (a click still gives it the keyboard, for the
    // windows that take the wheel or keys over their video).
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void paint() {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        if (!picture_.IsOk()) return;
        wxSize size = GetClientSize();
        if (size.x <= 0 || size.y <= 0) return;
        if (!scaled_.IsOk() || scaled_.GetSize() != size) {
            scaled_ = picture_.GetSize() == size ? wxBitmap(picture_)
                                                 : wxBitmap(picture_.Scale(size.x, size.y, wxIMAGE_QUALITY_NORMAL));
        }
        dc.DrawBitmap(scaled_, 0, 0);
    }
    wxImage picture_;
    wxBitmap scaled_;
};

// A label whose caption wraps at spaces onto the lines its height holds: status lines that carry
// a device's messages or a path. It keeps the caption as given; the control shows it broken into lines.
class wrapping_label : public wxStaticText {
public:
    wrapping_label(wxWindow* parent, wxWindowID id, const wxString& caption)
        : wxStaticText(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE) {
        show(caption);
    }
    void show(const wxString& caption) {
        if (caption == caption_) return;
        caption_ = caption;
        rewrap();
    }
    const wxString& caption() const { return caption_; }
    // Breaks the caption anew for the label's width; after every placing.
    void rewrap() {
        const wxString lines = wrapped_text(*this, caption_, GetSize().x);
        if (lines != GetLabelText()) SetLabelText(lines);
    }

private:
    wxString caption_;
};

bool whole(const std::optional<bitmap>& b) {
    return b && b->width > 0 && b->height > 0 &&
           b->pixels.size() == static_cast<std::size_t>(b->width) * static_cast<std::size_t>(b->height);
}

int to_result(int wx_id) {
    switch (wx_id) {
        case wxID_OK: return id_ok;
        case wxID_YES: return id_yes;
        case wxID_NO: return id_no;
        default: return id_cancel;
    }
}

const char* kind_name(control_kind k) {
    switch (k) {
        case control_kind::edit: return "edit";
        case control_kind::push_button: return "button";
        case control_kind::default_push_button: return "default_button";
        case control_kind::label: return "label";
        case control_kind::static_frame: return "frame";
        case control_kind::group_box: return "group";
        case control_kind::drop_list: return "drop_list";
        case control_kind::list_view: return "list_view";
        case control_kind::tab: return "tab";
        case control_kind::slider: return "slider";
        case control_kind::progress: return "progress";
        case control_kind::check_box: return "check_box";
    }
    return "?";
}

}  // namespace

struct wx_backend::window {
    wxWindow* win = nullptr;  // wxDialog for a top-level window, wxPanel for a page
    wxDialog* top = nullptr;  // the top-level dialog whose font measures dialog units
    // Of a top-level window: the scrolled area its controls and pages lie in, as large as the
    // template; it scrolls where the screen holds less of the window.
    wxScrolledWindow* canvas = nullptr;
    std::vector<wxWindow*> controls;   // by template index
    std::map<int, std::size_t> index;  // id -> template index
    std::map<int, std::unique_ptr<wxTimer>> timers;
    std::map<int, std::vector<std::string>> tab_texts;  // what each tab control shows
    bool syncing = false;
    base_units units;                 // of the top-level dialog's font
    std::vector<std::uint32_t> icon;  // pixels of the icon the window carries
};

namespace {
constexpr int kDumpTimer = -1000;  // a timer id no dialog uses
wx_backend::window* data_of(const dialog& d) { return static_cast<wx_backend::window*>(d.backend_data); }
}  // namespace

std::unique_ptr<wx_backend> wx_backend::start(int argc, char** argv, std::string& why_not) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        why_not = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        return nullptr;
    }
    wxApp::SetInstance(new toolkit_app);
    if (!wxEntryStart(argc, argv)) {
        why_not = std::string("cannot open the display ") + (display && *display ? display : wayland);
        return nullptr;
    }
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        why_not = "the window toolkit did not start";
        return nullptr;
    }
    wxTheApp->SetExitOnFrameDelete(false);
    std::unique_ptr<wx_backend> b(new wx_backend);
    b->adopt_current_thread();
    return b;
}

wx_backend::~wx_backend() {
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxEntryCleanup();
    }
}

bool wx_backend::alive(const dialog* dlg) const {
    std::lock_guard<std::mutex> l(mutex_);
    return alive_.count(dlg) != 0;
}

rect wx_backend::to_pixels(const dialog& dlg, int x, int y, int cx, int cy) const {
    const dialog* top = &dlg;
    while (top->parent()) top = top->parent();
    const window* w = data_of(*top);
    if (!w || !w->top) {
        // Before the window exists: the usual measure of a 9-point font.
        auto px = [](int du) { return (du * 7 + 2) / 4; };
        auto py = [](int du) { return (du * 15 + 4) / 8; };
        return rect{px(x), py(y), px(x + cx), py(y + cy)};
    }
    auto px = [&](int du) { return (du * w->units.x + 2) / 4; };
    auto py = [&](int du) { return (du * w->units.y + 4) / 8; };
    return rect{px(x), py(y), px(x + cx), py(y + cy)};
}

void wx_backend::build(dialog& dlg, window& w) {
    auto states = dlg.all_states();
    w.controls.assign(states.size(), nullptr);
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto& s = states[i];
        const auto& t = s.tmpl;
        int id = t.id;
        if (id != -1) w.index[id] = i;
        wxWindowID wid = id == -1 ? wxID_ANY : id;
        wxWindow* parent = w.canvas ? static_cast<wxWindow*>(w.canvas) : w.win;
        wxWindow* c = nullptr;
        const wxString caption = wx_text(s.text);
        switch (t.kind) {
            case control_kind::edit: {
                long style = 0;
                if (t.style & cs_password) style |= wxTE_PASSWORD;
                if (t.style & cs_read_only) style |= wxTE_READONLY;
                auto* e = new wxTextCtrl(parent, wid, caption, wxDefaultPosition, wxDefaultSize, style);
                // A digits-only edit refuses other typed characters; pasted text still reaches the
                // data exchange, which checks it.
                if (t.style & cs_digits) e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
                e->Bind(wxEVT_TEXT, [this, &dlg, &w, e, id](wxCommandEvent&) {
                    if (!alive(&dlg) || w.syncing) return;
                    dlg.user_set_text(id, std_text(e->GetValue()));
                    dlg.dispatch_command(id, notify::edit_change);
                });
                e->Bind(wxEVT_KILL_FOCUS, [this, &dlg, id](wxFocusEvent& ev) {
                    ev.Skip();
                    const dialog* p = &dlg;
                    wxTheApp->CallAfter([this, p, id] {
                        if (alive(p)) const_cast<dialog*>(p)->dispatch_command(id, notify::kill_focus);
                    });
                });
                e->Bind(wxEVT_SET_FOCUS, [&dlg, id](wxFocusEvent& ev) {
                    ev.Skip();
                    dlg.user_set_focus(id);
                });
                c = e;
                break;
            }
            case control_kind::push_button:
            case control_kind::default_push_button: {
                auto* b = new wxButton(parent, wid, caption);
                if (t.kind == control_kind::default_push_button) b->SetDefault();
                b->Bind(wxEVT_BUTTON, [this, &dlg, id](wxCommandEvent&) {
                    if (alive(&dlg)) dlg.dispatch_command(id, notify::clicked);
                });
                // Press and release reach buttons that act while held; the button still clicks.
                b->Bind(wxEVT_LEFT_DOWN, [this, &dlg, id](wxMouseEvent& ev) {
                    ev.Skip();
                    if (alive(&dlg)) dlg.dispatch_command(id, notify::button_down);
                });
                b->Bind(wxEVT_LEFT_UP, [this, &dlg, id](wxMouseEvent& ev) {
                    ev.Skip();
                    if (alive(&dlg)) dlg.dispatch_command(id, notify::button_up);
                });
                c = b;
                break;
            }
            case control_kind::label:
                if (t.style & cs_wrap) {
                    c = new wrapping_label(parent, wid, caption);
                    break;
                }
                c = new wxStaticText(parent, wid, caption, wxDefaultPosition, wxDefaultSize,
                                     wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END |
                                         ((t.style & cs_center) ? wxALIGN_CENTRE_HORIZONTAL : 0));
                break;
            case control_kind::static_frame: c = new picture_frame(parent, wid); break;
            case control_kind::group_box: c = new wxStaticBox(parent, wid, caption); break;
            case control_kind::drop_list: {
                auto* ch = new wxChoice(parent, wid);
                ch->Bind(wxEVT_CHOICE, [this, &dlg, ch, id](wxCommandEvent&) {
                    if (!alive(&dlg)) return;
                    dlg.user_set_selection(id, ch->GetSelection());
                    dlg.dispatch_command(id, notify::sel_change);
                });
                c = ch;
                break;
            }
            case control_kind::list_view: {
                long style = wxLC_REPORT | wxBORDER_SUNKEN;
                if (t.style & cs_single_sel) style |= wxLC_SINGLE_SEL;
                auto* lv = new wxListCtrl(parent, wid, wxDefaultPosition, wxDefaultSize, style);
                // Every click notifies with its row and column, also one on the selected row
                // (its Delete and Clear cells act on each click).
                // The rows lie in an inner window of the list, which receives the mouse.
                // (the generic list makes it first, its header window after it).
                wxWindow* rows = lv->GetChildren().empty() ? lv : lv->GetChildren().GetFirst()->GetData();
                rows->Bind(wxEVT_LEFT_UP, [this, &dlg, lv, id](wxMouseEvent& ev) {
                    ev.Skip();
                    if (!alive(&dlg)) return;
                    int flags = 0;
                    long sub_item = -1;
                    const long row = lv->HitTest(ev.GetPosition(), flags, &sub_item);
                    int column = sub_item >= 0 ? static_cast<int>(sub_item) : -1;
                    if (row != wxNOT_FOUND && column < 0) {
                        const int x = ev.GetPosition().x;
                        for (int i = 0, left = 0; i < lv->GetColumnCount(); ++i) {
                            const int right = left + lv->GetColumnWidth(i);
                            if (x >= left && x < right) {
                                column = i;
                                break;
                            }
                            left = right;
                        }
                    }
                    dlg.user_set_selection(id, row == wxNOT_FOUND ? -1 : static_cast<int>(row));
                    dlg.user_set_click_column(id, row == wxNOT_FOUND ? -1 : column);
                    dlg.dispatch_command(id, notify::list_click);
                });
                c = lv;
                break;
            }
            case control_kind::tab: {
                auto* nb = new wxNotebook(parent, wid);
                nb->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this, &dlg, &w, nb, id](wxBookCtrlEvent& ev) {
                    if (!alive(&dlg) || w.syncing || ev.GetEventObject() != nb) return;
                    dlg.user_set_selection(id, ev.GetSelection());
                    dlg.dispatch_command(id, notify::tab_sel_change);
                });
                c = nb;
                break;
            }
            case control_kind::slider: {
                long style = (t.style & cs_vertical) ? wxSL_VERTICAL : wxSL_HORIZONTAL;
                auto* sl = new wxSlider(parent, wid, s.position, s.range_min, std::max(s.range_max, s.range_min + 1),
                                        wxDefaultPosition, wxDefaultSize, style);
                sl->Bind(wxEVT_SLIDER, [this, &dlg, sl, id](wxCommandEvent&) {
                    if (!alive(&dlg)) return;
                    dlg.user_set_pos(id, sl->GetValue());
                    dlg.dispatch_command(id, notify::scroll);
                });
                c = sl;
                break;
            }
            case control_kind::progress: c = new wxGauge(parent, wid, std::max(1, s.range_max - s.range_min)); break;
            case control_kind::check_box: {
                auto* cb = new wxCheckBox(parent, wid, caption);
                cb->Bind(wxEVT_CHECKBOX, [this, &dlg, id](wxCommandEvent&) {
                    if (alive(&dlg)) dlg.dispatch_command(id, notify::clicked);
                });
                c = cb;
                break;
            }
        }
        w.controls[i] = c;
    }
}

namespace {

void place(wxWindow* c, const rect& r) { c->SetSize(r.left, r.top, std::max(1, r.width()), std::max(1, r.height())); }

wxBitmap to_wx_bitmap(const bitmap& b) {
    wxImage img(b.width, b.height);
    img.InitAlpha();
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            std::uint32_t p = b.pixels[static_cast<std::size_t>(y * b.width + x)];
            img.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            img.SetAlpha(x, y, (p >> 24) & 0xFF);
        }
    return wxBitmap(img);
}

}  // namespace

namespace {
// Room a control's frame and margins take from its caption.
int caption_padding(control_kind k) {
    switch (k) {
        case control_kind::push_button:
        case control_kind::default_push_button: return 10;
        case control_kind::check_box: return 20;
        case control_kind::group_box: return 12;
        default: return 0;
    }
}

void fit_caption_of(wxWindow& c, control_kind k) {
    if (auto* wl = dynamic_cast<wrapping_label*>(&c)) return wl->rewrap();  // it wraps instead of shrinking
    switch (k) {
        case control_kind::label:
        case control_kind::push_button:
        case control_kind::default_push_button:
        case control_kind::check_box:
        case control_kind::group_box: fit_caption(c, c.GetLabel(), caption_padding(k)); break;
        default: break;
    }
}

// The width a text needs in the control as the control would show it: a caption in the font it
// would be fitted to (wrapped, for a wrapping label), an edit's text with its frame and inner
// margins, a drop-down list's item beside its arrow; 0 for what shows no text (a password too).
int needed_width(wxWindow& c, const control_template& t, const wxString& text) {
    if (dynamic_cast<wrapping_label*>(&c)) return wrapped_width(c, text);
    if (dynamic_cast<wxTextCtrl*>(&c)) return (t.style & cs_password) ? 0 : caption_width(c, text) + 8;
    if (dynamic_cast<wxChoice*>(&c)) return text.empty() ? 0 : caption_width(c, text) + 26;
    const int padding = caption_padding(t.kind);
    if (t.kind != control_kind::label && padding == 0) return 0;
    return caption_width(c, fitted_font(c, text, padding), text) + padding;
}
}  // namespace

void wx_backend::sync(dialog& dlg, int id) {
    window* w = data_of(dlg);
    if (!w || !w->win) return;
    w->syncing = true;
    if (id == -1) {
        if (w->win == w->top) {
            w->win->SetLabel(wx_text(dlg.window_text()));
            const auto icon = dlg.icon();
            if (icon && icon->pixels != w->icon && icon->width > 0 &&
                icon->pixels.size() == static_cast<std::size_t>(icon->width) * icon->height) {
                wxImage img(icon->width, icon->height, false);
                img.InitAlpha();
                for (std::size_t i = 0; i < icon->pixels.size(); ++i) {
                    const std::uint32_t p = icon->pixels[i];
                    const int x = static_cast<int>(i % icon->width), y = static_cast<int>(i / icon->width);
                    img.SetRGB(x, y, p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff);
                    img.SetAlpha(x, y, p >> 24 & 0xff);
                }
                wxIcon wx_icon;
                wx_icon.CopyFromBitmap(wxBitmap(img));
                w->top->SetIcon(wx_icon);
                w->icon = icon->pixels;
            }
            // The toolkit's tool tips are one setting for the whole program: one window at a time.
            const auto tips = dlg.tool_tips();
            wxToolTip::Enable(tips.active);
            wxToolTip::SetDelay(tips.delay_ms);
        } else {
            place(w->win, dlg.window_rect());
            w->win->Show(dlg.is_window_visible());
        }
        w->syncing = false;
        return;
    }
    auto it = w->index.find(id);
    if (it == w->index.end()) {
        w->syncing = false;
        return;
    }
    wxWindow* c = w->controls[it->second];
    control_state s = dlg.state(id);
    switch (s.tmpl.kind) {
        case control_kind::edit: {
            auto* e = static_cast<wxTextCtrl*>(c);
            if (std_text(e->GetValue()) != s.text) e->ChangeValue(wx_text(s.text));
            break;
        }
        case control_kind::push_button:
        case control_kind::default_push_button: {
            auto* b = static_cast<wxButton*>(c);
            if (std_text(b->GetLabel()) != s.text) b->SetLabel(wx_text(s.text));
            if (whole(s.picture)) b->SetBitmap(to_wx_bitmap(*s.picture));
            break;
        }
        case control_kind::label:
        case control_kind::group_box:
        case control_kind::check_box:
            if (auto* wl = dynamic_cast<wrapping_label*>(c))
                wl->show(wx_text(s.text));
            else if (std_text(c->GetLabel()) != s.text)
                c->SetLabel(wx_text(s.text));
            break;
        case control_kind::static_frame: {
            auto* f = static_cast<picture_frame*>(c);
            if (whole(s.picture))
                f->show(*s.picture);
            else
                f->clear();
            break;
        }
        case control_kind::drop_list: {
            auto* ch = static_cast<wxChoice*>(c);
            bool same = ch->GetCount() == s.items.size();
            for (unsigned i = 0; same && i < ch->GetCount(); ++i) same = std_text(ch->GetString(i)) == s.items[i];
            if (!same) {
                ch->Clear();
                for (const auto& item : s.items) ch->Append(wx_text(item));
            }
            ch->SetSelection(s.selection < 0 ? wxNOT_FOUND : s.selection);
            break;
        }
        case control_kind::list_view: {
            auto* lv = static_cast<wxListCtrl*>(c);
            lv->ClearAll();
            for (std::size_t k = 0; k < s.columns.size(); ++k) {
                const auto& col = s.columns[k];
                int fmt = col.align == column_align::center  ? wxLIST_FORMAT_CENTRE
                          : col.align == column_align::right ? wxLIST_FORMAT_RIGHT
                                                             : wxLIST_FORMAT_LEFT;
                lv->InsertColumn(static_cast<long>(k), wx_text(col.title), fmt, col.width);
            }
            for (std::size_t r = 0; r < s.rows.size(); ++r) {
                lv->InsertItem(static_cast<long>(r), wx_text(s.rows[r].empty() ? std::string() : s.rows[r][0]));
                for (std::size_t k = 1; k < s.rows[r].size() && k < s.columns.size(); ++k)
                    lv->SetItem(static_cast<long>(r), static_cast<int>(k), wx_text(s.rows[r][k]));
            }
            break;
        }
        case control_kind::tab: {
            auto* nb = static_cast<wxNotebook*>(c);
            auto& shown = w->tab_texts[id];
            if (shown != s.items || nb->GetPageCount() != s.items.size()) {
                shown = s.items;
                nb->DeleteAllPages();
                // The tab control only shows the tabs; the pages are separate windows laid over it.
                for (const auto& item : s.items) {
                    wxString text = wx_text(item);
                    text.Replace("&", "&&");  // a tab shows its text as it is, "R&D" included
                    nb->AddPage(new wxPanel(nb), text);
                }
            }
            if (s.selection >= 0 && s.selection < static_cast<int>(nb->GetPageCount()) &&
                nb->GetSelection() != s.selection)
                nb->ChangeSelection(static_cast<std::size_t>(s.selection));
            // Pages laid over the tab control follow its visibility.
            for (dialog* page : dlg.children())
                if (page->host_id() == id) sync(*page, -1);
            break;
        }
        case control_kind::slider: {
            auto* sl = static_cast<wxSlider*>(c);
            sl->SetRange(s.range_min, std::max(s.range_max, s.range_min + 1));
            sl->SetValue(s.position);
            // The tick spacing stays in the model only: GTK adds a mark widget per tick, and a spacing
            // of 1 over a range of thousands stalls the window for seconds.
            break;
        }
        case control_kind::progress: {
            auto* g = static_cast<wxGauge*>(c);
            g->SetRange(std::max(1, s.range_max - s.range_min));
            g->SetValue(std::max(0, s.position - s.range_min));
            break;
        }
    }
    rect where = s.moved ? *s.moved : to_pixels(dlg, s.tmpl.x, s.tmpl.y, s.tmpl.cx, s.tmpl.cy);
    // A drop-down list's template height is that of its open list; closed it takes the height of
    // one edit line (12 units), the slot the template leaves it between its neighbours.
    if (s.tmpl.kind == control_kind::drop_list && !s.moved)
        where.bottom = where.top + std::min(where.height(), to_pixels(dlg, 0, 0, 0, 12).height());
    place(c, where);
    fit_caption_of(*c, s.tmpl.kind);
    const bool appears = s.visible && !c->IsShown();
    c->Show(s.visible);
    c->Enable(s.enabled);
    // A control the desktop maps is raised over its siblings: the pages laid over a tab control
    // that appears go back on top, or the tab control takes their clicks.
    if (appears && s.tmpl.kind == control_kind::tab)
        for (dialog* page : dlg.children())
            if (window* pw = data_of(*page); page->host_id() == id && pw && pw->win && pw->win->IsShown())
                pw->win->Raise();
    if (c->GetToolTipText() != wx_text(s.tool_tip)) {
        if (s.tool_tip.empty())
            c->UnsetToolTip();
        else
            c->SetToolTip(wx_text(s.tool_tip));
    }
    if (dlg.focus() == id && c->IsShown() && c->IsEnabled() && wxWindow::FindFocus() != c) c->SetFocus();
    w->syncing = false;
}

void wx_backend::see_toolkit_event(void* event, void* backend) {
    auto* self = static_cast<wx_backend*>(backend);
    auto* e = static_cast<_GdkEvent*>(event);
    const auto* head = static_cast<const gdk_event_head*>(event);
    // Input put back after a wait keeps the moment it was first given in.
    std::optional<unsigned> given_in;
    if (held_while_waiting(head->type) && !self->replayed_.empty()) {
        const unsigned time = gdk_event_get_time(e);
        const auto it = std::find_if(self->replayed_.begin(), self->replayed_.end(), [&](const replayed_event& r) {
            return r.type == head->type && r.window == head->window && r.time == time;
        });
        if (it != self->replayed_.end()) {
            given_in = it->moment;
            self->replayed_.erase(self->replayed_.begin(), it + 1);
        }
    }
    if (self->waiting_ && held_while_waiting(head->type)) {
        const unsigned moment = given_in ? *given_in : self->input_moment();
        // Bounded: a key held down through a long wait must not fill the memory; closes are always kept.
        if (self->held_events_.size() >= kHeldInputBound && head->type != kGdkDelete) {
            if (acts_when_delivered(head->type)) self->held_input_dropped();
            return;
        }
        if (_GdkEvent* copy = gdk_event_copy(e)) self->held_events_.push_back({copy, moment});
        return;
    }
    if (given_in && head->type != kGdkDelete && !self->may_deliver_held(*given_in, acts_when_delivered(head->type)))
        return;
    if ((head->type == kGdkKeyPress || head->type == kGdkKeyRelease) && !self->open_boxes_.empty() &&
        std::chrono::steady_clock::now() < self->key_guard_until_)
        return;
    // A close while a box holds the input: GTK would drop it, the window must not lose it.
    if (head->type == kGdkDelete && !self->open_boxes_.empty()) self->closes_under_boxes_.push_back(head->window);
    gtk_main_do_event(e);
}

void wx_backend::honour_closes_under_boxes() {
    if (!open_boxes_.empty() || closes_under_boxes_.empty()) return;
    std::vector<void*> closed;
    closed.swap(closes_under_boxes_);
    std::vector<dialog*> tops;
    {
        std::lock_guard<std::mutex> l(mutex_);
        for (const dialog* d : alive_) tops.push_back(const_cast<dialog*>(d));
    }
    for (dialog* d : tops) {
        window* w = data_of(*d);
        if (!w || !w->top || w->win != w->top) continue;
        _GdkWindow* mine = gtk_widget_get_window(reinterpret_cast<_GtkWidget*>(w->top->GetHandle()));
        if (!mine || std::find(closed.begin(), closed.end(), static_cast<void*>(mine)) == closed.end()) continue;
        // After the box's own handler has returned, as if the close had come then.
        post([this, d] {
            if (alive(d)) d->dispatch_close();
        });
    }
}

namespace {
void see_gdk_event(_GdkEvent* event, void* backend) { wx_backend::see_toolkit_event(event, backend); }
}  // namespace

int wx_backend::run_modal(dialog& dlg) {
    gdk_event_handler_set(&see_gdk_event, this, nullptr);
    auto* w = new window;
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    if (dlg.tmpl().style & ds_minimize_box) style |= wxMINIMIZE_BOX;
    if (dlg.tmpl().style & ds_maximize_box) style |= wxMAXIMIZE_BOX;
    if (dlg.tmpl().style & ds_resizable) style |= wxRESIZE_BORDER;
    auto* d = new wxDialog(nullptr, wxID_ANY, wx_text(dlg.window_text()), wxDefaultPosition, wxDefaultSize, style);
    w->win = d;
    w->top = d;
    use_compact_controls();
    d->SetFont(dialog_font(dlg.tmpl().font_face, dlg.tmpl().font_points + font_step_));
    w->units = measure_base_units(*d);
    dlg.backend_data = w;
    {
        std::lock_guard<std::mutex> l(mutex_);
        alive_.insert(&dlg);
    }
    // The controls lie in a scrolled area as large as the template. The window shows as much of it
    // as the screen holds (a laptop's 1366 x 768 holds less than the main window's width) and
    // scrolls the rest into view; it never shrinks below that.
    auto* canvas = new wxScrolledWindow(d, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    canvas->SetScrollRate(10, 10);
    w->canvas = canvas;
    auto* fill = new wxBoxSizer(wxVERTICAL);
    fill->Add(canvas, 1, wxEXPAND);
    d->SetSizer(fill);
    const rect size = to_pixels(dlg, 0, 0, dlg.tmpl().cx, dlg.tmpl().cy);
    canvas->SetVirtualSize(size.width(), size.height());
    d->SetClientSize(size.width(), size.height());
    {
        const int display = wxDisplay::GetFromWindow(d);
        const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
        const wxSize frame = d->GetSize() - d->GetClientSize();  // title bar and borders
        const wxSize room(std::max(200, area.width - frame.x), std::max(150, area.height - frame.y));
        const wxSize shown(std::min(size.width(), room.x), std::min(size.height(), room.y));
        d->SetClientSize(shown);
        d->SetMinClientSize(shown);
    }
    build(dlg, *w);
    for (const auto& s : dlg.all_states())
        if (s.tmpl.id != -1) sync(dlg, s.tmpl.id);
    // Controls without an id never change: place them once.
    auto states = dlg.all_states();
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].tmpl.id != -1) continue;
        const auto& t = states[i].tmpl;
        place(w->controls[i], to_pixels(dlg, t.x, t.y, t.cx, t.cy));
        fit_caption_of(*w->controls[i], t.kind);
        w->controls[i]->Show(states[i].visible);
        w->controls[i]->Enable(states[i].enabled);
    }

    d->Bind(wxEVT_CHAR_HOOK, [this, &dlg](wxKeyEvent& ev) {
        int code = ev.GetKeyCode();
        if (!alive(&dlg) || (code != WXK_ESCAPE && code != WXK_RETURN && code != WXK_NUMPAD_ENTER)) {
            ev.Skip();
            return;
        }
        // The key goes to the page holding the focus, if any, so its own key handling sees it first.
        dialog* target = &dlg;
        wxWindow* f = wxWindow::FindFocus();
        for (dialog* page : dlg.children()) {
            window* pw = data_of(*page);
            if (pw && f && pw->win && (f == pw->win || pw->win->IsDescendant(f))) target = page;
        }
        target->dispatch_key(code == WXK_ESCAPE ? key::escape : key::enter);
    });
    d->Bind(wxEVT_CLOSE_WINDOW, [this, &dlg](wxCloseEvent& ev) {
        if (!alive(&dlg)) return;
        dlg.dispatch_close();
        if (!dlg.ended() && ev.CanVeto()) ev.Veto();
    });

    // The window's own system-menu entries: the toolkit's title-bar menu cannot be extended, so
    // they make the context menu of the window's background (a right click there, or the menu key).
    d->Bind(wxEVT_CONTEXT_MENU, [this, &dlg, d, canvas](wxContextMenuEvent& ev) {
        const auto entries = alive(&dlg) ? dlg.system_menu() : std::vector<dialog::system_menu_entry>{};
        if (entries.empty() || (ev.GetEventObject() != d && ev.GetEventObject() != canvas)) {
            ev.Skip();
            return;
        }
        wxMenu menu;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) menu.AppendSeparator();
            menu.Append(wxID_HIGHEST + 1 + static_cast<int>(i), wx_text(entries[i].text));
        }
        const int chosen = d->GetPopupMenuSelectionFromUser(menu) - (wxID_HIGHEST + 1);
        if (chosen >= 0 && chosen < static_cast<int>(entries.size()) && alive(&dlg))
            dlg.dispatch_sys_command(entries[chosen].command);
    });

    dlg.mark_created();
    dlg.on_init_dialog();
    if (dlg.ended()) return dlg.end_result();
    {
        // Mouse events of the window and of its picture frames reach the dialog in client pixels.
        auto relay = [this, &dlg, canvas](wxWindow* from, mouse_event e) {
            from->Bind(e == mouse_event::left_down    ? wxEVT_LEFT_DOWN
                       : e == mouse_event::left_up    ? wxEVT_LEFT_UP
                       : e == mouse_event::move       ? wxEVT_MOTION
                       : e == mouse_event::right_down ? wxEVT_RIGHT_DOWN
                                                      : wxEVT_MOUSEWHEEL,
                       [this, &dlg, canvas, from, e](wxMouseEvent& ev) {
                           ev.Skip();
                           if (!alive(&dlg)) return;
                           // In the window's unscrolled client pixels, where the template placed
                           // its controls.
                           const wxPoint p = canvas->CalcUnscrolledPosition(
                               canvas->ScreenToClient(from->ClientToScreen(ev.GetPosition())));
                           dlg.dispatch_mouse(e, p.x, p.y, ev.GetWheelRotation());
                       });
        };
        std::vector<wxWindow*> sources{d, canvas};
        const auto all = dlg.all_states();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].tmpl.kind == control_kind::static_frame && w->controls[i]) sources.push_back(w->controls[i]);
        for (wxWindow* from : sources)
            for (mouse_event e : {mouse_event::left_down, mouse_event::left_up, mouse_event::move,
                                  mouse_event::right_down, mouse_event::wheel})
                relay(from, e);
    }
    if (dlg.tmpl().style & ds_resizable) {
        d->Bind(wxEVT_SIZE, [this, &dlg, d](wxSizeEvent& ev) {
            ev.Skip();
            if (!alive(&dlg)) return;
            const wxSize client = d->GetClientSize();
            dlg.dispatch_size(d->IsMaximized() ? 2 : d->IsIconized() ? 1 : 0, client.GetWidth(), client.GetHeight());
        });
    }
    d->CentreOnScreen();
    if (!dump_path_.empty()) {
        dialog* p = &dlg;
        wxTheApp->CallAfter([this, p] {
            if (alive(p)) dump(*p);
        });
        // Written again while the window runs, so a test sees what a login or a preview changed.
        auto& t = w->timers[kDumpTimer];
        t = std::make_unique<wxTimer>();
        t->Bind(wxEVT_TIMER, [this, p](wxTimerEvent&) {
            if (!waiting_ && alive(p)) dump(*p);
        });
        t->Start(500);
    }
    d->ShowModal();
    return dlg.end_result();
}

void wx_backend::create_child(dialog& page) {
    dialog* parent = page.parent();
    window* pw = parent ? data_of(*parent) : nullptr;
    if (!pw || !pw->win) return;
    auto* w = new window;
    w->top = pw->top;
    auto* panel = new wxPanel(pw->canvas ? static_cast<wxWindow*>(pw->canvas) : pw->win, wxID_ANY);
    w->win = panel;
    page.backend_data = w;
    {
        std::lock_guard<std::mutex> l(mutex_);
        alive_.insert(&page);
    }
    build(page, *w);
    for (const auto& s : page.all_states()) {
        if (s.tmpl.id != -1) {
            sync(page, s.tmpl.id);
        }
    }
    auto states = page.all_states();
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].tmpl.id != -1) continue;
        const auto& t = states[i].tmpl;
        place(w->controls[i], to_pixels(page, t.x, t.y, t.cx, t.cy));
        fit_caption_of(*w->controls[i], t.kind);
        w->controls[i]->Show(states[i].visible);
    }
    sync(page, -1);
}

void wx_backend::destroy(dialog& dlg) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        alive_.erase(&dlg);
    }
    window* w = data_of(dlg);
    if (!w) return;
    dlg.backend_data = nullptr;
    for (auto& t : w->timers) t.second->Stop();
    // Pages are child windows: they go with their parent's window.
    for (dialog* page : dlg.children()) {
        if (window* cw = data_of(*page)) {
            cw->win = nullptr;
            cw->top = nullptr;
        }
    }
    if (w->win) w->win->Destroy();
    delete w;
}

void wx_backend::end_modal(dialog& dlg, int result) {
    window* w = data_of(dlg);
    if (!w || !w->top || w->win != w->top) return;
    auto end = [this, &dlg, result] {
        window* ww = data_of(dlg);
        if (alive(&dlg) && ww && ww->top && ww->top->IsModal()) ww->top->EndModal(result);
    };
    if (on_ui_thread())
        end();
    else
        post(end);
}

bool wx_backend::forward_to_ui_thread(dialog& dlg, std::function<void(dialog&)> work) {
    if (on_ui_thread()) return false;
    dialog* p = &dlg;
    post([this, p, work = std::move(work)] {
        if (alive(p)) work(*p);
    });
    return true;
}

void wx_backend::state_changed(dialog& dlg, int id) {
    if (forward_to_ui_thread(dlg, [this, id](dialog& d) { sync(d, id); })) return;
    sync(dlg, id);
}

bool wx_backend::open_document(const std::string& path) {
    // The desktop's viewer for the file's kind; a machine without one simply opens nothing.
    return wxLaunchDefaultApplication(wxString::FromUTF8(path.c_str()));
}

void wx_backend::show_busy(bool on) {
    // The toolkit changes the cursor of every window and flushes the display at once, so it
    // shows while this thread stays in the blocking call.
    if (on)
        wxBeginBusyCursor();
    else
        wxEndBusyCursor();
}

int wx_backend::message_box(dialog* owner, const message_box_request& request) {
    box_opening();
    long style = 0;
    switch (request.type & 0xF) {
        case mb_ok_cancel:
        case mb_retry_cancel: style = wxOK | wxCANCEL; break;
        case mb_yes_no: style = wxYES_NO; break;
        case mb_yes_no_cancel:
        case mb_abort_retry_ignore: style = wxYES_NO | wxCANCEL; break;
        default: style = wxOK; break;
    }
    switch (request.type & 0xF0) {
        case mb_icon_error: style |= wxICON_ERROR; break;
        case mb_icon_question: style |= wxICON_QUESTION; break;
        case mb_icon_warning: style |= wxICON_WARNING; break;
        case mb_icon_information: style |= wxICON_INFORMATION; break;
        default: break;
    }
    wxWindow* parent = nullptr;
    if (owner)
        if (window* w = data_of(*owner)) parent = w->win;
    wxMessageDialog box(parent, wx_text(request.text), wx_text(request.caption), style);
    unsigned buttons = request.type & 0xF;
    if (buttons == mb_retry_cancel) box.SetOKCancelLabels("Retry", "Cancel");
    if (buttons == mb_abort_retry_ignore) box.SetYesNoCancelLabels("Abort", "Retry", "Ignore");
    // Boxes are modal, so they end innermost first: this one keeps its place in the list, which
    // a close by the program empties.
    open_boxes_.emplace_back(owner, &box);
    if (buttons != mb_ok) key_guard_until_ = std::chrono::steady_clock::now() + kQuestionKeyGuard;
    // The toolkit's own yields put its handler back: a box sees the closes that come while it shows.
    gdk_event_handler_set(&see_gdk_event, this, nullptr);
    const std::size_t place = open_boxes_.size() - 1;
    int r = box.ShowModal();
    const bool closed = open_boxes_[place].second == nullptr;
    open_boxes_.erase(open_boxes_.begin() + static_cast<std::ptrdiff_t>(place));
    honour_closes_under_boxes();
    if (closed) return id_cancel;
    if (buttons == mb_retry_cancel && r == wxID_OK) return id_retry;
    if (buttons == mb_abort_retry_ignore) return r == wxID_YES ? id_abort : r == wxID_NO ? id_retry : id_ignore;
    return to_result(r);
}

void wx_backend::close_message_boxes(dialog* owner) {
    for (auto it = open_boxes_.rbegin(); it != open_boxes_.rend(); ++it) {
        if (it->first != owner || !it->second) continue;
        auto* box = static_cast<wxMessageDialog*>(it->second);
        it->second = nullptr;  // closed once
        if (auto* widget = box->GetHandle()) {
            // The response ends the box's loop; hidden at once, since that loop returns only when
            // the work running inside it (this call's caller) has returned.
            gtk_dialog_response(reinterpret_cast<_GtkDialog*>(widget), kGtkResponseDeleteEvent);
            gtk_widget_hide(reinterpret_cast<_GtkWidget*>(widget));
        }
    }
}

std::optional<std::string> wx_backend::file_dialog(dialog* owner, const file_dialog_request& request) {
    box_opening();
    std::string filter = request.filter;
    while (!filter.empty() && filter.back() == '|') filter.pop_back();
    long style = request.open ? wxFD_OPEN : wxFD_SAVE;
    if (request.open && request.must_exist) style |= wxFD_FILE_MUST_EXIST;
    if (!request.open && request.confirm_overwrite) style |= wxFD_OVERWRITE_PROMPT;
    wxWindow* parent = nullptr;
    if (owner)
        if (window* w = data_of(*owner)) parent = w->win;
    wxFileDialog fd(parent, wx_text(request.title), wx_text(request.initial_folder), wx_text(request.initial_name),
                    filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wx_text(filter), style);
    if (fd.ShowModal() != wxID_OK) return std::nullopt;
    return std_text(fd.GetPath());
}

void wx_backend::set_timer(dialog& dlg, int timer_id, unsigned milliseconds) {
    // wx timers start and stop only on the interface thread: a worker's request goes there, in
    // order with its other requests.
    if (forward_to_ui_thread(dlg, [this, timer_id, milliseconds](dialog& d) { set_timer(d, timer_id, milliseconds); }))
        return;
    window* w = data_of(dlg);
    if (!w || !w->win) return;
    auto& t = w->timers[timer_id];
    if (!t) {
        t = std::make_unique<wxTimer>();
        dialog* p = &dlg;
        t->Bind(wxEVT_TIMER, [this, p, timer_id](wxTimerEvent&) {
            // A tick while the interface thread waits on a call would run a handler inside the
            // one that waits: it is left out (the timer ticks again).
            if (waiting_) return;
            if (alive(p)) p->dispatch_timer(timer_id);
        });
    }
    t->Start(static_cast<int>(milliseconds));
}

void wx_backend::kill_timer(dialog& dlg, int timer_id) {
    if (forward_to_ui_thread(dlg, [this, timer_id](dialog& d) { kill_timer(d, timer_id); })) return;
    window* w = data_of(dlg);
    if (!w) return;
    auto it = w->timers.find(timer_id);
    if (it != w->timers.end()) it->second->Stop();
}

void wx_backend::run_while_drawing(const std::function<void()>& work) {
    // Nested (a call made by work that a wait let run) or without a toolkit: right here.
    if (waiting_ || !wxTheApp) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
            g_main_context_wakeup(nullptr);
        });
    } catch (const std::system_error&) {
        work();
        return;
    }
    waiting_ = true;
    // Work queued for this thread (a worker's, a posted close) waits too, in its order.
    wxTheApp->SuspendProcessingOfPendingEvents();
    // The toolkit's own yields put its handler back: the held events pass here first.
    gdk_event_handler_set(&see_gdk_event, this, nullptr);
    while (!done.load()) g_main_context_iteration(nullptr, 1);
    helper.join();
    waiting_ = false;
    wxTheApp->ResumeProcessingOfPendingEvents();
    // As if they came now, each judged by its moment as it comes out: a box the caller opens next
    // makes them stale (a close under it is kept for after it).
    std::vector<held_event> held;
    held.swap(held_events_);
    for (const held_event& h : held) {
        const auto* head = reinterpret_cast<const gdk_event_head*>(h.event);
        if (replayed_.size() >= kHeldInputBound) replayed_.erase(replayed_.begin());
        replayed_.push_back({head->type, head->window, gdk_event_get_time(h.event), h.moment});
        gdk_event_put(h.event);
        gdk_event_free(h.event);
    }
    if (failure) std::rethrow_exception(failure);
}

void wx_backend::post(std::function<void()> work) {
    if (wxTheApp) wxTheApp->CallAfter([work = std::move(work)] { work(); });
}

bool wx_backend::pump() {
    if (!wxTheApp) return false;
    bool any = wxTheApp->HasPendingEvents();
    wxTheApp->ProcessPendingEvents();
    return any;
}

void wx_backend::dump(dialog& dlg) const {
    // Gathered whole, then replaces the old dump only when every byte was written: a reader never sees
    // half a dump, and a failed write keeps the last good one.
    struct replace_when_done {
        const std::string& path;
        const std::ostringstream& out;
        ~replace_when_done() { qvs::os::replace_file(path, out.str()); }
    };
    std::ostringstream out;
    replace_when_done done{dump_path_, out};
    window* w = data_of(dlg);
    if (!w || !w->top) return;
    // The columns after the text: the width the caption needs in the control's own font (0 without
    // one), whether the control itself is shown, its page or window aside, and the item a drop-down
    // list shows (-1: none, or no list).
    auto line = [&out](const std::string& owner, int id, const char* kind, wxWindow* c, const std::string& text,
                       int needed = 0) {
        wxRect r = c->GetRect();
        const auto* list = dynamic_cast<wxChoice*>(c);
        out << owner << '\t' << id << '\t' << kind << '\t' << (c->IsShownOnScreen() ? 1 : 0) << '\t'
            << (c->IsEnabled() ? 1 : 0) << '\t' << r.x << ',' << r.y << ',' << r.width << ',' << r.height << '\t'
            << text << '\t' << needed << '\t' << (c->IsShown() ? 1 : 0) << '\t' << (list ? list->GetSelection() : -1)
            << '\n';
    };
    wxRect client = w->top->GetClientRect();
    out << "title\t" << std_text(w->top->GetTitle()) << '\n';
    out << "client\t" << client.width << ',' << client.height << '\n';
    if (w->canvas) {
        // The scrolled area: its whole size, the part shown, and how far it is scrolled (the
        // controls' places below are where they show now).
        const wxSize whole = w->canvas->GetVirtualSize(), shown = w->canvas->GetClientSize();
        const wxPoint start = w->canvas->CalcUnscrolledPosition(wxPoint(0, 0));
        out << "canvas\t" << whole.x << ',' << whole.y << '\t' << shown.x << ',' << shown.y << '\t' << start.x << ','
            << start.y << '\n';
    }
    auto controls = [&](const dialog& d, const window& dw, const std::string& owner) {
        auto states = d.all_states();
        for (std::size_t i = 0; i < states.size() && i < dw.controls.size(); ++i) {
            wxWindow* c = dw.controls[i];
            const auto& t = states[i].tmpl;
            std::string text;
            wxString shown;  // what the needed width is measured for
            if (auto* e = dynamic_cast<wxTextCtrl*>(c))
                shown = e->GetValue();
            else if (auto* nb = dynamic_cast<wxNotebook*>(c)) {
                for (std::size_t p = 0; p < nb->GetPageCount(); ++p)
                    text += (p ? "|" : "") + std_text(nb->GetPageText(p));
            } else if (auto* ch = dynamic_cast<wxChoice*>(c)) {
                for (unsigned p = 0; p < ch->GetCount(); ++p) text += (p ? "|" : "") + std_text(ch->GetString(p));
            } else if (auto* f = dynamic_cast<picture_frame*>(c))
                text = f->showing() ? "picture" : "";
            else if (auto* wl = dynamic_cast<wrapping_label*>(c))
                shown = wl->caption();  // as given, not broken into lines
            else
                shown = c->GetLabel();
            if (!shown.empty()) text = std_text(shown);
            int needed = needed_width(*c, t, shown);
            // A drop-down list may come to show any of its items.
            if (auto* ch = dynamic_cast<wxChoice*>(c))
                for (unsigned p = 0; p < ch->GetCount(); ++p)
                    needed = std::max(needed, needed_width(*c, t, ch->GetString(p)));
            line(owner, t.id, kind_name(t.kind), c, text, needed);
        }
    };
    controls(dlg, *w, "control");
    for (dialog* page : dlg.children()) {
        window* pw = data_of(*page);
        if (!pw || !pw->win) continue;
        line("page", page->tmpl().id, "page", pw->win, "");
        controls(*page, *pw, "page" + std::to_string(page->tmpl().id));
    }
    // Where the keyboard is: a control (owner and id), or the toolkit's class of a window that is none.
    if (wxWindow* f = wxWindow::FindFocus()) {
        std::string owner = "?";
        int id = -1;
        auto find_in = [&](const dialog& d, const window& dw, const std::string& name) {
            const auto states = d.all_states();
            for (std::size_t i = 0; i < states.size() && i < dw.controls.size(); ++i)
                if (dw.controls[i] && (dw.controls[i] == f || dw.controls[i]->IsDescendant(f))) {
                    owner = name;
                    id = states[i].tmpl.id;
                }
        };
        find_in(dlg, *w, "control");
        for (dialog* page : dlg.children())
            if (window* pw = data_of(*page); pw && pw->win)
                find_in(*page, *pw, "page" + std::to_string(page->tmpl().id));
        out << "focus\t" << owner << '\t' << id << '\t' << std_text(f->GetClassInfo()->GetClassName()) << '\n';
    }
    // The message boxes open now, each text on one line (line ends and tabs written as \n and \t):
    // what a box says, for the tests.
    for (const auto& open : open_boxes_) {
        if (!open.second) continue;
        std::string text;
        for (const char c : std_text(static_cast<wxMessageDialog*>(open.second)->GetMessage()))
            text += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
        out << "box\t" << text << '\n';
    }
    // Texts the program may put into a control later, measured in it now.
    for (const auto& m : texts_to_measure_) {
        const dialog* d = nullptr;
        if (m.owner == "control")
            d = &dlg;
        else
            for (const dialog* page : dlg.children())
                if (m.owner == "page" + std::to_string(page->tmpl().id)) d = page;
        const window* dw = d ? data_of(*d) : nullptr;
        if (!dw || !dw->win) continue;
        const auto at = dw->index.find(m.id);
        if (at == dw->index.end()) continue;
        wxWindow* c = dw->controls[at->second];
        line(m.owner, m.id, "measured", c, m.text, needed_width(*c, d->state(m.id).tmpl, wx_text(m.text)));
    }
}

void wx_backend::measure_in_dump(const std::string& path) {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        std::istringstream fields(l);
        measured_text m;
        std::string id;
        if (std::getline(fields, m.owner, '\t') && std::getline(fields, id, '\t') && std::getline(fields, m.text)) {
            m.id = std::atoi(id.c_str());
            texts_to_measure_.push_back(std::move(m));
        }
    }
}

}  // namespace qvs::ui
