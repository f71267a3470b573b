// The working folder "qvsfile" has one owner at a time: the user page's picture capture and the
// fine-tuning worker both clear and rewrite it, so each claims it before it starts.
#pragma once

#include <string>

// True when the folder was free and now belongs to `who`; false when another run holds it.
bool ClaimQvsfileFolder(const std::string& who);
void ReleaseQvsfileFolder();
// Who holds it now, empty when nobody.
std::string QvsfileFolderOwner();
