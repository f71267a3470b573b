// Dialog template 102 of the sensor correction window and its control numbers.
#pragma once

#include "qvs_ui/dialog_template.h"

namespace cor {

constexpr int idd_correction = 102;

constexpr int idc_video = 1000;
constexpr int idc_live_view = 1002;
constexpr int idc_ptz_speed = 1005;
constexpr int idc_refresh = 1007;
constexpr int idc_address = 1009, idc_port = 1010, idc_user = 1011, idc_password = 1012;
constexpr int idc_login = 1013;
constexpr int idc_step = 1014;
constexpr int idc_offline = 1015;
constexpr int idc_factory_restore = 1016;
constexpr int idc_tilt_up = 1029, idc_tilt_down = 1030, idc_pan_right = 1031, idc_pan_left = 1032;
constexpr int idc_ptz_auto = 1042;
constexpr int idc_reset = 1047;
constexpr int idc_auto_correct = 1048;
constexpr int idc_ptz_group = 1049;
constexpr int idc_dev_type = 1052, idc_version = 1053, idc_serial = 1054;
constexpr int idc_rotate_left = 1055, idc_rotate_right = 1056;
constexpr int idc_reset_all = 1058;
constexpr int idc_resolution = 1068;
constexpr int idc_channel = 1069;
constexpr int idc_sensor = 1078;
constexpr int idc_joint_chan = 1080, idc_joint_chan_label = 1081;
constexpr int idc_fov_widen = 1082;
constexpr int idc_joint_mode = 1083;
constexpr int idc_fov_narrow = 1084;
constexpr int idc_sensor_list = 1085;
constexpr int idc_progress = 1086, idc_progress_label = 1087, idc_progress_count = 1088;
constexpr int idc_export = 1089, idc_import = 1090;
constexpr int idc_color_switch = 1102;
constexpr int idc_threshold = 1107;
constexpr int idc_joint_mode_label = 1111;
// Labels of the fields and lists.
constexpr int idc_address_label = 1059, idc_dev_type_label = 1060, idc_serial_label = 1061, idc_port_label = 1062,
              idc_version_label = 1063, idc_user_label = 1064, idc_password_label = 1065;
constexpr int idc_resolution_label = 1066, idc_channel_label = 1067, idc_ptz_speed_label = 1076;
constexpr int idc_sensor_label = 1077, idc_step_label = 1079;
// The colour check: its group, the four areas' select buttons, texts and marks, and its buttons.
constexpr int idc_colour_group = 1110;
constexpr int idc_area_select[4] = {1091, 1092, 1093, 1094};
constexpr int idc_area_text[4] = {1095, 1096, 1097, 1098};
constexpr int idc_area_mark[4] = {1099, 1103, 1104, 1105};
constexpr int idc_recognize = 1100, idc_correct = 1101, idc_offline_picture = 1106, idc_threshold_label = 1108,
              idc_restore = 1109;
// The PTZ buttons: the eight directions, the lens buttons and their labels, the switches and the lens commands.
constexpr int idc_ptz_left = 1019, idc_ptz_down = 1020, idc_ptz_up = 1021, idc_ptz_right = 1022;
constexpr int idc_ptz_up_left = 1033, idc_ptz_up_right = 1034, idc_ptz_down_left = 1035, idc_ptz_down_right = 1036;
constexpr int idc_zoom_in = 1023, idc_focus_near = 1024, idc_iris_open = 1025, idc_zoom_out = 1026,
              idc_focus_far = 1027, idc_iris_close = 1028;
constexpr int idc_zoom_label = 1501, idc_focus_label = 1502, idc_iris_label = 1503;
constexpr int idc_light = 1037, idc_wiper = 1038, idc_fan = 1039, idc_heater = 1040, idc_aux_1 = 1041, idc_aux_2 = 1043;
constexpr int idc_lens_init = 1070, idc_assist_focus = 1071, idc_simple_restore = 1072;

// The window's timer of the automatic correction's progress.
constexpr int idt_progress = 1122;

const qvs::ui::dialog_template& correction_dialog_template();

}  // namespace cor
