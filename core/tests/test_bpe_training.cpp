#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bpe/trainers.h"
#include "temp_dir.h"
#include "tokenizer_model.h"

namespace {

using Vocab = std::vector<std::string>;
using SymbolPair = std::pair<std::string, std::string>;

Vocab with_specials(const Vocab& tokens) {
    Vocab vocab = {"<pad>", "<unk>", "<sos>", "<eos>"};
    vocab.insert(vocab.end(), tokens.begin(), tokens.end());
    return vocab;
}

Vocab trained_vocab(const std::string& text, std::uint64_t vocab_size, const Vocab& symbols = {}) {
    TempDir dir;
    TokenizerModel model;
    model.train_from_textfile(dir.write("train.txt", text), vocab_size, symbols, TokenizerMode::BPE);
    return model.get_vocab();
}

struct PairHash {
    std::size_t operator()(const SymbolPair& pair) const noexcept {
        const std::hash<std::string> hash;
        return hash(pair.first) ^ (hash(pair.second) << 1);
    }
};

// The merge that a tie gives: the first pair with the largest count in the
// iteration order of a fresh standard unordered map, the pairs inserted in
// the order given.
std::string tie_winner(const std::vector<std::pair<SymbolPair, std::uint64_t>>& counted_in_order) {
    std::unordered_map<SymbolPair, std::uint64_t, PairHash> counts;
    for (const auto& [pair, count] : counted_in_order) {
        counts[pair] += count;
    }
    const SymbolPair* best = nullptr;
    std::uint64_t best_count = 0;
    for (const auto& [pair, count] : counts) {
        if (count > best_count) {
            best = &pair;
            best_count = count;
        }
    }
    return best->first + best->second;
}

}  // namespace

TEST(BpeTraining, Vocabularies) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t vocab_size;
        Vocab symbols;
        Vocab tokens;  // after the special tokens
    };
    const Case cases[] = {
        {"aaa", "aaa", 10, {}, {"a", "aa", "aaa"}},
        {"merges until no pair is left", "ab ab cd", 1000, {}, {"a", "b", "c", "d", "ab", "cd"}},
        {"vocab_size counts the whole vocabulary", "ab ab cd", 9, {}, {"a", "b", "c", "d", "ab"}},
        {"greedy merge without overlap", "aaaa", 1000, {}, {"a", "aa", "aaaa"}},
        {"bytes in order of first occurrence", "b ca", 0, {}, {"b", "c", "a"}},
        {"vocab_size 0 never merges", "ab ab", 0, {}, {"a", "b"}},
        {"vocab_size reached by the alphabet", "ab ab", 6, {}, {"a", "b"}},
        {"alphabet past vocab_size, symbols after it", "ab ab cd", 5, {"s"}, {"a", "b", "c", "d", "s"}},
        {"one-byte words have no pairs", "a b a c", 1000, {}, {"a", "b", "c"}},
        {"empty file", "", 1000, {"s"}, {"s"}},
        {"whitespace only", " \n\t\r\n ", 1000, {}, {}},
        {"symbols already present are skipped", "ab ab", 1000, {"<unk>", "a", "ab", "x", "x", ""},
         {"a", "b", "ab", "x", ""}},
        {"a two-byte character", "\xc3\xa9 \xc3\xa9", 1000, {}, {"\xc3", "\xa9", "\xc3\xa9"}},
        {"counts weigh the words", "cd ab ab ab cd", 9, {}, {"a", "b", "c", "d", "ab"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trained_vocab(c.text, c.vocab_size, c.symbols), with_specials(c.tokens)) << c.name;
    }
}

// The fourth merge forms "<unk>", which is already id 1: it adds nothing
// but still counts as an iteration.
TEST(BpeTraining, MergeThatFormsAnExistingToken) {
    const Vocab vocab = trained_vocab("<unk>", 1000);
    ASSERT_EQ(vocab.size(), 12u);
    EXPECT_EQ(Vocab(vocab.begin(), vocab.begin() + 9), with_specials({"<", "u", "n", "k", ">"}));
    EXPECT_EQ(vocab[9], tie_winner({{{"<", "u"}, 1}, {{"u", "n"}, 1}, {{"n", "k"}, 1}, {{"k", ">"}, 1}}));
    for (std::size_t id = 9; id < vocab.size(); ++id) {
        EXPECT_NE(vocab[id], "<unk>");
        EXPECT_NE(std::string("<unk>").find(vocab[id]), std::string::npos) << vocab[id];
    }
}

// Of pairs with equal counts, the one the unordered map visits first is
// merged, whatever their byte order.
TEST(BpeTraining, TiesGoToTheMapsFirstPair) {
    struct Case {
        std::string text;
        std::vector<std::pair<SymbolPair, std::uint64_t>> pairs;
        std::size_t alphabet;
    };
    std::vector<Case> cases = {
        {"ab ba", {{{"a", "b"}, 1}, {{"b", "a"}, 1}}, 2},
        {"xy yx xy yx", {{{"x", "y"}, 2}, {{"y", "x"}, 2}}, 2},
    };
    // Enough pairs that the map rehashes while they are counted.
    Case many{"", {}, 52};
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
        const char lower = static_cast<char>(upper - 'A' + 'a');
        many.text += std::string{upper, lower, ' '};
        many.pairs.push_back({{std::string(1, upper), std::string(1, lower)}, 1});
    }
    cases.push_back(many);
    for (const Case& c : cases) {
        const Vocab vocab = trained_vocab(c.text, 4 + c.alphabet + 1);
        ASSERT_EQ(vocab.size(), 4 + c.alphabet + 1) << c.text;
        EXPECT_EQ(vocab.back(), tie_winner(c.pairs)) << c.text;
    }
}

// After merges the words are ordered by their symbol arrays, not by their
// bytes: abd held as a, bd comes before abc held as ab, c, and that order
// decides which of the two tied pairs is counted first.
TEST(BpeTraining, WordsAreOrderedBySymbolArraysAfterMerges) {
    // bd merges first (count 5), then ab (count 3), then (a, bd) and (ab, c) tie.
    const std::vector<WordCount> words = {{"ab", 2}, {"abc", 1}, {"abd", 1}, {"bd", 4}};
    const std::string by_symbols = tie_winner({{{"a", "bd"}, 1}, {{"ab", "c"}, 1}});
    const std::string by_bytes = tie_winner({{{"ab", "c"}, 1}, {{"a", "bd"}, 1}});
    ASSERT_NE(by_symbols, by_bytes);

    EXPECT_EQ(train_bpe_plain(words, 11, with_specials({})),
              Vocab({"a", "b", "c", "d", "bd", "ab", by_symbols}));
}

// Either trainer adds to the vocabulary it is given only the tokens it
// lacks, and a merge that forms a token it holds counts toward no size.
TEST(BpeTraining, TrainersAddOnlyTokensTheVocabularyLacks) {
    // ab merges first (count 3) and is already a token; abc follows.
    const std::vector<WordCount> words = {{"ab", 2}, {"abc", 1}};
    const Vocab vocabulary = {"b", "ab", "x"};
    const struct {
        std::uint64_t vocab_size;
        Vocab added;
    } cases[] = {
        {5, {"a", "c"}},
        {6, {"a", "c", "abc"}},
        {1000, {"a", "c", "abc"}},
    };
    for (const auto trainer : {train_bpe_plain, train_bpe_incremental}) {
        for (const auto& c : cases) {
            EXPECT_EQ(trainer(words, c.vocab_size, vocabulary), c.added) << c.vocab_size;
        }
    }
}

TEST(BpeTraining, SameFileSameVocabulary) {
    std::mt19937 random(3);
    std::string text;
    for (int i = 0; i < 300; ++i) {
        std::string word(1 + random() % 6, 'a');
        for (char& byte : word) {
            byte = static_cast<char>('a' + random() % 4);
        }
        text += word + (i % 10 == 9 ? "\n" : " ");
    }
    const Vocab first = trained_vocab(text, 60);
    EXPECT_EQ(first.size(), 60u);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(trained_vocab(text, 60), first);
    }
}
