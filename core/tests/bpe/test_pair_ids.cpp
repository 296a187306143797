/*
 * Checks PairIds against a std::map through random adds and erases, then compares the lookup of
 * every possible pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

#include "bpe/pair_ids.h"

TEST(PairIds, MatchAMapThroughAddsAndErases) {
    // Few distinct symbols make long probe runs, which erasing must mend.
    std::mt19937_64 random(3);
    PairIds ids;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> expected;
    std::uint32_t next_id = 0;
    for (int step = 0; step < 50'000; ++step) {
        const std::uint32_t first = random() % 150;
        const std::uint32_t second = random() % 150;
        // One step in three erases, and the pair may not be present.
        if (random() % 3 == 0) {
            ids.erase(first, second);
            expected.erase({first, second});
        } else {
            // try_emplace keeps an existing id, so find_or_add must return the stored id for a
            // known pair and take next_id only for a new one.
            const auto [it, added] = expected.try_emplace({first, second}, next_id);
            ASSERT_EQ(ids.find_or_add(first, second, [&] { return next_id; }), it->second);
            next_id += added ? 1 : 0;
        }
    }
    for (std::uint32_t first = 0; first < 150; ++first) {
        for (std::uint32_t second = 0; second < 150; ++second) {
            const auto it = expected.find({first, second});
            // Pairs never added or since erased must give PairIds::none.
            ASSERT_EQ(ids.find(first, second), it == expected.end() ? PairIds::none : it->second);
        }
    }
}
