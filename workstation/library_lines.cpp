/*
 * Copies everything written to std::cout into a list of lines and still passes each character on
 * to cout's earlier buffer; construction swaps this object in, destruction swaps the earlier
 * buffer back.
 */
#include "library_lines.h"

namespace {
// A runaway line is cut rather than grown without bound.
constexpr std::size_t kLongestLine = 4000;
}  // namespace

library_lines::library_lines() : console_(std::cout.rdbuf(this)) {}

library_lines::~library_lines() {
    std::cout.rdbuf(console_);
    // An unfinished last line is kept too, so nothing printed is lost.
    if (!partial_.empty()) lines_.push_back(partial_);
}

void library_lines::keep(char c) {
    if (c == '\n') {
        while (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        lines_.push_back(partial_);
        partial_.clear();
    } else if (partial_.size() < kLongestLine) {
        partial_ += c;
    }
}

library_lines::int_type library_lines::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    keep(traits_type::to_char_type(c));
    if (console_) console_->sputc(traits_type::to_char_type(c));
    return c;
}

std::streamsize library_lines::xsputn(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) keep(s[i]);
    if (console_) console_->sputn(s, n);
    return n;
}

int library_lines::sync() { return console_ ? console_->pubsync() : 0; }
