/*
 * Runs for_each_word on 300 seeded random strings over spaced_alphabet plus vertical tab, form
 * feed and space, of lengths from random_length bounded by 500. It requires the same words as
 * stream extraction.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "plain_rules.h"
#include "random_inputs.h"
#include "word_split.h"

TEST(WordSplit, MatchesStreamExtraction) {
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        const std::string text = random_string(rng, spaced_alphabet + "\v\f ", random_length(rng, 500));
        std::vector<std::string> words;
        for_each_word(text, [&](std::string_view word) { words.emplace_back(word); });
        ASSERT_EQ(words, stream_words(text)) << "seed " << seed;
    }
}
