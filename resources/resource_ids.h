// Dialog template and control numbers of the workstation's windows.
#pragma once

namespace res {

// These numbers become dialog_template::id in dialog_templates.cpp, and the accessors in
// dialog_templates.h list the same numbers beside them.
constexpr int idd_main = 162;
constexpr int idd_user_page = 164;
constexpr int idd_debug_page = 165;
constexpr int idd_factory_page = 166;

// main window
constexpr int idc_preview_area = 1000;
constexpr int idc_live_view = 1002;
constexpr int idc_preview_2 = 1003;
// The four preview frames are numbered out of step with their places: from left to right inside
// idc_preview_area they are 1004, 1003, 1006 and 1007, at x 7, 151, 295 and 439.
constexpr int idc_preview_1 = 1004;
constexpr int idc_save = 1005;
constexpr int idc_preview_3 = 1006;
constexpr int idc_preview_4 = 1007;
constexpr int idc_refresh_discovery = 1008;
constexpr int idc_address = 1009;
constexpr int idc_port = 1010;
constexpr int idc_user = 1011;
constexpr int idc_password = 1012;
constexpr int idc_login = 1013;
constexpr int idc_capture = 1014;
constexpr int idc_clear_all = 1015;
constexpr int idc_open_browser = 1017;
constexpr int idc_capture_panorama = 1018;
constexpr int idc_version = 1053;
constexpr int idc_address_label = 1059;
constexpr int idc_port_label = 1062;
constexpr int idc_version_label = 1063;
constexpr int idc_user_label = 1064;
constexpr int idc_password_label = 1065;
constexpr int idc_preview_channel_label = 1067;
constexpr int idc_preview_channel = 1069;
constexpr int idc_capture_channel = 1070;
constexpr int idc_video_mode = 1071;
constexpr int idc_work_mode = 1072;
// The main window, the debug page and the factory page each hold a status edit with this same
// number, so each template has its own control of this number.
constexpr int idc_status = 1087;
constexpr int idc_tab = 1112;
constexpr int idc_start_channel = 1114;
constexpr int idc_channel_count = 1115;
constexpr int idc_capture_list = 1116;
constexpr int idc_serial = 1117;
constexpr int idc_capture_group = 1118;
constexpr int idc_distance = 1125;
constexpr int idc_video_mode_label = 1149;
constexpr int idc_distance_label = 1150;
constexpr int idc_work_mode_label = 1151;
constexpr int idc_serial_label = 1153;

// debug page (idc_save 1005 and idc_status 1087 as above)
constexpr int idc_debug_default = 1006;
// Numbers are unique within one template but not across templates: 1006 here is idc_preview_3 in
// the main window, and 1059 to 1065 are also main-window labels. The numbers follow no stride.
// FOVX's pair is 1154/1155, and its slider is numbered before its edit, while the other rows
// number the edit first. So make_debug_page names every id outright.
constexpr int idc_fovy_plus = 1057;
constexpr int idc_fovy_minus = 1058;
constexpr int idc_roll_plus = 1059;
constexpr int idc_roll_minus = 1060;
constexpr int idc_yaw_plus = 1061;
constexpr int idc_yaw_minus = 1062;
constexpr int idc_pitch_plus = 1063;
constexpr int idc_pitch_minus = 1064;
constexpr int idc_center_x_plus = 1065;
constexpr int idc_center_x_minus = 1066;
constexpr int idc_center_y_plus = 1067;
constexpr int idc_center_y_minus = 1068;
constexpr int idc_fovx_slider = 1126;
constexpr int idc_fovx = 1127;
constexpr int idc_debug_test = 1128;
constexpr int idc_fovy = 1129;
constexpr int idc_fovy_slider = 1130;
constexpr int idc_yaw = 1131;
constexpr int idc_yaw_slider = 1132;
constexpr int idc_pitch = 1133;
constexpr int idc_pitch_slider = 1134;
constexpr int idc_roll = 1135;
constexpr int idc_roll_slider = 1136;
constexpr int idc_center_x = 1137;
constexpr int idc_center_x_slider = 1138;
constexpr int idc_center_y = 1139;
constexpr int idc_center_y_slider = 1140;
constexpr int idc_accuracy = 1142;
constexpr int idc_aft = 1143;
constexpr int idc_aft_switch = 1145;
constexpr int idc_aft_group = 1146;
constexpr int idc_accuracy_label = 1152;
constexpr int idc_fovx_plus = 1154;
constexpr int idc_fovx_minus = 1155;
constexpr int idc_stitch_group = 1156;

// factory page (idc_capture_panorama 1018 and idc_status 1087 as above)
constexpr int idc_calibrate_upload = 1016;
// 1123 and 1124 are captioned labels with numbers of their own, unlike the factory page's
// unnumbered (-1) labels; 1119 to 1122 are its digits-only edits.
constexpr int idc_fixture_radius = 1119;
constexpr int idc_max_reproj_error = 1120;
constexpr int idc_mean_reproj_error = 1121;
constexpr int idc_matched_pairs = 1122;
constexpr int idc_matching_result = 1123;
constexpr int idc_calibration_quality = 1124;

// 16 x 16 arrow bitmaps of the debug page's +/- buttons
constexpr int idb_fovx_minus = 168;
// The numbers run from 168 to 183 with 170 and 176 unused; load_arrow_bitmap returns an empty
// bitmap for those two, as for any number outside this list.
constexpr int idb_center_x_minus = 169;
constexpr int idb_center_x_plus = 171;
constexpr int idb_fovx_plus = 172;
constexpr int idb_center_y_minus = 173;
constexpr int idb_center_y_plus = 174;
constexpr int idb_fovy_minus = 175;
constexpr int idb_fovy_plus = 177;
constexpr int idb_pitch_minus = 178;
constexpr int idb_pitch_plus = 179;
constexpr int idb_roll_minus = 180;
constexpr int idb_roll_plus = 181;
constexpr int idb_yaw_minus = 182;
constexpr int idb_yaw_plus = 183;

}  // namespace res
