/*
 * Reads a line-based calibration job file into camera records, calibration sets, an output file
 * name and optional fit bounds, then prints the job it read. parse_cal_config feeds each line to a
 * job_reader. The reader's state moves from the top lines to the camera list on "camera_info", and
 * from there to the set list on "calibration_sets". next_key and walk_keys split each line into
 * keys, which are handled per section. Each set's filename patterns are matched by match_pattern,
 * a small regular-expression subset, against naturally sorted directory listings. The full paths
 * of matches are kept in the string_store, and the sets point to those strings through const
 * char*. After the last line, finish checks the counts and print_job prints the result.
 */
#include "job_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace qvs {
namespace calib {

namespace {

// Bounds that keep a board from asking for an unbounded corner grid.
constexpr int max_board_side = 1000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns line[start, end) with end clipped to the line's length, and an empty string when start
// is at or past the end of the line or end is not after start; e.g. "w: 5" with start 3 and end 99
// gives "5".
std::string value_at(const std::string& line, std::size_t start, std::size_t end) {
    if (start >= line.size() || end <= start) return std::string();
    return line.substr(start, std::min(end, line.size()) - start);
}

// Keys in the camera and set sections are matched by containment, so a key read as "  - width",
// with its leading dash and spaces, still counts as width.
bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Splits a list of single-quoted items written "'a', 'b'".
[[nodiscard]] result_code read_quoted_list(const std::string& value, std::vector<std::string>& items) {
    // The first single quote opens the first item; a value with no quote at all is rejected.
    std::size_t open = value.find('\'');
    if (open == std::string::npos) {
        std::cout << "Badly formed line: " << value << std::endl;
        return result_code::bad_contents;
    }
    while (true) {
        // An opening quote without a closing one is rejected, even when earlier items were already
        // appended to items.
        std::size_t close = value.find('\'', open + 1);
        if (close == std::string::npos) {
            std::cout << "Badly formed line: " << value << std::endl;
            return result_code::bad_contents;
        }
        items.push_back(value.substr(open + 1, close - open - 1));
        // The next item must start exactly three characters after the closing quote, i.e. after a
        // comma and a space: in "'a', 'b'" the first close is at 2 and the next open at 5. Any
        // other character there ends the list without error.
        std::size_t next = close + 3;
        if (next < value.size() && value[next] == '\'')
            open = next;
        else
            break;
    }
    return result_code::ok;
}

// Records which keys of the set being filled have been read; complete() leaves out subdir because
// that key is optional.
struct set_flags {
    bool name = false, subdir = false, cameras = false, patterns = false, shape = false, scale = false;
    bool complete() const { return name && cameras && patterns && shape && scale; }
};

// The flags print as 0 or 1. at_end only changes the spacing of the subdir label, and it depends
// on whether the check comes from a new set or from the end of the file.
void print_set_incomplete(const set_flags& f, bool at_end) {
    std::cout << "Calibration Struct details incomplete" << '\n'
              << "Details present were: set_name " << f.name << (at_end ? ", subdir (optional)" : ", subdir(optional) ")
              << f.subdir << ", cameras " << f.cameras << ", filename_patterns " << f.patterns << ", board_shape "
              << f.shape << ", board_scale " << f.scale << std::endl;
}

struct camera_flags {
    bool lens = false;
};

// camera_line opens each camera with -1 in width, height and hfov, so any of them still at -1 here
// was never given. Lens has its own flag because its field is not compared to -1 here.
[[nodiscard]] result_code check_camera_complete(const camera_info& c, bool lens_given, std::size_t index) {
    bool w = c.width != -1, h = c.height != -1, f = c.hfov != -1.0f;
    if (!w || !h || !f || !lens_given) {
        std::cout << "Camera Details incomplete" << '\n'
                  << "Details present were: Width " << w << ", Height " << h << ", Hfov " << f << ", Lens "
                  << lens_given << std::endl;
        return result_code::bad_contents;
    }
    // A field of view that no lens can have would make the initial model meaningless.
    if (!(c.hfov > 0.0f) || (c.lens == 0 && !(c.hfov < 180.0f)) || !std::isfinite(c.hfov)) {
        // The camera number is printed 1-based, matching the ids used in a set's cameras list.
        std::cout << "Hfov of camera " << index + 1 << " out of range"
                  << (c.lens == 0 ? " (0..180 exclusive for lens 0)" : " (above 0)") << ", got: " << c.hfov
                  << std::endl;
        return result_code::out_of_range;
    }
    return result_code::ok;
}

// One key of a line in the camera and set sections: key text, value text and where the scan resumes.
struct key_value {
    // Text from the scan position up to the colon, so it can include a leading space, a dash or
    // indentation.
    std::string key;
    // Text starting two characters after the colon and ending at the comma before the next key, or
    // at the end of the line.
    std::string value;
    std::size_t next = std::string::npos;  // npos: no further key on the line
    bool missing = false;                  // the ':' ends the line
};

[[nodiscard]] result_code report_missing_value(const std::string& line) {
    std::cout << "Missing value after ':' in line: " << line << std::endl;
    return result_code::bad_contents;
}

// What a scan for the next key of a line found.
enum class key_scan { none, found, malformed };

// Takes the key up to the next colon and expects one separating character after it, so the value
// starts at colon + 2. When the line holds another colon, the value ends at the last comma before
// that colon, and the next scan resumes just after that comma. Example: "- width: 1920, height:
// 1080" gives key "- width", value "1920" and next 14, then key " height" and value "1080".
key_scan next_key(const std::string& line, std::size_t pos, key_value& kv) {
    if (pos >= line.size()) return key_scan::none;
    std::size_t colon = line.find(':', pos);
    if (colon == std::string::npos) return key_scan::none;
    kv.key = line.substr(pos, colon - pos);
    std::size_t start = colon + 2;
    // A colon as the last character puts start one past the end, which is reported as a missing
    // value; a colon followed by exactly one character yields an empty value instead.
    kv.missing = start > line.size();
    if (kv.missing) {
        kv.value.clear();
        kv.next = std::string::npos;
        return key_scan::found;
    }
    std::size_t further = line.find(':', start);
    if (further == std::string::npos) {
        kv.value = value_at(line, start, line.size());
        kv.next = std::string::npos;
        return key_scan::found;
    }
    std::size_t comma = line.rfind(',', further);
    // A comma lying before the value start belongs to an earlier key, so two keys with no comma
    // between them are rejected.
    if (comma == std::string::npos || comma < start) {
        std::cout << "Missing ',' between keys in line: " << line << std::endl;
        return key_scan::malformed;
    }
    kv.value = value_at(line, start, comma);
    kv.next = comma + 1;
    return key_scan::found;
}

// Walks the keys of a line in the camera and set sections. visit(kv, pos, more) sees each key and
// where its scan began; a failure it returns ends the walk with that failure, and clearing `more`
// ends it with ok.
template <typename Visit>
[[nodiscard]] result_code walk_keys(const std::string& line, Visit&& visit) {
    // pos is where the current key's scan starts. visit receives it so it can look between there
    // and the key's colon, as camera_line does for the item dash.
    std::size_t pos = 0;
    key_value kv;
    while (true) {
        const key_scan got = next_key(line, pos, kv);
        if (got == key_scan::malformed) return result_code::bad_contents;
        if (got == key_scan::none) return result_code::ok;
        bool more = true;
        // The visitor's own failure code is returned as is; with more cleared, rc is ok and the
        // rest of the line is not read.
        if (const result_code rc = visit(kv, pos, more); failed(rc) || !more) return rc;
        if (kv.next == std::string::npos) return result_code::ok;
        pos = kv.next;
    }
}

}  // namespace

// Skips leading whitespace, takes an optional sign and then digits up to the first non-digit. Text
// after the digits is not examined, and no digits at all give 0. Returns false only when the value
// lies outside int.
bool read_int(const std::string& text, int& out) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Accumulation stops once past INT_MAX + 1, so the long long cannot overflow. INT_MAX + 1
        // itself is let through so that "-2147483648" negates to INT_MIN, while "2147483648" is
        // rejected at the range check below.
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    out = static_cast<int>(value);
    return true;
}

// Takes the text between the first two single quotes and ignores anything after the second; a
// missing opening or closing quote is an error and leaves out unchanged.
result_code read_quoted_value(const std::string& text, std::string& out) {
    std::size_t open = text.find('\'');
    std::size_t close = open == std::string::npos ? std::string::npos : text.find('\'', open + 1);
    if (close == std::string::npos) {
        std::cout << "Badly formed line: " << text << std::endl;
        return result_code::bad_contents;
    }
    out = text.substr(open + 1, close - open - 1);
    return result_code::ok;
}

// Paths are built with backslashes throughout: directory values and subfolders are converted
// before names are appended after a backslash separator.
void to_backslashes(std::string& s) { std::replace(s.begin(), s.end(), '/', '\\'); }

// base is empty or already ends in a backslash, so plain concatenation joins them; a sub that
// starts with a backslash replaces the base instead of being added to it.
std::string join_directory(const std::string& base, const std::string& sub) {
    if (!sub.empty() && sub[0] == '\\') return sub;
    return base + sub;
}

// The stable sort keeps names that compare equal, such as ones differing only in letter case, in
// the order the listing gave them.
void sort_names(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), natural_less); }

// Compares position by position: non-digits without regard to case, digits by their single
// character, and a non-digit sorts before a digit at the same position. Runs of digits are not
// read as whole numbers, so "img_10" sorts before "img_2" because '1' < '2'. A name that is a
// prefix of the other sorts first, and equal names return false.
bool natural_less(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (true) {
        bool a_end = i >= a.size(), b_end = i >= b.size();
        if (a_end) return !b_end;
        if (b_end) return false;
        char ca = a[i], cb = b[i];
        bool da = is_digit(ca), db = is_digit(cb);
        if (da != db) return db;  // the name without a digit here sorts first
        if (!da) {
            int ua = std::toupper(static_cast<unsigned char>(ca)), ub = std::toupper(static_cast<unsigned char>(cb));
            if (ua != ub) return ua < ub;
        } else if (ca != cb) {
            return ca < cb;
        }
        ++i;
    }
}

namespace {

// The three kinds of pattern element: one fixed character, "\d" for any digit, and '.' for any
// character.
enum class element_kind { literal, digit, any };

struct element {
    element_kind kind = element_kind::literal;
    char c = 0;
    bool matches(char ch) const {
        switch (kind) {
            case element_kind::digit: return is_digit(ch);
            case element_kind::any: return true;
            default: return ch == c;
        }
    }
};

// Reads the element at p; returns its length, 0 on a pattern error (already reported, code in err).
std::size_t read_element(const std::string& pattern, std::size_t p, element& e, result_code& err) {
    // p must lie inside the pattern. Only "\d" and "\." are accepted escapes, and each takes two
    // characters; a bare '.' matches anything, and every other character stands for itself.
    char c = pattern[p];
    if (c == '\\') {
        if (p + 1 >= pattern.size()) {
            std::cout << "Pattern prematurely ended after '\\': " << pattern << std::endl;
            err = result_code::bad_contents;
            return 0;
        }
        char n = pattern[p + 1];
        if (n == 'd') {
            e.kind = element_kind::digit;
        } else if (n == '.') {
            e.kind = element_kind::literal;
            e.c = '.';
        } else {
            std::cout << "Unrecognised special character: \\" << n << " in pattern: " << pattern << std::endl;
            err = result_code::bad_contents;
            return 0;
        }
        return 2;
    }
    if (c == '.') {
        e.kind = element_kind::any;
        return 1;
    }
    e.kind = element_kind::literal;
    e.c = c;
    return 1;
}

// True when everything from p on can match an empty rest of the name ("x*" elements, then "$" or the end).
bool rest_matches_empty(const std::string& pattern, std::size_t p) {
    // Each remaining element must be optional: followed by '*' but not "*+", and not the '.'
    // wildcard. With "a*\d*$" left, both elements are skipped and '$' answers true; with "a" left,
    // the answer is false.
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '$') return true;
        // Structural characters need match_pattern's own handling and messages, so the probe
        // declines them.
        if (c == '(' || c == ')' || c == '[' || c == ']' || c == '*' || c == '+' || c == '^') return false;
        element e;
        result_code err = result_code::ok;
        std::streambuf* saved = std::cout.rdbuf(nullptr);  // probing only: errors are reported when reached
        std::size_t len = read_element(pattern, p, e, err);
        std::cout.rdbuf(saved);
        std::cout.clear();
        if (len == 0) return false;
        std::size_t q = p + len;
        // "x*+" is not optional because '+' needs one match, and '.' cannot take '*' at all, so
        // either ends the probe with false.
        if (q < pattern.size() && pattern[q] == '*' && !(q + 1 < pattern.size() && pattern[q + 1] == '+') &&
            e.kind != element_kind::any)
            p = q + 1;
        else
            return false;
    }
    return true;
}

}  // namespace

// Matches name against a small subset of regular expressions: literals, "\d", "\.", '.', '*' and
// '+' after a non-'.' element, '^' at the start, '$' at the end, and one "[0-9]". Matching is
// always anchored at the name's first character and is greedy without backtracking. For example,
// "a\d*1" does not match "a21": "\d*" takes both '2' and '1', and nothing is left for '1'. matched
// stays false unless a match is proven; the result code reports pattern errors.
result_code match_pattern(const std::string& pattern_in, const std::string& name, bool& matched) {
    matched = false;
    std::string pattern = pattern_in;
    // Only the first "[0-9]" is rewritten to "\d"; a second one reaches the bracket check below
    // and is refused.
    std::size_t range = pattern.find("[0-9]");
    if (range != std::string::npos) pattern.replace(range, 5, "\\d");

    std::size_t p = 0, s = 0;
    bool repeating = false;
    element repeated;
    while (true) {
        // After a quantified element has matched once, further name characters are taken while
        // they match; the first one that does not ends the run, and matching moves on to the next
        // element.
        if (repeating && s < name.size()) {
            if (repeated.matches(name[s])) {
                ++s;
                continue;
            }
            repeating = false;
        }
        // One side has run out. A '$' next, or both ending together, is a match; a name ending
        // early matches only if every remaining element is optional.
        if (s >= name.size() || p >= pattern.size()) {
            if (p < pattern.size() && pattern[p] == '$') {
                matched = true;
                return result_code::ok;
            }
            if (p >= pattern.size() && s >= name.size()) {
                matched = true;
                return result_code::ok;
            }
            if (s >= name.size()) {
                // A name shorter than the pattern is just not a match (unless the rest can be empty).
                matched = rest_matches_empty(pattern, p);
                return result_code::ok;
            }
            std::cout << "Unexpected non match case" << std::endl;
            return result_code::internal;
        }
        char c = pattern[p];
        // '^' is accepted only before any character of the name is consumed, and a pattern ending
        // right after it is an error; a later '^' is reported as a non-match.
        if (c == '^') {
            if (s == 0) {
                ++p;
                if (p >= pattern.size()) {
                    std::cout << "Pattern prematurely ended after '^': " << pattern << std::endl;
                    return result_code::bad_contents;
                }
                continue;
            }
            std::cout << "Pattern '^' not found at beginning of search." << '\n'
                      << "  Pattern: " << pattern << '\n'
                      << "  Search: " << name << std::endl;
            return result_code::ok;
        }
        // Reaching '$' with name characters left means the name is longer than the pattern allows,
        // so it is not a match.
        if (c == '$') {
            std::cout << "Pattern '$' found before end of search." << '\n'
                      << "  Pattern: " << pattern << '\n'
                      << "  Search: " << name << '\n'
                      << name[s] << " " << 0 << std::endl;
            return result_code::ok;
        }
        if (c == '(' || c == ')' || c == '[' || c == ']') {
            std::cout << "Pattern '" << c << "' not supported" << (c == '[' ? " (except one '[0-9]' occurrence)" : "")
                      << "." << '\n'
                      << "  Pattern: " << pattern << std::endl;
            return result_code::bad_contents;
        }
        // A quantifier is normally consumed together with its element below, so one seen here
        // follows nothing or another quantifier, as in "*a" or "a+*".
        if (c == '*' || c == '+') {
            std::cout << "Internal logic error with " << c << std::endl;
            return result_code::internal;
        }
        element e;
        result_code err = result_code::ok;
        std::size_t len = read_element(pattern, p, e, err);
        if (len == 0) return err;
        std::size_t q = p + len;
        bool star = false, plus = false;
        // '*' is checked before '+', so "x*+" sets both and acts like "x+": it needs one match and
        // then repeats.
        if (q < pattern.size() && pattern[q] == '*') {
            star = true;
            ++q;
        }
        if (q < pattern.size() && pattern[q] == '+') {
            plus = true;
            ++q;
        }
        if (e.kind == element_kind::any && (star || plus)) {
            std::cout << "'.' wildcard not supported with '+' or '*' in pattern: " << pattern << std::endl;
            return result_code::bad_contents;
        }
        // name[s] exists here, since the end of name was handled above.
        if (e.matches(name[s])) {
            ++s;
            p = q;
            if (star || plus) {
                repeating = true;
                repeated = e;
            }
            continue;
        }
        // A '*' element that does not match is skipped without consuming anything; any other
        // element that fails ends in a non-match.
        if (star && !plus) {
            p = q;
            continue;
        }
        return result_code::ok;
    }
}

// For each listed name the pattern matches, in listing order, appends directory + name to the
// store and puts a pointer to that stored string into files. A pattern error stops the loop with
// its code and leaves earlier matches in place.
result_code collect_set_files(const std::string& pattern, const std::string& directory,
                              const std::vector<std::string>& names, std::vector<const char*>& files,
                              string_store& store) {
    // files must start empty, so each camera entry gets its file list from a single pattern.
    if (!files.empty()) {
        std::cout << "Internal error, file_names should be empty here." << std::endl;
        return result_code::internal;
    }
    for (const std::string& name : names) {
        bool matched = false;
        const result_code rc = match_pattern(pattern, name, matched);
        if (failed(rc)) return rc;
        if (matched) {
            store.push_back(directory + name);
            files.push_back(store.back().c_str());
        }
    }
    return result_code::ok;
}

// Only the first camera of the set decides whether the set has files.
bool set_has_files(const calibration_set& set) { return !set.cameras.empty() && !set.cameras[0].files.empty(); }

namespace {

// Optional top-level lines: the bounds of the reprojection error a calibration must keep to be trusted.
const char* const mean_bound_key = "max_average_reprojection_error";
const char* const max_bound_key = "max_reprojection_error";

// One job file being read: the records it fills and what one section leaves for the next.
class job_reader {
public:
    // Holds references to the caller's outputs and fills them in place; the other members are
    // state carried from line to line.
    job_reader(std::vector<camera_info>& cameras, std::vector<calibration_set>& sets, std::string& output_filename,
               string_store& store, fit_bounds& bounds)
        : cameras_(cameras), sets_(sets), output_filename_(output_filename), store_(store), bounds_(bounds) {}

    // Each line goes to the handler of the current section; handlers move the state forward, never
    // back.
    result_code read_line(const std::string& line) {
        switch (state_) {
            case section::top: return top_line(line);
            case section::cameras: return camera_line(line);
            case section::sets: return set_line(line);
        }
        return result_code::internal;
    }

    // Checks that need the whole file: the last set, and the camera and set counts.
    result_code finish() const {
        // The last set has no following '-' line to check it, so its completeness is checked here
        // when the file ended in the set section.
        if (state_ == section::sets && !sets_.empty() && !flags_.complete()) {
            print_set_incomplete(flags_, true);
            return result_code::bad_contents;
        }
        if (cameras_.empty() || cameras_.size() > 8) {
            std::cout << "Invalid number of camera details supplied: " << cameras_.size() << ", should be in  1..8"
                      << std::endl;
            return result_code::bad_contents;
        }
        // At least 2 × cameras − 1 sets are required, so 3 cameras need 5. The camera count was
        // already checked to be at least 1, so the unsigned subtraction cannot wrap.
        if (sets_.size() < 2 * cameras_.size() - 1) {
            std::cout << "Invalid number of calibration sets supplied: " << sets_.size()
                      << ", should be at least 2*num cameras-1, ideally more" << std::endl;
            return result_code::bad_contents;
        }
        return result_code::ok;
    }

private:
    enum class section { top, cameras, sets };

    // "base_directory" and "output_filename" lines, up to "camera_info".
    result_code top_line(const std::string& line) {
        // Lines without a colon are ignored in this section, and keys here must match exactly,
        // unlike in the camera and set sections.
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) return result_code::ok;
        std::string key = line.substr(0, colon);
        std::string rest = value_at(line, colon + 2, line.size());
        if (key == "camera_info") {
            state_ = section::cameras;
            return result_code::ok;
        }
        // The bound keys carry a bare number, so they are handled before the keys with quoted
        // values.
        if (key == mean_bound_key || key == max_bound_key) return bound_line(key, rest);
        if (key != "base_directory" && key != "output_filename") {
            std::cout << "Unrecognised id: " << key << std::endl;
            return result_code::bad_contents;
        }
        std::string value;
        if (const result_code rc = read_quoted_value(rest, value); failed(rc)) return rc;
        // read_quoted_value succeeded, so both quotes exist; any colon after the closing quote
        // means a second key on the line, which is refused.
        std::size_t close = rest.find('\'', rest.find('\'') + 1);
        if (rest.find(':', close) != std::string::npos) {
            std::cout << "Unrecognised id: " << key << std::endl;
            return result_code::bad_contents;
        }
        to_backslashes(value);
        if (key == "output_filename") {
            output_filename_ = value;
            return result_code::ok;
        }
        // A non-empty base directory gets a trailing backslash so names and subfolders can be
        // appended directly; an empty one adds nothing.
        if (!value.empty()) value += "\\";
        base_directory_ = value;
        base_listing_.clear();
        // A later base_directory line replaces the earlier directory and listing for the sets read
        // after it. The listing is sorted so matched files come out in natural order.
        if (const result_code rc = list_directory(base_directory_, base_listing_); failed(rc)) return rc;
        if (base_listing_.empty()) {
            std::cout << "No files found in: " << base_directory_ << std::endl;
            return result_code::bad_contents;
        }
        sort_names(base_listing_);
        return result_code::ok;
    }

    // An optional bound of the fit (pixels): a positive number alone on its line.
    result_code bound_line(const std::string& key, const std::string& text) {
        // The whole value must be one number: strtod must consume something, only spaces and tabs
        // may follow, and the number must be finite and above zero. "0.5" is taken; "0.5px", "0"
        // and "-1" are rejected.
        const char* begin = text.c_str();
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        if (end == begin || text.find_first_not_of(" \t", static_cast<std::size_t>(end - begin)) != std::string::npos ||
            !std::isfinite(value) || !(value > 0.0)) {
            std::cout << "Invalid value for " << key << ": " << text << ", should be a positive number of pixels"
                      << std::endl;
            return result_code::bad_contents;
        }
        (key == mean_bound_key ? bounds_.mean_error : bounds_.max_error) = value;
        return result_code::ok;
    }

    // Checks the most recent camera once all its keys are read, when the next camera item begins
    // or the section ends. cameras_ and lens_given_ grow together, so their back() entries belong
    // to the same camera.
    result_code close_camera() const {
        if (cameras_.empty()) return result_code::ok;
        return check_camera_complete(cameras_.back(), lens_given_.back(), cameras_.size() - 1);
    }

    // One line of the camera list; "calibration_sets" ends the section.
    result_code camera_line(const std::string& line) {
        // A key opens a new camera item when a '-' lies between where its scan began and its
        // colon. In "- width: 640, height: 480" only width does, so height fills the same camera.
        // The previous camera is checked before the new one is pushed.
        return walk_keys(line, [&](const key_value& kv, std::size_t pos, bool& more) {
            std::size_t colon = line.find(':', pos);
            bool starts_item = line.find('-', pos) < colon;
            if (starts_item) {
                if (const result_code rc = close_camera(); failed(rc)) return rc;
            }
            // The "calibration_sets" key ends the camera list: the last camera is checked, and
            // clearing more skips the rest of the line.
            if (contains(kv.key, "calibration_sets")) {
                if (const result_code rc = close_camera(); failed(rc)) return rc;
                state_ = section::sets;
                more = false;
                return result_code::ok;
            }
            if (kv.missing) return report_missing_value(line);
            if (starts_item) {
                // -1 marks each field as not yet given for check_camera_complete; lens is tracked
                // by lens_given_ instead.
                camera_info fresh;
                fresh.width = -1;
                fresh.height = -1;
                fresh.hfov = -1.0f;
                fresh.lens = -1;
                cameras_.push_back(fresh);
                lens_given_.push_back(false);
            }
            // Keys before any '-' have no camera to fill.
            if (cameras_.empty()) {
                std::cout << "Camera detail before the first '-' item in line: " << line << std::endl;
                return result_code::bad_contents;
            }
            return camera_key(kv, line);
        });
    }

    // Keys are recognised by substring in this order, so a key containing both "width" and
    // "height" counts as width. A repeated key overwrites the earlier value.
    result_code camera_key(const key_value& kv, const std::string& line) {
        camera_info& cam = cameras_.back();
        int number = 0;
        bool is_int_key = contains(kv.key, "width") || contains(kv.key, "height") || contains(kv.key, "lens");
        // width, height and lens are read as int, and a value outside int is refused here.
        if (is_int_key && !read_int(kv.value, number)) {
            std::cout << "Number out of range in line: " << line << std::endl;
            return result_code::bad_contents;
        }
        if (contains(kv.key, "width")) {
            cam.width = number;
        } else if (contains(kv.key, "height")) {
            cam.height = number;
        } else if (contains(kv.key, "hfov")) {
            // atof yields 0 for text that is not a number, which check_camera_complete then
            // refuses as out of range.
            cam.hfov = static_cast<float>(std::atof(kv.value.c_str()));
        } else if (contains(kv.key, "lens")) {
            // Lens codes are limited to 0, 1 and 2; 0 is the one whose hfov must also stay below
            // 180.
            if (number < 0 || number > 2) {
                std::cout << "Lens expects 0, 1 or 2, got: '" << kv.value << "', in line: " << line << std::endl;
                return result_code::bad_contents;
            }
            cam.lens = number;
            lens_given_.back() = true;
        } else {
            std::cout << "Unrecognised camera_info: " << kv.key << std::endl;
            return result_code::bad_contents;
        }
        return result_code::ok;
    }

    // One line of the set list; a '-' before any ':' opens the next set.
    result_code set_line(const std::string& line) {
        // A '-' before the first colon, or on a line with no colon, opens the next set after
        // checking that the previous one is complete; the per-set flags and subfolders are then
        // reset.
        std::size_t colon = line.find(':');
        std::size_t dash = line.find('-');
        if (dash != std::string::npos && (colon == std::string::npos || dash < colon)) {
            if (!sets_.empty() && !flags_.complete()) {
                print_set_incomplete(flags_, false);
                return result_code::bad_contents;
            }
            sets_.emplace_back();
            flags_ = set_flags();
            subdirs_.clear();
        }
        // Every key on the line, including the one after the dash, goes to the newest set.
        return walk_keys(line, [&](const key_value& kv, std::size_t, bool&) {
            if (sets_.empty()) {
                std::cout << "Calibration set detail before the first '-' item in line: " << line << std::endl;
                return result_code::bad_contents;
            }
            if (kv.missing) return report_missing_value(line);
            return set_key(kv, line);
        });
    }

    result_code set_key(const key_value& kv, const std::string& line) {
        calibration_set& set = sets_.back();
        // The name is copied into the store, so set_prefix, a plain pointer, refers to a string
        // kept there.
        if (contains(kv.key, "set_name")) {
            std::string name;
            if (const result_code rc = read_quoted_value(kv.value, name); failed(rc)) return rc;
            store_.push_back(name);
            set.set_prefix = store_.back().c_str();
            flags_.name = true;
            return result_code::ok;
        }
        if (contains(kv.key, "board_scale")) {
            // Non-numeric text gives 0 and is refused. Finiteness is tested after narrowing to
            // float, so a value such as 1e300, finite as a double, is refused as infinite in
            // float.
            double scale = std::atof(kv.value.c_str());
            if (!(scale > 0.0) || !std::isfinite(static_cast<float>(scale))) {
                std::cout << "board_scale must be above 0, got: " << kv.value << std::endl;
                return result_code::out_of_range;
            }
            set.board_scale = static_cast<float>(scale);
            flags_.scale = true;
            return result_code::ok;
        }
        // Patterns are counted against the set's cameras and matched in its subfolders. So within
        // a set, "cameras" and any "subdir" must come before "filename_patterns".
        if (contains(kv.key, "cameras")) return set_cameras(set, kv, line);
        if (contains(kv.key, "subdir")) return set_subdirs(kv);
        if (contains(kv.key, "filename_patterns")) return set_patterns(set, kv, line);
        if (contains(kv.key, "board_shape")) return set_board_shape(set, kv, line);
        std::cout << "Unrecognised calibration_sets: " << kv.key << std::endl;
        return result_code::bad_contents;
    }

    // "cameras: [1, 2]": 1-based numbers of cameras already listed.
    result_code set_cameras(calibration_set& set, const key_value& kv, const std::string& line) {
        // The ids between '[' and ']' are split on ", ", and each must be the id of a camera
        // already read, from 1 to their count. Each id adds one entry, in list order, to the set's
        // cameras; "[1, 3]" with 3 cameras gives entries 1 and 3.
        std::size_t open = kv.value.find('[');
        if (open == std::string::npos) {
            std::cout << "cameras '[' not in expected location in line: " << kv.value << std::endl;
            return result_code::bad_contents;
        }
        std::size_t close = kv.value.find(']', open);
        if (close == std::string::npos) {
            std::cout << "cameras ']' not in expected location in line: " << kv.value << std::endl;
            return result_code::bad_contents;
        }
        std::string inner = kv.value.substr(open + 1, close - open - 1);
        // Brackets with only spaces or tabs inside are refused.
        if (inner.find_first_not_of(" \t") == std::string::npos) {
            std::cout << "cameras list is empty in line: " << line << std::endl;
            return result_code::bad_contents;
        }
        std::size_t start = 0;
        while (true) {
            std::size_t sep = inner.find(", ", start);
            std::string item = inner.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
            int id = 0;
            if (!read_int(item, id) || id < 1 || id > static_cast<int>(cameras_.size())) {
                std::cout << "Camera id out of range (1.." << cameras_.size() << "), got: '" << item
                          << "', in line: " << line << std::endl;
                return result_code::bad_contents;
            }
            set_file_entry entry;
            entry.id = id;
            set.cameras.push_back(entry);
            if (sep == std::string::npos) break;
            start = sep + 2;
        }
        flags_.cameras = true;
        return result_code::ok;
    }

    // Each quoted subfolder gets a trailing separator and backslashes, and is appended to the
    // current set's list.
    result_code set_subdirs(const key_value& kv) {
        std::vector<std::string> items;
        if (const result_code rc = read_quoted_list(kv.value, items); failed(rc)) return rc;
        for (std::string& item : items) {
            item += "\\";
            to_backslashes(item);
            subdirs_.push_back(item);
        }
        flags_.subdir = true;
        return result_code::ok;
    }

    // One pattern per camera of the set, matched in the base folder or the set's subfolders.
    result_code set_patterns(calibration_set& set, const key_value& kv, const std::string& line) {
        // The i-th pattern fills the file list of the i-th camera entry of the set. Without
        // subfolders every pattern matches against the base listing. With them, one subfolder
        // serves every camera, or there must be one per camera. Example: 3 cameras with subdir
        // ['a'] all look in the base folder plus "a\"; with ['a', 'b'] the set is refused.
        std::vector<std::string> patterns;
        if (const result_code rc = read_quoted_list(kv.value, patterns); failed(rc)) return rc;
        std::size_t m = set.cameras.size();
        std::size_t count = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (i >= m) {
                std::cout << "Found more patterns than cameras in line: " << line << std::endl;
                return result_code::bad_contents;
            }
            std::string directory;
            std::vector<std::string> listing;
            const std::vector<std::string>* names = &base_listing_;
            if (!subdirs_.empty()) {
                if (subdirs_.size() > m) {
                    std::cout << "Found more subdirectories (" << subdirs_.size() << ") than cameras (" << m << ")"
                              << std::endl;
                    return result_code::bad_contents;
                }
                if (subdirs_.size() < m && subdirs_.size() != 1) {
                    std::cout << "Found less subdirectories (" << subdirs_.size() << ") than cameras (" << m << ")"
                              << std::endl;
                    return result_code::bad_contents;
                }
                directory = join_directory(base_directory_, subdirs_.size() == 1 ? subdirs_[0] : subdirs_[i]);
                // The subfolder is listed and sorted again for every pattern, even when one
                // subfolder is shared.
                if (const result_code rc = list_directory(directory, listing); failed(rc)) return rc;
                if (listing.empty()) {
                    std::cout << "No files found in: " << directory << std::endl;
                    return result_code::bad_contents;
                }
                sort_names(listing);
                names = &listing;
            } else {
                directory = base_directory_;
            }
            if (const result_code rc = collect_set_files(patterns[i], directory, *names, set.cameras[i].files, store_);
                failed(rc))
                return rc;
            ++count;
        }
        // Fewer patterns than cameras is also refused, so every camera entry gets its list from
        // exactly one pattern.
        if (count != m) {
            std::cout << "Found inconsistent patterns (" << count << ") and cameras (" << m << ") in line: " << line
                      << std::endl;
            return result_code::bad_contents;
        }
        flags_.patterns = true;
        return result_code::ok;
    }

    // "board_shape: [a, b]": inner corners a side, each above 2 and at most max_board_side.
    result_code set_board_shape(calibration_set& set, const key_value& kv, const std::string& line) {
        // The first side is read between '[' and the first comma, and the second from two
        // characters after that comma up to ']'; "[9, 6]" gives 9 and 6.
        std::size_t open = kv.value.find('[');
        if (open == std::string::npos) {
            std::cout << "board_shape '[' not in expected location in line: " << line << std::endl;
            return result_code::bad_contents;
        }
        std::size_t comma = kv.value.find(',', open);
        if (comma == std::string::npos) {
            std::cout << "board_shape ''' not in expected location in line: " << line << std::endl;
            return result_code::bad_contents;
        }
        int first = 0, second = 0;
        // An unreadable number becomes INT_MAX, so the size check below refuses it with a message;
        // a side of 2 or less returns out_of_range without one.
        if (!read_int(kv.value.substr(open + 1, comma - open - 1), first)) first = INT_MAX;
        if (first <= 2) return result_code::out_of_range;
        std::size_t close = kv.value.find(']', comma);
        if (close == std::string::npos) {
            std::cout << "board_shape ']' not in expected location in line: " << line << std::endl;
            return result_code::bad_contents;
        }
        std::string second_text = comma + 2 <= close ? kv.value.substr(comma + 2, close - comma - 2) : "";
        if (!read_int(second_text, second)) second = INT_MAX;
        if (second <= 2) return result_code::out_of_range;
        if (first > max_board_side || second > max_board_side) {
            std::cout << "board_shape too large (at most " << max_board_side << " corners a side), got: " << kv.value
                      << std::endl;
            return result_code::out_of_range;
        }
        set.board_shape[0] = first;
        set.board_shape[1] = second;
        flags_.shape = true;
        return result_code::ok;
    }

    std::vector<camera_info>& cameras_;
    std::vector<calibration_set>& sets_;
    std::string& output_filename_;
    string_store& store_;
    fit_bounds& bounds_;
    // Moves from top to cameras to sets and never back.
    section state_ = section::top;
    // Empty, or the base folder with a trailing backslash.
    std::string base_directory_;
    // The sorted base listing, used by every set without subfolders.
    std::vector<std::string> base_listing_;
    std::vector<bool> lens_given_;  // per camera: a "lens" key was read
    set_flags flags_;               // keys read for the set being filled
    // The current set's subfolders, cleared when a new set starts.
    std::vector<std::string> subdirs_;
};

// The parameters the run starts with. A set whose first camera has no files is left out; in a printed
// set a camera without files is an error.
[[nodiscard]] result_code print_job(const std::vector<camera_info>& cameras, const std::vector<calibration_set>& sets,
                                    const std::string& output_filename) {
    // Cameras and sets are printed with 0-based indexes, while the camera ids inside a set are
    // 1-based as read.
    std::cout << "Starting calibration with the following parameters..." << '\n'
              << " Output file: " << output_filename << '\n'
              << " Camera parameters (" << cameras.size() << "):" << '\n';
    for (std::size_t k = 0; k < cameras.size(); ++k)
        std::cout << "   " << k << " - width: " << cameras[k].width << ", height: " << cameras[k].height
                  << ", hfov: " << cameras[k].hfov << ", lens: " << cameras[k].lens << '\n';
    std::cout << " Calibration sets (" << sets.size() << "):" << '\n';
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const calibration_set& set = sets[k];
        if (!set_has_files(set)) continue;
        std::cout << "   " << k << '\n'
                  << "    - set_prefix: " << (set.set_prefix ? set.set_prefix : "") << '\n'
                  << "    - board shape: " << set.board_shape[0] << ", " << set.board_shape[1] << '\n'
                  << "    - board scale: " << set.board_scale << '\n'
                  << "    - save frames: " << (set.save_frames ? "true" : "false") << '\n'
                  << "    - cameras (" << set.cameras.size() << "):" << '\n';
        for (const set_file_entry& entry : set.cameras) {
            std::cout << "     + id: " << entry.id << '\n'
                      << "     + file_type: " << entry.file_type << '\n'
                      << "     + files (" << entry.files.size() << "):" << '\n';
            for (const char* f : entry.files) std::cout << "       - " << f << '\n';
            if (entry.files.empty()) {
                std::cout << '\n' << "Error: zero files in set not allowed" << std::endl;
                return result_code::bad_contents;
            }
        }
    }
    std::cout << std::endl;
    return result_code::ok;
}

}  // namespace

// path must be non-null and openable; a null path is reported the same way as a file that cannot
// be opened. Results are appended to the caller's vectors and store. Parsing stops at the first
// failing line and leaves what was filled so far.
result_code parse_cal_config(const char* path, std::vector<camera_info>& cameras, std::vector<calibration_set>& sets,
                             std::string& output_filename, string_store& store, fit_bounds* bounds) {
    std::ifstream in(path ? path : "");
    if (!path || !in) {
        std::cout << "Couldn't open: " << (path ? path : "") << std::endl;
        return result_code::input_not_opened;
    }
    // A null bounds pointer sends any bound lines to this local, so they are still checked but not
    // kept.
    fit_bounds unused;
    job_reader reader(cameras, sets, output_filename, store, bounds != nullptr ? *bounds : unused);
    std::string line;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF line endings, so values and key comparisons do not
        // include it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const result_code rc = reader.read_line(line); failed(rc)) return rc;
    }
    if (const result_code rc = reader.finish(); failed(rc)) return rc;
    // Printing also refuses a kept set with a camera that has no files, so its code is the final
    // result.
    return print_job(cameras, sets, output_filename);
}

// Keeps, in order, the sets whose first camera has files, the same test print_job uses. The copies
// hold the same pointers into the string store as the originals.
std::vector<calibration_set> sets_with_files(const std::vector<calibration_set>& sets) {
    std::vector<calibration_set> used;
    used.reserve(sets.size());
    for (const calibration_set& set : sets)
        if (set_has_files(set)) used.push_back(set);
    return used;
}

}  // namespace calib
}  // namespace qvs
