/*
 * Seals passwords with libsodium's secretbox under a random per-user key and opens them again.
 * protect_password loads the key, creating the folder and key file when missing, draws a fresh
 * nonce for each call and stores the prefix followed by base64 of the nonce and the sealed text.
 * unprotect_password decodes and opens that form, but only ever reads an existing key, and turns
 * every failure into an empty password plus a debugger line. One mutex guards the key-folder
 * override and each key load, so set_key_folder never changes the folder in the middle of a load.
 */
#include "protect/protect.h"

#include "os/debug_output.h"
#include "os/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace qvs::protect {
namespace {

const std::string kPrefix = "QVSP1:";
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

std::mutex g_mutex;
std::string g_key_folder;

// XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise HOME is used, and when HOME
// is unset or empty the folder is relative to the current directory.
std::string default_key_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/trevasc";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/trevasc";
}

// The caller must hold g_mutex.
std::string key_folder_locked() { return g_key_folder.empty() ? default_key_folder() : g_key_folder; }

// Demands exactly kKeySize bytes followed by end of file, so a file that is too short or too long
// is rejected. O_NOFOLLOW refuses a symbolic link at the key path.
bool read_key(const std::string& path, unsigned char* key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, key, kKeySize);
    unsigned char extra;
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    return n == static_cast<ssize_t>(kKeySize) && more == 0;
}

// Loads the user's key; with create set, makes folder and key when missing.
bool load_key(unsigned char* key, bool create) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string folder = key_folder_locked();
    const std::string path = folder + "/password.key";
    if (read_key(path, key)) return true;
    if (!create) return false;
    // The parents are made first, then the last folder alone with mode 0700. The chmod that
    // follows sets the mode whatever the umask did, and it also runs when another process made the
    // folder first (EEXIST).
    if (!qvs::os::is_folder(folder)) {
        const auto parent = folder.substr(0, folder.find_last_of('/'));
        if (!parent.empty()) qvs::os::create_folders(parent);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        ::chmod(folder.c_str(), 0700);
    }
    // O_EXCL lets only one creator win. A losing caller reads the winner's file instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return read_key(path, key);  // another process made it first
    randombytes_buf(key, kKeySize);
    const bool ok = ::write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize);
    ::fchmod(fd, 0600);
    ::close(fd);
    // A partly written key is removed: read_key would reject it on every later call, and this way
    // the next call makes a fresh key.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

// sodium_init may be called repeatedly; it returns 1 when the library is already initialised and
// -1 only on failure.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

bool is_protected_line(const std::string& line) { return line.rfind(kPrefix, 0) == 0; }

bool protect_password(const std::string& plain, std::string& line) {
    line.clear();
    if (plain.empty()) return true;
    if (!sodium_ready()) return false;
    unsigned char key[kKeySize];
    if (!load_key(key, true)) return false;
    // The layout is nonce, then MAC, then ciphertext; crypto_secretbox_easy writes the MAC and the
    // ciphertext after the nonce.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key);
    sodium_memzero(key, sizeof key);
    // The encoded length includes a terminating NUL; the resize to the C-string length drops it.
    std::string encoded(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    line = kPrefix + encoded;
    return true;
}

std::string unprotect_password(const std::string& line, bool* was_plain) {
    if (was_plain) *was_plain = false;
    if (!is_protected_line(line)) {
        // An empty line is not reported as plain.
        if (was_plain) *was_plain = !line.empty();
        return line;
    }
    auto refuse = [] {
        qvs::os::debug_output("The stored password cannot be read for this user; it is taken as empty.");
        return std::string();
    };
    if (!sodium_ready()) return refuse();
    const std::string encoded = line.substr(kPrefix.size());
    if (encoded.empty()) return refuse();
    // The encoded length is always enough room, because base64 decodes to fewer bytes. Input
    // shorter than nonce plus MAC cannot hold a sealed value.
    std::vector<unsigned char> sealed(encoded.size());
    std::size_t sealed_size = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr, &sealed_size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sealed_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return refuse();
    unsigned char key[kKeySize];
    // create is false: reading a line never makes a key. A line sealed under a key that has since
    // gone is refused.
    if (!load_key(key, false)) return refuse();
    const std::size_t cipher_size = sealed_size - crypto_secretbox_NONCEBYTES;
    // For a 5-byte password the sealed size is 24 + 16 + 5 = 45, so cipher_size is 21 and plain
    // gets 5 bytes.
    std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
    const int rc =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, cipher_size, sealed.data(), key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) return refuse();
    return plain;
}

void set_key_folder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_key_folder = folder;
}

std::string key_file_path() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return key_folder_locked() + "/password.key";
}

}  // namespace qvs::protect
