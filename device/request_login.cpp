/*
 * ScopedRequestLogin saves the thread's earlier override, sets its own and restores it when
 * destroyed, so nested scopes unwind; without one, RequestLoginId reads the session's login.
 */
#include "request_login.h"

#include "device_session.h"

namespace {
thread_local bool t_has_login = false;
thread_local int t_login = -1;
}  // namespace

int RequestLoginId() { return t_has_login ? t_login : g_DeviceSession.lLoginID; }

ScopedRequestLogin::ScopedRequestLogin(int login_id) : previous_(t_login), had_previous_(t_has_login) {
    t_login = login_id;
    t_has_login = true;
}

ScopedRequestLogin::~ScopedRequestLogin() {
    t_login = previous_;
    t_has_login = had_previous_;
}
