/*
 * Checks the camera's stitching texts as whole numbers in range. WholeNumberInRange accepts only
 * blanks, an optional sign and digits, then lets LeadingInt convert them and reject int overflow.
 * ReadStitchNumbers applies it to four of the eight values.
 */
#include "stitch_numbers.h"

#include <cctype>

#include "run_log.h"
#include "settings_numbers.h"

bool WholeNumberInRange(const std::string& text, int low, int high, int& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // A sign with no digit after it, such as "+", fails here, as does empty text.
    if (i == digits) return false;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    int v = 0;
    // Trailing text such as "12x" leaves i short of the end; "99999999999" fails in LeadingInt.
    if (i != text.size() || !LeadingInt(text, v) || v < low || v > high) return false;
    value = v;
    return true;
}

bool ReadStitchNumbers(const StitchParameters& params, StitchNumbers& numbers) {
    if (params.size() < 8) return false;
    struct field {
        std::size_t index;
        const char* key;
        int low, high;
        int* to;
    } fields[] = {
        {0, "FOVX", 1, 36000, &numbers.fov_x},
        {1, "FOVY", 1, 18000, &numbers.fov_y},
        {6, "centerX", 0, kTuningPanoramaWidth, &numbers.centre_x},
        {7, "centerY", 0, kTuningPanoramaHeight, &numbers.centre_y},
    };
    bool ok = true;
    for (const field& f : fields) {
        // Every field is checked even after one fails, so each bad value gets its log line; a
        // failed field leaves its member unchanged.
        if (WholeNumberInRange(params[f.index], f.low, f.high, *f.to)) continue;
        LogLine("Camera stitching value %s [%s] is not a whole number in %d..%d.", f.key, params[f.index].c_str(),
                f.low, f.high);
        ok = false;
    }
    return ok;
}
