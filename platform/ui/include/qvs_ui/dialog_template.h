// Dialog templates held as data: a dialog's size, font, style and its controls by id.
#pragma once

#include <string>
#include <vector>

namespace qvs::ui {

enum class control_kind {
    edit,
    push_button,
    default_push_button,
    label,
    static_frame,  // a plain rectangle other code draws into (preview windows)
    group_box,
    drop_list,  // combo box with a drop-down list and no free text
    list_view,
    tab,
    slider,
    progress,
    check_box,
};

// Control style bits; only the ones the kind understands are used.
enum control_style : unsigned {
    cs_none = 0,
    cs_password = 1u << 0,
    cs_digits = 1u << 1,  // edit accepting digits only
    cs_read_only = 1u << 2,
    cs_report = 1u << 3,  // list view in report mode
    cs_single_sel = 1u << 4,
    cs_no_scroll = 1u << 5,
    cs_center = 1u << 6,
    cs_vertical = 1u << 7,
    cs_bitmap = 1u << 8,  // button showing a bitmap in place of its caption
    cs_tab_stop = 1u << 9,
    cs_wrap = 1u << 10,  // label whose text wraps onto the lines its height holds
};

enum dialog_style : unsigned {
    ds_none = 0,
    ds_popup = 1u << 0,
    ds_caption = 1u << 1,
    ds_system_menu = 1u << 2,
    ds_minimize_box = 1u << 3,
    ds_modal_frame = 1u << 4,
    ds_child = 1u << 5,
    ds_resizable = 1u << 6,  // a sizing border; the dialog hears its size changes (on_size)
    ds_maximize_box = 1u << 7,
};

struct control_template {
    int id = -1;  // -1: a control nothing addresses (plain labels, group boxes)
    control_kind kind = control_kind::label;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    unsigned style = cs_none;
    std::string caption;
    bool hidden = false;
    bool disabled = false;
};

struct dialog_template {
    int id = 0;
    int cx = 0, cy = 0;  // dialog units
    std::string font_face;
    int font_points = 9;
    unsigned style = ds_none;
    std::string caption;
    std::vector<control_template> controls;
};

// The control with this id, or null. Controls with id -1 are never found.
const control_template* find_control(const dialog_template& tmpl, int id);

}  // namespace qvs::ui
