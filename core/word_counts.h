#pragma once

#include <string>
#include <vector>

#include "bpe/word_count.h"

// The distinct words of a training file with their numbers of occurrences,
// in unsigned byte order of the words.
std::vector<WordCount> count_training_words(const std::string& input_file);
