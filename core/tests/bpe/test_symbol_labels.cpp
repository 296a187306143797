#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bpe/symbol_labels.h"

TEST(SymbolLabels, FollowTheByteOrderOfTheTexts) {
    // Each text lands in the same gap as the one before, so the gap runs out
    // and every symbol is labelled afresh, more than once.
    std::vector<std::string> texts = {"a", "b", std::string(1, '\xFF')};
    for (std::size_t ones = 0; texts.size() < 200; ++ones) {
        texts.push_back("a" + std::string(ones, '\x01') + "\x02");
    }
    std::vector<std::string> added;
    SymbolLabels labels(added);
    for (const std::string& text : texts) {
        added.push_back(text);
        labels.add(static_cast<std::uint32_t>(added.size() - 1));
    }
    for (std::uint32_t x = 0; x < added.size(); ++x) {
        for (std::uint32_t y = 0; y < added.size(); ++y) {
            ASSERT_EQ(labels[x] < labels[y], added[x] < added[y]) << x << " " << y;
        }
    }
}
