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

const qvs::ui::dialog_template& correction_dialog_template();

}  // namespace cor
