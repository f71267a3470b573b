#pragma once
// A call refused because its login is no longer valid (the device restarted, or ended the session):
// the program hears of it, so that its windows show the logged-out state rather than a login that
// no request can use.
#include <cstdint>

namespace orvenlink {

// The login the refused call was made on.
using invalid_login_notice = void (*)(std::int32_t login_id);
// Called on the thread of the refused call, once its error is set; null: nobody.
void set_invalid_login_notice(invalid_login_notice notice);

}  // namespace orvenlink
