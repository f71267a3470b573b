#pragma once
// Opens an address in the desktop's web browser: $BROWSER when set, else xdg-open, started from
// an argument vector (no shell) and not waited for.
#include <functional>
#include <string>

// False when the opener could not be started.
bool OpenUrl(const std::string& url);
// Tests: the opener is replaced (empty function: the desktop's again).
void SetUrlOpener(std::function<bool(const std::string&)> opener);
