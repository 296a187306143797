#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "count_sort.h"
#include "temp_dir.h"
#include "tokenizer_model.h"
#include "word_counts.h"

namespace {

using Vocab = std::vector<std::string>;

bool by_count_desc(const WordCount& a, const WordCount& b) {
    return a.count > b.count;
}

std::vector<std::string> words_of(const std::vector<WordCount>& ranked) {
    std::vector<std::string> words;
    for (const WordCount& entry : ranked) {
        words.push_back(entry.word);
    }
    return words;
}

// Counts from `counts`, each word naming its starting position so that the
// order of equal counts shows in the result.
std::vector<WordCount> numbered(const std::vector<std::uint64_t>& counts) {
    std::vector<WordCount> entries;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        entries.push_back({"w" + std::to_string(i), counts[i]});
    }
    return entries;
}

// A comparison that notes when it is handed a value held outside the array
// as its second argument: only the heap sort's sift-up does that.
struct HeapWatch {
    const WordCount* begin;
    const WordCount* end;
    bool* heap_sorted;
    bool operator()(const WordCount& a, const WordCount& b) const {
        if (&b < begin || &b >= end) {
            *heap_sorted = true;
        }
        return by_count_desc(a, b);
    }
};

// McIlroy's adversary against quicksort: counts are decided only when a
// comparison needs them, so that each pivot turns out nearly the largest
// count and the partitions stay lopsided. A decided count is as low as the
// answers given so far allow, which leaves many counts equal.
class QuicksortAdversary {
public:
    explicit QuicksortAdversary(std::size_t n) : rank_(n, undecided), floor_(n, 0) {}

    // Order on positions: true when position a comes first (higher count).
    bool before(std::size_t a, std::size_t b) {
        if (rank_[a] == undecided && rank_[b] == undecided) {
            decide(a == candidate_ ? a : b);
        }
        if (rank_[a] == undecided) {
            candidate_ = a;
            floor_[a] = std::max(floor_[a], rank_[b] + 1);
        } else if (rank_[b] == undecided) {
            candidate_ = b;
            floor_[b] = std::max(floor_[b], rank_[a] + 1);
        }
        return rank_[a] < rank_[b];
    }

    // Counts that make every comparison answer as the adversary did.
    std::vector<std::uint64_t> counts() const {
        std::vector<std::uint64_t> result;
        for (const std::uint64_t rank : rank_) {
            result.push_back(undecided - rank);
        }
        return result;
    }

private:
    static constexpr std::uint64_t undecided = 1'000'000;
    void decide(std::size_t position) { rank_[position] = floor_[position]; }

    std::vector<std::uint64_t> rank_;
    std::vector<std::uint64_t> floor_;
    std::size_t candidate_ = 0;
};

std::vector<std::uint64_t> quicksort_killer(std::size_t n) {
    QuicksortAdversary adversary(n);
    std::vector<std::size_t> positions(n);
    for (std::size_t i = 0; i < n; ++i) {
        positions[i] = i;
    }
    std::sort(positions.begin(), positions.end(),
              [&adversary](std::size_t a, std::size_t b) { return adversary.before(a, b); });
    return adversary.counts();
}

}  // namespace

// The order of equal counts is part of the vocabulary: it must be the one
// that the standard library's std::sort leaves.
TEST(CountSort, MatchesStdSortOnEqualCounts) {
    const std::size_t sizes[] = {0, 1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 64, 100, 1000, 5000};
    const std::uint64_t count_ranges[] = {1, 2, 3, 7, 1000};
    std::mt19937_64 random(20240611);
    for (const std::size_t size : sizes) {
        for (const std::uint64_t range : count_ranges) {
            for (int trial = 0; trial < 3; ++trial) {
                std::vector<std::uint64_t> counts(size);
                for (std::uint64_t& count : counts) {
                    count = random() % range;
                }
                std::vector<WordCount> expected = numbered(counts);
                std::vector<WordCount> actual = expected;
                std::sort(expected.begin(), expected.end(), by_count_desc);
                introsort(actual.begin(), actual.end(), by_count_desc);
                ASSERT_EQ(words_of(actual), words_of(expected))
                    << "size " << size << ", counts below " << range << ", trial " << trial;
            }
        }
    }
}

TEST(CountSort, MatchesStdSortWhereItFallsBackToHeapSort) {
    for (const std::size_t size : {64, 200, 1000, 5000}) {
        const std::vector<WordCount> input = numbered(quicksort_killer(size));

        std::vector<WordCount> expected = input;
        bool std_heap_sorted = false;
        std::sort(expected.begin(), expected.end(),
                  HeapWatch{expected.data(), expected.data() + size, &std_heap_sorted});
        ASSERT_TRUE(std_heap_sorted) << "the input does not reach the heap sort, size " << size;

        std::vector<WordCount> actual = input;
        bool heap_sorted = false;
        introsort(actual.begin(), actual.end(),
                  HeapWatch{actual.data(), actual.data() + size, &heap_sorted});
        EXPECT_TRUE(heap_sorted) << size;
        EXPECT_EQ(words_of(actual), words_of(expected)) << size;
    }
}

TEST(WordTraining, Vocabularies) {
    std::string a_to_q;
    for (char letter = 'a'; letter <= 'q'; ++letter) {
        a_to_q += letter;
        a_to_q += ' ';
    }
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t vocab_size;
        Vocab symbols;
        Vocab words;  // after the special tokens
    };
    const Case cases[] = {
        {"equal counts stay in byte order up to 16 words", "b b a a c", 0, {}, {"a", "b", "c"}},
        {"17 equal counts follow the sort", a_to_q, 3, {}, {"i", "q", "p"}},
        {"17 equal counts, no limit", a_to_q, 0, {},
         {"i", "q", "p", "o", "n", "m", "l", "k", "j", "a", "h", "g", "f", "e", "d", "c", "b"}},
        {"most frequent first", "c a b c b c", 0, {}, {"c", "b", "a"}},
        {"vocab_size cuts the ranked words", "c a b c b c", 2, {}, {"c", "b"}},
        {"vocab_size above the word count", "x y", 100, {}, {"x", "y"}},
        {"case and punctuation make other words", "the The the. the", 0, {}, {"the", "The", "the."}},
        {"special tokens in the file do not count", "<unk> <unk> <unk> x y", 2, {}, {"x", "y"}},
        {"empty file", "", 0, {"s"}, {"s"}},
        {"whitespace only", " \t\r\n\v\f\n\n", 5, {}, {}},
        {"CRLF lines split like LF lines", "x y\r\nz x\r\n", 0, {}, {"x", "y", "z"}},
        {"non-ASCII bytes and no-break space are word bytes", "caf\xc3\xa9 a\xc2\xa0" "b caf\xc3\xa9", 0, {},
         {"caf\xc3\xa9", "a\xc2\xa0" "b"}},
        {"NUL is a word byte", std::string("a\0b a", 5), 0, {}, {"a", std::string("a\0b", 3)}},
        {"symbols after the words, present ones skipped", "x y y", 0,
         {"<unk>", "y", "z", "z", "", "w"}, {"y", "x", "z", "", "w"}},
        {"symbols not limited by vocab_size", "x x y", 1, {"s", "t"}, {"x", "s", "t"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TokenizerModel model;
        model.train_from_textfile(dir.write("train.txt", c.text), c.vocab_size, c.symbols,
                                  TokenizerMode::WORD);
        Vocab expected = {"<pad>", "<unk>", "<sos>", "<eos>"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(model.get_vocab(), expected) << c.name;
        for (std::size_t id = 0; id < expected.size(); ++id) {
            EXPECT_EQ(model.token_to_id(expected[id]), static_cast<std::int32_t>(id)) << c.name;
        }
    }
}

TEST(WordTraining, RetrainingReplacesTheVocabulary) {
    TempDir dir;
    TokenizerModel model;
    model.load_model(dir.write("model.txt", "only\nthese\n"));
    ASSERT_EQ(model.token_to_id("<unk>"), -1);
    model.train_from_textfile(dir.write("first.txt", "a b c"), 0, {"s"}, TokenizerMode::WORD);
    model.train_from_textfile(dir.write("second.txt", "d d e"), 0, {}, TokenizerMode::WORD);
    EXPECT_EQ(model.get_vocab(), (Vocab{"<pad>", "<unk>", "<sos>", "<eos>", "d", "e"}));
    EXPECT_EQ(model.token_to_id("a"), 1);
    EXPECT_EQ(model.token_to_id("s"), 1);
}
