#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bpe/largest_counts.h"

// Counts change as merges change them: the merged pair drops out, a few
// others go up or down, and each changed count is pushed anew. Narrow count
// ranges make large ties; many rounds make the heap compact itself. After
// every round, the pairs of the largest count must be exactly those.
TEST(LargestCounts, GivesExactlyThePairsOfTheLargestCount) {
    std::mt19937_64 random(29);
    for (const std::uint64_t count_range : {3, 50, 100'000}) {
        std::vector<std::uint64_t> counts(2000);
        LargestCounts largest;
        for (std::uint32_t pair = 0; pair < counts.size(); ++pair) {
            counts[pair] = 1 + random() % count_range;
            largest.push(counts[pair], pair);
        }
        const auto count_of = [&counts](std::uint32_t pair) { return counts[pair]; };
        for (int round = 0; round < 800; ++round) {
            largest.compact(counts.size(), count_of);
            const std::uint64_t top = *std::max_element(counts.begin(), counts.end());
            std::vector<std::uint32_t> expected;
            for (std::uint32_t pair = 0; top != 0 && pair < counts.size(); ++pair) {
                if (counts[pair] == top) {
                    expected.push_back(pair);
                }
            }
            ASSERT_EQ(largest.largest(count_of), expected) << count_range << ", round " << round;
            if (expected.empty()) {
                break;
            }
            counts[expected.front()] = 0;
            for (int change = 0; change < 10; ++change) {
                const std::uint32_t pair = random() % counts.size();
                if (counts[pair] == 0) {
                    continue;
                }
                const std::uint64_t step = random() % 3;
                counts[pair] = random() % 2 == 0 ? counts[pair] + step
                                                 : counts[pair] - std::min(counts[pair], step);
                if (counts[pair] != 0) {
                    largest.push(counts[pair], pair);
                }
            }
        }
    }
}
