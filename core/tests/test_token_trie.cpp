// The trie's cut against the plain greedy longest match, on randomized,
// exhaustive and adversarial vocabularies and texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plain_rules.h"
#include "random_inputs.h"
#include "token_trie.h"

namespace {

// cut calls back once for each piece with its bytes and a pointer to its id; a null pointer is
// recorded as -1, so the result compares directly with plain_longest_match.
std::vector<Piece> trie_longest_match(const TokenTrie& trie, const std::string& text) {
    std::vector<Piece> pieces;
    trie.cut(text, [&](std::string_view piece, const std::int32_t* id) {
        pieces.push_back({std::string(piece), id ? *id : -1});
    });
    return pieces;
}

}  // namespace

TEST(TokenTrie, FindsThePlainLongestMatch) {
    // Each alphabet gets 60 seeded vocabularies with three texts each, so a failure can be
    // reproduced from its seed.
    for (const std::string& alphabet : {tight_alphabet, spaced_alphabet}) {
        for (unsigned seed = 0; seed < 60; ++seed) {
            std::mt19937 rng(seed);
            const std::vector<std::string> tokens = random_vocabulary(rng, alphabet);
            const TokenIdMap map = map_of(tokens);
            const TokenTrie trie(map);
            for (int round = 0; round < 3; ++round) {
                const std::string text = random_text(rng, alphabet, tokens);
                ASSERT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text))
                    << "seed " << seed;
            }
        }
    }
}

TEST(TokenTrie, NestedAndSingleTokens) {
    // Each token a prefix of the next: as deep a tree as there are tokens.
    std::vector<std::string> nested;
    // Tokens of 1 to 5000 copies of 'a'.
    for (std::size_t length = 1; length <= 5000; ++length) {
        nested.emplace_back(length, 'a');
    }
    // 12000 a's go past the longest token, so the cut must start again after a 5000-byte piece;
    // 4999 a's and a b break just short of the longest token; "ba" begins with a byte that no
    // token starts with; the text can also be empty.
    const std::vector<std::string> texts{std::string(12000, 'a'), std::string(4999, 'a') + "b",
                                         "ba", ""};
    // The same texts are also run against an empty vocabulary and against one holding only the
    // empty string.
    for (const auto& tokens : {nested, std::vector<std::string>{}, std::vector<std::string>{""}}) {
        const TokenIdMap map = map_of(tokens);
        const TokenTrie trie(map);
        for (const std::string& text : texts) {
            EXPECT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text));
        }
    }
}

// Every vocabulary of tokens of one to three bytes over two letters, on
// every text of eight letters: all the ways a walk can leave the trie and
// fall back, at small scale.
TEST(TokenTrie, EveryVocabularyOfShortTokens) {
    // Breadth-first growth: the loop reaches the strings it pushes, giving all 511 strings over a
    // and b of length 0 to 8, ordered by length.
    std::vector<std::string> strings{""};
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (strings[i].size() < 8) {
            strings.push_back(strings[i] + 'a');
            strings.push_back(strings[i] + 'b');
        }
    }
    std::vector<std::string> short_tokens, texts;
    for (const std::string& string : strings) {
        // There are 2 + 4 + 8 = 14 tokens of one to three bytes, and 256 texts of eight bytes.
        if (!string.empty() && string.size() <= 3) {
            short_tokens.push_back(string);
        }
        if (string.size() == 8) {
            texts.push_back(string);
        }
    }
    // Each of the 2^14 = 16384 subsets picks its tokens through its set bits.
    for (unsigned subset = 0; subset < (1u << short_tokens.size()); ++subset) {
        std::vector<std::string> tokens;
        for (std::size_t bit = 0; bit < short_tokens.size(); ++bit) {
            if ((subset >> bit & 1) != 0) {
                tokens.push_back(short_tokens[bit]);
            }
        }
        const TokenIdMap map = map_of(tokens);
        const TokenTrie trie(map);
        for (const std::string& text : texts) {
            ASSERT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text))
                << "vocabulary " << subset << ", text " << text;
        }
    }
}

namespace {

// Concatenates unit times times; zero times gives an empty string.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// The infinite Fibonacci word, whose prefixes overlap themselves in every
// way a periodic text can.
std::string fibonacci_word(std::size_t length) {
    // Each step makes word into word + previous, and previous into the old word: ab, aba, abaab,
    // abaababa, with lengths following the Fibonacci numbers; the result is then cut to length.
    std::string previous = "a", word = "ab";
    while (word.size() < length) {
        previous = std::exchange(word, word + previous);
    }
    return word.substr(0, length);
}

}  // namespace

// Long tokens that the text follows far and then leaves: each walk settles
// many pieces at once, and the fallbacks chain through long runs.
TEST(TokenTrie, TextsThatFollowLongTokens) {
    const std::string a_run(300, 'a');
    const std::string fibonacci = fibonacci_word(400);
    // The first 250 bytes with the last byte flipped, so a text that follows this token leaves it
    // only at its final byte.
    std::string fibonacci_broken = fibonacci.substr(0, 250);
    fibonacci_broken.back() = fibonacci_broken.back() == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> texts;
    };
    // Each case pairs tokens that overlap or repeat with texts that follow them for a long stretch
    // and then break off, or that start partway into them.
    const Case cases[] = {
        {"runs of a with the single a",
         {"a", "aaa", "aaaaaaa"},
         {"", "a", "aaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", a_run}},
        {"runs of a without the single a",
         {"aa", "aaaaa", "aaaaaaaaaaaaa"},
         {"a", "aaaa", "aaaaaaaaaaaaab", "baaaaaaaaaaaaaaaaaaaaaaaaaaaa", a_run}},
        {"a long run the text never completes",
         {"a", "aa", a_run + "b"},
         {a_run, a_run + a_run + a_run, a_run + "b", "a" + a_run + "ba", a_run.substr(1) + "b"}},
        {"a long run the text never completes, no single a",
         {a_run + "b", "ab"},
         {a_run, a_run + a_run + "b", a_run.substr(1) + "bab", a_run + "ba" + a_run + "b"}},
        {"a long period broken at its end",
         {"a", "b", "ab", "bab", repeated("ab", 150) + "c", repeated("ba", 100) + "c"},
         {repeated("ab", 500), repeated("ab", 150) + "c" + repeated("ba", 120),
          repeated("ab", 149) + "c", "b" + repeated("ab", 160)}},
        {"overlapping prefixes",
         {"ab", "bcd", "a", "b", "c", "d", "abcabd", "cab", "bcab", "abcabcabcx"},
         {"abcd", "abcabcabcabd", repeated("abc", 40) + "d", repeated("abcab", 30),
          "bcabcabcabcx"}},
        {"prefixes of the Fibonacci word, one broken at its end",
         {"a", "b", "ab", "aba", fibonacci.substr(0, 89), fibonacci.substr(0, 144),
          fibonacci_broken},
         {fibonacci, fibonacci.substr(1), fibonacci.substr(0, 249) + fibonacci, fibonacci_broken}},
        {"prefixes of the Fibonacci word, no single byte",
         {fibonacci.substr(0, 5), fibonacci.substr(0, 13), fibonacci.substr(0, 55),
          fibonacci_broken},
         {fibonacci, fibonacci.substr(3), fibonacci_broken + fibonacci}},
    };
    // Each text's cut must equal the plain greedy longest match over the same map.
    for (const Case& c : cases) {
        const TokenIdMap map = map_of(c.tokens);
        const TokenTrie trie(map);
        for (const std::string& text : c.texts) {
            EXPECT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text))
                << c.name << ", text of " << text.size() << " bytes";
        }
    }
}
