#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bpe/symbol_table.h"
#include "bpe/training_words.h"
#include "bpe/word_order.h"
#include "merged_words.h"

namespace {

// Moves the changed words and checks the order against the symbol arrays:
// the labels rise along their order, and a word that did not change keeps
// its generation, and its label unless all were relabelled. Returns whether
// all were.
bool move_and_check(WordOrder& order, const std::vector<TrainingWord>& words,
                    const SymbolTable& symbols, const std::vector<WordId>& changed) {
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
        EXPECT_LT(texts_of(words[by_label[i - 1]], symbols), texts_of(words[by_label[i]], symbols))
            << "place " << i;
    }
    for (WordId w = 0; w < words.size(); ++w) {
        if (!std::binary_search(changed.begin(), changed.end(), w)) {
            EXPECT_EQ(order.generation(w), generations_before[w]) << "word " << w;
            EXPECT_TRUE(relabelled || order.label(w) == labels_before[w]) << "word " << w;
        }
    }
    return relabelled;
}

}  // namespace

// Merges as training makes them, on words that share long prefixes, so
// that moved words land in runs and next to words that stay.
TEST(WordOrder, LabelsFollowTheSymbolArraysThroughMerges) {
    std::mt19937_64 random(17);
    for (const std::string alphabet : {"ab", "abc", "abcdefgh"}) {
        SymbolTable symbols;
        std::vector<TrainingWord> words = random_words(alphabet, 400, symbols, random);
        WordOrder order(words, symbols.labels());
        for (int merge = 0; merge < 60; ++merge) {
            SCOPED_TRACE(alphabet + ", merge " + std::to_string(merge));
            move_and_check(order, words, symbols, merge_random_pair(words, symbols, random));
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// Merges that keep moving words into one place, just below b, where the
// gap halves or shrinks by the number of words landing, until the labels
// run out and all words are labelled afresh: the merges (a, x) for ever
// larger bytes x, each moving one word there among many words that stay,
// and the merges (a, a), (aa, aa), ..., each moving a hundred words there
// and leaving one behind.
TEST(WordOrder, LabelsRunningOutInOnePlace) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<std::pair<std::string, std::string>> merges;
    };
    Case one_by_one{"one word at a time", {"b"}, {}};
    for (int x = 0x80; x <= 0xFF; ++x) {
        const std::string byte(1, static_cast<char>(x));
        one_by_one.texts.push_back("a" + byte);
        one_by_one.merges.emplace_back("a", byte);
    }
    for (int i = 0; i < 400; ++i) {
        one_by_one.texts.push_back("0" + std::to_string(i));
        one_by_one.texts.push_back("c" + std::to_string(i));
    }
    Case in_bulk{"a hundred words at a time", {"b"}, {}};
    for (int i = 0; i < 100; ++i) {
        in_bulk.texts.push_back(std::string(1024, 'a') + std::to_string(i));
    }
    for (std::string run = "a"; run.size() < 1024; run += run) {
        in_bulk.texts.push_back(run + run + "t");
        in_bulk.merges.emplace_back(run, run);
    }

    for (Case* c : {&one_by_one, &in_bulk}) {
        SCOPED_TRACE(c->name);
        std::sort(c->texts.begin(), c->texts.end());
        SymbolTable symbols;
        std::vector<TrainingWord> words = words_of(c->texts, symbols);
        WordOrder order(words, symbols.labels());
        bool relabelled = false;
        for (const auto& [first, second] : c->merges) {
            const std::vector<WordId> changed =
                merge_pair(words, symbols, symbols.intern(first), symbols.intern(second));
            relabelled |= move_and_check(order, words, symbols, changed);
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_TRUE(relabelled);
    }
}
