#pragma once
// Reading the lines of the calibration texts and projects and splitting them into their fields: what
// the two readers (tarvel_cal_file.cpp, pt_cal.cpp) share, bounds and messages included.

#include <cstddef>
#include <istream>
#include <string>

namespace qvs {

// The blanks that separate fields: the C locale's white space, whatever the program's locale.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The longest line a calibration text or project may have: far beyond the few hundred characters of
// the longest line written (eighteen parameters, or an image line of a project), and beyond the table
// library's whole text buffer.
constexpr std::size_t longest_cal_line = 65536;
// The largest side of a sensor a calibration text or project may claim; no camera sensor comes near it.
constexpr int largest_sensor_side = 16384;

enum class line_read { line, end, too_long };

// One line as std::getline reads it (a last line without its end included), but never more than
// `limit` characters of it: a line that goes on past that is no line of these texts, and the rest of it
// is not read.
inline line_read read_bounded_line(std::istream& in, std::string& line, std::size_t limit = longest_cal_line) {
    line.clear();
    std::streambuf* text = in.rdbuf();
    if (text == nullptr) return line_read::end;
    bool any = false;
    for (;;) {
        const int c = text->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any ? line_read::line : line_read::end;
        }
        any = true;
        if (c == '\n') return line_read::line;
        if (line.size() >= limit) return line_read::too_long;
        line.push_back(static_cast<char>(c));
    }
}

// The line printed for a line longer than longest_cal_line: "Calibration text line longer than 65536
// characters".
void report_line_too_long();
// The line printed for a sensor larger than largest_sensor_side a side: "Sensor size W x H is larger
// than 16384 x 16384, the largest a sensor can be" (the sides as a calibration text's whole numbers, or
// as a project's numbers).
void report_sensor_too_large(int width, int height);
void report_sensor_too_large(double width, double height);

}  // namespace qvs
