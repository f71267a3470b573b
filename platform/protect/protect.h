#pragma once
// A password protected for the current user: authenticated encryption with a
// random key kept in the user's configuration folder (folder 0700, key 0600).
// A protected line reads "QVSP1:" followed by base64 of nonce and ciphertext.
#include <string>

namespace qvs::protect {

// The stored form of a password; an empty password stays an empty line.
// Returns false (and an empty line) when the key cannot be made or read.
bool protect_password(const std::string& plain, std::string& line);

// The password of a stored line. A line without the version prefix is a plain
// password from an older file and is returned as it is (was_plain set). A line
// that does not verify (another user's key, tampering) gives an empty password
// and a debugger-output line, never the stored text.
std::string unprotect_password(const std::string& line, bool* was_plain = nullptr);

bool is_protected_line(const std::string& line);

// The folder of the key file; by default $XDG_CONFIG_HOME/trevasc or
// ~/.config/trevasc. Tests point it at a folder of their own (empty: default).
void set_key_folder(const std::string& folder);
std::string key_file_path();

}  // namespace qvs::protect
