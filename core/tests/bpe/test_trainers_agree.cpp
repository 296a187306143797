// The incremental byte-pair trainer against the plain trainer.
//
// Longer check (more generated corpora, and a real text if given):
//   LEXORIN_BPE_AGREE_ROUNDS=50 LEXORIN_BPE_AGREE_CORPUS=/path/to/text
//     <build dir>/core/tests/core_tests --gtest_filter='BpeTrainersAgree.*'
// (one command line: the two variables, then the test binary)
// ROUNDS multiplies the number of generated corpora (default 1); CORPUS
// names a training file whose first 200 KB are trained on by both trainers
// to 600 tokens (default: 12 KB of generated source-like text, 300 tokens).
// The test command sets CORPUS to a slice of the benchmark's corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bpe/trainers.h"

namespace {

using Vocab = std::vector<std::string>;

std::size_t rounds_from_environment() {
    const char* rounds = std::getenv("LEXORIN_BPE_AGREE_ROUNDS");
    return rounds != nullptr ? std::max(1, std::atoi(rounds)) : 1;
}

using Trainer = Vocab (*)(const std::vector<WordCount>&, std::uint64_t, const Vocab&);

// The vocabulary of a training that starts from the special tokens.
Vocab train_with(Trainer trainer, const std::vector<WordCount>& words, std::uint64_t vocab_size) {
    Vocab vocab = {"<pad>", "<unk>", "<sos>", "<eos>"};
    const Vocab added = trainer(words, vocab_size, vocab);
    vocab.insert(vocab.end(), added.begin(), added.end());
    return vocab;
}

std::vector<WordCount> to_word_counts(const std::map<std::string, std::uint64_t>& counts) {
    std::vector<WordCount> words;
    for (const auto& [word, count] : counts) {
        words.push_back({word, count});
    }
    return words;
}

// The words of a text split at the six whitespace bytes, counted, in byte
// order, as training reads them from a file.
std::vector<WordCount> count_words(const std::string& text) {
    std::map<std::string, std::uint64_t> counts;
    std::string word;
    for (const char byte : text + ' ') {
        if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
            if (!word.empty()) {
                ++counts[word];
            }
            word.clear();
        } else {
            word.push_back(byte);
        }
    }
    return to_word_counts(counts);
}

struct CorpusShape {
    const char* name;
    std::vector<unsigned char> alphabet;
    std::size_t distinct_words;
    std::size_t max_length;
    std::uint64_t max_count;  // 1: every count ties
};

std::vector<unsigned char> byte_range(unsigned first, unsigned last) {
    std::vector<unsigned char> bytes;
    for (unsigned byte = first; byte <= last; ++byte) {
        bytes.push_back(static_cast<unsigned char>(byte));
    }
    return bytes;
}

std::vector<WordCount> generate_corpus(const CorpusShape& shape, std::mt19937_64& random) {
    std::map<std::string, std::uint64_t> counts;
    for (std::size_t i = 0; i < shape.distinct_words; ++i) {
        std::string word(1 + random() % shape.max_length, '\0');
        for (char& byte : word) {
            byte = static_cast<char>(shape.alphabet[random() % shape.alphabet.size()]);
        }
        counts[word] = 1 + random() % shape.max_count;
    }
    return to_word_counts(counts);
}

}  // namespace

TEST(BpeTrainersAgree, GeneratedCorpora) {
    const CorpusShape shapes[] = {
        {"two letters, equal counts", {'a', 'b'}, 12, 6, 1},
        {"one letter", {'a'}, 6, 12, 2},
        {"three letters, long words", {'x', 'y', 'z'}, 20, 60, 3},
        {"high bytes and NUL", byte_range(0x00, 0x03), 30, 10, 2},
        {"bytes 0x80-0xFF", byte_range(0x80, 0xFF), 100, 8, 4},
        {"mixed high and low", {0x00, 'a', 'b', 0x7F, 0x80, 0xC3, 0xA9, 0xFF}, 80, 12, 1},
        {"many words, heavy ties", {'a', 'b', 'c', 'd'}, 150, 9, 1},
        {"wider alphabet", byte_range('!', '~'), 150, 10, 3},
    };
    const std::size_t rounds = 2 * rounds_from_environment();
    std::mt19937_64 random(20240601);
    for (const CorpusShape& shape : shapes) {
        for (std::size_t round = 0; round < rounds; ++round) {
            const std::vector<WordCount> words = generate_corpus(shape, random);
            // The plain trainer trained until the pairs run out; stopped at a
            // smaller vocab_size it gives the start of that vocabulary, and
            // never less than the whole alphabet.
            const Vocab full = train_with(train_bpe_plain, words, 1'000'000);
            const std::size_t alphabet_end = train_with(train_bpe_plain, words, 0).size();
            // Around the alphabet's size, well into merging, and past the
            // point where the pairs run out.
            const std::uint64_t vocab_sizes[] = {0, alphabet_end - 1, alphabet_end, alphabet_end + 1,
                                                 alphabet_end + 1 + random() % 200, 1'000'000};
            for (const std::uint64_t vocab_size : vocab_sizes) {
                const std::size_t expected_size =
                    std::min<std::size_t>(full.size(), std::max<std::size_t>(vocab_size, alphabet_end));
                ASSERT_EQ(train_with(train_bpe_incremental, words, vocab_size),
                          Vocab(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(expected_size)))
                    << shape.name << ", round " << round << ", vocab_size " << vocab_size;
            }
        }
    }
}

TEST(BpeTrainersAgree, WordsInSeveralOrders) {
    // Merges reorder words (abd held as a|bd before abc held as ab|c), and
    // a merged token can already be a token.
    const std::vector<std::vector<WordCount>> corpora = {
        {{"abc", 1}, {"abd", 1}, {"bd", 2}, {"ab", 2}},
        {{"<unk>", 3}},
        {{"aaaa", 1}, {"aaa", 1}, {"aa", 1}},
        {{"ab", 1}, {"ba", 1}},
        {{"abab", 2}, {"baba", 2}, {"bb", 4}, {"aa", 4}},
    };
    for (const std::vector<WordCount>& words : corpora) {
        for (const std::uint64_t vocab_size : {7, 9, 12, 100}) {
            EXPECT_EQ(train_with(train_bpe_incremental, words, vocab_size),
                      train_with(train_bpe_plain, words, vocab_size))
                << words.front().word << ", vocab_size " << vocab_size;
        }
    }
}

namespace {

// A text shaped like program source: identifiers, keywords, punctuation and
// numbers drawn with a skewed frequency, so that counts tie as in real text.
std::string generate_source_text(std::size_t bytes) {
    std::mt19937_64 random(7);
    const char* pieces[] = {"def", "self", "return", "if", "else:", "for", "in", "import",
                            "None", "(", ")", ":", "=", "==", ".", ",", "[", "]", "_",
                            "value", "name", "list", "get", "set", "path", "0", "1", "x",
                            "'", "\"", "#", "data", "key", "args", "kwargs", "__init__"};
    const std::size_t piece_count = std::size(pieces);
    std::string text;
    while (text.size() < bytes) {
        const std::size_t parts = 1 + random() % 4;
        for (std::size_t i = 0; i < parts; ++i) {
            // Squaring a uniform draw favours the first pieces.
            const std::size_t draw = random() % piece_count;
            text += pieces[draw * draw / piece_count];
        }
        text += random() % 8 == 0 ? '\n' : ' ';
    }
    return text;
}

}  // namespace

TEST(BpeTrainersAgree, SourceTextSlice) {
    std::string text;
    std::uint64_t vocab_size = 300;
    if (const char* path = std::getenv("LEXORIN_BPE_AGREE_CORPUS")) {
        vocab_size = 600;
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        text.resize(200'000);
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
    } else {
        text = generate_source_text(12'000);
    }
    const std::vector<WordCount> words = count_words(text);
    EXPECT_EQ(train_with(train_bpe_incremental, words, vocab_size),
              train_with(train_bpe_plain, words, vocab_size));
}

TEST(BpeTrainersAgree, StopsAfterTheMergeRoundLimit) {
    // Enough distinct words that the pairs outlast the limit: over a wide
    // alphabet most pairs are rare, so a merge seldom rewrites more than
    // one word. Counts spread widely, so that the largest count seldom ties.
    std::mt19937_64 random(99);
    const std::vector<unsigned char> alphabet = byte_range('!', 0xFF);
    std::map<std::string, std::uint64_t> counts;
    while (counts.size() < 15'000) {
        std::string word(6 + random() % 3, '\0');
        for (char& byte : word) {
            byte = static_cast<char>(alphabet[random() % alphabet.size()]);
        }
        counts[word] = 1 + random() % 1'000'000;
    }
    const std::vector<WordCount> words = to_word_counts(counts);
    const std::size_t alphabet_end = train_with(train_bpe_incremental, words, 0).size();
    const Vocab capped = train_with(train_bpe_incremental, words, 1'000'000);
    EXPECT_EQ(capped.size(), alphabet_end + max_merge_rounds);
    // The plain trainer, stopped early, gives the start of the same
    // vocabulary.
    const Vocab early = train_with(train_bpe_plain, words, alphabet_end + 5);
    EXPECT_EQ(Vocab(capped.begin(), capped.begin() + static_cast<std::ptrdiff_t>(early.size())),
              early);
}

// Thousands of live pairs, so that ties compare down through tables of many
// buckets, where the trainer keeps bucket lists split at each period's end
// from tie to tie. Counts of 1 and 2 tie heavily, and the merges first move
// pairs across those ends, then shrink the pairs back below a growth.
TEST(BpeTrainersAgree, TiesAmongThousandsOfPairs) {
    struct Shape {
        const char* name;
        std::size_t distinct_words;
        std::uint64_t largest_count;
        std::uint64_t merges;
    };
    const Shape shapes[] = {
        {"counts 1", 5000, 1, 120},
        {"counts 1 and 2", 7000, 2, 60},
    };
    std::mt19937_64 random(404);
    const std::vector<unsigned char> alphabet = byte_range('!', '~');
    for (const Shape& shape : shapes) {
        std::map<std::string, std::uint64_t> counts;
        while (counts.size() < shape.distinct_words) {
            std::string word(4 + random() % 4, '\0');
            for (char& byte : word) {
                byte = static_cast<char>(alphabet[random() % alphabet.size()]);
            }
            counts[word] = 1 + random() % shape.largest_count;
        }
        const std::vector<WordCount> words = to_word_counts(counts);
        const std::uint64_t vocab_size =
            train_with(train_bpe_incremental, words, 0).size() + shape.merges;
        EXPECT_EQ(train_with(train_bpe_incremental, words, vocab_size),
                  train_with(train_bpe_plain, words, vocab_size))
            << shape.name;
    }
}
