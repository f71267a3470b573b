/*
 * Builds the correction window's dialog template: its size, font, style and caption, and one entry
 * per control giving its id, kind, box, caption, style and whether it starts hidden or disabled.
 * The helper c fills one entry, and build appends the controls row by row.
 * correction_dialog_template builds the whole template once and returns that same object on every
 * call.
 */
#include "correction_template.h"

using namespace qvs::ui;

namespace cor {

namespace {

// Fills one control entry. With the defaults, a control has no caption and no extra style and
// starts visible and enabled, so most calls pass only the id, kind and box.
control_template c(int id, control_kind kind, int x, int y, int cx, int cy, std::string caption = {},
                   unsigned style = cs_none, bool hidden = false, bool disabled = false) {
    control_template t;
    t.id = id;
    t.kind = kind;
    t.x = x;
    t.y = y;
    t.cx = cx;
    t.cy = cy;
    t.caption = std::move(caption);
    t.style = style;
    t.hidden = hidden;
    t.disabled = disabled;
    return t;
}

// Coordinates are the template's own: x and y give a control's top-left corner and cx and cy its
// width and height, inside a window 662 wide and 327 high. Controls keep the order in which they
// are appended.
dialog_template build() {
    using k = control_kind;
    dialog_template d;
    d.id = idd_correction;
    d.cx = 662;
    d.cy = 327;
    d.font_face = "MS Shell Dlg";
    d.font_points = 9;
    // Popup with caption, system menu, minimise and maximise boxes and a resizable frame.
    d.style = ds_popup | ds_caption | ds_system_menu | ds_minimize_box | ds_maximize_box | ds_resizable;
    d.caption = "Miradel拼接图像矫正工具 V1.10";
    auto& v = d.controls;
    // Login row.
    v.push_back(c(idc_address_label, k::label, 7, 8, 40, 10, "IP"));
    v.push_back(c(idc_address, k::edit, 48, 6, 70, 13));
    v.push_back(c(idc_port_label, k::label, 124, 8, 30, 10, "Port"));
    v.push_back(c(idc_port, k::edit, 155, 6, 35, 13, {}, cs_digits));
    v.push_back(c(idc_user_label, k::label, 196, 8, 40, 10, "User"));
    v.push_back(c(idc_user, k::edit, 237, 6, 50, 13));
    v.push_back(c(idc_password_label, k::label, 293, 8, 40, 10, "Password"));
    v.push_back(c(idc_password, k::edit, 334, 6, 60, 13, {}, cs_password));
    v.push_back(c(idc_login, k::push_button, 400, 5, 50, 15, "Login"));
    v.push_back(c(idc_live_view, k::push_button, 455, 5, 60, 15, "Live View", cs_none, false, true));
    // Shown in the Chinese window only: at the end of the device row, clear of the colour-cast group
    // and its caption.
    v.push_back(c(idc_refresh, k::default_push_button, 458, 24, 57, 15, "Refresh", cs_none, true, true));
    // Device row.
    v.push_back(c(idc_dev_type_label, k::label, 7, 27, 40, 10, "Device Type"));
    v.push_back(c(idc_dev_type, k::edit, 48, 25, 90, 13, {}, cs_read_only));
    v.push_back(c(idc_version_label, k::label, 144, 27, 30, 10, "Version"));
    v.push_back(c(idc_version, k::edit, 175, 25, 110, 13, {}, cs_read_only));
    v.push_back(c(idc_serial_label, k::label, 290, 27, 40, 10, "Serial NO."));
    v.push_back(c(idc_serial, k::edit, 331, 25, 120, 13, {}, cs_read_only));
    v.push_back(c(idc_channel_label, k::label, 7, 46, 40, 10, "Channel"));
    v.push_back(c(idc_channel, k::drop_list, 48, 44, 40, 80, {}, cs_none, false, true));
    v.push_back(c(idc_sensor_label, k::label, 94, 46, 30, 10, "Sensor"));
    v.push_back(c(idc_sensor, k::drop_list, 125, 44, 40, 100));
    v.push_back(c(idc_step_label, k::label, 171, 46, 60, 10, "Adjustment Level"));
    v.push_back(c(idc_step, k::edit, 232, 44, 35, 13, {}, cs_digits));
    // Adjustment buttons.
    v.push_back(c(idc_tilt_up, k::push_button, 300, 42, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_tilt_down, k::push_button, 300, 74, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_pan_left, k::push_button, 278, 58, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_pan_right, k::push_button, 322, 58, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_rotate_left, k::push_button, 350, 42, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_rotate_right, k::push_button, 372, 42, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_fov_widen, k::push_button, 350, 66, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_fov_narrow, k::push_button, 372, 66, 20, 18, {}, cs_bitmap));
    v.push_back(c(idc_reset, k::push_button, 400, 42, 50, 15, "Reset"));
    v.push_back(c(idc_reset_all, k::push_button, 400, 60, 50, 15, "Reset All"));
    v.push_back(c(idc_export, k::push_button, 455, 42, 50, 15, "Export", cs_none, false, true));
    v.push_back(c(idc_import, k::push_button, 455, 60, 50, 15, "Import", cs_none, false, true));
    v.push_back(c(idc_offline, k::push_button, 7, 66, 60, 15, "OffLine Correct"));
    v.push_back(c(idc_factory_restore, k::push_button, 72, 66, 60, 15, "Factory Restore"));
    // A big device's run: the button in the place of the two above, which it hides, its progress
    // beside it and the run's status below, two lines wide enough for a device's error message.
    v.push_back(c(idc_auto_correct, k::push_button, 7, 62, 60, 14, "Auto Correct", cs_none, true));
    v.push_back(c(idc_progress_label, k::label, 7, 79, 268, 17, "Auto Correction Process", cs_wrap, true));
    // The bar runs from x 72 to 240 and its count label from 245 to 275. That is also the right
    // edge of the status label below, since 7 + 268 = 275.
    v.push_back(c(idc_progress, k::progress, 72, 64, 168, 10, {}, cs_none, true));
    v.push_back(c(idc_progress_count, k::label, 245, 65, 30, 10, "0/500", cs_none, true));
    // Video and the sensor list.
    v.push_back(c(idc_video, k::static_frame, 7, 97, 512, 226));
    v.push_back(c(idc_sensor_list, k::list_view, 525, 97, 130, 120, {}, cs_report | cs_single_sel));
    // Stitching combos.
    v.push_back(c(idc_joint_chan_label, k::label, 525, 222, 40, 10, "JointChan"));
    v.push_back(c(idc_joint_chan, k::drop_list, 567, 220, 88, 80));
    v.push_back(c(idc_joint_mode_label, k::label, 525, 238, 40, 10, "JointMode"));
    v.push_back(c(idc_joint_mode, k::drop_list, 567, 236, 88, 80));
    // Colour cast.
    v.push_back(c(idc_colour_group, k::group_box, 520, 5, 137, 88, "Panoramic+PTZ Camera Color Cast"));
    v.push_back(c(idc_color_switch, k::push_button, 525, 17, 60, 14, "Enable color cast"));
    // Four area rows 12 apart: the select buttons at y 33, 45, 57 and 69, each text one unit
    // lower. All of them start disabled.
    for (int i = 0; i < 4; ++i) {
        v.push_back(c(idc_area_select[i], k::push_button, 525, 33 + 12 * i, 20, 11, "SeL", cs_none, false, true));
        v.push_back(c(idc_area_text[i], k::label, 548, 34 + 12 * i, 80, 10, {}, cs_none, false, true));
    }
    for (int id : idc_area_mark) v.push_back(c(id, k::static_frame, 632, 33, 10, 10, {}, cs_none, true));
    v.push_back(c(idc_recognize, k::push_button, 590, 17, 32, 14, "Recognize", cs_none, false, true));
    v.push_back(c(idc_correct, k::push_button, 624, 17, 32, 14, "Correction", cs_none, false, true));
    v.push_back(c(idc_restore, k::push_button, 590, 81, 32, 11, "Restore", cs_none, false, true));
    v.push_back(c(idc_threshold_label, k::label, 525, 82, 30, 10, "Threshold"));
    v.push_back(c(idc_threshold, k::edit, 556, 80, 30, 12, {}, cs_digits, false, true));
    v.push_back(c(idc_offline_picture, k::push_button, 624, 81, 32, 11, "离线图片检测", cs_none, true, true));
    // PTZ, lens and auxiliary controls: created hidden and disabled.
    v.push_back(c(idc_ptz_group, k::group_box, 525, 255, 130, 68, "PTZ", cs_none, true, true));
    // The nine buttons fill a 3 by 3 grid in array order, at column i % 3 and row i / 3 with a 14
    // unit pitch. Index 0 (left) lands at 530,265, index 4 (up-left) at 544,279 and index 8 (auto)
    // at 558,293, so reordering the array moves the buttons.
    const int arrows[] = {idc_ptz_left,     idc_ptz_down,      idc_ptz_up,         idc_ptz_right, idc_ptz_up_left,
                          idc_ptz_up_right, idc_ptz_down_left, idc_ptz_down_right, idc_ptz_auto};
    for (int i = 0; i < 9; ++i)
        v.push_back(
            c(arrows[i], k::push_button, 530 + 14 * (i % 3), 265 + 14 * (i / 3), 12, 12, {}, cs_bitmap, true, true));
    // Ids idc_zoom_label to idc_zoom_label + 2, which are the zoom, focus and iris labels, placed
    // in one column at y 265, 277 and 289.
    for (int i = 0; i < 3; ++i)
        v.push_back(c(idc_zoom_label + i, k::label, 575, 265 + 12 * i, 25, 10, "", cs_none, true));
    // Ids idc_zoom_in to idc_zoom_in + 5, which relies on those six being consecutive. Here i / 3
    // picks x 600 or 627 and i % 3 the row, so zoom in, focus near and iris open form the left
    // column and zoom out, focus far and iris close the right.
    for (int i = 0; i < 6; ++i)
        v.push_back(c(idc_zoom_in + i, k::push_button, 600 + 27 * (i / 3), 265 + 12 * (i % 3), 25, 11, "", cs_none,
                      true, true));
    const int aux[] = {idc_light, idc_wiper, idc_fan, idc_heater, idc_aux_1, idc_aux_2};
    // Six buttons 21 apart from x 530. The last sits at 635 and is 20 wide, so it ends at 655, the
    // group's right edge.
    for (int i = 0; i < 6; ++i)
        v.push_back(c(aux[i], k::push_button, 530 + 21 * i, 305, 20, 11, "", cs_none, true, true));
    v.push_back(c(idc_ptz_speed_label, k::label, 525, 318, 30, 8, "PTZspeed", cs_none, true));
    v.push_back(c(idc_ptz_speed, k::drop_list, 556, 316, 40, 80, {}, cs_none, true, true));
    v.push_back(c(idc_resolution_label, k::label, 600, 318, 30, 8, "Resolution", cs_none, true));
    v.push_back(c(idc_resolution, k::drop_list, 620, 316, 35, 80, {}, cs_none, true, true));
    // Ids idc_lens_init to idc_lens_init + 2 (lens init, assist focus, simple restore) at x 400,
    // 440 and 480 on y 78, below Reset All.
    for (int i = 0; i < 3; ++i)
        v.push_back(c(idc_lens_init + i, k::push_button, 400 + 40 * i, 78, 38, 12, "", cs_none, true, true));
    return d;
}

}  // namespace

// Built on the first call only. A function-local static is initialised once even when first calls
// run concurrently, and the reference stays valid for the rest of the program.
const dialog_template& correction_dialog_template() {
    static const dialog_template t = build();
    return t;
}

}  // namespace cor
