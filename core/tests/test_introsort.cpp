#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "introsort.h"
#include "word_counts.h"

namespace {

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
TEST(Introsort, MatchesStdSortOnEqualCounts) {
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

TEST(Introsort, MatchesStdSortWhereItFallsBackToHeapSort) {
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
