/*
 * Reads a calibration job file made of three sections, in a fixed order: top-level keys
 * (base_directory, output_filename), then the camera_info items, then the calibration_sets items.
 * For each set it lists a directory, sorts the names with natural_less, and keeps those that a
 * small pattern matcher accepts. The set names and the file paths are kept in the string store,
 * and the sets hold only c_str pointers into those strings, so the store must outlive the sets.
 * The parser returns 0 on success, 3 when the file cannot be opened, 5 on a malformed line, 7 on a
 * value out of range, and -1 on an internal error.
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

// Gives the text from start up to end, with end clipped to the line's length, or empty when start
// lies past the line. For example, line "a: 5" with start 3 and end 100 gives "5".
std::string value_at(const std::string& line, std::size_t start, std::size_t end) {
    if (start >= line.size() || end <= start) return std::string();
    return line.substr(start, std::min(end, line.size()) - start);
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Splits a list of single-quoted items written "'a', 'b'".
int read_quoted_list(const std::string& value, std::vector<std::string>& items) {
    // Items must be separated by exactly "', '": the next opening quote is looked for only at
    // close+3. So "'a', 'b'" gives two items, while "'a','b'" stops after "a" without an error.
    // Items are appended to the list, which is not cleared first.
    std::size_t open = value.find('\'');
    if (open == std::string::npos) {
        std::cout << "Badly formed line: " << value << std::endl;
        return 5;
    }
    while (true) {
        std::size_t close = value.find('\'', open + 1);
        if (close == std::string::npos) {
            std::cout << "Badly formed line: " << value << std::endl;
            return 5;
        }
        items.push_back(value.substr(open + 1, close - open - 1));
        std::size_t next = close + 3;
        if (next < value.size() && value[next] == '\'')
            open = next;
        else
            break;
    }
    return 0;
}

// subdir is recorded only for the incomplete-set message; complete() does not require it.
struct set_flags {
    bool name = false, subdir = false, cameras = false, patterns = false, shape = false, scale = false;
    bool complete() const { return name && cameras && patterns && shape && scale; }
};

// The flags are streamed as 0 or 1, because boolalpha is not set; at_end only changes the spacing
// of the message.
void print_set_incomplete(const set_flags& f, bool at_end) {
    std::cout << "Calibration Struct details incomplete" << '\n'
              << "Details present were: set_name " << f.name << (at_end ? ", subdir (optional)" : ", subdir(optional) ")
              << f.subdir << ", cameras " << f.cameras << ", filename_patterns " << f.patterns << ", board_shape "
              << f.shape << ", board_scale " << f.scale << std::endl;
}

struct camera_flags {
    bool lens = false;
};

// The parser marks absent width, height and hfov with -1. Lens presence is passed in separately
// because every lens value the parser accepts is a real value. The message numbers cameras from 1.
// A missing field returns 5; an impossible field of view returns 7.
int check_camera_complete(const camera_info& c, bool lens_given, std::size_t index) {
    bool w = c.width != -1, h = c.height != -1, f = c.hfov != -1.0f;
    if (!w || !h || !f || !lens_given) {
        std::cout << "Camera Details incomplete" << '\n'
                  << "Details present were: Width " << w << ", Height " << h << ", Hfov " << f << ", Lens "
                  << lens_given << std::endl;
        return 5;
    }
    // A field of view that no lens can have would make the initial model meaningless.
    if (!(c.hfov > 0.0f) || (c.lens == 0 && !(c.hfov < 180.0f)) || !std::isfinite(c.hfov)) {
        // The !(hfov > 0) form also rejects NaN. Only lens 0 has an upper bound (below 180); the
        // other lenses accept any finite positive value.
        std::cout << "Hfov of camera " << index + 1 << " out of range"
                  << (c.lens == 0 ? " (0..180 exclusive for lens 0)" : " (above 0)") << ", got: " << c.hfov
                  << std::endl;
        return 7;
    }
    return 0;
}

// One key of a line in the camera and set sections: key text, value text and where the scan resumes.
struct key_value {
    // The key holds everything from the scan position up to the ':', including a leading "- " or
    // spaces, which is why callers test keys with contains() rather than equality.
    std::string key;
    std::string value;
    std::size_t next = std::string::npos;  // npos: no further key on the line
    bool missing = false;                  // the ':' ends the line
};

int report_missing_value(const std::string& line) {
    std::cout << "Missing value after ':' in line: " << line << std::endl;
    return 5;
}

// Returns 1 when a key was read, 0 when the line holds no further ":", 5 on a malformed line.
int next_key(const std::string& line, std::size_t pos, key_value& kv) {
    // The value starts two characters after the ':', so ": " is assumed. When another ':' follows
    // on the line, the value ends at the last ',' before it, and the scan resumes just after that
    // comma. For example, "- width: 640, height: 480" gives key "- width", value "640", and next
    // 13, where " height" begins. missing is set only when the ':' is the last character; "key: "
    // gives an empty value that is not marked missing.
    if (pos >= line.size()) return 0;
    std::size_t colon = line.find(':', pos);
    if (colon == std::string::npos) return 0;
    kv.key = line.substr(pos, colon - pos);
    std::size_t start = colon + 2;
    kv.missing = start > line.size();
    if (kv.missing) {
        kv.value.clear();
        kv.next = std::string::npos;
        return 1;
    }
    std::size_t further = line.find(':', start);
    if (further == std::string::npos) {
        kv.value = value_at(line, start, line.size());
        kv.next = std::string::npos;
        return 1;
    }
    std::size_t comma = line.rfind(',', further);
    if (comma == std::string::npos || comma < start) {
        std::cout << "Missing ',' between keys in line: " << line << std::endl;
        return 5;
    }
    kv.value = value_at(line, start, comma);
    kv.next = comma + 1;
    return 1;
}

}  // namespace

// Skips leading whitespace, reads an optional sign and then digits, and stops at the first
// non-digit, so trailing text such as the ",2" in "1,2" is ignored.
bool read_int(const std::string& text, int& out) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap of INT_MAX+1 is checked after each digit, so the long long never overflows, and
        // "-2147483648" still passes to the sign step.
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) value = -value;
    // After the sign is applied, "2147483648" fails here while "-2147483648" is accepted.
    if (value > INT_MAX || value < INT_MIN) return false;
    out = static_cast<int>(value);
    return true;
}

// Takes the text between the first two single quotes, so "'cam A' x" gives "cam A"; a missing
// quote returns 5.
int read_quoted_value(const std::string& text, std::string& out) {
    std::size_t open = text.find('\'');
    std::size_t close = open == std::string::npos ? std::string::npos : text.find('\'', open + 1);
    if (close == std::string::npos) {
        std::cout << "Badly formed line: " << text << std::endl;
        return 5;
    }
    out = text.substr(open + 1, close - open - 1);
    return 0;
}

void to_backslashes(std::string& s) { std::replace(s.begin(), s.end(), '/', '\\'); }

// A sub-directory that starts with '\\' stands alone; otherwise it is appended to the base. For
// example, base "data\\" with sub "left\\" gives "data\\left\\".
std::string join_directory(const std::string& base, const std::string& sub) {
    if (!sub.empty() && sub[0] == '\\') return sub;
    return base + sub;
}

// The sort is stable, so names that compare equal, such as ones differing only in letter case,
// keep their listing order.
void sort_names(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), natural_less); }

// Compares character by character: letters ignore case, digits compare by their own value, a
// non-digit sorts before a digit at the same place, and a name that is a prefix of the other sorts
// first. Numbers are not compared by their whole value: "img10" sorts before "img9", because '1' <
// '9' at index 3.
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

enum class element_kind { literal, digit, any };

// A literal matches only its own character c, a digit element matches '0'..'9', and an any element
// matches every character.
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
std::size_t read_element(const std::string& pattern, std::size_t p, element& e, int& err) {
    // Only "\d" and "\." are accepted escapes, each two characters long. An unescaped '.' matches
    // any character, and every other character is a literal. The caller keeps p inside the
    // pattern.
    char c = pattern[p];
    if (c == '\\') {
        if (p + 1 >= pattern.size()) {
            std::cout << "Pattern prematurely ended after '\\': " << pattern << std::endl;
            err = 5;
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
            err = 5;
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
    // Only an element followed by a single '*' can match nothing; "x*+" and a '.' with '*' cannot.
    // For example, a rest of "\d*$" gives true, and "\d+" gives false.
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '$') return true;
        if (c == '(' || c == ')' || c == '[' || c == ']' || c == '*' || c == '+' || c == '^') return false;
        element e;
        int err = 0;
        // Writing through a null buffer sets badbit on cout, so the state is cleared after the
        // buffer is restored.
        std::streambuf* saved = std::cout.rdbuf(nullptr);  // probing only: errors are reported when reached
        std::size_t len = read_element(pattern, p, e, err);
        std::cout.rdbuf(saved);
        std::cout.clear();
        if (len == 0) return false;
        std::size_t q = p + len;
        if (q < pattern.size() && pattern[q] == '*' && !(q + 1 < pattern.size() && pattern[q + 1] == '+') &&
            e.kind != element_kind::any)
            p = q + 1;
        else
            return false;
    }
    return true;
}

}  // namespace

// Matching starts at the name's first character and never slides along it, so '^' changes nothing.
// Repeats are greedy and never give characters back. The result code is 0 whether or not the name
// matched (matched says which), 5 for an unsupported pattern, and -1 for the unexpected cases. A
// pattern that ends while the name still has characters left takes the -1 path.
int match_pattern(const std::string& pattern_in, const std::string& name, bool& matched) {
    matched = false;
    std::string pattern = pattern_in;
    // Only the first "[0-9]" is rewritten to "\d"; a second one reaches the '[' branch and returns
    // 5.
    std::size_t range = pattern.find("[0-9]");
    if (range != std::string::npos) pattern.replace(range, 5, "\\d");

    std::size_t p = 0, s = 0;
    bool repeating = false;
    element repeated;
    while (true) {
        // A repeated element takes every following character it matches. Because it never
        // backtracks, "\d*1" does not match "121": the digits run to the end, and the literal '1'
        // finds nothing left.
        if (repeating && s < name.size()) {
            if (repeated.matches(name[s])) {
                ++s;
                continue;
            }
            repeating = false;
        }
        if (s >= name.size() || p >= pattern.size()) {
            // Once the name is used up, a '$' accepts at once, whatever follows it in the pattern.
            if (p < pattern.size() && pattern[p] == '$') {
                matched = true;
                return 0;
            }
            if (p >= pattern.size() && s >= name.size()) {
                matched = true;
                return 0;
            }
            if (s >= name.size()) {
                // A name shorter than the pattern is just not a match (unless the rest can be empty).
                matched = rest_matches_empty(pattern, p);
                return 0;
            }
            std::cout << "Unexpected non match case" << std::endl;
            return -1;
        }
        char c = pattern[p];
        // '^' after the first character of the name is printed as a non-match and returns 0 with
        // matched false, not as an error.
        if (c == '^') {
            if (s == 0) {
                ++p;
                if (p >= pattern.size()) {
                    std::cout << "Pattern prematurely ended after '^': " << pattern << std::endl;
                    return 5;
                }
                continue;
            }
            std::cout << "Pattern '^' not found at beginning of search." << '\n'
                      << "  Pattern: " << pattern << '\n'
                      << "  Search: " << name << std::endl;
            return 0;
        }
        // A '$' reached while characters of the name remain is a non-match, not an error.
        if (c == '$') {
            std::cout << "Pattern '$' found before end of search." << '\n'
                      << "  Pattern: " << pattern << '\n'
                      << "  Search: " << name << '\n'
                      << name[s] << " " << 0 << std::endl;
            return 0;
        }
        if (c == '(' || c == ')' || c == '[' || c == ']') {
            std::cout << "Pattern '" << c << "' not supported" << (c == '[' ? " (except one '[0-9]' occurrence)" : "")
                      << "." << '\n'
                      << "  Pattern: " << pattern << std::endl;
            return 5;
        }
        // A quantifier here has no element before it, as in a pattern starting with '*'.
        if (c == '*' || c == '+') {
            std::cout << "Internal logic error with " << c << std::endl;
            return -1;
        }
        element e;
        int err = 0;
        std::size_t len = read_element(pattern, p, e, err);
        if (len == 0) return err;
        std::size_t q = p + len;
        // "x*" means zero or more and "x+" means one or more. "x*+" sets both flags, so like "x+"
        // it needs at least one match.
        bool star = false, plus = false;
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
            return 5;
        }
        // s is below the name's length here, because the end-of-name cases returned above.
        if (e.matches(name[s])) {
            ++s;
            p = q;
            if (star || plus) {
                repeating = true;
                repeated = e;
            }
            continue;
        }
        // An unmatched "x*" is skipped and the same name character is tried against the next
        // element.
        if (star && !plus) {
            p = q;
            continue;
        }
        return 0;
    }
}

// The entry's file list must start empty, so a second filename_patterns key for the same set
// returns -1. Matched names keep the listing's sorted order. Each path is stored whole in the
// store, and files points at its text. Any nonzero code from the matcher stops the collection.
int collect_set_files(const std::string& pattern, const std::string& directory, const std::vector<std::string>& names,
                      std::vector<const char*>& files, string_store& store) {
    if (!files.empty()) {
        std::cout << "Internal error, file_names should be empty here." << std::endl;
        return -1;
    }
    for (const std::string& name : names) {
        bool matched = false;
        int rc = match_pattern(pattern, name, matched);
        if (rc != 0) return rc;
        if (matched) {
            store.push_back(directory + name);
            files.push_back(store.back().c_str());
        }
    }
    return 0;
}

int parse_cal_config(const char* path, std::vector<camera_info>& cameras, std::vector<calibration_set>& sets,
                     std::string& output_filename, string_store& store) {
    // A null path opens nothing and returns 3, just as an unopenable file does.
    std::ifstream in(path ? path : "");
    if (!path || !in) {
        std::cout << "Couldn't open: " << (path ? path : "") << std::endl;
        return 3;
    }
    // The sections only move forward: top to cameras at "camera_info", and cameras to sets at a
    // key containing "calibration_sets". Camera ids in a set are checked against the cameras read
    // so far, so the cameras must come first.
    enum class section { top, cameras, sets } state = section::top;
    std::string base_directory;
    std::vector<std::string> base_listing;
    std::vector<bool> lens_given;
    set_flags flags;
    std::vector<std::string> subdirs;

    // The last camera is validated when a new item starts or when the camera section ends.
    auto close_camera = [&]() -> int {
        if (cameras.empty()) return 0;
        return check_camera_complete(cameras.back(), lens_given.back(), cameras.size() - 1);
    };

    std::string line;
    while (std::getline(in, line)) {
        // Strips the '\r' that files with CRLF line ends leave after getline.
        if (!line.empty() && line.back() == '\r') line.pop_back();

        if (state == section::top) {
            // In the top section, lines without ':' are skipped, keys must match exactly, and the
            // value starts two characters after the ':'.
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string key = line.substr(0, colon);
            std::string rest = value_at(line, colon + 2, line.size());
            if (key == "camera_info") {
                state = section::cameras;
                continue;
            }
            if (key != "base_directory" && key != "output_filename") {
                std::cout << "Unrecognised id: " << key << std::endl;
                return 5;
            }
            std::string value;
            if (int rc = read_quoted_value(rest, value)) return rc;
            // Anything after the closing quote that contains a ':' is a second key, which the top
            // section does not allow.
            std::size_t close = rest.find('\'', rest.find('\'') + 1);
            if (rest.find(':', close) != std::string::npos) {
                std::cout << "Unrecognised id: " << key << std::endl;
                return 5;
            }
            if (key == "base_directory") {
                // A non-empty base gets a trailing separator so that names can simply be appended
                // to it; an empty base stays empty. The listing is read and sorted once here and
                // is reused by every set without a subdir. A later base_directory replaces both
                // the base and the listing.
                if (!value.empty()) value += "\\";
                to_backslashes(value);
                base_directory = value;
                base_listing.clear();
                if (int rc = list_directory(base_directory, base_listing)) return rc;
                if (base_listing.empty()) {
                    std::cout << "No files found in: " << base_directory << std::endl;
                    return 5;
                }
                sort_names(base_listing);
            } else {
                to_backslashes(value);
                output_filename = value;
            }
            continue;
        }

        if (state == section::cameras) {
            std::size_t pos = 0;
            key_value kv;
            while (true) {
                int got = next_key(line, pos, kv);
                if (got == 5) return 5;
                if (got == 0) break;
                std::size_t colon = line.find(':', pos);
                // Only a '-' before this key's ':' starts a new camera item; the previous camera
                // is validated before a fresh one is added.
                bool starts_item = line.find('-', pos) < colon;
                if (starts_item) {
                    if (int rc = close_camera()) return rc;
                }
                // The rest of the line after calibration_sets is ignored.
                if (contains(kv.key, "calibration_sets")) {
                    if (int rc = close_camera()) return rc;
                    state = section::sets;
                    break;
                }
                if (kv.missing) return report_missing_value(line);
                if (starts_item) {
                    // The -1 values mark fields not yet given, which check_camera_complete reports
                    // as missing.
                    camera_info fresh;
                    fresh.width = -1;
                    fresh.height = -1;
                    fresh.hfov = -1.0f;
                    fresh.lens = -1;
                    cameras.push_back(fresh);
                    lens_given.push_back(false);
                }
                if (cameras.empty()) {
                    std::cout << "Camera detail before the first '-' item in line: " << line << std::endl;
                    return 5;
                }
                camera_info& cam = cameras.back();
                int number = 0;
                // Keys are matched by substring, and the tests run in the order width, height,
                // hfov, lens, so the first name found in the key decides which field it sets.
                bool is_int_key = contains(kv.key, "width") || contains(kv.key, "height") || contains(kv.key, "lens");
                if (is_int_key && !read_int(kv.value, number)) {
                    std::cout << "Number out of range in line: " << line << std::endl;
                    return 5;
                }
                if (contains(kv.key, "width")) {
                    cam.width = number;
                } else if (contains(kv.key, "height")) {
                    cam.height = number;
                } else if (contains(kv.key, "hfov")) {
                    // atof reads unparsable text as 0, which check_camera_complete then rejects as
                    // out of range with 7.
                    cam.hfov = static_cast<float>(std::atof(kv.value.c_str()));
                } else if (contains(kv.key, "lens")) {
                    if (number < 0 || number > 2) {
                        std::cout << "Lens expects 0, 1 or 2, got: '" << kv.value << "', in line: " << line
                                  << std::endl;
                        return 5;
                    }
                    cam.lens = number;
                    lens_given.back() = true;
                } else {
                    std::cout << "Unrecognised camera_info: " << kv.key << std::endl;
                    return 5;
                }
                if (kv.next == std::string::npos) break;
                pos = kv.next;
            }
            continue;
        }

        // Set section.
        {
            std::size_t colon = line.find(':');
            std::size_t dash = line.find('-');
            // A '-' before the first ':', or on a line without a ':', starts a new set. The
            // previous set must be complete by then, and the sub-directories are reset for the new
            // set.
            if (dash != std::string::npos && (colon == std::string::npos || dash < colon)) {
                if (!sets.empty() && !flags.complete()) {
                    print_set_incomplete(flags, false);
                    return 5;
                }
                sets.emplace_back();
                flags = set_flags();
                subdirs.clear();
            }
            std::size_t pos = 0;
            key_value kv;
            while (true) {
                int got = next_key(line, pos, kv);
                if (got == 5) return 5;
                if (got == 0) break;
                if (sets.empty()) {
                    std::cout << "Calibration set detail before the first '-' item in line: " << line << std::endl;
                    return 5;
                }
                if (kv.missing) return report_missing_value(line);
                calibration_set& set = sets.back();
                // The name is copied into the store, so set_prefix points at text that lives as
                // long as the store.
                if (contains(kv.key, "set_name")) {
                    std::string name;
                    if (int rc = read_quoted_value(kv.value, name)) return rc;
                    store.push_back(name);
                    set.set_prefix = store.back().c_str();
                    flags.name = true;
                } else if (contains(kv.key, "board_scale")) {
                    // A value too large for a float becomes infinite after the cast and is
                    // rejected; 0, negative and unparsable values are rejected too, each with 7.
                    double scale = std::atof(kv.value.c_str());
                    if (!(scale > 0.0) || !std::isfinite(static_cast<float>(scale))) {
                        std::cout << "board_scale must be above 0, got: " << kv.value << std::endl;
                        return 7;
                    }
                    set.board_scale = static_cast<float>(scale);
                    flags.scale = true;
                } else if (contains(kv.key, "cameras")) {
                    // Ids are written "[1, 3]", separated by exactly ", ", start at 1, and must
                    // name a camera already declared. Each id appends one entry, so with two
                    // cameras "[1, 2]" gives entries 1 and 2.
                    std::size_t open = kv.value.find('[');
                    if (open == std::string::npos) {
                        std::cout << "cameras '[' not in expected location in line: " << kv.value << std::endl;
                        return 5;
                    }
                    std::size_t close = kv.value.find(']', open);
                    if (close == std::string::npos) {
                        std::cout << "cameras ']' not in expected location in line: " << kv.value << std::endl;
                        return 5;
                    }
                    std::string inner = kv.value.substr(open + 1, close - open - 1);
                    if (inner.find_first_not_of(" \t") == std::string::npos) {
                        std::cout << "cameras list is empty in line: " << line << std::endl;
                        return 5;
                    }
                    std::size_t start = 0;
                    while (true) {
                        std::size_t sep = inner.find(", ", start);
                        std::string item = inner.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
                        int id = 0;
                        if (!read_int(item, id) || id < 1 || id > static_cast<int>(cameras.size())) {
                            std::cout << "Camera id out of range (1.." << cameras.size() << "), got: '" << item
                                      << "', in line: " << line << std::endl;
                            return 5;
                        }
                        set_file_entry entry;
                        entry.id = id;
                        set.cameras.push_back(entry);
                        if (sep == std::string::npos) break;
                        start = sep + 2;
                    }
                    flags.cameras = true;
                } else if (contains(kv.key, "subdir")) {
                    // Each sub-directory gets a trailing separator. Only sub-directories read
                    // before filename_patterns in the same set are used by it.
                    std::vector<std::string> items;
                    if (int rc = read_quoted_list(kv.value, items)) return rc;
                    for (std::string& item : items) {
                        item += "\\";
                        to_backslashes(item);
                        subdirs.push_back(item);
                    }
                    flags.subdir = true;
                } else if (contains(kv.key, "filename_patterns")) {
                    std::vector<std::string> patterns;
                    if (int rc = read_quoted_list(kv.value, patterns)) return rc;
                    // Pattern i fills camera entry i, so the set's cameras must be read before its
                    // patterns, and the count must equal the number of cameras. Sub-directories
                    // give either one folder shared by every camera or one folder per camera. With
                    // two cameras and subdir 'a', 'b', pattern 0 searches base+"a\\" and pattern 1
                    // searches base+"b\\".
                    std::size_t m = set.cameras.size();
                    std::size_t count = 0;
                    for (std::size_t i = 0; i < patterns.size(); ++i) {
                        if (i >= m) {
                            std::cout << "Found more patterns than cameras in line: " << line << std::endl;
                            return 5;
                        }
                        std::string directory;
                        std::vector<std::string> listing;
                        const std::vector<std::string>* names = &base_listing;
                        if (!subdirs.empty()) {
                            if (subdirs.size() > m) {
                                std::cout << "Found more subdirectories (" << subdirs.size() << ") than cameras ("
                                          << m << ")" << std::endl;
                                return 5;
                            }
                            if (subdirs.size() < m && subdirs.size() != 1) {
                                std::cout << "Found less subdirectories (" << subdirs.size() << ") than cameras ("
                                          << m << ")" << std::endl;
                                return 5;
                            }
                            directory = join_directory(base_directory, subdirs.size() == 1 ? subdirs[0] : subdirs[i]);
                            if (int rc = list_directory(directory, listing)) return rc;
                            if (listing.empty()) {
                                std::cout << "No files found in: " << directory << std::endl;
                                return 5;
                            }
                            sort_names(listing);
                            names = &listing;
                        } else {
                            directory = base_directory;
                        }
                        // An error from the matcher, such as 5 for an unsupported pattern, ends
                        // the whole parse with that code.
                        if (int rc = collect_set_files(patterns[i], directory, *names, set.cameras[i].files, store))
                            return rc;
                        ++count;
                    }
                    if (count != m) {
                        std::cout << "Found inconsistent patterns (" << count << ") and cameras (" << m
                                  << ") in line: " << line << std::endl;
                        return 5;
                    }
                    flags.patterns = true;
                } else if (contains(kv.key, "board_shape")) {
                    // The shape is written "[w, h]", and the second number starts two characters
                    // after the comma. Each side must be above 2 and at most max_board_side, so
                    // "[9, 6]" gives 9 and 6. A side of 2 or less returns 7 without a message.
                    std::size_t open = kv.value.find('[');
                    if (open == std::string::npos) {
                        std::cout << "board_shape '[' not in expected location in line: " << line << std::endl;
                        return 5;
                    }
                    std::size_t comma = kv.value.find(',', open);
                    if (comma == std::string::npos) {
                        std::cout << "board_shape ''' not in expected location in line: " << line << std::endl;
                        return 5;
                    }
                    int first = 0, second = 0;
                    // An unreadable number becomes INT_MAX, so it fails the size check with its
                    // message rather than the silent check for 2 or less.
                    if (!read_int(kv.value.substr(open + 1, comma - open - 1), first)) first = INT_MAX;
                    if (first <= 2) return 7;
                    std::size_t close = kv.value.find(']', comma);
                    if (close == std::string::npos) {
                        std::cout << "board_shape ']' not in expected location in line: " << line << std::endl;
                        return 5;
                    }
                    std::string second_text = comma + 2 <= close ? kv.value.substr(comma + 2, close - comma - 2) : "";
                    if (!read_int(second_text, second)) second = INT_MAX;
                    if (second <= 2) return 7;
                    if (first > max_board_side || second > max_board_side) {
                        std::cout << "board_shape too large (at most " << max_board_side << " corners a side), got: "
                                  << kv.value << std::endl;
                        return 7;
                    }
                    set.board_shape[0] = first;
                    set.board_shape[1] = second;
                    flags.shape = true;
                } else {
                    std::cout << "Unrecognised calibration_sets: " << kv.key << std::endl;
                    return 5;
                }
                if (kv.next == std::string::npos) break;
                pos = kv.next;
            }
        }
    }

    // Only the last set waits until the end of the file to be checked; each earlier one was
    // checked when the next '-' began.
    if (state == section::sets && !sets.empty() && !flags.complete()) {
        print_set_incomplete(flags, true);
        return 5;
    }
    // At least 1 camera is guaranteed here, so 2 * size - 1 below cannot wrap; for example, 3
    // cameras need at least 5 sets.
    if (cameras.empty() || cameras.size() > 8) {
        std::cout << "Invalid number of camera details supplied: " << cameras.size() << ", should be in  1..8"
                  << std::endl;
        return 5;
    }
    if (sets.size() < 2 * cameras.size() - 1) {
        std::cout << "Invalid number of calibration sets supplied: " << sets.size()
                  << ", should be at least 2*num cameras-1, ideally more" << std::endl;
        return 5;
    }

    // The summary is printed before the final check, so an empty file list can return 5 after part
    // of the summary has been printed.
    std::cout << "Starting calibration with the following parameters..." << '\n'
              << " Output file: " << output_filename << '\n'
              << " Camera parameters (" << cameras.size() << "):" << '\n';
    for (std::size_t k = 0; k < cameras.size(); ++k)
        std::cout << "   " << k << " - width: " << cameras[k].width << ", height: " << cameras[k].height
                  << ", hfov: " << cameras[k].hfov << ", lens: " << cameras[k].lens << '\n';
    std::cout << " Calibration sets (" << sets.size() << "):" << '\n';
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const calibration_set& set = sets[k];
        if (set.cameras.empty() || set.cameras[0].files.empty()) continue;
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
            // The entry's header and its empty list are printed first; then the parse stops with
            // 5.
            if (entry.files.empty()) {
                std::cout << '\n' << "Error: zero files in set not allowed" << std::endl;
                return 5;
            }
        }
    }
    std::cout << std::endl;
    return 0;
}

}  // namespace calib
}  // namespace qvs
