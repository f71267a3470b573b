// Template 164, the page behind the tab "User Calibration": the project transfer, the calibration
// mode and the picture capture.
#include "dialog_templates.h"

namespace res {

using namespace qvs::ui;

dialog_template with_user_page_controls(dialog_template t) {
    using k = control_kind;
    t.controls = {
        {1147, k::group_box, 5, 4, 215, 50, cs_none, "用户标定PTO文件", false, false},
        {1127, k::edit, 12, 17, 200, 12, cs_read_only, "", false, false},
        {1129, k::push_button, 12, 35, 60, 13, cs_none, "上传", false, false},
        {1130, k::push_button, 80, 35, 60, 13, cs_none, "下载", false, false},
        {1148, k::label, 8, 64, 72, 9, cs_none, "拼接模式", false, false},
        {1131, k::drop_list, 84, 62, 100, 60, cs_none, "", false, false},
        {1144, k::push_button, 8, 82, 60, 13, cs_none, "抓图", false, false},
        {1087, k::edit, 5, 130, 215, 12, cs_read_only, "", false, false},
    };
    return t;
}

}  // namespace res
