#pragma once

#include <string>
#include <string_view>

#include "file_io.h"
#include "word_split.h"

inline constexpr const char* training_file_failure = "Impossible to open file";

// Calls on_word for every word of the training file, in file order. The file
// is read in large blocks; a word cut by a block boundary is joined first.
template <typename WordFn>
void for_each_training_word(const std::string& input_file, WordFn&& on_word) {
    std::string cut_word;
    read_file_blocks(input_file, training_file_failure, [&](std::string_view block) {
        if (!cut_word.empty()) {
            std::size_t end = 0;
            while (end < block.size() && !is_word_separator(static_cast<unsigned char>(block[end]))) {
                ++end;
            }
            cut_word.append(block.substr(0, end));
            if (end == block.size()) {
                return;
            }
            on_word(std::string_view(cut_word));
            cut_word.clear();
            block.remove_prefix(end);
        }
        std::size_t tail = block.size();
        while (tail > 0 && !is_word_separator(static_cast<unsigned char>(block[tail - 1]))) {
            --tail;
        }
        for_each_word(block.substr(0, tail), on_word);
        cut_word.assign(block.substr(tail));
    });
    if (!cut_word.empty()) {
        on_word(std::string_view(cut_word));
    }
}
