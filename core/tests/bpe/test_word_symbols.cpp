#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "bpe/training_words.h"

namespace {

WordSymbols symbols_upto(std::size_t count, bool reserved) {
    WordSymbols symbols;
    if (reserved) {
        symbols.reserve(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        symbols.push_back(static_cast<SymbolId>(100 + i));
    }
    return symbols;
}

std::vector<SymbolId> as_vector(const WordSymbols& symbols) {
    return std::vector<SymbolId>(symbols.begin(), symbols.end());
}

std::vector<SymbolId> expected_upto(std::size_t count) {
    std::vector<SymbolId> expected;
    for (std::size_t i = 0; i < count; ++i) {
        expected.push_back(static_cast<SymbolId>(100 + i));
    }
    return expected;
}

}  // namespace

// Words shorter than, as long as and longer than what fits in the word
// itself, grown one symbol at a time or reserved first: the symbols must
// survive the move to the heap, copies and moves must not share storage,
// and a moved-from array must be usable again.
TEST(WordSymbols, KeepsItsSymbolsInTheWordOrOnTheHeap) {
    for (const std::size_t count : {0, 1, 9, 10, 11, 21, 100}) {
        for (const bool reserved : {false, true}) {
            WordSymbols symbols = symbols_upto(count, reserved);
            EXPECT_EQ(as_vector(symbols), expected_upto(count)) << count << ", " << reserved;

            WordSymbols copy = symbols;
            if (count > 0) {
                copy[0] = 7;
                EXPECT_EQ(symbols[0], 100u) << count;
            }
            copy = symbols;
            EXPECT_EQ(as_vector(copy), expected_upto(count)) << count;

            WordSymbols moved = std::move(copy);
            EXPECT_EQ(as_vector(moved), expected_upto(count)) << count;
            EXPECT_TRUE(copy.empty());
            copy = symbols_upto(count + 5, false);
            EXPECT_EQ(as_vector(copy), expected_upto(count + 5)) << count;

            // A merge shortens a word in place.
            moved.shrink_to(count / 2);
            EXPECT_EQ(as_vector(moved), expected_upto(count / 2)) << count;
            moved.push_back(100 + static_cast<SymbolId>(count / 2));
            EXPECT_EQ(as_vector(moved), expected_upto(count / 2 + 1)) << count;
        }
    }
}

TEST(WordSymbols, FindsAPairOnlyWhereItsSymbolsAreNeighbours) {
    struct Case {
        std::vector<SymbolId> symbols;
        SymbolId first;
        SymbolId second;
        bool held;
    };
    const Case cases[] = {
        {{}, 1, 2, false},
        {{1}, 1, 2, false},
        {{1, 2}, 1, 2, true},
        {{2, 1}, 1, 2, false},
        {{1, 3, 2}, 1, 2, false},
        {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 2}, 1, 2, true},
        {{1, 1, 1}, 1, 1, true},
    };
    for (const Case& c : cases) {
        WordSymbols symbols;
        for (const SymbolId symbol : c.symbols) {
            symbols.push_back(symbol);
        }
        EXPECT_EQ(holds_pair(symbols, c.first, c.second), c.held)
            << c.symbols.size() << " symbols, pair " << c.first << " " << c.second;
    }
}
