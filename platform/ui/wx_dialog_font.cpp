/*
 * Chooses, measures and sizes the fonts of dialog controls, and makes GTK controls more compact.
 * Every width helper measures text with a client DC set to a given font, after removing mnemonic
 * ampersands from the caption. fitted_font uses those widths to shrink a font until a caption fits
 * its control. wrapped_text uses them to break a caption into lines at a pixel width.
 * wrapped_width then checks whether those lines fit the control's height. use_compact_controls
 * installs one screen-wide GTK style sheet, once per process.
 */
#include "wx_dialog_font.h"

#include <wx/dcclient.h>
#include <wx/fontenum.h>

#include <algorithm>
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
    // A zero or negative size falls back to 9 points.
    const int size = points > 0 ? points : 9;
    const wxString wanted = wxString::FromUTF8(face.c_str());
    // An empty face skips straight to the fallback list; the first installed face wins.
    if (!wanted.empty() && wxFontEnumerator::IsValidFacename(wanted)) return wxFont(wxFontInfo(size).FaceName(wanted));
    for (const char* f : kFallbackFaces)
        if (wxFontEnumerator::IsValidFacename(f)) return wxFont(wxFontInfo(size).FaceName(f));
    // When no listed face is installed, the toolkit's default face is used at the chosen size.
    return wxFont(wxFontInfo(size));
}

base_units measure_base_units(wxWindow& w) {
    wxClientDC dc(&w);
    dc.SetFont(w.GetFont());
    wxCoord width = 0, height = 0;
    dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &width, &height);
    base_units u;
    // The 52 letters span two alphabets, so width/26 is the width of two letters; adding 1 and
    // halving rounds the one-letter average, e.g. 364 px gives (14 + 1) / 2 = 7.
    u.x = static_cast<int>((width / 26 + 1) / 2);
    u.y = static_cast<int>(height);
    // A zero extent, such as from a window with no usable font, falls back to 7 by 15.
    if (u.x <= 0) u.x = 7;
    if (u.y <= 0) u.y = 15;
    return u;
}

namespace {
// The caption as the control shows it: "&&" is an ampersand, a single "&" marks the mnemonic.
wxString shown_caption(const wxString& text) {
    wxString shown = text;
    // The placeholder keeps escaped ampersands from being stripped with the single ones, so "Save
    // && &Quit" shows as "Save & Quit".
    shown.Replace("&&", "\x01");
    shown.Replace("&", "");
    shown.Replace("\x01", "&");
    return shown;
}

int text_width(wxWindow& control, const wxFont& font, const wxString& text) {
    wxClientDC dc(&control);
    dc.SetFont(font);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(text, &w, &h);
    return static_cast<int>(w);
}
}  // namespace

int caption_width(wxWindow& control, const wxFont& font, const wxString& text) {
    return text_width(control, font, shown_caption(text));
}

int caption_width(wxWindow& control, const wxString& text) { return caption_width(control, control.GetFont(), text); }

wxFont fitted_font(wxWindow& control, const wxString& text, int padding) {
    // Starting from the parent's font keeps repeated calls from shrinking an already shrunk font
    // further.
    const wxFont base = control.GetParent() ? control.GetParent()->GetFont() : control.GetFont();
    const int available = control.GetSize().x - padding;
    if (text.empty() || available <= 0 || caption_width(control, base, text) <= available) return base;
    wxFont f = base;
    // Tries half-point steps down to 7 points, e.g. 9, then 8.5, 8 and so on to 7.
    for (double points = base.GetFractionalPointSize() - 0.5; points >= 7.0; points -= 0.5) {
        f.SetFractionalPointSize(points);
        if (caption_width(control, f, text) <= available) return f;
    }
    // If nothing fits, the font is left at the last size tried; a base below 7.5 points never
    // enters the loop and comes back unchanged.
    return f;
}

void fit_caption(wxWindow& control, const wxString& text, int padding) {
    control.SetFont(fitted_font(control, text, padding));
}

wxString wrapped_text(wxWindow& control, const wxString& text, int width) {
    // A width of 1 or less means the control has no real size yet, so the caption comes back
    // unwrapped.
    if (width <= 1) return shown_caption(text);  // not placed yet
    const wxFont font = control.GetFont();
    auto fits = [&](const wxString& line) { return text_width(control, font, line) <= width; };
    wxString out, line;
    auto end_line = [&] {
        if (!out.empty()) out += '\n';
        out += line;
        line.clear();
    };
    wxString rest = shown_caption(text);
    while (!rest.empty()) {
        // Splits at single spaces, so a run of spaces yields empty words.
        const int space = rest.Find(' ');
        const wxString word = space == wxNOT_FOUND ? rest : rest.Left(static_cast<size_t>(space));
        rest = space == wxNOT_FOUND ? wxString() : rest.Mid(static_cast<size_t>(space) + 1);
        const wxString joined = line.empty() ? word : line + ' ' + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        // The word does not fit after the current line, so that line is closed before the word
        // starts a new one.
        if (!line.empty()) end_line();
        // A word wider than a whole line goes over as many lines as it takes.
        for (wxString piece = word; !piece.empty();) {
            size_t n = piece.length();
            while (n > 1 && !fits(piece.Left(n))) --n;
            line = piece.Left(n);
            piece = piece.Mid(n);
            // The last piece stays open so that following words can join its line.
            if (!piece.empty()) end_line();
        }
    }
    // Closes the final line; an empty caption still yields one empty line.
    if (!line.empty() || out.empty()) end_line();
    return out;
}

int wrapped_width(wxWindow& control, const wxString& text) {
    const wxString shown = shown_caption(text);
    const wxSize size = control.GetSize();
    wxClientDC dc(&control);
    dc.SetFont(control.GetFont());
    wxCoord w = 0, h = 0;
    dc.GetMultiLineTextExtent(wrapped_text(control, text, size.x), &w, &h);
    // If the wrapped lines fit the control's height, the widest line's width is the answer.
    if (h <= size.y) return static_cast<int>(w);
    dc.GetTextExtent(shown, &w, &h);
    // Otherwise the single-line width is returned, forced above the control's width so callers see
    // it does not fit.
    return std::max(static_cast<int>(w), size.x + 1);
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
    // Without a default screen, for example with no display, nothing is installed.
    if (!screen) return;
    _GtkCssProvider* provider = gtk_css_provider_new();
    if (!provider) return;
    // No error pointer is passed, so a failed load goes unreported.
    gtk_css_provider_load_from_data(provider, css, static_cast<long>(std::strlen(css)), nullptr);
    // 800: the priority of the application's own style, above the theme's.
    gtk_style_context_add_provider_for_screen(screen, provider, 800);
}

}  // namespace qvs::ui
