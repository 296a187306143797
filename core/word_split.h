#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whitespace is exactly the space class of the classic locale; every other
// byte, NUL and 0x80-0xFF included, belongs to a word.
constexpr bool is_word_separator(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Calls on_word for each maximal run of non-whitespace bytes, in text order.
template <typename WordFn>
void for_each_word(std::string_view text, WordFn&& on_word) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size) {
        while (pos < size && is_word_separator(static_cast<unsigned char>(data[pos]))) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < size && !is_word_separator(static_cast<unsigned char>(data[pos]))) {
            ++pos;
        }
        if (pos > start) {
            on_word(std::string_view(data + start, pos - start));
        }
    }
}
