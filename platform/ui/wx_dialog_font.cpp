#include "wx_dialog_font.h"

#include <wx/dcclient.h>
#include <wx/fontenum.h>

#include <cstring>

// The few GTK calls that install a style sheet for the whole screen. wxWidgets runs on GTK 3 here and
// links it already; its own headers do not offer a screen-wide style.
extern "C" {
struct _GtkCssProvider;
struct _GdkScreen;
_GtkCssProvider* gtk_css_provider_new(void);
int gtk_css_provider_load_from_data(_GtkCssProvider* provider, const char* data, long length, void** error);
_GdkScreen* gdk_screen_get_default(void);
void gtk_style_context_add_provider_for_screen(_GdkScreen* screen, void* provider, unsigned priority);
}

namespace qvs::ui {

namespace {
const char* const kFallbackFaces[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback"};
}  // namespace

wxFont dialog_font(const std::string& face, int points) {
    const int size = points > 0 ? points : 9;
    const wxString wanted = wxString::FromUTF8(face.c_str());
    if (!wanted.empty() && wxFontEnumerator::IsValidFacename(wanted)) return wxFont(wxFontInfo(size).FaceName(wanted));
    for (const char* f : kFallbackFaces)
        if (wxFontEnumerator::IsValidFacename(f)) return wxFont(wxFontInfo(size).FaceName(f));
    return wxFont(wxFontInfo(size));
}

base_units measure_base_units(wxWindow& w) {
    wxClientDC dc(&w);
    dc.SetFont(w.GetFont());
    wxCoord width = 0, height = 0;
    dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &width, &height);
    base_units u;
    u.x = static_cast<int>((width / 26 + 1) / 2);
    u.y = static_cast<int>(height);
    if (u.x <= 0) u.x = 7;
    if (u.y <= 0) u.y = 15;
    return u;
}

int caption_width(wxWindow& control, const wxString& text) {
    wxString shown = text;
    shown.Replace("&&", "\x01");
    shown.Replace("&", "");
    shown.Replace("\x01", "&");
    wxClientDC dc(&control);
    dc.SetFont(control.GetFont());
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(shown, &w, &h);
    return static_cast<int>(w);
}

void fit_caption(wxWindow& control, const wxString& text, int padding) {
    const wxFont base = control.GetParent() ? control.GetParent()->GetFont() : control.GetFont();
    control.SetFont(base);
    const int available = control.GetSize().x - padding;
    if (text.empty() || available <= 0 || caption_width(control, text) <= available) return;
    wxFont f = base;
    for (double points = base.GetFractionalPointSize() - 0.5; points >= 7.0; points -= 0.5) {
        f.SetFractionalPointSize(points);
        control.SetFont(f);
        if (caption_width(control, text) <= available) return;
    }
}

void use_compact_controls() {
    static bool done = false;
    if (done) return;
    done = true;
    static const char css[] = "entry { min-height: 0; padding: 0 3px; }\n"
                              "button { min-height: 0; min-width: 0; padding: 0 4px; }\n"
                              "combobox button, combobox box { min-height: 0; padding: 0 3px; }\n"
                              "combobox arrow { min-height: 0; min-width: 10px; }\n"
                              "notebook tab { min-height: 0; padding: 2px 6px; }\n";
    _GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    _GtkCssProvider* provider = gtk_css_provider_new();
    if (!provider) return;
    gtk_css_provider_load_from_data(provider, css, static_cast<long>(std::strlen(css)), nullptr);
    // 800: the priority of the application's own style, above the theme's.
    gtk_style_context_add_provider_for_screen(screen, provider, 800);
}

}  // namespace qvs::ui
