// Every text the windows show comes from the two-language table: the Chinese column is Chinese,
// the English column has no Chinese, and no source hands a window a text of its own words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui_string_table.h"

namespace {

// Whether the UTF-8 text holds a CJK ideograph (U+3400..U+9FFF); full-width punctuation alone is no
// Chinese text ("Import Fail！" is the English caption the window was given).
bool has_ideograph(const std::string& s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c >> 4) != 14) continue;
        const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
        if (cp >= 0x3400 && cp <= 0x9FFF) return true;
    }
    return false;
}

// Whether a text says something in words: two letters in a row, or an ideograph, once its printf
// conversions and escapes are taken out.
bool has_words(const std::string& literal) {
    std::string t;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '%') {
            std::size_t j = i + 1;
            while (j < literal.size() && std::string("-+ #0123456789.l").find(literal[j]) != std::string::npos) ++j;
            i = j;
            t += ' ';
            continue;
        }
        if (literal[i] == '\\' && i + 1 < literal.size()) {
            ++i;
            t += ' ';
            continue;
        }
        t += literal[i];
    }
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (std::isalpha(static_cast<unsigned char>(t[i])) && std::isalpha(static_cast<unsigned char>(t[i + 1])))
            return true;
    return has_ideograph(t);
}

struct literal {
    std::size_t at;  // offset of the opening quote in the source without comments
    std::string text;
};

// The source with its comments blanked (line breaks kept, so offsets still give lines) and its
// string literals, in order.
std::string without_comments(const std::string& s, std::vector<literal>& literals) {
    std::string out = s;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') out[i++] = ' ';
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t end =
                std::min(s.size(), s.find("*/", i) == std::string::npos ? s.size() : s.find("*/", i) + 2);
            for (; i < end; ++i)
                if (s[i] != '\n') out[i] = ' ';
        } else if (s[i] == '"' || s[i] == '\'') {
            const char quote = s[i];
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != quote) j += s[j] == '\\' ? 2 : 1;
            if (quote == '"') literals.push_back({i, s.substr(i + 1, j - i - 1)});
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// The end of the argument list whose "(" is at `open`: the offset of its ")".
std::size_t closing(const std::string& s, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '"' || s[i] == '\'') {
            const char quote = s[i];
            for (++i; i < s.size() && s[i] != quote; i += s[i] == '\\' ? 2 : 1) {
            }
            continue;
        }
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i;
    }
    return s.size();
}

struct call_span {
    std::size_t from, to;
};

// The argument lists of every call of one of `names` in `code`.
std::vector<call_span> calls_of(const std::string& code, const std::vector<std::string>& names) {
    std::vector<call_span> out;
    for (const std::string& name : names)
        for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
            const bool starts =
                at == 0 || !(std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_');
            std::size_t open = at + name.size();
            while (open < code.size() && code[open] == ' ') ++open;
            if (!starts || open >= code.size() || code[open] != '(') continue;
            out.push_back({open, closing(code, open)});
        }
    return out;
}

bool inside(const std::vector<call_span>& spans, std::size_t at) {
    return std::any_of(spans.begin(), spans.end(), [at](const call_span& c) { return at > c.from && at < c.to; });
}

}  // namespace

// A Chinese text left in the English column, or an English one in the Chinese column, is caught
// here: every Chinese text has Chinese in it, and no English text has.
TEST(ui_text_table, each_column_is_in_its_language) {
    for (int i = 0; i < kUiStringCount; ++i) {
        const std::string zh = UiStringTable[0][i].text, en = UiStringTable[1][i].text;
        // Pieces of punctuation that join other texts (")" after an error code) have no language.
        if (has_words(zh)) {
            EXPECT_TRUE(has_ideograph(zh)) << i << " in the Chinese column: \"" << zh << "\"";
        }
        EXPECT_FALSE(has_ideograph(en)) << i << " in the English column: \"" << en << "\"";
    }
}

// Texts that reach a window without the table show in one language whatever the window's: the
// sources of both windows and of the device layer they share hand no words of their own to a box, a caption,
// a status line or a list, and write Chinese only to logs and records.
TEST(shown_texts, no_window_text_bypasses_the_table) {
    namespace fs = std::filesystem;
    // Calls that put their text on the screen.
    const std::vector<std::string> shown = {"message_box",        "set_item_text",
                                            "set_window_text",    "list_set_item_text",
                                            "list_insert_item",   "combo_add",
                                            "tab_insert_item",    "set_tool_tip",
                                            "user_set_text",      "append_system_menu",
                                            "list_insert_column", "show_status",
                                            "ShowStatus",         "ShowDeviceMessageBox",
                                            "TuningFailed",       "fail"};
    // Calls that write a log or a record, where the words stay as written.
    const std::vector<std::string> logged = {"DialogTrace", "Trace", "LogLine", "debug_output", "AppendLogFile"};
    // Files whose words are data, not shown as they stand: dialog templates (every caption the windows
    // show is set from the table at start), the client editions and the settings' defaults; the about
    // box, which is English in both interfaces; and the operations the main window carries although
    // nothing of the program leads to them.
    const std::set<std::string> data_files = {"correction_template.cpp", "correction_formats.cpp",
                                              "startup_objects.cpp", "about_dlg.cpp", "qvsp_carried.cpp"};
    // The camera library's exception texts, which go to the debugger's output only.
    const std::set<std::string> debug_only = {"语音对讲时网络异常!!!", "报警上传时网络异常!!!",
                                              "网络预览时网络异常!!!", "透明通道传输时网络异常!!!",
                                              "预览时重连!!!",         "用户交互恢复!!!"};
    std::vector<std::string> found;
    int files = 0;
    for (const char* folder : {"device", "workstation", "correction", "app"}) {
        const fs::path dir = fs::path(QVS_SOURCE_DIR) / folder;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".cpp") continue;
            const std::string name = entry.path().filename().string();
            if (data_files.count(name)) continue;
            ++files;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::vector<literal> literals;
            const std::string code = without_comments(text.str(), literals);
            const auto shown_calls = calls_of(code, shown);
            const auto logged_calls = calls_of(code, logged);
            for (const literal& l : literals) {
                if (inside(logged_calls, l.at)) continue;
                const bool on_screen = inside(shown_calls, l.at) && has_words(l.text);
                const bool chinese = has_ideograph(l.text) && !debug_only.count(l.text);
                if (on_screen || chinese) {
                    const auto line = std::count(code.begin(), code.begin() + static_cast<long>(l.at), '\n') + 1;
                    found.push_back(std::string(folder) + "/" + name + ":" + std::to_string(line) + ": \"" + l.text +
                                    "\"");
                }
            }
        }
    }
    EXPECT_GT(files, 20) << "the sources were not found";
    for (const std::string& f : found) ADD_FAILURE() << f;
}
