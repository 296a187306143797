#include "word_counts.h"

#include <algorithm>
#include <unordered_map>

#include "token_tables.h"
#include "training_file.h"

std::vector<WordCount> count_training_words(const std::string& input_file) {
    // Counting in a hash map and sorting the distinct words once gives the
    // order of an ordered map at a fraction of the comparisons.
    std::unordered_map<std::string, std::uint64_t, TokenHash, std::equal_to<>> counts;
    for_each_training_word(input_file, [&counts](std::string_view word) {
        const auto found = counts.find(word);
        if (found == counts.end()) {
            counts.emplace(word, 1);
        } else {
            ++found->second;
        }
    });
    std::vector<WordCount> words;
    words.reserve(counts.size());
    while (!counts.empty()) {
        auto node = counts.extract(counts.begin());
        words.push_back({std::move(node.key()), node.mapped()});
    }
    std::sort(words.begin(), words.end(),
              [](const WordCount& a, const WordCount& b) { return a.word < b.word; });
    return words;
}
