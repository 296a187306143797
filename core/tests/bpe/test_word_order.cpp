#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bpe/symbol_table.h"
#include "bpe/training_words.h"
#include "bpe/word_order.h"

namespace {

std::vector<std::string> texts_of(const TrainingWord& word, const SymbolTable& symbols) {
    std::vector<std::string> texts;
    for (const SymbolId symbol : word.symbols) {
        texts.push_back(symbols.text(symbol));
    }
    return texts;
}

}  // namespace

// Merges as training makes them, on words that share long prefixes, so
// that moved words land in runs and next to words that stay. After each
// merge the labels must rise along the order of the symbol arrays, and a
// word that did not change keeps its generation, and its label unless all
// were relabelled.
TEST(WordOrder, LabelsFollowTheSymbolArraysThroughMerges) {
    std::mt19937_64 random(17);
    for (const char* alphabet : {"ab", "abc", "abcdefgh"}) {
        const std::size_t letters = std::char_traits<char>::length(alphabet);
        std::vector<std::string> texts;
        while (texts.size() < 400) {
            std::string text(1 + random() % 9, 'a');
            for (char& byte : text) {
                byte = alphabet[random() % letters];
            }
            texts.push_back(text);
        }
        std::sort(texts.begin(), texts.end());
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());

        SymbolTable symbols;
        std::vector<TrainingWord> words;
        for (const std::string& text : texts) {
            TrainingWord& word = words.emplace_back();
            word.count = 1;
            for (const char byte : text) {
                word.symbols.push_back(symbols.intern(std::string(1, byte)));
            }
        }
        WordOrder order(words, symbols.labels());
        for (int merge = 0; merge < 60; ++merge) {
            // A pair that some word holds, merged wherever it occurs.
            const TrainingWord* holder = &words[random() % words.size()];
            while (holder->symbols.size() < 2) {
                holder = &words[random() % words.size()];
            }
            const std::size_t at = random() % (holder->symbols.size() - 1);
            const SymbolId first = holder->symbols[at];
            const SymbolId second = holder->symbols[at + 1];
            const SymbolId merged = symbols.intern(symbols.text(first) + symbols.text(second));
            std::vector<WordId> changed;
            for (WordId w = 0; w < words.size(); ++w) {
                std::vector<SymbolId>& old = words[w].symbols;
                if (!holds_pair(old, first, second)) {
                    continue;
                }
                std::vector<SymbolId> rewritten;
                for (std::size_t i = 0; i < old.size(); ++i) {
                    const bool merging = i + 1 < old.size() && old[i] == first && old[i + 1] == second;
                    rewritten.push_back(merging ? merged : old[i]);
                    i += merging ? 1 : 0;
                }
                old = rewritten;
                changed.push_back(w);
            }
            std::vector<std::uint64_t> labels_before;
            std::vector<std::uint32_t> generations_before;
            for (WordId w = 0; w < words.size(); ++w) {
                labels_before.push_back(order.label(w));
                generations_before.push_back(order.generation(w));
            }
            const bool relabelled = order.move_changed_words(changed);

            std::vector<WordId> by_label(words.size());
            for (WordId w = 0; w < words.size(); ++w) {
                by_label[w] = w;
            }
            std::sort(by_label.begin(), by_label.end(),
                      [&](WordId x, WordId y) { return order.label(x) < order.label(y); });
            for (std::size_t i = 1; i < by_label.size(); ++i) {
                ASSERT_LT(texts_of(words[by_label[i - 1]], symbols), texts_of(words[by_label[i]], symbols))
                    << alphabet << ", merge " << merge << ", place " << i;
            }
            for (WordId w = 0; w < words.size(); ++w) {
                if (!std::binary_search(changed.begin(), changed.end(), w)) {
                    ASSERT_EQ(order.generation(w), generations_before[w]) << alphabet << ", merge " << merge;
                    ASSERT_TRUE(relabelled || order.label(w) == labels_before[w])
                        << alphabet << ", merge " << merge;
                }
            }
        }
    }
}
