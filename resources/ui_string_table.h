// The two-language text table: message numbers to captions, prompts and message formats.
#pragma once

#include <cstdint>

struct UiString {
    std::uint32_t id;  // equals the entry's index; carried, not consulted
    const char* text;  // UTF-8, never null
};

constexpr int kUiStringCount = 296;

// 0 selects the Chinese column, 1 the English column.
extern int g_nLanguage;

// Index 0 the Chinese column, index 1 the English column; kUiStringCount entries each.
extern const UiString* const UiStringTable[2];

// The text of message `id` in the column g_nLanguage selects; valid for the life of the process.
const char* GetUiText(int id);
