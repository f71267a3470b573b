#pragma once
// Bounds of every request to a device, which is not trusted: a slow or endless reply ends the call
// with an error instead of holding its thread (the interface thread, for a login) or its memory.
namespace orvenlink {

// Each request (connect, request, reply head and body) ends within this many milliseconds of its
// start; past it the call fails with ORV_NETWORK_RECV_TIMEOUT. The default, 30000, leaves a
// picture archive tens of seconds on a slow link; tests shorten it.
constexpr int kDefaultRequestDeadlineMs = 30000;
void set_request_deadline(int milliseconds);
int request_deadline();

}  // namespace orvenlink
