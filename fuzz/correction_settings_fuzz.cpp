// The correction window's settings files: whatever "Config.ini" or "RectConfig.ini" holds, the
// port that comes out is a port, and what is read, written back and read again is what was read.
#include "fuzz_target.h"

#include "correction_settings.h"
#include "protect/protect.h"

#include <cstring>
#include <fstream>

std::vector<std::string> fuzz_seeds() {
    // The seeds cover a full file with CRLF line ends and ports out of range (99999999999999,
    // 70000, -1) or carrying a sign and a trailing letter. One seed is a rectangle file with
    // extreme values. The length 11 on the last seed keeps its embedded NUL byte.
    return {
        "192.168.1.100\r\n8000\r\nadmin\r\n\r\n1\r\n4\r\n1\r\n10\r\n0-基线版本\r\n",
        "127.0.0.1\n99999999999999\nuser\nplain password\n\n\n\n25\n 3 - 定制 版本 3 \n",
        "a\r\n70000\r\n\r\n\r\n",
        "a\r\n-1\r\n",
        "\r\n +65535x\r\n",
        "Rect1\r\n800\r\n436\r\n1000\r\n636\r\nRect2\r\n99999999999\r\n-2147483648\r\n2147483647\r\n-0\r\n",
        std::string("x\0y\r\n8000\r\n", 11),
    };
}

namespace {

// Compares only the fields the round trip is checked to keep.
bool same(const CorrectionSettings& a, const CorrectionSettings& b) {
    return a.address == b.address && a.port == b.port && a.user == b.user && a.password == b.password &&
           a.threshold == b.threshold && a.client_type == b.client_type;
}

// Compares all four rectangles edge by edge, stopping at the first difference.
bool same(const AreaRect (&a)[4], const AreaRect (&b)[4]) {
    for (int k = 0; k < 4; ++k)
        if (a[k].left != b[k].left || a[k].top != b[k].top || a[k].right != b[k].right || a[k].bottom != b[k].bottom)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    // Runs once per process. It sets the key folder inside the run's own work folder, and the call
    // also makes that folder current, so the relative "Config.ini" paths below land in it.
    static const bool keyed = [] {
        qvs::protect::set_key_folder(fuzz_work_folder() + "/key");
        return true;
    }();
    (void)keyed;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The temporary stream is flushed and closed at the end of this statement, so the whole input
    // is on disk before it is read.
    std::ofstream("Config.ini", std::ios::binary | std::ios::trunc) << text;
    CorrectionSettings read;
    // For any file that is accepted, the port must be in 1..65535, and a write followed by a read
    // must give back the same fields.
    if (ReadCorrectionSettings("Config.ini", read)) {
        FUZZ_CHECK(read.port >= 1 && read.port <= 65535);
        FUZZ_CHECK(WriteCorrectionSettings("Config.ini", read));
        CorrectionSettings again;
        FUZZ_CHECK(ReadCorrectionSettings("Config.ini", again));
        FUZZ_CHECK(same(read, again));
    }

    std::ofstream("RectConfig.ini", std::ios::binary | std::ios::trunc) << text;
    AreaRect areas[4];
    // Both arrays start from the defaults, so a rectangle the file leaves unset holds the same
    // values on both sides of the comparison.
    DefaultAreaRects(areas);
    if (ReadRectConfig("RectConfig.ini", areas)) {
        FUZZ_CHECK(WriteRectConfig("RectConfig.ini", areas));
        AreaRect again[4];
        DefaultAreaRects(again);
        FUZZ_CHECK(ReadRectConfig("RectConfig.ini", again));
        FUZZ_CHECK(same(areas, again));
    }
    return 0;
}
