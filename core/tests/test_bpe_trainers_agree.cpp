// The fast byte-pair trainer against the reference trainer, and its pieces
// against plain containers: the table order model that breaks ties against
// the real std::unordered_map, symbol labels against string order, the pair
// id table against std::map.
//
// Longer check (more generated corpora, and a real text if given):
//   LEXORIN_BPE_AGREE_ROUNDS=50 LEXORIN_BPE_AGREE_CORPUS=/path/to/text
//     <build dir>/core/tests/core_tests --gtest_filter='BpeTrainersAgree.*'
// (one command line: the two variables, then the test binary)
// ROUNDS multiplies the number of generated corpora (default 1); CORPUS
// names a training file whose first 200 KB are trained on by both trainers
// to 600 tokens (default: 12 KB of generated source-like text, 300 tokens).
// The test command sets CORPUS to a slice of the benchmark's corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bpe_training.h"
#include "pair_ids.h"
#include "symbol_labels.h"
#include "table_order.h"

namespace {

using Vocab = std::vector<std::string>;

std::size_t rounds_from_environment() {
    const char* rounds = std::getenv("LEXORIN_BPE_AGREE_ROUNDS");
    return rounds != nullptr ? std::max(1, std::atoi(rounds)) : 1;
}

Vocab train_with(void (*trainer)(const std::vector<WordCount>&, std::uint64_t, TokenTables&),
                 const std::vector<WordCount>& words, std::uint64_t vocab_size) {
    TokenTables tables;
    tables.add_special_tokens();
    trainer(words, vocab_size, tables);
    return tables.id_to_token;
}

std::vector<WordCount> to_word_counts(const std::map<std::string, std::uint64_t>& counts) {
    std::vector<WordCount> words;
    for (const auto& [word, count] : counts) {
        words.push_back({word, count});
    }
    return words;
}

// The words of a text split at the six whitespace bytes, counted, in byte
// order, as training reads them from a file.
std::vector<WordCount> count_words(const std::string& text) {
    std::map<std::string, std::uint64_t> counts;
    std::string word;
    for (const char byte : text + ' ') {
        if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
            if (!word.empty()) {
                ++counts[word];
            }
            word.clear();
        } else {
            word.push_back(byte);
        }
    }
    return to_word_counts(counts);
}

struct CorpusShape {
    const char* name;
    std::vector<unsigned char> alphabet;
    std::size_t distinct_words;
    std::size_t max_length;
    std::uint64_t max_count;  // 1: every count ties
};

std::vector<unsigned char> byte_range(unsigned first, unsigned last) {
    std::vector<unsigned char> bytes;
    for (unsigned byte = first; byte <= last; ++byte) {
        bytes.push_back(static_cast<unsigned char>(byte));
    }
    return bytes;
}

std::vector<WordCount> generate_corpus(const CorpusShape& shape, std::mt19937_64& random) {
    std::map<std::string, std::uint64_t> counts;
    for (std::size_t i = 0; i < shape.distinct_words; ++i) {
        std::string word(1 + random() % shape.max_length, '\0');
        for (char& byte : word) {
            byte = static_cast<char>(shape.alphabet[random() % shape.alphabet.size()]);
        }
        counts[word] = 1 + random() % shape.max_count;
    }
    return to_word_counts(counts);
}

}  // namespace

TEST(BpeTrainersAgree, GeneratedCorpora) {
    const CorpusShape shapes[] = {
        {"two letters, equal counts", {'a', 'b'}, 12, 6, 1},
        {"one letter", {'a'}, 6, 12, 2},
        {"three letters, long words", {'x', 'y', 'z'}, 20, 60, 3},
        {"high bytes and NUL", byte_range(0x00, 0x03), 30, 10, 2},
        {"bytes 0x80-0xFF", byte_range(0x80, 0xFF), 100, 8, 4},
        {"mixed high and low", {0x00, 'a', 'b', 0x7F, 0x80, 0xC3, 0xA9, 0xFF}, 80, 12, 1},
        {"many words, heavy ties", {'a', 'b', 'c', 'd'}, 150, 9, 1},
        {"wider alphabet", byte_range('!', '~'), 150, 10, 3},
    };
    const std::size_t rounds = 2 * rounds_from_environment();
    std::mt19937_64 random(20240601);
    for (const CorpusShape& shape : shapes) {
        for (std::size_t round = 0; round < rounds; ++round) {
            const std::vector<WordCount> words = generate_corpus(shape, random);
            // The reference trained until the pairs run out; stopped at a
            // smaller vocab_size it gives the start of that vocabulary, and
            // never less than the whole alphabet.
            const Vocab full = train_with(train_bpe_reference, words, 1'000'000);
            const std::size_t alphabet_end = train_with(train_bpe_reference, words, 0).size();
            // Around the alphabet's size, well into merging, and past the
            // point where the pairs run out.
            const std::uint64_t vocab_sizes[] = {0, alphabet_end - 1, alphabet_end, alphabet_end + 1,
                                                 alphabet_end + 1 + random() % 200, 1'000'000};
            for (const std::uint64_t vocab_size : vocab_sizes) {
                const std::size_t expected_size =
                    std::min<std::size_t>(full.size(), std::max<std::size_t>(vocab_size, alphabet_end));
                ASSERT_EQ(train_with(train_bpe_fast, words, vocab_size),
                          Vocab(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(expected_size)))
                    << shape.name << ", round " << round << ", vocab_size " << vocab_size;
            }
        }
    }
}

TEST(BpeTrainersAgree, WordsInSeveralOrders) {
    // Merges reorder words (abd held as a|bd before abc held as ab|c), and
    // a merged token can already be a token.
    const std::vector<std::vector<WordCount>> corpora = {
        {{"abc", 1}, {"abd", 1}, {"bd", 2}, {"ab", 2}},
        {{"<unk>", 3}},
        {{"aaaa", 1}, {"aaa", 1}, {"aa", 1}},
        {{"ab", 1}, {"ba", 1}},
        {{"abab", 2}, {"baba", 2}, {"bb", 4}, {"aa", 4}},
    };
    for (const std::vector<WordCount>& words : corpora) {
        for (const std::uint64_t vocab_size : {7, 9, 12, 100}) {
            EXPECT_EQ(train_with(train_bpe_fast, words, vocab_size),
                      train_with(train_bpe_reference, words, vocab_size))
                << words.front().word << ", vocab_size " << vocab_size;
        }
    }
}

namespace {

// A text shaped like program source: identifiers, keywords, punctuation and
// numbers drawn with a skewed frequency, so that counts tie as in real text.
std::string generate_source_text(std::size_t bytes) {
    std::mt19937_64 random(7);
    const char* pieces[] = {"def", "self", "return", "if", "else:", "for", "in", "import",
                            "None", "(", ")", ":", "=", "==", ".", ",", "[", "]", "_",
                            "value", "name", "list", "get", "set", "path", "0", "1", "x",
                            "'", "\"", "#", "data", "key", "args", "kwargs", "__init__"};
    const std::size_t piece_count = std::size(pieces);
    std::string text;
    while (text.size() < bytes) {
        const std::size_t parts = 1 + random() % 4;
        for (std::size_t i = 0; i < parts; ++i) {
            // Squaring a uniform draw favours the first pieces.
            const std::size_t draw = random() % piece_count;
            text += pieces[draw * draw / piece_count];
        }
        text += random() % 8 == 0 ? '\n' : ' ';
    }
    return text;
}

}  // namespace

TEST(BpeTrainersAgree, SourceTextSlice) {
    std::string text;
    std::uint64_t vocab_size = 300;
    if (const char* path = std::getenv("LEXORIN_BPE_AGREE_CORPUS")) {
        vocab_size = 600;
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        text.resize(200'000);
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
    } else {
        text = generate_source_text(12'000);
    }
    const std::vector<WordCount> words = count_words(text);
    EXPECT_EQ(train_with(train_bpe_fast, words, vocab_size),
              train_with(train_bpe_reference, words, vocab_size));
}

TEST(BpeTrainersAgree, StopsAfterTheMergeRoundLimit) {
    // Enough distinct words that the pairs outlast the limit: over a wide
    // alphabet most pairs are rare, so a merge seldom rewrites more than
    // one word. Counts spread widely, so that the largest count seldom ties.
    std::mt19937_64 random(99);
    const std::vector<unsigned char> alphabet = byte_range('!', 0xFF);
    std::map<std::string, std::uint64_t> counts;
    while (counts.size() < 15'000) {
        std::string word(6 + random() % 3, '\0');
        for (char& byte : word) {
            byte = static_cast<char>(alphabet[random() % alphabet.size()]);
        }
        counts[word] = 1 + random() % 1'000'000;
    }
    const std::vector<WordCount> words = to_word_counts(counts);
    const std::size_t alphabet_end = train_with(train_bpe_fast, words, 0).size();
    const Vocab capped = train_with(train_bpe_fast, words, 1'000'000);
    EXPECT_EQ(capped.size(), alphabet_end + max_merge_rounds);
    // The reference, stopped early, gives the start of the same vocabulary.
    const Vocab early = train_with(train_bpe_reference, words, alphabet_end + 5);
    EXPECT_EQ(Vocab(capped.begin(), capped.begin() + static_cast<std::ptrdiff_t>(early.size())),
              early);
}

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
        const auto add_key = [&](std::size_t rank) {
            keys.hashes.push_back(new_hash());
            keys.positions.push_back(0);
            keys.place(static_cast<std::uint32_t>(keys.hashes.size() - 1), rank);
        };
        for (std::size_t i = 0; i < 2500; ++i) {
            add_key(i);
        }
        TableOrder<RankedKeys> order(keys, keys.inserted.size());
        for (int step = 0; step < 60; ++step) {
            const std::vector<std::uint32_t> visited = visit_order(keys.inserted, keys.hashes);
            ASSERT_EQ(order.first_of(visited), visited.front()) << hash_range << " step " << step;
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
                    add_key(rank);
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

TEST(TrainerPieces, SymbolLabelsFollowTheByteOrderOfTheTexts) {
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

TEST(TrainerPieces, PairIdsMatchAMapThroughAddsAndErases) {
    // Few distinct symbols make long probe runs, which erasing must mend.
    std::mt19937_64 random(3);
    PairIds ids;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> expected;
    std::uint32_t next_id = 0;
    for (int step = 0; step < 50'000; ++step) {
        const std::uint32_t first = random() % 150;
        const std::uint32_t second = random() % 150;
        if (random() % 3 == 0) {
            ids.erase(first, second);
            expected.erase({first, second});
        } else {
            const auto [it, added] = expected.try_emplace({first, second}, next_id);
            ASSERT_EQ(ids.find_or_add(first, second, [&] { return next_id; }), it->second);
            next_id += added ? 1 : 0;
        }
    }
    for (std::uint32_t first = 0; first < 150; ++first) {
        for (std::uint32_t second = 0; second < 150; ++second) {
            const auto it = expected.find({first, second});
            ASSERT_EQ(ids.find(first, second), it == expected.end() ? PairIds::none : it->second);
        }
    }
}
