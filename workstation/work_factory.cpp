#include "work_factory.h"

#include "dialog_templates.h"
#include "resource_ids.h"
#include "run_log.h"

CWorkFactory::CWorkFactory() : dialog(res::factory_page_template()) {}

void CWorkFactory::ShowStatus(std::string text) {
    ShowStatusLine(std::move(text), [this](const std::string& t) {
        if (has_control(res::idc_status)) set_item_text(res::idc_status, t);
    });
}
