#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bpe/symbol_table.h"
#include "bpe/training_words.h"
#include "bpe/word_order.h"
#include "merged_words.h"

// Merges as training makes them, on words that share long prefixes, so
// that moved words land in runs and next to words that stay. After each
// merge the labels must rise along the order of the symbol arrays, and a
// word that did not change keeps its generation, and its label unless all
// were relabelled.
TEST(WordOrder, LabelsFollowTheSymbolArraysThroughMerges) {
    std::mt19937_64 random(17);
    for (const std::string alphabet : {"ab", "abc", "abcdefgh"}) {
        SymbolTable symbols;
        std::vector<TrainingWord> words = random_words(alphabet, 400, symbols, random);
        WordOrder order(words, symbols.labels());
        for (int merge = 0; merge < 60; ++merge) {
            const std::vector<WordId> changed = merge_random_pair(words, symbols, random);
            std::vector<std::uint64_t> labels_before;
            std::vector<std::uint32_t> generations_before;
            for (WordId w = 0; w < words.size(); ++w) {
                labels_before.push_back(order.label(w));
                generations_before.push_back(order.generation(w));
            }
            const bool relabelled = order.move_changed_words(changed);

            std::vector<WordId> by_label(words.size());
            std::iota(by_label.begin(), by_label.end(), 0);
            std::sort(by_label.begin(), by_label.end(),
                      [&](WordId x, WordId y) { return order.label(x) < order.label(y); });
            for (std::size_t i = 1; i < by_label.size(); ++i) {
                ASSERT_LT(texts_of(words[by_label[i - 1]], symbols),
                          texts_of(words[by_label[i]], symbols))
                    << alphabet << ", merge " << merge << ", place " << i;
            }
            for (WordId w = 0; w < words.size(); ++w) {
                if (!std::binary_search(changed.begin(), changed.end(), w)) {
                    ASSERT_EQ(order.generation(w), generations_before[w])
                        << alphabet << ", merge " << merge;
                    ASSERT_TRUE(relabelled || order.label(w) == labels_before[w])
                        << alphabet << ", merge " << merge;
                }
            }
        }
    }
}
