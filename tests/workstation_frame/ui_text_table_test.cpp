#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dialog_templates.h"
#include "resource_ids.h"
#include "ui_string_table.h"

namespace {

// The printf conversions of a text, in order: "%d", "%.0f", "%s", ...
std::vector<std::string> placeholders(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < text.size() && std::string("-+ #0123456789.").find(text[j]) != std::string::npos) ++j;
        if (j < text.size()) out.push_back(text.substr(i, j - i + 1));
        i = j;
    }
    return out;
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

struct language_guard {
    int saved = g_nLanguage;
    ~language_guard() { g_nLanguage = saved; }
};

}  // namespace

TEST(ui_text_table, columns_match_entry_by_entry) {
    const std::set<int> empty_in_both = {0, 184, 210, 211, 213, 214, 218, 219, 220, 280};
    const std::set<int> empty_in_chinese = {272, 273, 281};
    for (int i = 0; i < kUiStringCount; ++i) {
        SCOPED_TRACE(i);
        const UiString& zh = UiStringTable[0][i];
        const UiString& en = UiStringTable[1][i];
        ASSERT_NE(zh.text, nullptr);
        ASSERT_NE(en.text, nullptr);
        EXPECT_EQ(zh.id, static_cast<unsigned>(i));
        EXPECT_EQ(en.id, static_cast<unsigned>(i));
        EXPECT_TRUE(valid_utf8(zh.text));
        std::string z = zh.text, e = en.text;
        EXPECT_EQ(e.empty(), empty_in_both.count(i) == 1);
        EXPECT_EQ(z.empty(), empty_in_both.count(i) + empty_in_chinese.count(i) == 1);
        if (!z.empty()) {
            EXPECT_EQ(placeholders(z), placeholders(e)) << z << " / " << e;
        }
    }
}

TEST(ui_text_table, lookup_follows_the_language_index) {
    language_guard g;
    g_nLanguage = 1;
    EXPECT_STREQ(GetUiText(0), "");
    EXPECT_STREQ(GetUiText(1), "Login");
    EXPECT_STREQ(GetUiText(195), "R&D Debug");
    EXPECT_STREQ(GetUiText(243),
                 "Auto Fine Tuning (AFT) failed. Returning result failed when executing AFT algorithm. Error code: %d\n");
    EXPECT_STREQ(GetUiText(208),
                 "Setting \"%s\" work mode succeeded. \n Changing work mode requires device rebooting. Reboot the device now?");
    EXPECT_STREQ(GetUiText(146), "Correction restoring succeeded. ") << "trailing blank kept";
    EXPECT_STREQ(GetUiText(286), "Best stitching distance from input data is abnormal! Correct range%.0f-%.0f.");
    g_nLanguage = 0;
    EXPECT_STREQ(GetUiText(1), "登录");
    EXPECT_STREQ(GetUiText(272), "");
    // Out-of-range numbers and languages read as empty texts, not beside the table.
    EXPECT_STREQ(GetUiText(288), "");
    EXPECT_STREQ(GetUiText(-1), "");
    g_nLanguage = 2;
    EXPECT_STREQ(GetUiText(1), "");
}

TEST(main_dialog_template, ids_unique_and_controls_inside_the_window) {
    const auto& t = res::main_dialog_template();
    EXPECT_EQ(t.id, 162);
    EXPECT_EQ(t.cx, 823);
    EXPECT_EQ(t.cy, 304);
    std::set<int> ids;
    int unnamed = 0;
    for (const auto& c : t.controls) {
        SCOPED_TRACE(c.id);
        if (c.id == -1)
            ++unnamed;
        else
            EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id";
        EXPECT_LE(c.x + c.cx, t.cx);
        if (c.kind != qvs::ui::control_kind::drop_list) {  // drop-down lists open below
            EXPECT_LE(c.y + c.cy, t.cy);
        }
    }
    EXPECT_EQ(ids.size(), 40u);
    EXPECT_EQ(unnamed, 5);
}
