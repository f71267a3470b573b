// Dialog template and control numbers of the workstation's windows.
#pragma once

namespace res {

constexpr int idd_main = 162;
constexpr int idd_user_page = 164;
constexpr int idd_debug_page = 165;
constexpr int idd_factory_page = 166;

// main window
constexpr int idc_preview_area = 1000;
constexpr int idc_live_view = 1002;
constexpr int idc_preview_2 = 1003;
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

}  // namespace res
