/*
 * Reads or replaces one value in a JSON text by following a path of object keys from the top
 * level. Each public call parses the whole text into a fresh tree with parse_whole, finds the node
 * with walk_keys, and either formats it as text or swaps in a new node built from the caller's
 * text and prints the whole tree back into the document. The tree lives only for one call and is
 * freed by json_ptr on every return. The vector overloads only gather the keys' pointers for the
 * array forms.
 */
#include "json_path.h"

#include "run_log.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Follows the keys from the top-level object. Returns the final node and its
// parent, or null after logging the first key that is absent.
cJSON* walk_keys(cJSON* root, const char* const* keys, std::uint32_t key_count, cJSON** parent) {
    cJSON* node = root;
    cJSON* above = nullptr;
    for (std::uint32_t i = 0; i < key_count; ++i) {
        const char* key = keys[i] ? keys[i] : "";
        // A key under a value that is not an object counts as absent, so a path cannot step into
        // arrays or scalars.
        cJSON* member = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, key) : nullptr;
        if (!member) {
            LogLine("[%d][%s] is absent.", static_cast<int>(i), key);
            return nullptr;
        }
        above = node;
        node = member;
    }
    // The parent is written only on success; with no keys the root itself is returned and the
    // parent is null.
    if (parent) *parent = above;
    return node;
}

// The whole text as one JSON document: what follows the document may only be
// blank space, so text run on after it (or a second document) is a failure
// rather than something a later write would silently drop.
json_ptr parse_whole(const std::string& text) {
    const char* end = nullptr;
    // Parsing does not demand a terminating null, so end is where the document stopped, checked
    // below.
    json_ptr root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0), &cJSON_Delete);
    if (!root || !end) return json_ptr(nullptr, &cJSON_Delete);
    // Only space, tab, newline and carriage return may follow: "{}\n" parses, "{} x" or "{}{}"
    // fails.
    for (const char* p = end; p < text.data() + text.size(); ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return json_ptr(nullptr, &cJSON_Delete);
    return root;
}

std::string format_node(const cJSON* node, int kind) {
    char buffer[512];
    switch (kind) {
        case JSON_KIND_INT: std::snprintf(buffer, sizeof buffer, "%d", node->valueint); return buffer;
        // Six decimals always: 2.5 reads as "2.500000".
        case JSON_KIND_DOUBLE: std::snprintf(buffer, sizeof buffer, "%f", node->valuedouble); return buffer;
        case JSON_KIND_STRING:
            // A node that holds no string reads as an empty text.
            return cJSON_IsString(node) && node->valuestring ? node->valuestring : "";
        default: return std::string();
    }
}

int leading_integer(const std::string& text) {
    errno = 0;
    // strtol takes the leading integer and stops at the first other character: "12abc" gives 12,
    // "" gives 0.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // Clamps values outside int: "99999999999" gives INT_MAX where long is wider than int.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

cJSON* make_node(int kind, const std::string& value) {
    switch (kind) {
        case JSON_KIND_INT: return cJSON_CreateNumber(leading_integer(value));
        case JSON_KIND_DOUBLE: return cJSON_CreateNumber(std::strtod(value.c_str(), nullptr));
        case JSON_KIND_STRING: return cJSON_CreateString(value.c_str());
        default: return nullptr;
    }
}

}  // namespace

bool GetJsonValue(const std::string& document, const char* const* keys, std::uint32_t key_count, int kind,
                  std::string& value) {
    // A null key array fails, while a key count of zero formats the root itself.
    if (document.empty() || !keys) return false;
    json_ptr root = parse_whole(document);
    if (!root) return false;
    const cJSON* node = walk_keys(root.get(), keys, key_count, nullptr);
    if (!node) return false;
    value = format_node(node, kind);
    LogLine("Node[%s] value got is %s", key_count ? (keys[key_count - 1] ? keys[key_count - 1] : "") : "",
            value.c_str());
    return true;
}

bool SetJsonValue(std::string& document, const char* const* keys, std::uint32_t key_count, int kind,
                  const std::string& value) {
    // Setting needs at least one key, because the node is replaced through its parent object.
    if (document.empty() || !keys || key_count == 0) return false;
    json_ptr root = parse_whole(document);
    if (!root) return false;
    cJSON* parent = nullptr;
    if (!walk_keys(root.get(), keys, key_count, &parent) || !parent) return false;
    if (cJSON* replacement = make_node(kind, value)) {
        // Replaced in place: the member keeps its position and takes the caller's spelling.
        const char* last = keys[key_count - 1] ? keys[key_count - 1] : "";
        // On success the parent owns the replacement; on failure it is still ours and is freed.
        if (!cJSON_ReplaceItemInObject(parent, last, replacement)) {
            cJSON_Delete(replacement);
            return false;
        }
    }
    // The document is printed anew with cJSON's formatting, so its original spacing is not kept.
    char* printed = cJSON_Print(root.get());
    if (!printed) return false;
    document = printed;
    cJSON_free(printed);
    return true;
}

bool GetJsonValue(const std::string& document, const std::vector<std::string>& keys, int kind, std::string& value) {
    std::vector<const char*> raw;
    // The pointers stay valid only while keys is alive, which covers the call below.
    for (const auto& k : keys) raw.push_back(k.c_str());
    return GetJsonValue(document, raw.empty() ? nullptr : raw.data(), static_cast<std::uint32_t>(raw.size()), kind,
                        value);
}

bool SetJsonValue(std::string& document, const std::vector<std::string>& keys, int kind, const std::string& value) {
    std::vector<const char*> raw;
    for (const auto& k : keys) raw.push_back(k.c_str());
    return SetJsonValue(document, raw.empty() ? nullptr : raw.data(), static_cast<std::uint32_t>(raw.size()), kind,
                        value);
}

std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    // "  a b \n" becomes "a b"; text of blanks alone becomes empty.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
