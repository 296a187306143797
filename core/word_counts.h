#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WordCount {
    std::string word;
    std::uint64_t count;
};

// The distinct words of a training file with their numbers of occurrences,
// in unsigned byte order of the words.
std::vector<WordCount> count_training_words(const std::string& input_file);
