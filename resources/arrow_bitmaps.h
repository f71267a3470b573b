// The 16 x 16 arrow pictures of the debug page's +/- buttons, held as data.
#pragma once

#include "qvs_ui/dialog.h"

namespace res {

// The arrow bitmap of resource id 168 .. 183; an empty bitmap for any other id.
qvs::ui::bitmap load_arrow_bitmap(int id);

}  // namespace res
