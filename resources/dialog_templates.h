// The workstation's dialog templates, held as data.
#pragma once

#include "qvs_ui/dialog_template.h"

namespace res {

const qvs::ui::dialog_template& main_dialog_template();   // 162
const qvs::ui::dialog_template& user_page_template();     // 164
const qvs::ui::dialog_template& debug_page_template();    // 165
const qvs::ui::dialog_template& factory_page_template();  // 166

// The user page's controls added to its empty page template.
qvs::ui::dialog_template with_user_page_controls(qvs::ui::dialog_template page);
qvs::ui::dialog_template with_factory_page_controls(qvs::ui::dialog_template page);

}  // namespace res
