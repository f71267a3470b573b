#pragma once
// Splitting the lines of the calibration texts into their fields.

namespace qvs {

// The blanks that separate fields: the C locale's white space, whatever the program's locale.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace qvs
