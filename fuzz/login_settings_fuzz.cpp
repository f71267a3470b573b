// The login settings file: whatever it holds, the numbers that come out are in
// their ranges.
#include "fuzz_target.h"

#include "login_settings.h"

#include <fstream>

// The seeds cover CRLF and LF line ends, a number too large for an int, values just outside their
// ranges, a file that stops after two lines, and numbers padded with blanks, a sign or trailing
// letters.
std::vector<std::string> fuzz_seeds() {
    return {
        "192.168.1.100\r\n8000\r\nadmin\r\n\r\n1\r\n4\r\n1\r\n",
        "127.0.0.1\n99999999999999\nuser\nplain password\n2147483647\n-1\n101\n",
        "a\r\n0\r\n",
        " \t+65535x\r\n\r\n\r\n\r\n 64 \r\n4\r\n100\r\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    fuzz_work_folder();
    // The bytes become Config.ini in the work folder, and trunc replaces the previous run's file
    // so each read sees only this input.
    std::ofstream("Config.ini", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    LoginSettings settings;
    bool plain = false;
    // The ranges are checked only when the read succeeds.
    if (ReadLoginSettings("Config.ini", settings, &plain)) {
        FUZZ_CHECK(settings.port >= 1 && settings.port <= 65535);
        FUZZ_CHECK(settings.start_channel >= 1 && settings.start_channel <= 64);
        FUZZ_CHECK(settings.channel_count >= 1 && settings.channel_count <= 4);
        FUZZ_CHECK(settings.capture_group >= 1 && settings.capture_group <= 100);
    }
    return 0;
}
