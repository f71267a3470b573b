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

// Whether a text says something in sentences: two words of two letters or more apart, or an
// ideograph. File names, program arguments and one-word keys built into a shown text are no such
// thing.
bool has_sentence(const std::string& literal) {
    // A conversion is part of the word it stands in ("%scam%d.jpg" is one file name); an escape
    // parts words.
    std::string t;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '%' || literal[i] == '\\') {
            if (literal[i] == '\\') t += ' ';
            ++i;
            continue;
        }
        t += literal[i];
    }
    std::istringstream in(t);
    int words = 0;
    for (std::string token; in >> token;)
        for (std::size_t i = 0; i + 1 < token.size(); ++i)
            if (std::isalpha(static_cast<unsigned char>(token[i])) &&
                std::isalpha(static_cast<unsigned char>(token[i + 1]))) {
                ++words;
                break;
            }
    return words >= 2 || has_ideograph(t);
}

// The code with its string literals blanked too, so names are looked for in code only.
std::string without_literals(std::string code, const std::vector<literal>& literals) {
    for (const literal& l : literals)
        for (std::size_t i = l.at; i < std::min(code.size(), l.at + l.text.size() + 2); ++i)
            if (code[i] != '\n') code[i] = ' ';
    return code;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The bodies of the functions in `code` (literals blanked), outermost only: a lambda's or a block's
// body belongs to the function around it.
std::vector<call_span> function_bodies(const std::string& code) {
    std::vector<call_span> out;
    std::vector<std::pair<std::size_t, bool>> open;  // where each "{" is, and whether it opens a function
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '{') {
            std::size_t j = i;
            while (j > 0 && std::isspace(static_cast<unsigned char>(code[j - 1]))) --j;
            std::size_t w = j;
            while (w > 0 && is_name_char(code[w - 1])) --w;
            const std::string word = code.substr(w, j - w);
            const bool function = (j > 0 && code[j - 1] == ')') || word == "const" || word == "override" ||
                                  word == "noexcept" || word == "mutable";
            open.push_back({i, function});
        } else if (code[i] == '}' && !open.empty()) {
            const auto [at, function] = open.back();
            open.pop_back();
            const bool outermost = std::none_of(open.begin(), open.end(), [](const auto& o) { return o.second; });
            if (function && outermost) out.push_back({at, i});
        }
    }
    return out;
}

// The function body `at` lies in, or none ({npos, npos}) at namespace scope.
call_span body_of(const std::vector<call_span>& bodies, std::size_t at) {
    for (const call_span& b : bodies)
        if (at > b.from && at < b.to) return b;
    return {std::string::npos, std::string::npos};
}

// The variables handed whole to the calls: names in their argument lists that are neither called,
// nor templates, nor members or scopes.
std::set<std::string> names_handed_to(const std::string& code, const std::vector<call_span>& calls) {
    std::set<std::string> out;
    for (const call_span& c : calls)
        for (std::size_t i = c.from + 1; i < c.to; ++i) {
            if (!(std::isalpha(static_cast<unsigned char>(code[i])) || code[i] == '_') || is_name_char(code[i - 1]))
                continue;
            std::size_t end = i;
            while (end < c.to && is_name_char(code[end])) ++end;
            const char before = code[i - 1];
            std::size_t next = end;
            while (next < c.to && code[next] == ' ') ++next;
            const bool member_or_scope = before == '.' || before == '>' || before == ':';
            const bool called = next < c.to && (code[next] == '(' || code[next] == '<' || code[next] == ':');
            if (!member_or_scope && !called) out.insert(code.substr(i, end - i));
            i = end;
        }
    return out;
}

// The statements that give `name` a value: "name = ...;", "name += ...;" and the C calls that write
// a text into it ("snprintf(name, ...);"); each as the span from the name to the statement's end.
std::vector<call_span> assignments_to(const std::string& code, const std::string& name) {
    std::vector<call_span> out;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        if ((at > 0 && (is_name_char(code[at - 1]) || code[at - 1] == '.' || code[at - 1] == '>')) ||
            is_name_char(code[at + name.size()]))
            continue;
        std::size_t next = at + name.size();
        while (next < code.size() && code[next] == ' ') ++next;
        if (code.compare(next, 2, "+=") == 0) ++next;
        bool gives = next < code.size() && code[next] == '=' && code[next + 1] != '=';
        std::size_t from = at;
        if (!gives) {
            // "snprintf(name," and its kin
            std::size_t open = at;
            while (open > 0 && code[open - 1] == ' ') --open;
            if (open > 0 && code[open - 1] == '(') {
                std::size_t w = open - 1;
                while (w > 0 && is_name_char(code[w - 1])) --w;
                const std::string callee = code.substr(w, open - 1 - w);
                gives = callee == "snprintf" || callee == "sprintf" || callee == "strcpy" || callee == "strncpy";
                from = w;
            }
        }
        if (gives) out.push_back({from, code.find(';', at)});
    }
    return out;
}

// The statements that set one of `fields` by assignment, each as the span from the field's name to
// the statement's end. With `members_only`, only a record's field counts ("request.title = ...;",
// "box->caption = ...;"): a dialog's title or a box's caption is shown when the record is handed
// over, away from the assignment. Otherwise a plain name, a member and an element count alike
// ("m_strPtoFile = ...;", "m_colour.areas[k] = ...;").
std::vector<call_span> field_assignments(const std::string& code, const std::set<std::string>& fields,
                                         bool members_only) {
    std::vector<call_span> out;
    for (const std::string& field : fields)
        for (std::size_t at = code.find(field); at != std::string::npos; at = code.find(field, at + 1)) {
            if (is_name_char(code[at + field.size()]) || (at > 0 && is_name_char(code[at - 1]))) continue;
            std::size_t before = at;
            while (before > 0 && code[before - 1] == ' ') --before;
            const bool member =
                before > 0 && (code[before - 1] == '.' || (before > 1 && code.compare(before - 2, 2, "->") == 0));
            if (members_only && !member) continue;
            std::size_t next = at + field.size();
            while (next < code.size() && code[next] == ' ') ++next;
            if (!members_only && next < code.size() && code[next] == '[') {
                const std::size_t close = code.find(']', next);
                if (close == std::string::npos) continue;
                next = close + 1;
                while (next < code.size() && code[next] == ' ') ++next;
            }
            if (code.compare(next, 2, "+=") == 0) ++next;
            if (next + 1 < code.size() && code[next] == '=' && code[next + 1] != '=')
                out.push_back({at, code.find(';', at)});
        }
    return out;
}

// The members a data exchange shows in a control ("dx.text(id, m_strPtoFile)"): the last name of
// each such call's second argument, its subscript aside ("m_colour.areas[k]" gives "areas").
std::set<std::string> exchanged_members(const std::string& code) {
    std::set<std::string> out;
    for (std::size_t at = code.find("do_data_exchange"); at != std::string::npos;
         at = code.find("do_data_exchange", at + 1)) {
        const std::size_t open = code.find('{', at), semi = code.find(';', at);
        if (open == std::string::npos || semi < open) continue;  // a declaration
        int depth = 0;
        std::size_t end = open;
        for (; end < code.size(); ++end)
            if (code[end] == '{')
                ++depth;
            else if (code[end] == '}' && --depth == 0)
                break;
        const std::string body = code.substr(open, end - open);
        for (const call_span& c : calls_of(body, {"text"})) {
            std::size_t name = c.from;
            while (name > 0 && body[name - 1] == ' ') --name;
            if (name < 5 || body[name - 5] != '.') continue;  // "dx.text(", not a free "text("
            const std::size_t comma = body.find(',', c.from);
            if (comma == std::string::npos || comma > c.to) continue;
            std::string arg = body.substr(comma + 1, c.to - comma - 1);
            if (const std::size_t sub = arg.find('['); sub != std::string::npos) arg.erase(sub);
            std::size_t last = arg.size();
            while (last > 0 && !is_name_char(arg[last - 1])) --last;
            std::size_t first = last;
            while (first > 0 && is_name_char(arg[first - 1])) --first;
            if (first < last) out.insert(arg.substr(first, last - first));
        }
    }
    return out;
}

// The lambdas of `code` (literals blanked) that hand one of their parameters to one of `calls`
// ("auto status = [&](const std::string& text) { set_item_text(id, text); };"): a call of one is a
// shown call as well.
std::vector<std::string> forwarders(const std::string& code, const std::vector<call_span>& calls) {
    std::vector<std::string> out;
    for (std::size_t at = code.find("auto "); at != std::string::npos; at = code.find("auto ", at + 1)) {
        if (at > 0 && is_name_char(code[at - 1])) continue;
        std::size_t i = at + 5;
        while (i < code.size() && code[i] == ' ') ++i;
        const std::size_t name_from = i;
        while (i < code.size() && is_name_char(code[i])) ++i;
        const std::string name = code.substr(name_from, i - name_from);
        while (i < code.size() && code[i] == ' ') ++i;
        if (name.empty() || code.compare(i, 1, "=") != 0) continue;
        for (++i; i < code.size() && code[i] == ' ';) ++i;
        if (i >= code.size() || code[i] != '[') continue;
        std::size_t open = code.find(']', i);
        if (open == std::string::npos) continue;
        for (++open; open < code.size() && code[open] == ' ';) ++open;
        if (open >= code.size() || code[open] != '(') continue;
        const std::size_t close = closing(code, open);
        const std::size_t body = code.find('{', close);
        if (body == std::string::npos) continue;
        std::size_t end = body;
        for (int depth = 0; end < code.size(); ++end)
            if (code[end] == '{')
                ++depth;
            else if (code[end] == '}' && --depth == 0)
                break;
        std::vector<call_span> inner;
        for (const call_span& c : calls)
            if (c.from > body && c.to < end) inner.push_back(c);
        const std::set<std::string> params = names_handed_to(code, {{open, close}});
        const std::set<std::string> handed = names_handed_to(code, inner);
        if (std::any_of(params.begin(), params.end(), [&](const std::string& p) { return handed.count(p) > 0; }))
            out.push_back(name);
    }
    return out;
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
// sources of both windows and of the device layer they share hand no words of their own to a box, a
// caption, a status line or a list, neither in the call nor through a variable the call is handed,
// and write Chinese only to logs and records.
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
                                            "TuningFailed",       "fail",
                                            "report_failure"};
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
    // Texts the device layer hands out for its callers to show: a transfer's state.
    const std::map<std::string, std::set<std::string>> shown_out = {{"device", {"message"}}};
    // Fields of the toolkit's records that a window shows once the record is handed over: a file
    // dialog's title and filter, a box's text and caption, a tool tip.
    const std::set<std::string> shown_fields = {"title", "filter", "text", "caption", "tool_tip"};
    struct source {
        std::string folder, name, code, names;
        std::vector<literal> literals;
    };
    std::vector<source> sources;
    for (const char* folder : {"device", "workstation", "correction", "app"}) {
        const fs::path dir = fs::path(QVS_SOURCE_DIR) / folder;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".cpp") continue;
            const std::string name = entry.path().filename().string();
            if (data_files.count(name)) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            source s{folder, name, {}, {}, {}};
            s.code = without_comments(text.str(), s.literals);
            s.names = without_literals(s.code, s.literals);
            sources.push_back(std::move(s));
        }
    }
    // The members the windows' data exchange shows in their controls, wherever they are set: a
    // sentence given to one is shown at the next exchange.
    std::set<std::string> exchanged;
    for (const source& s : sources) exchanged.merge(exchanged_members(s.names));
    EXPECT_TRUE(exchanged.count("m_strPtoFile")) << "the data exchange's members were not found";
    std::vector<std::string> found;
    int files = 0;
    for (const source& s : sources) {
        ++files;
        const std::string& folder = s.folder;
        const std::string& name = s.name;
        const std::vector<literal>& literals = s.literals;
        const std::string& code = s.code;
        // A lambda of the file that hands its parameter to a shown call shows what it is given.
        std::vector<std::string> shown_here = shown;
        for (const std::string& f : forwarders(s.names, calls_of(s.names, shown))) shown_here.push_back(f);
        const auto shown_calls = calls_of(code, shown_here);
        const auto logged_calls = calls_of(code, logged);
        // A sentence given to a variable that a shown call is handed, in the same function (or at
        // namespace scope), is shown as well.
        const std::string& names = s.names;
        const auto bodies = function_bodies(names);
        std::vector<call_span> given;
        for (const call_span& c : shown_calls) {
            const call_span body = body_of(bodies, c.from);
            for (const std::string& name : names_handed_to(names, {c}))
                for (const call_span& a : assignments_to(names, name)) {
                    const call_span where = body_of(bodies, a.from);
                    if (where.from == std::string::npos || where.from == body.from) given.push_back(a);
                }
        }
        const auto out = shown_out.find(folder);
        if (out != shown_out.end())
            for (const std::string& name : out->second)
                for (const call_span& a : assignments_to(names, name)) given.push_back(a);
        const auto set_fields = field_assignments(names, shown_fields, true);
        const auto set_members = field_assignments(names, exchanged, false);
        given.insert(given.end(), set_members.begin(), set_members.end());
        for (const literal& l : literals) {
            if (inside(logged_calls, l.at)) continue;
            const bool on_screen = (inside(shown_calls, l.at) || inside(set_fields, l.at)) && has_words(l.text);
            const bool handed =
                has_sentence(l.text) && std::any_of(given.begin(), given.end(),
                                                    [&](const call_span& a) { return l.at > a.from && l.at < a.to; });
            const bool chinese = has_ideograph(l.text) && !debug_only.count(l.text);
            if (on_screen || handed || chinese) {
                const auto line = std::count(code.begin(), code.begin() + static_cast<long>(l.at), '\n') + 1;
                found.push_back(std::string(folder) + "/" + name + ":" + std::to_string(line) + ": \"" + l.text + "\"");
            }
        }
    }
    EXPECT_GT(files, 20) << "the sources were not found";
    for (const std::string& f : found) ADD_FAILURE() << f;
}
