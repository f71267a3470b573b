#pragma once
// Reading and replacing one value of a JSON document by a path of keys.
// Keys match without regard to letter case.
#include <cstdint>
#include <string>
#include <vector>

enum JsonValueKind : int {
    JSON_KIND_INT = 0,     // "%d" / a number from the text's leading integer
    JSON_KIND_DOUBLE = 1,  // "%f" / a number from the text's floating value
    JSON_KIND_STRING = 2,  // "%s" / a string holding the text
};

bool GetJsonValue(const std::string& document, const char* const* keys, std::uint32_t key_count, int kind,
                  std::string& value);
bool SetJsonValue(std::string& document, const char* const* keys, std::uint32_t key_count, int kind,
                  const std::string& value);

// Conveniences over the same functions.
bool GetJsonValue(const std::string& document, const std::vector<std::string>& keys, int kind, std::string& value);
bool SetJsonValue(std::string& document, const std::vector<std::string>& keys, int kind, const std::string& value);

// A value's text without the white space around it (the camera pads some of them).
std::string TrimBlanks(const std::string& text);
