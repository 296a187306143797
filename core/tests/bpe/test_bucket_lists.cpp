#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bpe/bucket_lists.h"

// Ids come and go in random order, so that removals hit heads, tails and
// middles of the lists; every bucket must list exactly its ids.
TEST(BucketLists, ListExactlyTheIdsOfEachBucket) {
    std::mt19937_64 random(31);
    constexpr std::size_t buckets = 37;
    constexpr std::uint32_t ids = 600;
    BucketLists lists(buckets);
    std::vector<std::size_t> hashes(ids);
    std::vector<bool> present(ids);
    for (int step = 0; step < 20'000; ++step) {
        const std::uint32_t id = random() % ids;
        if (present[id]) {
            lists.remove(id, hashes[id]);
        } else {
            hashes[id] = random();
            lists.add(id, hashes[id]);
        }
        present[id] = !present[id];
        if (step % 1000 != 999) {
            continue;
        }
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            std::vector<std::uint32_t> listed;
            std::uint32_t at = lists.first(bucket);
            for (; at != BucketLists::none; at = lists.next(at)) {
                listed.push_back(at);
            }
            std::sort(listed.begin(), listed.end());
            std::vector<std::uint32_t> expected;
            for (std::uint32_t other = 0; other < ids; ++other) {
                if (present[other] && hashes[other] % buckets == bucket) {
                    expected.push_back(other);
                }
            }
            ASSERT_EQ(listed, expected) << "step " << step << ", bucket " << bucket;
        }
    }
}
