#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bpe/pair_index.h"
#include "bpe/symbol_table.h"
#include "bpe/training_words.h"
#include "bpe/word_order.h"
#include "merged_words.h"

namespace {

using SymbolPair = std::pair<SymbolId, SymbolId>;

std::set<SymbolPair> pairs_of(const TrainingWord& word) {
    std::set<SymbolPair> pairs;
    for (std::size_t i = 1; i < word.symbols.size(); ++i) {
        pairs.emplace(word.symbols[i - 1], word.symbols[i]);
    }
    return pairs;
}

}  // namespace

// The index told what training tells it: a word joins a pair when it gains
// the pair, not when it moves, and the count of holders follows. Through
// merges that move words and drop pairs, every pair any word holds must be
// found, with the first word in word order as its first holder and every
// holder among its possible holders; a pair no word holds must be gone.
// The same must hold when the index takes the words' labels anew.
TEST(PairIndex, FindsTheHoldersOfEachPairThroughMerges) {
    std::mt19937_64 random(23);
    for (const std::string alphabet : {"ab", "abcd", "abcdefgh"}) {
        SymbolTable symbols;
        std::vector<TrainingWord> words = random_words(alphabet, 300, symbols, random);
        WordOrder order(words, symbols.labels());
        PairIndex index(words, order);
        const auto gain = [&](const SymbolPair& pair, WordId w) {
            const PairId id = index.find_or_add(pair.first, pair.second).first;
            index.add_word(id);
            index.join(id, w);
        };
        for (WordId w = 0; w < words.size(); ++w) {
            for (const SymbolPair& pair : pairs_of(words[w])) {
                gain(pair, w);
            }
        }
        for (int merge = 0; merge < 80; ++merge) {
            const std::vector<TrainingWord> before = words;
            const std::vector<WordId> changed = merge_random_pair(words, symbols, random);
            // Taking the labels anew is also right after a move that kept
            // them, which tries it far more often than labels run out here.
            if (order.move_changed_words(changed) || merge % 2 == 1) {
                index.relabel_words();
            }
            for (std::size_t c = 0; c < changed.size(); ++c) {
                const WordId w = changed[c];
                const std::set<SymbolPair> old_pairs = pairs_of(before[w]);
                for (const SymbolPair& pair : pairs_of(words[w])) {
                    if (!old_pairs.count(pair)) {
                        gain(pair, w);
                    }
                }
                for (const SymbolPair& pair : old_pairs) {
                    if (!pairs_of(words[w]).count(pair)) {
                        const PairId id = index.find(pair.first, pair.second);
                        index.remove_word(id);
                        if (index.word_count(id) == 0) {
                            index.forget(id);
                        }
                    }
                }
            }

            std::map<SymbolPair, std::vector<WordId>> holders;
            for (WordId w = 0; w < words.size(); ++w) {
                for (const SymbolPair& pair : pairs_of(words[w])) {
                    holders[pair].push_back(w);
                }
            }
            ASSERT_EQ(index.live_count(), holders.size()) << alphabet << ", merge " << merge;
            for (const WordId w : changed) {
                for (const SymbolPair& pair : pairs_of(before[w])) {
                    if (!holders.count(pair)) {
                        ASSERT_EQ(index.find(pair.first, pair.second), PairIndex::none)
                            << alphabet << ", merge " << merge;
                    }
                }
            }
            for (const auto& [pair, held_by] : holders) {
                const PairId id = index.find(pair.first, pair.second);
                ASSERT_NE(id, PairIndex::none) << alphabet << ", merge " << merge;
                ASSERT_EQ(index.word_count(id), held_by.size());
                const WordId first = *std::min_element(
                    held_by.begin(), held_by.end(),
                    [&](WordId x, WordId y) { return order.label(x) < order.label(y); });
                ASSERT_EQ(index.first_holder(id), first) << alphabet << ", merge " << merge;
                std::vector<WordId> possible;
                index.possible_holders(id, possible);
                ASSERT_TRUE(std::includes(possible.begin(), possible.end(), held_by.begin(),
                                          held_by.end()))
                    << alphabet << ", merge " << merge;
            }
        }
    }
}
