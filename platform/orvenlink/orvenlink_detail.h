#pragma once
// What the standard calls share with the client core: requests on a login, the caller's last
// error, and the two ways an SDK call returns.
#include "orvenlink.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace orvenlink::detail {

// `stop_notice`: the call tells the device a live view stopped, and waits about a second at most.
std::uint32_t login_call(std::int32_t login_id, const char* name, cJSON* request, std::string& answer_text,
                         bool stop_notice = false);
// `cancel`, when given, ends the request soon after it turns true.
std::uint32_t login_fetch(std::int32_t login_id, const char* name, int remote, std::string& data,
                          const std::atomic<bool>* cancel = nullptr);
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
