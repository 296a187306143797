#pragma once

#include <cstdint>
#include <string>

// A distinct word of the training text and its number of occurrences.
struct WordCount {
    std::string word;
    std::uint64_t count;
};
