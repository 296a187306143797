/*
 * Checks count_training_words against a std::map reference. The reference orders keys by
 * char_traits<char>::compare, which compares bytes as unsigned char, so high bytes sort after
 * ASCII and NUL sorts first. file_counts writes the text into a TempDir and flattens the returned
 * counts, in their returned order, into (word, count) pairs. The cases stress shared prefixes, NUL
 * and high bytes, thousands of distinct words, and seeded random texts checked against
 * line-by-line reading.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plain_rules.h"
#include "random_inputs.h"
#include "temp_dir.h"
#include "word_counts.h"
#include "word_split.h"

namespace {

using Counted = std::vector<std::pair<std::string, std::uint64_t>>;

// The counts of an ordered map keyed by the words, which compares bytes
// unsigned: the order and the counts that training must see.
Counted map_counts(const std::string& text) {
    std::map<std::string, std::uint64_t> counts;
    for_each_word(text, [&counts](std::string_view word) { ++counts[std::string(word)]; });
    return Counted(counts.begin(), counts.end());
}

Counted file_counts(const TempDir& dir, const std::string& text) {
    Counted counted;
    // The returned order is compared as is, so the counts must already come in the map's byte
    // order.
    for (const WordCount& word : count_training_words(dir.write("train.txt", text))) {
        counted.emplace_back(word.word, word.count);
    }
    return counted;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + ' ';
    }
    return text;
}

// Words that agree on many leading bytes and differ in length, in a NUL
// byte, in a high byte or only past their 16th byte.
std::string lookalike_words() {
    const std::string base = "abcdefghijklmnop";  // 16 bytes
    std::vector<std::string> words;
    // Lengths 1 to 19 take prefixes of "abcdefghijklmnopqrs". Each prefix adds five variants: for
    // "abc" these are "abc", "abc" with a trailing NUL, "abc\x80", "abc\xff" and "abc" behind a
    // leading NUL.
    for (std::size_t length = 1; length <= base.size() + 3; ++length) {
        const std::string word = (base + "qrs").substr(0, length);
        words.push_back(word);
        words.push_back(word + std::string(1, '\0'));
        words.push_back(word + "\x80");
        words.push_back(word + "\xff");
        words.push_back(std::string(1, '\0') + word);
    }
    // These extras differ only past the 16th byte or in how many trailing NULs they carry, for 100
    // words in all.
    words.push_back(base + std::string(1, '\0'));
    words.push_back(base + std::string(2, '\0'));
    words.push_back(base + base + "x");
    words.push_back(base + base + "y");
    words.push_back(base + base);
    std::string text;
    for (std::size_t repeat = 0; repeat < 3; ++repeat) {
        text += joined(words);
        // Resizing after each join gives uneven counts: the joins use 100, 100, then 93 words, so
        // the first 93 words appear three times and the last 7 twice.
        words.resize(words.size() - 7 * repeat);
    }
    return text;
}

// Many distinct words, short and long, most of them repeated.
std::string random_words(std::size_t count) {
    std::mt19937_64 random(7);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        // Every ninth word is 1 to 40 bytes long, the rest 1 to 8.
        std::string word(1 + random() % (i % 9 == 0 ? 40 : 8), ' ');
        for (char& byte : word) {
            do {
                byte = static_cast<char>(random() % 256);
            } while (is_word_separator(static_cast<unsigned char>(byte)));
        }
        words.push_back(word);
    }
    std::string text;
    for (std::size_t i = 0; i < 3 * count; ++i) {
        // The bound 1 + random() % count is itself random, so low indices are drawn far more
        // often: early words repeat heavily and some later ones may never appear. A line feed
        // follows every eleventh word.
        text += words[random() % (1 + random() % count)] + (i % 11 == 0 ? "\n" : " ");
    }
    return text;
}

}  // namespace

TEST(WordCounts, MatchAnOrderedMap) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"whitespace only", " \t\r\n\v\f"},
        {"one word, repeated", "the the\nthe"},
        {"words alike in their leading bytes", lookalike_words()},
        {"many distinct words", random_words(20000)},
    };
    TempDir dir;
    for (const auto& [name, text] : cases) {
        // EXPECT_TRUE keeps a failure from printing tens of thousands of pairs.
        EXPECT_TRUE(file_counts(dir, text) == map_counts(text)) << name;
    }
}

TEST(WordCounts, OfLargeFilesMatchLineByLineReading) {
    TempDir dir;
    for (unsigned seed = 0; seed < 3; ++seed) {
        std::mt19937 rng(seed);
        const std::string contents = random_training_text(rng);
        std::map<std::string, std::uint64_t> counts;
        for (const std::string& word : line_by_line_words(contents)) {
            ++counts[word];
        }
        ASSERT_TRUE(file_counts(dir, contents) == Counted(counts.begin(), counts.end()))
            << "seed " << seed;
    }
}
