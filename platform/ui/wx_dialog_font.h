// The font a dialog is shown in and the dialog units measured from it, for the wxWidgets backend.
#pragma once

#include <wx/font.h>
#include <wx/window.h>

#include <string>

namespace qvs::ui {

// The template's font when the machine has it; otherwise an installed face that covers both Latin
// and Chinese texts, so the captions keep the width the template was laid out for.
wxFont dialog_font(const std::string& face, int points);

// Dialog base units of a window's font, measured as the dialog templates define them: the average
// width of the 52 Latin letters and the font's line height.
struct base_units {
    int x = 0, y = 0;
};
base_units measure_base_units(wxWindow& w);

// A caption wider than its control gets the control's font made smaller, in half points down to
// 7 points, until it fits; a caption that fits keeps the dialog's font.
void fit_caption(wxWindow& control, const wxString& text, int padding);
// The font fit_caption gives the control for this caption, the control left as it is.
wxFont fitted_font(wxWindow& control, const wxString& text, int padding);
// Width in pixels of the control's caption in its current font, or in `font`.
int caption_width(wxWindow& control, const wxString& text);
int caption_width(wxWindow& control, const wxFont& font, const wxString& text);

// The caption as shown (mnemonic marks taken out) broken at spaces into lines no wider than
// `width` in the control's font; a word wider than a line is broken between its characters.
wxString wrapped_text(wxWindow& control, const wxString& text, int width);
// The width a wrapping label needs for the text: its widest line when the lines fit the label's
// height, otherwise the text's width on one line (more than the label has).
int wrapped_width(wxWindow& control, const wxString& text);

// Trims the desktop theme's generous padding of edits, buttons and drop-down lists, so a control
// fits the slot its template gives it. Applied once, for the whole program.
void use_compact_controls();

}  // namespace qvs::ui
