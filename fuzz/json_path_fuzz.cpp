// JSON key paths: the first line holds the keys (separated by "/") and the
// kind, the rest is the document. A replaced document must read again, and the
// key path with it.
#include "fuzz_target.h"

#include "json_path.h"

std::vector<std::string> fuzz_seeds() {
    return {
        "PanoramaCalibration/Rotation/FOVX\n{\"PanoramaCalibration\":{\"version\":\"1.0\",\"Rotation\":"
        "{\"FOVX\":9000,\"FOVY\":5000,\"yaw\":0}}}",
        "StitchMode/mode\n{\"StitchMode\":{\"mode\":\"auto\"}}",
        "a\n{\"a\":\"x\"} trailing",
        "a\n{\"a\":1}{\"a\":2}",
        "A/b\n{\"a\":{\"B\":1e308,\"b\":-1e400}}",
        "a\n[{\"a\":1}]",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    if (line_end == std::string::npos) return 0;
    std::vector<std::string> keys;
    std::string key;
    for (char c : input.substr(0, line_end)) {
        if (c == '/') {
            keys.push_back(key);
            key.clear();
        } else {
            key += c;
        }
    }
    keys.push_back(key);
    const std::string document = input.substr(line_end + 1);
    for (int kind = JSON_KIND_INT; kind <= JSON_KIND_STRING; ++kind) {
        std::string value;
        GetJsonValue(document, keys, kind, value);
        std::string changed = document;
        if (SetJsonValue(changed, keys, kind, keys.back())) {
            FUZZ_CHECK(GetJsonValue(changed, keys, kind, value));
        } else {
            FUZZ_CHECK(changed == document);
        }
    }
    return 0;
}
