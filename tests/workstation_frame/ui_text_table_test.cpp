/*
 * Tests the two-language UI text table and the main dialog template. The helpers pull printf
 * conversions out of a text and check UTF-8. The table tests use them to compare the Chinese
 * column (index 0) with the English one (index 1), and to check every text against the
 * kUiTextFormats list. FormatUiText and GetUiText are checked under g_nLanguage, which
 * language_guard puts back after each test. The dialog tests check ids, bounds and the whole
 * ordered control list of the template.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dialog_templates.h"
#include "resource_ids.h"
#include "ui_string_table.h"
#include "ui_text_format.h"

namespace {

// The printf conversions of a text, in order: "%d", "%.0f", "%s", ...
std::vector<std::string> placeholders(const std::string& text) {
    // Scans each '%', skips flag, width and precision characters, and takes the next character as
    // the conversion. For example, "range%.0f-%.0f." gives "%.0f" twice. "%%" gives "%%" because
    // '%' is not in the skip set. A '%' at the very end adds nothing.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < text.size() && std::string("-+ #0123456789.").find(text[j]) != std::string::npos) ++j;
        if (j < text.size()) out.push_back(text.substr(i, j - i + 1));
        // Moving i to the conversion character keeps the second '%' of "%%" from starting a new
        // conversion.
        i = j;
    }
    return out;
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces: 0xxxxxxx gives 0,
        // 110xxxxx gives 1, 1110xxxx gives 2, 11110xxx gives 3. Any other lead byte, such as a
        // stray 10xxxxxx, gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Rejects a sequence cut off at the end. For "\xE7\x9B", n is 2 and 0 + 2 >= 2, so it
        // returns false.
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

// Saves the language when constructed and restores it when the scope ends, including when an
// ASSERT returns early, so a test's language does not leak into later tests.
struct language_guard {
    int saved = g_nLanguage;
    ~language_guard() { g_nLanguage = saved; }
};

}  // namespace

TEST(ui_text_table, columns_match_entry_by_entry) {
    // Ids whose text is empty in both columns. The English emptiness check uses only this set.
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
        // The two sets are disjoint, so the sum is 1 exactly when the id is in one of them.
        EXPECT_EQ(z.empty(), empty_in_both.count(i) + empty_in_chinese.count(i) == 1);
        // Empty Chinese texts are skipped because they have no conversions to compare with the
        // English ones.
        if (!z.empty()) {
            EXPECT_EQ(placeholders(z), placeholders(e)) << z << " / " << e;
        }
    }
}

// Every text of both columns against the formats' list: a listed text carries, in order, the
// conversions its compiler-checked arguments fill, and an unlisted one carries none, so no caller can
// hand a text to printf with arguments it does not expect.
TEST(ui_text_table, conversions_of_every_text_are_those_its_callers_pass) {
    // Reduces a conversion to one letter: d and i give 'd', f, g and e give 'f', u and s stay as
    // they are, and anything else gives '?'.
    auto kind = [](const std::string& conversion) {
        switch (conversion.back()) {
            case 'd':
            case 'i': return 'd';
            case 'u': return 'u';
            case 'f':
            case 'g':
            case 'e': return 'f';
            case 's': return 's';
            default: return '?';
        }
    };
    std::vector<std::string> declared(kUiStringCount);
    for (const ui_text_format_entry& f : kUiTextFormats) {
        const int id = static_cast<int>(f.id);
        ASSERT_TRUE(id >= 0 && id < kUiStringCount);
        // A second listing is noticed only because the first listing left a non-empty kinds
        // string, which the next check requires.
        EXPECT_TRUE(declared[id].empty()) << id << " listed twice";
        declared[id] = f.kinds;
        EXPECT_FALSE(declared[id].empty()) << id << " listed without arguments";
        EXPECT_EQ(declared[id].find('?'), std::string::npos) << id << " takes an argument no conversion prints";
    }
    // Every id must match its declared kinds, so an unlisted text must give an empty string,
    // meaning no conversions at all.
    for (int language = 0; language < 2; ++language)
        for (int i = 0; i < kUiStringCount; ++i) {
            SCOPED_TRACE(testing::Message() << "language " << language << " text " << i);
            std::string kinds;
            // "%%" prints a literal percent and takes no argument, so it adds no kind.
            for (const std::string& c : placeholders(UiStringTable[language][i].text))
                if (c != "%%") kinds += kind(c);
            // 272 and 281 are empty in the Chinese column: nothing is formatted there either.
            EXPECT_EQ(kinds, declared[i]) << UiStringTable[language][i].text;
        }
}

// The wrapper puts its arguments where the current language's text has its conversions.
TEST(ui_text_table, formats_in_the_current_language) {
    language_guard g;
    g_nLanguage = 1;
    EXPECT_EQ(FormatUiText<ui_text::enter_integer_between>(1, 65535), "Please enter an integer between 1 and 65535.");
    EXPECT_EQ(FormatUiText<ui_text::distance_out_of_range>(0.6, 30.0),
              "Best stitching distance from input data is abnormal! Correct range1-30.");
    EXPECT_EQ(FormatUiText<ui_text::login_failed>(7, "x"), "Failed to login device. Error code: 7 .\nError Message:x.");
    // Switching to column 0 with the same arguments gives the Chinese text, so the wrapper reads
    // the language at each call.
    g_nLanguage = 0;
    EXPECT_EQ(FormatUiText<ui_text::enter_integer_between>(1, 65535), "请输入1到65535之间的整数。");
}

TEST(ui_text_table, lookup_follows_the_language_index) {
    language_guard g;
    g_nLanguage = 1;
    // Id 0 is empty in both columns.
    EXPECT_STREQ(GetUiText(0), "");
    EXPECT_STREQ(GetUiText(1), "Login");
    EXPECT_STREQ(GetUiText(195), "R&D Debug");
    EXPECT_STREQ(
        GetUiText(243),
        "Auto Fine Tuning (AFT) failed. Returning result failed when executing AFT algorithm. Error code: %d\n");
    EXPECT_STREQ(
        GetUiText(208),
        "Setting \"%s\" work mode succeeded. \n Changing work mode requires device rebooting. Reboot the device now?");
    // The trailing blank is part of the stored text and must not be trimmed.
    EXPECT_STREQ(GetUiText(146), "Correction restoring succeeded. ") << "trailing blank kept";
    EXPECT_STREQ(GetUiText(286), "Best stitching distance from input data is abnormal! Correct range%.0f-%.0f.");
    g_nLanguage = 0;
    EXPECT_STREQ(GetUiText(1), "登录");
    EXPECT_STREQ(GetUiText(272), "");
    // Out-of-range numbers and languages read as empty texts, not beside the table.
    EXPECT_STREQ(GetUiText(kUiStringCount), "");
    EXPECT_STREQ(GetUiText(-1), "");
    // There are only two columns, so language 2 reads as empty like an out-of-range id.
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
        // Unnamed controls share id -1, so they are counted instead of being inserted into the
        // set, where they would show up as duplicates.
        if (c.id == -1)
            ++unnamed;
        else
            EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id";
        // The right edge x + cx must stay within the window width.
        EXPECT_LE(c.x + c.cx, t.cx);
        // A drop list's cy includes the opened list. For example, 1069 at y 282 plus 117 reaches
        // 399, well past the height of 304.
        if (c.kind != qvs::ui::control_kind::drop_list) {  // drop-down lists open below
            EXPECT_LE(c.y + c.cy, t.cy);
        }
    }
    // 40 named and 5 unnamed ids make the 45 rows listed in the next test.
    EXPECT_EQ(ids.size(), 40u);
    EXPECT_EQ(unnamed, 5);
}

// The main window's layout as the window was designed: every control in creation order with its
// place and size in dialog units, style and start state; unnamed and hidden controls keep the
// captions given here.
TEST(main_dialog_template, controls_in_order_with_place_style_and_state) {
    using namespace qvs::ui;
    using k = control_kind;
    const auto& t = res::main_dialog_template();
    EXPECT_EQ(t.font_face, "微软雅黑");
    EXPECT_EQ(t.font_points, 9);
    // The window style must be exactly this set of flags, with no others.
    EXPECT_EQ(t.style, unsigned(ds_popup | ds_caption | ds_system_menu | ds_minimize_box | ds_modal_frame));
    EXPECT_EQ(t.caption, "QVSP-工厂标定、用户标定、研发调试");
    // Mirrors the template's control fields. An empty caption here means the caption is not
    // checked.
    struct row {
        int id;
        control_kind kind;
        int x, y, cx, cy;
        unsigned style;
        bool hidden, disabled;
        std::string caption;
    };
    const row expected[] = {
        {1009, k::edit, 650, 9, 54, 12, cs_none, false, false, ""},
        {1010, k::edit, 736, 9, 31, 12, cs_none, false, false, ""},
        {1011, k::edit, 650, 28, 40, 12, cs_none, false, false, ""},
        {1012, k::edit, 728, 28, 39, 12, cs_password, false, false, ""},
        {1013, k::default_push_button, 592, 80, 35, 12, cs_none, false, false, ""},
        {1002, k::push_button, 630, 80, 52, 12, cs_none, false, true, ""},
        {1114, k::edit, 360, 271, 20, 12, cs_digits, true, true, ""},
        {1059, k::label, 610, 11, 36, 8, cs_none, false, false, ""},
        {1062, k::label, 711, 11, 22, 8, cs_none, false, false, ""},
        {1064, k::label, 610, 30, 36, 8, cs_none, false, false, ""},
        {1065, k::label, 690, 30, 35, 8, cs_none, false, false, ""},
        {1000, k::static_frame, 7, 4, 576, 256, cs_none, false, false, ""},
        {1004, k::static_frame, 7, 4, 144, 256, cs_none, false, false, ""},
        {1003, k::static_frame, 151, 4, 144, 256, cs_none, false, false, ""},
        {1006, k::static_frame, 295, 4, 144, 256, cs_none, false, false, ""},
        {1007, k::static_frame, 439, 4, 144, 256, cs_none, false, false, ""},
        {1117, k::edit, 650, 46, 160, 12, cs_read_only, false, false, ""},
        {1153, k::label, 610, 47, 36, 8, cs_none, false, false, ""},
        {1053, k::edit, 650, 63, 116, 12, cs_read_only, false, false, ""},
        {1063, k::label, 610, 64, 36, 8, cs_none, false, false, ""},
        {1067, k::label, 313, 285, 44, 8, cs_none, true, true, ""},
        {1069, k::drop_list, 360, 282, 27, 117, cs_none, true, true, ""},
        {1116, k::list_view, 6, 255, 189, 46, cs_report | cs_single_sel | cs_no_scroll, true, true, ""},
        {-1, k::label, 312, 272, 44, 8, cs_none, true, true, "拼接起始通道"},
        {-1, k::label, 384, 272, 37, 8, cs_none, true, true, "拼接通道数"},
        {1112, k::tab, 588, 125, 225, 161, cs_none, false, false, ""},
        {1115, k::edit, 424, 271, 17, 12, cs_digits, true, true, ""},
        {1014, k::push_button, 458, 282, 35, 12, cs_none, true, true, "抓图"},
        {-1, k::label, 395, 285, 28, 8, cs_none, true, true, "抓图通道"},
        {1070, k::drop_list, 425, 282, 27, 117, cs_none, true, true, ""},
        {1015, k::push_button, 507, 282, 47, 12, cs_none, true, true, "清空全部抓图"},
        {-1, k::label, 446, 272, 31, 8, cs_none, true, true, "设备编号"},
        {1118, k::edit, 480, 271, 27, 12, cs_digits, true, true, ""},
        {1017, k::push_button, 778, 21, 35, 12, cs_none, false, false, ""},
        {1149, k::label, 593, 97, 91, 8, cs_none, false, false, ""},
        // Wider than first drawn: at 59 units its longest item, "Divided Panorama", was cut.
        {1071, k::drop_list, 685, 95, 80, 117, cs_none, false, true, ""},
        {1150, k::label, 593, 113, 91, 8, cs_none, false, false, ""},
        {1125, k::edit, 685, 111, 27, 12, cs_none, false, true, ""},
        {1005, k::push_button, 787, 110, 22, 12, cs_none, false, true, ""},
        {-1, k::group_box, 592, 90, 221, 34, cs_none, false, false, ""},
        {1151, k::label, 690, 82, 66, 8, cs_none, false, false, ""},
        {1072, k::drop_list, 760, 80, 48, 117, cs_none, false, true, ""},
        {1008, k::push_button, 776, 6, 39, 12, cs_none, false, false, ""},
        {1018, k::push_button, 761, 62, 47, 12, cs_none, true, true, "抓全景图"},
        {1087, k::edit, 589, 288, 178, 11, cs_read_only, true, false, ""},
    };
    // An ASSERT rather than an EXPECT, so the loop below never indexes past expected when the
    // template has more controls.
    ASSERT_EQ(t.controls.size(), std::size(expected));
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const auto& c = t.controls[i];
        const auto& e = expected[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << e.id);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.kind, e.kind);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
        EXPECT_EQ(c.style, e.style);
        EXPECT_EQ(c.hidden, e.hidden);
        EXPECT_EQ(c.disabled, e.disabled);
        // Only captions given in the table are compared, which covers the unnamed and hidden
        // controls.
        if (!e.caption.empty()) {
            EXPECT_EQ(c.caption, e.caption);
        }
    }
}
