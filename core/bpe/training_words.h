#pragma once

#include <cstdint>
#include <vector>

// The ids that the incremental trainer's parts share, and its words: the
// distinct training words, each as its symbol array and its count. Merges
// rewrite the symbol arrays; a word's id and count never change.

using SymbolId = std::uint32_t;
using WordId = std::uint32_t;
using PairId = std::uint32_t;

struct TrainingWord {
    std::vector<SymbolId> symbols;
    std::uint64_t count;
};

// Whether first is directly followed by second somewhere in the symbols.
inline bool holds_pair(const std::vector<SymbolId>& symbols, SymbolId first, SymbolId second) {
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (symbols[i - 1] == first && symbols[i] == second) {
            return true;
        }
    }
    return false;
}
