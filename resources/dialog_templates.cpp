#include "dialog_templates.h"

#include "resource_ids.h"

namespace res {

using namespace qvs::ui;

namespace {

control_template ctl(int id, control_kind kind, int x, int y, int cx, int cy, unsigned style = cs_none,
                     const char* caption = "", bool hidden = false, bool disabled = false) {
    return control_template{id, kind, x, y, cx, cy, style, caption, hidden, disabled};
}

constexpr bool kHidden = true;
constexpr bool kDisabled = true;

dialog_template make_main() {
    dialog_template t;
    t.id = idd_main;
    t.cx = 823;
    t.cy = 304;
    t.font_face = "微软雅黑";
    t.font_points = 9;
    t.style = ds_popup | ds_caption | ds_system_menu | ds_minimize_box | ds_modal_frame;
    t.caption = "QVSP-工厂标定、用户标定、研发调试";
    using k = control_kind;
    t.controls = {
        ctl(1009, k::edit, 650, 9, 54, 12),
        ctl(1010, k::edit, 736, 9, 31, 12),
        ctl(1011, k::edit, 650, 28, 40, 12),
        ctl(1012, k::edit, 728, 28, 39, 12, cs_password),
        ctl(1013, k::default_push_button, 592, 80, 35, 12, cs_none, "登录"),
        ctl(1002, k::push_button, 630, 80, 52, 12, cs_none, "预览", false, kDisabled),
        ctl(1114, k::edit, 360, 271, 20, 12, cs_digits, "", kHidden, kDisabled),
        ctl(1059, k::label, 610, 11, 36, 8, cs_none, "设备IP"),
        ctl(1062, k::label, 711, 11, 22, 8, cs_none, "端口"),
        ctl(1064, k::label, 610, 30, 36, 8, cs_none, "用户名"),
        ctl(1065, k::label, 690, 30, 35, 8, cs_none, "密码"),
        ctl(1000, k::static_frame, 7, 4, 576, 256),
        ctl(1004, k::static_frame, 7, 4, 144, 256),
        ctl(1003, k::static_frame, 151, 4, 144, 256),
        ctl(1006, k::static_frame, 295, 4, 144, 256),
        ctl(1007, k::static_frame, 439, 4, 144, 256),
        ctl(1117, k::edit, 650, 46, 160, 12, cs_read_only),
        ctl(1153, k::label, 610, 47, 36, 8, cs_none, "序列号"),
        ctl(1053, k::edit, 650, 63, 116, 12, cs_read_only),
        ctl(1063, k::label, 610, 64, 36, 8, cs_none, "版本"),
        ctl(1067, k::label, 313, 285, 44, 8, cs_none, "预览通道", kHidden, kDisabled),
        ctl(1069, k::drop_list, 360, 282, 27, 117, cs_none, "", kHidden, kDisabled),
        ctl(1116, k::list_view, 6, 255, 189, 46, cs_report | cs_single_sel | cs_no_scroll, "", kHidden, kDisabled),
        ctl(-1, k::label, 312, 272, 44, 8, cs_none, "拼接起始通道", kHidden, kDisabled),
        ctl(-1, k::label, 384, 272, 37, 8, cs_none, "拼接通道数", kHidden, kDisabled),
        ctl(1112, k::tab, 588, 125, 225, 161),
        ctl(1115, k::edit, 424, 271, 17, 12, cs_digits, "", kHidden, kDisabled),
        ctl(1014, k::push_button, 458, 282, 35, 12, cs_none, "抓图", kHidden, kDisabled),
        ctl(-1, k::label, 395, 285, 28, 8, cs_none, "抓图通道", kHidden, kDisabled),
        ctl(1070, k::drop_list, 425, 282, 27, 117, cs_none, "", kHidden, kDisabled),
        ctl(1015, k::push_button, 507, 282, 47, 12, cs_none, "清空全部抓图", kHidden, kDisabled),
        ctl(-1, k::label, 446, 272, 31, 8, cs_none, "设备编号", kHidden, kDisabled),
        ctl(1118, k::edit, 480, 271, 27, 12, cs_digits, "", kHidden, kDisabled),
        ctl(1017, k::push_button, 778, 21, 35, 12, cs_none, "打开网页"),
        ctl(1149, k::label, 593, 97, 91, 8, cs_none, "视频输出模式"),
        // Wide enough for its longest item, "Divided Panorama", in the fallback fonts too.
        ctl(1071, k::drop_list, 685, 95, 80, 117, cs_none, "", false, kDisabled),
        ctl(1150, k::label, 593, 113, 91, 8, cs_none, "最佳拼接距离（米）"),
        // Not digits-only: a decimal point typed there is refused with a box on Save, never dropped.
        ctl(1125, k::edit, 685, 111, 27, 12, cs_none, "", false, kDisabled),
        ctl(1005, k::push_button, 787, 110, 22, 12, cs_none, "保存", false, kDisabled),
        ctl(-1, k::group_box, 592, 90, 221, 34),
        ctl(1151, k::label, 690, 82, 66, 8, cs_none, "工作模式"),
        ctl(1072, k::drop_list, 760, 80, 48, 117, cs_none, "", false, kDisabled),
        ctl(1008, k::push_button, 776, 6, 39, 12, cs_none, "刷新LOKAR"),
        ctl(1018, k::push_button, 761, 62, 47, 12, cs_none, "抓全景图", kHidden, kDisabled),
        ctl(1087, k::edit, 589, 288, 178, 11, cs_read_only, "", kHidden),
    };
    return t;
}

// The pages sit inside the main window's tab control (225 x 161 units) below its tabs.
dialog_template make_page(int id) {
    dialog_template t;
    t.id = id;
    t.cx = 225;
    t.cy = 150;
    t.font_face = "微软雅黑";
    t.font_points = 9;
    t.style = ds_child;
    return t;
}

// One row per stitching value (label, "-", slider, "+", edit) in a grid inside the group box, then
// accuracy with Save and Default, then the fine-tuning group, then the status line.
dialog_template make_debug_page() {
    dialog_template t = make_page(idd_debug_page);
    using k = control_kind;
    struct row {
        const char* label;
        int minus, slider, plus, edit;
        unsigned edit_style;
    };
    // Fields of view and the centre are never negative; yaw, pitch and roll are, so their
    // edits take a sign and the data exchange checks the number.
    const row rows[] = {
        {"FOVX", idc_fovx_minus, idc_fovx_slider, idc_fovx_plus, idc_fovx, cs_digits},
        {"FOVY", idc_fovy_minus, idc_fovy_slider, idc_fovy_plus, idc_fovy, cs_digits},
        {"Roll", idc_roll_minus, idc_roll_slider, idc_roll_plus, idc_roll, cs_none},
        {"Yaw", idc_yaw_minus, idc_yaw_slider, idc_yaw_plus, idc_yaw, cs_none},
        {"Pitch", idc_pitch_minus, idc_pitch_slider, idc_pitch_plus, idc_pitch, cs_none},
        {"CenterX", idc_center_x_minus, idc_center_x_slider, idc_center_x_plus, idc_center_x, cs_digits},
        {"CenterY", idc_center_y_minus, idc_center_y_slider, idc_center_y_plus, idc_center_y, cs_digits},
    };
    t.controls.push_back(ctl(idc_stitch_group, k::group_box, 4, 1, 217, 97, cs_none, "StitchParameter"));
    int y = 11;
    for (const row& r : rows) {
        t.controls.push_back(ctl(-1, k::label, 10, y + 2, 32, 8, cs_none, r.label));
        // The step buttons show arrow pictures and no caption.
        t.controls.push_back(ctl(r.minus, k::push_button, 44, y, 14, 12, cs_bitmap | cs_tab_stop));
        // Taller than its row: a toolkit slider needs about 30 pixels to draw at all. The sliders
        // only show where a value lies, so sharing a few pixels with their neighbours is harmless.
        t.controls.push_back(ctl(r.slider, k::slider, 60, y - 2, 98, 16, cs_none, "", false, kDisabled));
        t.controls.push_back(ctl(r.plus, k::push_button, 160, y, 14, 12, cs_bitmap | cs_tab_stop));
        t.controls.push_back(ctl(r.edit, k::edit, 178, y, 38, 12, r.edit_style | cs_tab_stop));
        y += 12;
    }
    t.controls.push_back(ctl(idc_accuracy_label, k::label, 10, 104, 32, 8, cs_none, "Accuracy"));
    t.controls.push_back(ctl(idc_accuracy, k::drop_list, 44, 102, 56, 60, cs_tab_stop));
    t.controls.push_back(ctl(idc_save, k::push_button, 128, 102, 42, 12, cs_tab_stop, "Save"));
    t.controls.push_back(ctl(idc_debug_default, k::push_button, 174, 102, 42, 12, cs_tab_stop, "Default"));
    t.controls.push_back(ctl(idc_aft_group, k::group_box, 4, 116, 217, 21, cs_none, "AFT"));
    t.controls.push_back(ctl(idc_aft, k::push_button, 10, 122, 60, 12, cs_tab_stop, "QVSP_AFT"));
    t.controls.push_back(ctl(idc_aft_switch, k::drop_list, 74, 122, 56, 60, cs_tab_stop));
    t.controls.push_back(ctl(idc_debug_test, k::push_button, 174, 122, 42, 12, cs_none, "Test", kHidden, kDisabled));
    t.controls.push_back(ctl(idc_status, k::edit, 4, 139, 217, 11, cs_read_only));
    return t;
}

}  // namespace

const dialog_template& main_dialog_template() {
    static const dialog_template t = make_main();
    return t;
}

const dialog_template& user_page_template() {
    static const dialog_template t = with_user_page_controls(make_page(idd_user_page));
    return t;
}

const dialog_template& debug_page_template() {
    static const dialog_template t = make_debug_page();
    return t;
}

const dialog_template& factory_page_template() {
    static const dialog_template t = with_factory_page_controls(make_page(idd_factory_page));
    return t;
}

}  // namespace res
