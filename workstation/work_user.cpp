#include "work_user.h"

#include "dialog_templates.h"
#include "resource_ids.h"
#include "run_log.h"

CWorkUser::CWorkUser() : dialog(res::user_page_template()) {}

void CWorkUser::ShowStatus(std::string text) {
    ShowStatusLine(std::move(text), [this](const std::string& t) {
        if (has_control(res::idc_status)) set_item_text(res::idc_status, t);
    });
}
