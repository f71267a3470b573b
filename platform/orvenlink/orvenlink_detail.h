#pragma once
// What the standard calls share with the client core: requests on a login, the caller's last
// error, and the two ways an SDK call returns.
#include "orvenlink.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace orvenlink::detail {

std::uint32_t login_call(std::int32_t login_id, const char* name, cJSON* request, std::string& answer_text);
std::uint32_t login_fetch(std::int32_t login_id, const char* name, int remote, std::string& data);
std::uint32_t login_fetch_request(std::int32_t login_id, const char* name, cJSON* request, std::string& data);
void set_last_error(std::uint32_t error);

inline ORV_BOOL fail(std::uint32_t error) {
    set_last_error(error);
    return 0;
}

inline ORV_BOOL succeed() {
    set_last_error(ORV_NOERROR);
    return 1;
}

}  // namespace orvenlink::detail
