// Template 166, the production-calibration page: the fixture radius, the result values and their
// judgement, the one-button calibration and the panorama capture.
#include "dialog_templates.h"

namespace res {

using namespace qvs::ui;

// Takes the empty child page that make_page builds (225 x 150 units, in the dialog's font) by
// value and returns it with its controls filled in; factory_page_template calls it once to fill a
// static.
dialog_template with_factory_page_controls(dialog_template t) {
    using k = control_kind;
    // The assignment replaces whatever controls the page already held. Rows sit 16 units apart,
    // each a label at x 8 beside a 60-unit edit at x 112. The status edit ends at y 142, inside
    // the 150-unit page.
    t.controls = {
        {-1, k::label, 8, 8, 100, 9, cs_none, "标定环境半径(米)", false, false},
        {1119, k::edit, 112, 6, 60, 12, cs_digits, "", false, false},
        {-1, k::label, 8, 24, 100, 9, cs_none, "最大标定反投影误差(像素)", false, false},
        {1120, k::edit, 112, 22, 60, 12, cs_digits, "", false, false},
        {-1, k::label, 8, 40, 100, 9, cs_none, "平均反投影错误(像素)", false, false},
        {1121, k::edit, 112, 38, 60, 12, cs_digits, "", false, false},
        {-1, k::label, 8, 56, 100, 9, cs_none, "匹配成功的角点对", false, false},
        {1122, k::edit, 112, 54, 60, 12, cs_digits, "", false, false},
        {1123, k::label, 8, 74, 100, 9, cs_none, "角点匹配结果", false, false},
        {1124, k::label, 112, 74, 100, 9, cs_none, "标定效果", false, false},
        {1016, k::push_button, 8, 90, 70, 14, cs_none, "抓图标定上传", false, false},
        {1018, k::push_button, 84, 90, 60, 14, cs_none, "抓全景图", false, false},
        {1087, k::edit, 5, 130, 215, 12, cs_read_only, "", false, false},
    };
    return t;
}

}  // namespace res
