// The model of the standard unordered map's iteration order against the
// real std::unordered_map.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "bpe/table_order.h"

namespace {

struct HashedKey {
    std::uint32_t id;
    std::size_t hash;
    bool operator==(const HashedKey& other) const { return id == other.id; }
};

struct StoredHash {
    std::size_t operator()(const HashedKey& key) const noexcept { return key.hash; }
};

// Keys inserted in id order, each with a given hash.
struct HashedKeys {
    using Node = std::uint32_t;
    using Position = std::size_t;
    std::vector<std::size_t> hashes;

    Position position(Node node) const { return node; }
    Position position_of_rank(std::size_t rank) const { return rank; }
    std::size_t hash(Node node) const { return hashes[node]; }
    void members(std::size_t buckets, std::size_t bucket, std::size_t ranks,
                 std::vector<Node>& found) const {
        for (Node node = 0; node < ranks; ++node) {
            if (hashes[node] % buckets == bucket) {
                found.push_back(node);
            }
        }
    }
    void nodes_of_ranks(std::size_t begin, std::size_t end, std::vector<Node>& found) const {
        for (std::size_t rank = begin; rank < end; ++rank) {
            found.push_back(static_cast<Node>(rank));
        }
    }
    void nodes_between(Position low, Position high, std::vector<Node>& found) const {
        nodes_of_ranks(low, high, found);
    }
};

}  // namespace

TEST(TableOrder, GrowthsMatchTheStandardMap) {
    std::unordered_map<int, int> table;
    const std::vector<TableGrowth> growths = table_growths(100'000);
    std::vector<TableGrowth> seen;
    std::size_t buckets = table.bucket_count();
    for (int key = 0; key < 100'000; ++key) {
        const std::size_t held = table.size();
        table.emplace(key, 0);
        if (table.bucket_count() != buckets) {
            buckets = table.bucket_count();
            seen.push_back({held, buckets});
        }
    }
    ASSERT_EQ(growths.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(growths[i].nodes_before, seen[i].nodes_before) << i;
        EXPECT_EQ(growths[i].bucket_count, seen[i].bucket_count) << i;
    }
}

namespace {

// The keys, inserted in the given order, in the order that a
// std::unordered_map holding them visits them.
std::vector<std::uint32_t> visit_order(const std::vector<std::uint32_t>& inserted,
                                       const std::vector<std::size_t>& hashes) {
    std::unordered_map<HashedKey, int, StoredHash> table;
    for (const std::uint32_t id : inserted) {
        table.emplace(HashedKey{id, hashes[id]}, 0);
    }
    std::vector<std::uint32_t> visited;
    for (const auto& [key, value] : table) {
        visited.push_back(key.id);
    }
    return visited;
}

}  // namespace

TEST(TableOrder, MatchesTheIterationOrderOfTheStandardMap) {
    struct Case {
        const char* name;
        std::size_t keys;
        std::size_t hash_range;  // 0: full 64-bit hashes
    };
    const Case cases[] = {
        {"one key", 1, 0},          {"around the first growth", 14, 0},
        {"full hashes", 3000, 0},   {"heavy collisions", 2000, 40},
        {"few distinct hashes", 500, 3}, {"hashes below the key count", 5000, 6000},
    };
    std::mt19937_64 random(5);
    for (const Case& c : cases) {
        HashedKeys keys;
        for (std::size_t i = 0; i < c.keys; ++i) {
            keys.hashes.push_back(c.hash_range == 0 ? random() : random() % c.hash_range);
        }
        std::vector<std::uint32_t> ids(c.keys);
        std::iota(ids.begin(), ids.end(), 0);
        const std::vector<std::uint32_t> visited = visit_order(ids, keys.hashes);
        TableOrder<HashedKeys> order(keys, c.keys);
        for (std::size_t i = 1; i < visited.size(); ++i) {
            ASSERT_TRUE(order.precedes(visited[i - 1], visited[i])) << c.name << " at " << i;
            ASSERT_FALSE(order.precedes(visited[i], visited[i - 1])) << c.name << " at " << i;
        }
    }
}

namespace {

// Keys with ids that stay while keys before them come and go, as pairs do
// in the trainer. A key's position is a number between its neighbours' in
// the insertion order, given when it takes its place there.
struct RankedKeys {
    using Node = std::uint32_t;
    using Position = std::uint64_t;
    std::vector<std::size_t> hashes;   // by id
    std::vector<Position> positions;   // by id
    std::vector<Node> inserted;        // ids in insertion order

    // A new key with the given hash, at the rank.
    void add(std::size_t hash, std::size_t rank) {
        hashes.push_back(hash);
        positions.push_back(0);
        place(static_cast<Node>(hashes.size() - 1), rank);
    }
    void place(Node key, std::size_t rank) {
        const Position below = rank == 0 ? 0 : positions[inserted[rank - 1]];
        const Position above =
            rank == inserted.size() ? below + (Position{2} << 32) : positions[inserted[rank]];
        positions[key] = below + (above - below) / 2;
        EXPECT_LT(below, positions[key]) << "no position left between two keys";
        inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(rank), key);
    }
    Position position(Node node) const { return positions[node]; }
    Position position_of_rank(std::size_t rank) const { return positions[inserted[rank]]; }
    std::size_t hash(Node node) const { return hashes[node]; }
    void members(std::size_t buckets, std::size_t bucket, std::size_t count,
                 std::vector<Node>& found) const {
        for (std::size_t rank = 0; rank < count; ++rank) {
            if (hashes[inserted[rank]] % buckets == bucket) {
                found.push_back(inserted[rank]);
            }
        }
    }
    void nodes_of_ranks(std::size_t begin, std::size_t end, std::vector<Node>& found) const {
        found.insert(found.end(), inserted.begin() + static_cast<std::ptrdiff_t>(begin),
                     inserted.begin() + static_cast<std::ptrdiff_t>(end));
    }
    void nodes_between(Position low, Position high, std::vector<Node>& found) const {
        const auto below = [this](Node node, Position position) {
            return positions[node] < position;
        };
        const auto begin = std::lower_bound(inserted.begin(), inserted.end(), low, below);
        const auto end = std::lower_bound(inserted.begin(), inserted.end(), high, below);
        found.insert(found.end(), begin, end);
    }
};

}  // namespace

// Between ties the trainer adds, removes and moves a few pairs at or after
// some rank and resets the order, which keeps what it learnt about the
// rest. Every key is asked about, so a stale first joiner of any bucket
// shows.
TEST(TableOrder, KeepsOnlyWhatChangesLeaveTrueAcrossResets) {
    std::mt19937_64 random(11);
    for (const std::size_t hash_range : {std::size_t{0}, std::size_t{50}, std::size_t{3000}}) {
        const auto new_hash = [&] { return hash_range == 0 ? random() : random() % hash_range; };
        RankedKeys keys;
        for (std::size_t i = 0; i < 2500; ++i) {
            keys.add(new_hash(), i);
        }
        TableOrder<RankedKeys> order(keys, keys.inserted.size());
        for (int step = 0; step < 60; ++step) {
            const std::vector<std::uint32_t> visited = visit_order(keys.inserted, keys.hashes);
            ASSERT_EQ(order.first_of(visited), visited.front()) << hash_range << " step " << step;
            // A tie asks about a few keys, in any order.
            std::mt19937_64 pick(step);
            for (const std::size_t one_in : {2, 20, 400}) {
                std::vector<std::uint32_t> tied;
                for (const std::uint32_t key : visited) {
                    if (pick() % one_in == 0) {
                        tied.push_back(key);
                    }
                }
                if (tied.empty()) {
                    continue;
                }
                const std::uint32_t expected = tied.front();
                std::shuffle(tied.begin(), tied.end(), pick);
                ASSERT_EQ(order.first_of(tied), expected)
                    << hash_range << " step " << step << ", one in " << one_in;
            }
            for (std::size_t i = 1; i < visited.size(); ++i) {
                ASSERT_TRUE(order.precedes(visited[i - 1], visited[i]))
                    << hash_range << " step " << step << " at " << i;
            }
            // The earliest change at a growth or next to one, or late, or
            // anywhere; a key count that moves across growths.
            const std::size_t size = keys.inserted.size();
            const std::vector<TableGrowth> growths = table_growths(size);
            const std::size_t last_or_any =
                random() % 2 == 0 ? growths.size() - 1 : random() % growths.size();
            const std::size_t growth = growths[last_or_any].nodes_before;
            const std::size_t unchanged = std::min(
                size - 1, step % 4 == 0   ? growth - 1 + random() % 3
                          : step % 4 == 1 ? size - 1 - random() % (size / 3)
                                          : random() % size);
            const std::size_t target = std::max<std::size_t>(2000 + random() % 1500, unchanged + 2);
            std::vector<std::size_t> changed;
            for (int i = 0; i < 4 || keys.inserted.size() != target; ++i) {
                const std::size_t limit = keys.inserted.size() - unchanged;
                const std::size_t rank = unchanged + (i == 0 ? 0 : random() % limit);
                // At a growth, the first change is a removal: the key after
                // it moves into the earlier period.
                const bool grow = !(i == 0 && step % 4 == 0) &&
                                  (keys.inserted.size() < target ||
                                   (keys.inserted.size() == target && i % 2 == 0));
                if (i < 4 && i % 2 == 1 && limit > 1) {
                    // A key moves later.
                    const std::uint32_t key = keys.inserted[rank];
                    keys.inserted.erase(keys.inserted.begin() + static_cast<std::ptrdiff_t>(rank));
                    keys.place(key, rank + random() % (keys.inserted.size() - rank + 1));
                    changed.push_back(keys.hashes[key]);
                } else if (grow) {
                    keys.add(new_hash(), rank);
                    changed.push_back(keys.hashes.back());
                } else if (limit > 1) {
                    changed.push_back(keys.hashes[keys.inserted[rank]]);
                    keys.inserted.erase(keys.inserted.begin() + static_cast<std::ptrdiff_t>(rank));
                }
            }
            order.reset(keys.inserted.size(), unchanged, changed);
        }
    }
}

// A tie that lasts: the same keys are asked about after every reset, less
// the one that won, while a few keys at or after some rank are added,
// removed or moved, some of them tied, and the key count wanders across a
// growth. What the order keeps for the tied keys must follow every change
// that can reach the buckets it read, in any earlier period.
TEST(TableOrder, TieKeysKeptAcrossResetsFollowTheChanges) {
    std::mt19937_64 random(23);
    // A large tie is mostly won at once; a small one often needs the
    // deeper periods.
    struct Case {
        std::size_t hash_range;  // 0: full 64-bit hashes
        std::size_t one_in;      // tied keys
    };
    for (const auto [hash_range, one_in] : {Case{0, 3}, Case{0, 12}, Case{40, 3}, Case{2000, 12}}) {
        const auto new_hash = [&] { return hash_range == 0 ? random() : random() % hash_range; };
        RankedKeys keys;
        // Just below a growth, so that the walk crosses it both ways.
        const std::size_t start = table_growths(3000).back().nodes_before - 8;
        for (std::size_t i = 0; i < start; ++i) {
            keys.add(new_hash(), i);
        }
        std::vector<std::uint32_t> tied;
        for (const std::uint32_t key : keys.inserted) {
            if (random() % one_in == 0) {
                tied.push_back(key);
            }
        }
        TableOrder<RankedKeys> order(keys, keys.inserted.size());
        for (int step = 0; step < 400 && tied.size() > 1; ++step) {
            const std::vector<std::uint32_t> visited = visit_order(keys.inserted, keys.hashes);
            std::vector<std::uint32_t> in_order;
            for (const std::uint32_t key : visited) {
                if (std::find(tied.begin(), tied.end(), key) != tied.end()) {
                    in_order.push_back(key);
                }
            }
            std::shuffle(tied.begin(), tied.end(), random);
            ASSERT_EQ(order.first_of(tied), in_order.front())
                << hash_range << " one in " << one_in << " step " << step;
            std::erase(tied, in_order.front());
            const std::size_t size = keys.inserted.size();
            const std::size_t unchanged = random() % 2 == 0 ? size - 1 - random() % 40
                                                            : random() % size;
            std::vector<std::size_t> changed;
            for (std::size_t i = 0, changes = 1 + random() % 4; i < changes; ++i) {
                const std::size_t limit = keys.inserted.size() - unchanged;
                const std::size_t rank = unchanged + random() % limit;
                const std::uint32_t key = keys.inserted[rank];
                switch (random() % 3) {
                    case 0:
                        keys.add(new_hash(), rank);
                        changed.push_back(keys.hashes.back());
                        break;
                    case 1:
                        if (limit > 1) {
                            changed.push_back(keys.hashes[key]);
                            keys.inserted.erase(keys.inserted.begin() +
                                                static_cast<std::ptrdiff_t>(rank));
                            std::erase(tied, key);
                        }
                        break;
                    default:
                        keys.inserted.erase(keys.inserted.begin() +
                                            static_cast<std::ptrdiff_t>(rank));
                        keys.place(key, rank + random() % (keys.inserted.size() - rank + 1));
                        changed.push_back(keys.hashes[key]);
                }
            }
            order.reset(keys.inserted.size(), unchanged, changed);
        }
    }
}

// Keys made while the table was one growth larger carry buckets of that
// size; when the key count falls back below the growth, what a reset marks
// covers only the smaller table, and those keys must not be read.
TEST(TableOrder, TieAfterTheTableShrinksBackBelowAGrowth) {
    std::mt19937_64 random(1);
    const std::size_t growth = table_growths(5000).back().nodes_before;
    HashedKeys keys;
    for (std::size_t i = 0; i <= growth; ++i) {
        keys.hashes.push_back(random());
    }
    std::vector<std::uint32_t> tied;
    for (std::uint32_t key = 0; key + 5 < growth; key += 7) {
        tied.push_back(key);
    }
    const auto first_tied = [&](std::size_t key_count) {
        std::vector<std::uint32_t> inserted(key_count);
        std::iota(inserted.begin(), inserted.end(), 0);
        for (const std::uint32_t key : visit_order(inserted, keys.hashes)) {
            if (key % 7 == 0 && key + 5 < growth) {
                return key;
            }
        }
        return std::uint32_t{0};
    };
    TableOrder<HashedKeys> order(keys, growth);
    order.reset(growth + 1, growth, {keys.hashes[growth]});
    ASSERT_EQ(order.first_of(tied), first_tied(growth + 1));
    order.reset(growth, growth - 5, {keys.hashes[growth], keys.hashes[growth - 3]});
    ASSERT_EQ(order.first_of(tied), first_tied(growth));
}
