#pragma once
// The configuration pass-through with a reply sized to what arrives: the same request and checks as
// ORV_STDXMLConfig, without a caller buffer of the largest possible reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvenlink.h"

namespace orvenlink {

// Sends the request line and body on the login; TRUE with the reply, or FALSE with the last error
// set. A reply longer than reply_limit bytes is refused (ORV_INSUFFICIENT_BUFFER), never cut.
ORV_BOOL std_xml_config(std::int32_t login_id, const std::string& request_line, const std::string& body,
                        std::size_t reply_limit, std::string& reply);

}  // namespace orvenlink
