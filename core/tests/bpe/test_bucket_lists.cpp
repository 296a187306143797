/*
 * Checks BucketLists against a plain model: vectors indexed by id record presence, hash and part.
 * Every thousandth step, each part of each bucket is walked and compared, sorted, with the ids the
 * model puts there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bpe/bucket_lists.h"

// Ids come, go and change parts in random order, so that removals and moves
// hit heads, tails and middles of the lists; every part of every bucket must
// list exactly its ids.
TEST(BucketLists, ListExactlyTheIdsOfEachPartOfEachBucket) {
    // A fixed seed makes every run take the same steps.
    std::mt19937_64 random(31);
    constexpr std::size_t buckets = 37;
    constexpr std::uint32_t ids = 600;
    BucketLists lists(buckets);
    std::vector<std::size_t> hashes(ids);
    std::vector<bool> present(ids);
    std::vector<bool> inner(ids);
    for (int step = 0; step < 30'000; ++step) {
        const std::uint32_t id = random() % ids;
        const bool to_inner = random() % 2 == 0;
        if (!present[id]) {
            // The id's hash is kept for later place and remove calls; the bucket the test expects
            // is this hash modulo buckets.
            hashes[id] = random();
            lists.add(id, hashes[id], to_inner);
            inner[id] = to_inner;
            present[id] = true;
        } else if (random() % 2 == 0) {
            // place is given the id's stored hash; the drawn part may be the one it is already in.
            lists.place(id, hashes[id], to_inner);
            inner[id] = to_inner;
        } else {
            lists.remove(id, hashes[id]);
            present[id] = false;
        }
        // Checks after steps 999, 1999 and so on, 30 times in all.
        if (step % 1000 != 999) {
            continue;
        }
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            for (const bool part : {true, false}) {
                std::vector<std::uint32_t> listed;
                std::uint32_t at = lists.first(bucket, part);
                // Walks the list until none; each id listed must report the part it was found in.
                for (; at != BucketLists::none; at = lists.next(at)) {
                    listed.push_back(at);
                    ASSERT_EQ(lists.is_inner(at), part);
                }
                // The list order is not checked, only its contents.
                std::sort(listed.begin(), listed.end());
                std::vector<std::uint32_t> expected;
                for (std::uint32_t other = 0; other < ids; ++other) {
                    if (present[other] && inner[other] == part &&
                        hashes[other] % buckets == bucket) {
                        expected.push_back(other);
                    }
                }
                ASSERT_EQ(listed, expected)
                    << "step " << step << ", bucket " << bucket << ", inner " << part;
            }
        }
    }
}
