#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "trainers.h"
#include "bucket_lists.h"
#include "largest_counts.h"
#include "pair_ids.h"
#include "symbol_labels.h"
#include "table_order.h"

// The incremental trainer. It keeps, across merge iterations, what the
// reference recounts in every one: pair counts, the words that hold each
// pair, the order in which the reference's scan of word_freqs meets the
// pairs first, and a heap of counts. Ties between pairs of the largest count
// go to the pair that the reference's unordered map would visit first, found
// with TableOrder from the pairs' first meetings.
//
// What a merge costs is mostly what it touches: the words that hold the
// merged pair are rewritten, those that no longer fit where they stood leave
// and re-enter the word order (searched from the next word that stayed), and
// each joins the pairs it gained, or all its pairs if it moved. A tie costs
// a few comparisons per tied pair that cannot be ruled out at once, each
// following the table's growth periods back through first joiners kept from
// earlier ties where no change since can have moved them; the bucket members
// those need come from the first pairs in first-meeting order (small tables)
// or from a bucket index kept for each larger bucket count.

namespace {

using SymbolId = std::uint32_t;
using WordId = std::uint32_t;
using PairId = std::uint32_t;

// Below this many buckets, the members of a bucket are found by walking the
// pairs in rank order; from it on, through a bucket index kept up to date.
constexpr std::size_t indexed_bucket_count = 4096;
constexpr std::uint32_t no_pair = BucketLists::none;

// Where the scan of word_freqs meets a pair first: the label of the word
// (labels rise along word_freqs order) and the byte offset in it. A byte
// offset, unlike a symbol index, stays put when a merge elsewhere in the
// word shortens its symbol array.
struct FirstMeeting {
    std::uint64_t word_label;
    std::uint32_t offset;
    auto operator<=>(const FirstMeeting&) const = default;
};

constexpr FirstMeeting latest_meeting{UINT64_MAX, UINT32_MAX};

class FastTrainer {
public:
    explicit FastTrainer(const std::vector<WordCount>& input);
    // The orders hold pointers back to the trainer.
    FastTrainer(const FastTrainer&) = delete;
    FastTrainer& operator=(const FastTrainer&) = delete;

    void train(std::uint64_t vocab_size, TokenTables& tables);

private:
    // Orders words by their symbol arrays; used only to place words.
    struct WordOrder {
        const FastTrainer* trainer;
        bool operator()(WordId x, WordId y) const { return trainer->word_less(x, y); }
    };
    using WordOrderSet = std::set<WordId, WordOrder>;
    // A word that holds a pair, as it stood when it joined the pair. The
    // entry is stale once the word has taken a new label (its generation has
    // moved on) or no longer holds the pair; stale entries are dropped lazily.
    struct WordEntry {
        std::uint64_t label;
        WordId word;
        std::uint32_t generation;
        // Orders a heap with the smallest label on top.
        bool operator<(const WordEntry& other) const { return label > other.label; }
    };
    using FirstMeetings =
        __gnu_pbds::tree<FirstMeeting, PairId, std::less<FirstMeeting>, __gnu_pbds::rb_tree_tag,
                         __gnu_pbds::tree_order_statistics_node_update>;

    struct Word {
        std::vector<SymbolId> symbols;
        std::uint64_t count;
        // Moves on whenever the word takes a new label, except when all
        // words are labelled afresh in the same order.
        std::uint32_t generation;
    };
    struct Pair {
        SymbolId first;
        SymbolId second;
        std::uint64_t count;
        // The word where the scan of word_freqs meets the pair first;
        // meaningful while the pair is in first_meetings_, as is the meeting
        // in the pair's tie key.
        WordId first_word;
        bool ranked;
        // Whether the merge in progress has changed the count.
        bool changed;
        // Marks the pair as seen in the word being scanned, and as held by
        // the word being merged before its rewrite.
        std::uint64_t seen;
        std::uint64_t held;
        // How many words hold the pair, and a heap of them by label.
        std::uint32_t word_count;
        std::vector<WordEntry> words;
    };
    // The first pairs in first-meeting order, bucketed for one small bucket
    // count, as lists of indexes into the prefix; kept from one tie to the
    // next unless a pair among them has moved.
    struct PrefixBuckets {
        std::size_t bucket_count;
        std::vector<std::uint32_t> heads;
        std::vector<std::uint32_t> next;
    };

    // What ties read of many pairs, kept apart from pairs_ (in tie_keys_)
    // so that one read brings both.
    struct TieKey {
        FirstMeeting meeting;
        std::size_t hash;
    };

    // What TableOrder needs, for the pairs as they stand in one iteration.
    class TieSource {
    public:
        using Node = PairId;
        using Position = FirstMeeting;
        explicit TieSource(FastTrainer& trainer) : trainer_(trainer) {}
        // Forgets what the merges since the last tie may have changed, given
        // the earliest first meeting that they added or removed.
        void reset(FirstMeeting earliest_change);
        FirstMeeting position(PairId pair) const { return trainer_.tie_keys_[pair].meeting; }
        FirstMeeting position_of_rank(std::size_t rank);
        std::size_t hash(PairId pair) const { return trainer_.tie_keys_[pair].hash; }
        void members(std::size_t buckets, std::size_t bucket, std::size_t ranks,
                     std::vector<PairId>& found);
        void nodes_of_ranks(std::size_t begin, std::size_t end, std::vector<PairId>& found) const;
        void nodes_between(FirstMeeting low, FirstMeeting high, std::vector<PairId>& found) const;

    private:
        const PrefixBuckets& prefix_buckets(std::size_t buckets, std::size_t ranks);
        FastTrainer& trainer_;
        std::vector<PairId> ranked_prefix_;
        std::vector<PrefixBuckets> prefix_buckets_;
        std::vector<std::pair<std::size_t, FirstMeeting>> positions_of_ranks_;
    };

    bool word_less(WordId x, WordId y) const;

    void label_all_words();
    void rank_pair(PairId pair, WordId first_word, std::uint32_t offset);
    void rerank_all_pairs();
    std::vector<WordId> take_out_moved_words(const std::vector<WordId>& changed);
    WordOrderSet::iterator insert_word(WordId word);
    void place_words(const std::vector<WordId>& moved);

    bool holds(WordId word, const Pair& pair) const;
    bool is_current(const WordEntry& entry, const Pair& pair) const {
        return words_[entry.word].generation == entry.generation && holds(entry.word, pair);
    }
    void join_pair(PairId pair, WordId word);
    std::vector<WordId> possible_holders(PairId pair) const;
    WordId first_holder(PairId pair);
    void rebuild_word_heaps();

    SymbolId intern(const std::string& text);
    PairId find_pair(SymbolId first, SymbolId second) const;
    PairId find_or_add_pair(SymbolId first, SymbolId second);
    PairId add_pair(SymbolId first, SymbolId second);
    bool is_live(PairId pair) const;
    std::uint32_t first_offset_in(WordId word, const Pair& pair) const;
    void update_first_meeting(PairId pair);
    void unrank_pair(PairId pair);
    void note_rank_change(const TieKey& key);
    void forget_pair(PairId pair);
    const BucketLists& index_for(std::size_t bucket_count);

    PairId best_pair();
    SymbolId merge(PairId best);
    void rewrite_word(WordId w, SymbolId first, SymbolId second, SymbolId merged);
    void add_to_count(PairId pair, std::uint64_t delta);
    void settle_counts();

    std::vector<std::string> symbol_texts_;
    SymbolLabels symbol_labels_{symbol_texts_};
    std::vector<std::size_t> symbol_hashes_;
    std::vector<std::uint32_t> symbol_lengths_;
    std::unordered_map<std::string, SymbolId> symbol_ids_;

    std::vector<Word> words_;
    // All words in word_freqs order, and for each an integer label that
    // rises along that order, so that comparing two words is cheap.
    WordOrderSet word_order_;
    // Each word's place in word_order_; while a word is out of it, the place
    // of the first word after it that stayed.
    std::vector<WordOrderSet::iterator> word_places_;
    std::vector<std::uint64_t> word_labels_;
    std::vector<char> being_placed_;
    std::vector<WordOrderSet::node_type> spare_nodes_;
    std::uint64_t scan_stamp_ = 0;

    std::vector<Pair> pairs_;
    std::vector<TieKey> tie_keys_;
    std::vector<PairId> free_pairs_;
    PairIds pair_ids_;
    std::size_t live_pairs_ = 0;
    FirstMeetings first_meetings_;
    LargestCounts largest_counts_;
    // The live pairs by bucket, for each bucket count that ties have needed
    // from indexed_bucket_count on.
    std::vector<BucketLists> indexes_;
    TieSource tie_source_{*this};
    // Since the last tie: the earliest first meeting added or removed, and
    // the hashes of the pairs whose first meeting was added or removed,
    // unless there were more of them than pairs or the positions changed
    // (all_ranks_changed_).
    FirstMeeting earliest_rank_change_ = latest_meeting;
    std::vector<std::size_t> rank_changes_;
    bool all_ranks_changed_ = true;
    TableOrder<TieSource> tie_order_{tie_source_, 0};

    // Count changes of the merge in progress.
    std::vector<std::uint64_t> deltas_;
    std::vector<PairId> changed_;
    // Pair ids of the word being rewritten; of the merged words' pairs
    // (no_pair for a new pair); and the distinct pairs that the merged words
    // held before: the last two for all words one after another.
    std::vector<PairId> old_pair_ids_;
    std::vector<PairId> kept_pair_ids_;
    std::vector<PairId> held_pair_ids_;
};


FastTrainer::FastTrainer(const std::vector<WordCount>& input)
    : word_order_(WordOrder{this}) {
    words_.reserve(input.size());
    for (const WordCount& word : input) {
        Word& entry = words_.emplace_back();
        entry.count = word.count;
        entry.generation = 0;
        for (const char byte : word.word) {
            entry.symbols.push_back(intern(std::string(1, byte)));
        }
    }
    // The input is in byte order, which is the order of one-byte symbol
    // arrays, so pairs appear here in the order the scan meets them.
    word_places_.reserve(words_.size());
    for (WordId w = 0; w < words_.size(); ++w) {
        word_places_.push_back(word_order_.insert(word_order_.end(), w));
    }
    being_placed_.assign(words_.size(), 0);
    label_all_words();
    for (WordId w = 0; w < words_.size(); ++w) {
        const Word& word = words_[w];
        ++scan_stamp_;
        for (std::uint32_t i = 1; i < word.symbols.size(); ++i) {
            const PairId id = find_or_add_pair(word.symbols[i - 1], word.symbols[i]);
            Pair& pair = pairs_[id];
            pair.count += word.count;
            if (pair.seen != scan_stamp_) {
                pair.seen = scan_stamp_;
                ++pair.word_count;
                join_pair(id, w);
            }
            if (!pair.ranked) {
                rank_pair(id, w, i - 1);
            }
        }
    }
    for (PairId id = 0; id < pairs_.size(); ++id) {
        largest_counts_.push(pairs_[id].count, id);
    }
}

bool FastTrainer::word_less(WordId x, WordId y) const {
    const std::vector<SymbolId>& a = words_[x].symbols;
    const std::vector<SymbolId>& b = words_[y].symbols;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return symbol_labels_[a[i]] < symbol_labels_[b[i]];
        }
    }
    return a.size() < b.size();
}

void FastTrainer::rank_pair(PairId id, WordId first_word, std::uint32_t offset) {
    Pair& pair = pairs_[id];
    pair.first_word = first_word;
    TieKey& key = tie_keys_[id];
    key.meeting = {word_labels_[first_word], offset};
    pair.ranked = true;
    first_meetings_.insert({key.meeting, id});
    note_rank_change(key);
}

// After all words were labelled afresh, the first meetings hold stale labels.
void FastTrainer::rerank_all_pairs() {
    first_meetings_.clear();
    // Every position has changed: no position compares with one from before.
    earliest_rank_change_ = FirstMeeting{};
    all_ranks_changed_ = true;
    rank_changes_.clear();
    for (PairId id = 0; id < pairs_.size(); ++id) {
        Pair& pair = pairs_[id];
        if (pair.ranked) {
            FirstMeeting& meeting = tie_keys_[id].meeting;
            meeting.word_label = word_labels_[pair.first_word];
            first_meetings_.insert({meeting, id});
        }
    }
}

void FastTrainer::label_all_words() {
    word_labels_.resize(words_.size());
    const std::uint64_t step = UINT64_MAX / (word_order_.size() + 1);
    std::uint64_t label = 0;
    for (const WordId w : word_order_) {
        label += step;
        word_labels_[w] = label;
    }
}

// Of the words whose symbol arrays a merge has changed, takes out of
// word_order_ those that no longer come before the word after them, and
// returns them. A merge only moves a word up, so a word that still comes
// before the next word that stays has not moved: it keeps its place and its
// label. For each word taken out, its place holds its anchor, the first
// word after it that stays.
std::vector<WordId> FastTrainer::take_out_moved_words(const std::vector<WordId>& changed) {
    std::vector<WordId> in_order = changed;
    std::sort(in_order.begin(), in_order.end(),
              [this](WordId x, WordId y) { return word_labels_[x] < word_labels_[y]; });
    for (const WordId w : in_order) {
        being_placed_[w] = 1;
    }
    // Walking back, the word after a changed word is either one that did
    // not change, or the next changed word, which stays or has an anchor.
    std::vector<WordOrderSet::iterator> anchors(in_order.size());
    std::vector<char> stays(in_order.size());
    for (std::size_t i = in_order.size(); i-- > 0;) {
        auto after = std::next(word_places_[in_order[i]]);
        if (after != word_order_.end() && being_placed_[*after] && !stays[i + 1]) {
            after = anchors[i + 1];
        }
        anchors[i] = after;
        stays[i] = after == word_order_.end() || word_less(in_order[i], *after);
    }
    std::vector<WordId> moved;
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        const WordId w = in_order[i];
        being_placed_[w] = 0;
        if (!stays[i]) {
            spare_nodes_.push_back(word_order_.extract(word_places_[w]));
            word_places_[w] = anchors[i];
            moved.push_back(w);
        }
    }
    return moved;
}

// Inserts a word taken out by take_out_moved_words. The words up to its
// anchor come before it, and mostly the word lands a few steps on, so the
// search walks from there before it falls back to the whole tree.
FastTrainer::WordOrderSet::iterator FastTrainer::insert_word(WordId w) {
    constexpr int walk_limit = 8;
    // The node of a word taken out, reused rather than allocated.
    WordOrderSet::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.value() = w;
    auto place = std::next(word_places_[w]);
    for (int step = 0; step < walk_limit; ++step) {
        if (place == word_order_.end() || word_less(w, *place)) {
            return word_order_.insert(place, std::move(node));
        }
        ++place;
    }
    return word_order_.insert(std::move(node)).position;
}

// Puts the words taken out back into word_order_ and gives them new labels:
// each run of them that lands next to each other shares the label gap
// between its neighbours evenly, and when that gap is too narrow every word
// is labelled afresh. Either way the labels of the other words keep their
// order, so the sets ordered by labels stay valid.
void FastTrainer::place_words(const std::vector<WordId>& moved) {
    for (const WordId w : moved) {
        word_places_[w] = insert_word(w);
        being_placed_[w] = 1;
        ++words_[w].generation;
    }
    for (const WordId w : moved) {
        if (!being_placed_[w]) {
            continue;
        }
        auto run_begin = word_places_[w];
        while (run_begin != word_order_.begin() && being_placed_[*std::prev(run_begin)]) {
            --run_begin;
        }
        const std::uint64_t below =
            run_begin == word_order_.begin() ? 0 : word_labels_[*std::prev(run_begin)];
        auto run_end = run_begin;
        std::uint64_t run_length = 0;
        while (run_end != word_order_.end() && being_placed_[*run_end]) {
            ++run_end;
            ++run_length;
        }
        const std::uint64_t above = run_end == word_order_.end() ? UINT64_MAX : word_labels_[*run_end];
        const std::uint64_t step = (above - below) / (run_length + 1);
        if (step == 0) {
            label_all_words();
            for (const WordId placed : moved) {
                being_placed_[placed] = 0;
            }
            rebuild_word_heaps();
            rerank_all_pairs();
            return;
        }
        std::uint64_t label = below;
        for (auto it = run_begin; it != run_end; ++it) {
            label += step;
            word_labels_[*it] = label;
            being_placed_[*it] = 0;
        }
    }
}

// Records that the word holds the pair under its current label.
void FastTrainer::join_pair(PairId id, WordId w) {
    std::vector<WordEntry>& heap = pairs_[id].words;
    heap.push_back({word_labels_[w], w, words_[w].generation});
    std::push_heap(heap.begin(), heap.end());
}

bool FastTrainer::holds(WordId w, const Pair& pair) const {
    const std::vector<SymbolId>& symbols = words_[w].symbols;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (symbols[i - 1] == pair.first && symbols[i] == pair.second) {
            return true;
        }
    }
    return false;
}

// The words of the pair's entries that have not taken a new label since,
// each once: the words that hold the pair, and some that lost it without
// moving. A word that then gained it back has two entries.
std::vector<WordId> FastTrainer::possible_holders(PairId id) const {
    std::vector<WordId> words;
    for (const WordEntry& entry : pairs_[id].words) {
        if (words_[entry.word].generation == entry.generation) {
            words.push_back(entry.word);
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The first word in word_freqs order that holds the pair.
WordId FastTrainer::first_holder(PairId id) {
    const Pair& pair = pairs_[id];
    std::vector<WordEntry>& heap = pairs_[id].words;
    if (heap.size() > 2 * std::size_t{pair.word_count} + 16) {
        std::erase_if(heap, [&](const WordEntry& entry) { return !is_current(entry, pair); });
        std::make_heap(heap.begin(), heap.end());
    }
    while (!is_current(heap.front(), pair)) {
        std::pop_heap(heap.begin(), heap.end());
        heap.pop_back();
    }
    return heap.front().word;
}

// After all words were labelled afresh, the labels in the heaps are stale.
// Called once the words being placed have a new generation.
// Entries of words that lost the pair without moving may stay: they are
// dropped lazily like the others.
void FastTrainer::rebuild_word_heaps() {
    for (Pair& pair : pairs_) {
        std::vector<WordEntry>& heap = pair.words;
        std::erase_if(heap, [this](const WordEntry& entry) {
            return words_[entry.word].generation != entry.generation;
        });
        for (WordEntry& entry : heap) {
            entry.label = word_labels_[entry.word];
        }
        std::make_heap(heap.begin(), heap.end());
    }
}

SymbolId FastTrainer::intern(const std::string& text) {
    const auto [it, added] =
        symbol_ids_.emplace(text, static_cast<SymbolId>(symbol_texts_.size()));
    if (added) {
        symbol_texts_.push_back(text);
        symbol_hashes_.push_back(std::hash<std::string>{}(text));
        symbol_lengths_.push_back(static_cast<std::uint32_t>(text.size()));
        symbol_labels_.add(it->second);
    }
    return it->second;
}

PairId FastTrainer::find_pair(SymbolId first, SymbolId second) const {
    return pair_ids_.find(first, second);
}

PairId FastTrainer::find_or_add_pair(SymbolId first, SymbolId second) {
    return pair_ids_.find_or_add(first, second, [&] { return add_pair(first, second); });
}

PairId FastTrainer::add_pair(SymbolId first, SymbolId second) {
    PairId id;
    if (free_pairs_.empty()) {
        id = static_cast<PairId>(pairs_.size());
        pairs_.push_back(Pair{});
        deltas_.push_back(0);
        tie_keys_.emplace_back();
    } else {
        id = free_pairs_.back();
        free_pairs_.pop_back();
    }
    Pair& pair = pairs_[id];
    pair.first = first;
    pair.second = second;
    const std::size_t hash = symbol_hashes_[first] ^ (symbol_hashes_[second] << 1);
    tie_keys_[id].hash = hash;
    pair.count = 0;
    pair.ranked = false;
    pair.seen = 0;
    pair.word_count = 0;
    ++live_pairs_;
    for (BucketLists& index : indexes_) {
        index.add(id, hash);
    }
    return id;
}

// Whether the id stands for a pair now, rather than waiting to be reused.
bool FastTrainer::is_live(PairId id) const {
    return pair_ids_.find(pairs_[id].first, pairs_[id].second) == id;
}

// The byte offset of the pair's first occurrence in a word that holds it.
std::uint32_t FastTrainer::first_offset_in(WordId word, const Pair& pair) const {
    const std::vector<SymbolId>& symbols = words_[word].symbols;
    std::uint32_t offset = 0;
    for (std::size_t i = 1; symbols[i - 1] != pair.first || symbols[i] != pair.second; ++i) {
        offset += symbol_lengths_[symbols[i - 1]];
    }
    return offset;
}

// Puts a pair that is out of first_meetings_ back in at the first word
// that holds it, unless no word holds it any more.
void FastTrainer::update_first_meeting(PairId id) {
    if (pairs_[id].ranked || pairs_[id].word_count == 0) {
        return;
    }
    const WordId first_word = first_holder(id);
    rank_pair(id, first_word, first_offset_in(first_word, pairs_[id]));
}

void FastTrainer::unrank_pair(PairId id) {
    Pair& pair = pairs_[id];
    const TieKey& key = tie_keys_[id];
    first_meetings_.erase(key.meeting);
    pair.ranked = false;
    note_rank_change(key);
}

void FastTrainer::note_rank_change(const TieKey& key) {
    earliest_rank_change_ = std::min(earliest_rank_change_, key.meeting);
    if (all_ranks_changed_) {
        return;
    }
    if (rank_changes_.size() < live_pairs_) {
        rank_changes_.push_back(key.hash);
    } else {
        all_ranks_changed_ = true;
        rank_changes_.clear();
    }
}

void FastTrainer::forget_pair(PairId id) {
    const Pair& pair = pairs_[id];
    for (BucketLists& index : indexes_) {
        index.remove(id, tie_keys_[id].hash);
    }
    pair_ids_.erase(pair.first, pair.second);
    free_pairs_.push_back(id);
    --live_pairs_;
}

const BucketLists& FastTrainer::index_for(std::size_t bucket_count) {
    for (const BucketLists& index : indexes_) {
        if (index.bucket_count() == bucket_count) {
            return index;
        }
    }
    BucketLists& index = indexes_.emplace_back(bucket_count);
    for (PairId id = 0; id < pairs_.size(); ++id) {
        if (is_live(id)) {
            index.add(id, tie_keys_[id].hash);
        }
    }
    return index;
}

void FastTrainer::TieSource::members(std::size_t buckets, std::size_t bucket, std::size_t ranks,
                                     std::vector<PairId>& found) {
    if (buckets < indexed_bucket_count) {
        const PrefixBuckets& prefix = prefix_buckets(buckets, ranks);
        for (std::uint32_t i = prefix.heads[bucket]; i != no_pair; i = prefix.next[i]) {
            found.push_back(ranked_prefix_[i]);
        }
        return;
    }
    const BucketLists& index = trainer_.index_for(buckets);
    if (ranks >= trainer_.live_pairs_) {
        for (PairId pair = index.first(bucket); pair != no_pair; pair = index.next(pair)) {
            found.push_back(pair);
        }
        return;
    }
    const FirstMeeting past_last = position_of_rank(ranks);
    for (PairId pair = index.first(bucket); pair != no_pair; pair = index.next(pair)) {
        if (position(pair) < past_last) {
            found.push_back(pair);
        }
    }
}

// The first `ranks` pairs in first-meeting order, bucketed by `buckets`.
const FastTrainer::PrefixBuckets& FastTrainer::TieSource::prefix_buckets(std::size_t buckets,
                                                                          std::size_t ranks) {
    if (ranked_prefix_.size() < ranks) {
        nodes_of_ranks(ranked_prefix_.size(), ranks, ranked_prefix_);
    }
    auto prefix = std::find_if(prefix_buckets_.begin(), prefix_buckets_.end(),
                               [buckets](const PrefixBuckets& known) {
                                   return known.bucket_count == buckets;
                               });
    // The last period's prefix grows with the pairs: its length must match.
    if (prefix != prefix_buckets_.end() && prefix->next.size() == ranks) {
        return *prefix;
    }
    if (prefix == prefix_buckets_.end()) {
        prefix = prefix_buckets_.emplace(prefix_buckets_.end());
        prefix->bucket_count = buckets;
    }
    prefix->heads.assign(buckets, no_pair);
    prefix->next.resize(ranks);
    for (std::uint32_t i = 0; i < ranks; ++i) {
        std::uint32_t& head = prefix->heads[hash(ranked_prefix_[i]) % buckets];
        prefix->next[i] = head;
        head = i;
    }
    return *prefix;
}

void FastTrainer::TieSource::nodes_of_ranks(std::size_t begin, std::size_t end,
                                            std::vector<PairId>& found) const {
    if (begin >= end) {
        return;
    }
    auto next = trainer_.first_meetings_.find_by_order(begin);
    for (std::size_t rank = begin; rank < end; ++rank, ++next) {
        found.push_back(next->second);
    }
}

void FastTrainer::TieSource::nodes_between(FirstMeeting low, FirstMeeting high,
                                           std::vector<PairId>& found) const {
    for (auto next = trainer_.first_meetings_.lower_bound(low);
         next != trainer_.first_meetings_.end() && next->first < high; ++next) {
        found.push_back(next->second);
    }
}

FirstMeeting FastTrainer::TieSource::position_of_rank(std::size_t rank) {
    for (const auto& [known_rank, position] : positions_of_ranks_) {
        if (known_rank == rank) {
            return position;
        }
    }
    const FirstMeeting position = trainer_.first_meetings_.find_by_order(rank)->first;
    positions_of_ranks_.emplace_back(rank, position);
    return position;
}

void FastTrainer::TieSource::reset(FirstMeeting earliest_change) {
    if (!ranked_prefix_.empty() && position(ranked_prefix_.back()) < earliest_change) {
        positions_of_ranks_.clear();
        return;
    }
    ranked_prefix_.clear();
    prefix_buckets_.clear();
    positions_of_ranks_.clear();
}

PairId FastTrainer::best_pair() {
    largest_counts_.compact(pairs_.size(), [this](PairId pair) { return pairs_[pair].count; });
    const std::vector<PairId>& tied =
        largest_counts_.largest([this](PairId pair) { return pairs_[pair].count; });
    if (tied.size() == 1) {
        return tied.front();
    }
    tie_source_.reset(earliest_rank_change_);
    // The pairs first met before every change since the last tie keep
    // their ranks.
    if (all_ranks_changed_) {
        tie_order_.reset(live_pairs_);
    } else {
        tie_order_.reset(live_pairs_, first_meetings_.order_of_key(earliest_rank_change_),
                         rank_changes_);
    }
    earliest_rank_change_ = latest_meeting;
    rank_changes_.clear();
    all_ranks_changed_ = false;
    return tie_order_.first_of(tied);
}

void FastTrainer::add_to_count(PairId pair, std::uint64_t delta) {
    if (!pairs_[pair].changed) {
        pairs_[pair].changed = true;
        changed_.push_back(pair);
    }
    deltas_[pair] += delta;
}

// Merges every occurrence of (first, second) in the word, whose pair ids
// old_pair_ids_ holds. Only the pairs next to a merged occurrence change:
// their counts lose the word's, and for each new pair kept_pair_ids_ gets
// no_pair, to be looked up and counted once the word is in place again.
// A pair between two symbols that stay keeps its id and its count.
void FastTrainer::rewrite_word(WordId w, SymbolId first, SymbolId second, SymbolId merged) {
    std::vector<SymbolId>& symbols = words_[w].symbols;
    const std::uint64_t count = words_[w].count;
    std::size_t kept = 0;
    bool previous_stays = false;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const bool merging =
            i + 1 < symbols.size() && symbols[i] == first && symbols[i + 1] == second;
        if (i > 0) {
            // The pair that ends at symbol i.
            const bool pair_stays = previous_stays && !merging;
            kept_pair_ids_.push_back(pair_stays ? old_pair_ids_[i - 1] : no_pair);
            if (!pair_stays) {
                add_to_count(old_pair_ids_[i - 1], -count);
            }
        }
        if (merging) {
            add_to_count(old_pair_ids_[i], -count);
            symbols[kept++] = merged;
            ++i;
        } else {
            symbols[kept++] = symbols[i];
        }
        previous_stays = !merging;
    }
    symbols.resize(kept);
}

// Returns the merged symbol.
SymbolId FastTrainer::merge(PairId best) {
    const SymbolId first = pairs_[best].first;
    const SymbolId second = pairs_[best].second;
    const SymbolId merged = intern(symbol_texts_[first] + symbol_texts_[second]);
    // Before the rewrite: each holder's distinct pairs and generation.
    std::vector<WordId> holders;
    kept_pair_ids_.clear();
    held_pair_ids_.clear();
    std::vector<std::size_t> kept_starts;
    std::vector<std::size_t> held_starts;
    std::vector<std::uint32_t> generations;
    for (const WordId w : possible_holders(best)) {
        const std::vector<SymbolId>& symbols = words_[w].symbols;
        old_pair_ids_.clear();
        const std::size_t held_start = held_pair_ids_.size();
        ++scan_stamp_;
        for (std::size_t i = 1; i < symbols.size(); ++i) {
            const PairId id = find_pair(symbols[i - 1], symbols[i]);
            old_pair_ids_.push_back(id);
            if (pairs_[id].seen != scan_stamp_) {
                pairs_[id].seen = scan_stamp_;
                held_pair_ids_.push_back(id);
            }
        }
        if (pairs_[best].seen != scan_stamp_) {
            held_pair_ids_.resize(held_start);
            continue;
        }
        holders.push_back(w);
        held_starts.push_back(held_start);
        kept_starts.push_back(kept_pair_ids_.size());
        generations.push_back(words_[w].generation);
        rewrite_word(w, first, second, merged);
    }
    held_starts.push_back(held_pair_ids_.size());
    place_words(take_out_moved_words(holders));
    std::vector<PairId> touched;
    for (std::size_t h = 0; h < holders.size(); ++h) {
        const WordId w = holders[h];
        const std::vector<SymbolId>& symbols = words_[w].symbols;
        const std::uint64_t count = words_[w].count;
        const bool moved = words_[w].generation != generations[h];
        const std::uint64_t held_stamp = ++scan_stamp_;
        for (std::size_t k = held_starts[h]; k < held_starts[h + 1]; ++k) {
            pairs_[held_pair_ids_[k]].held = held_stamp;
        }
        ++scan_stamp_;
        for (std::size_t i = 1; i < symbols.size(); ++i) {
            PairId id = kept_pair_ids_[kept_starts[h] + i - 1];
            if (id == no_pair) {
                id = find_or_add_pair(symbols[i - 1], symbols[i]);
                add_to_count(id, count);
            }
            Pair& pair = pairs_[id];
            if (pair.seen == scan_stamp_) {
                continue;
            }
            pair.seen = scan_stamp_;
            const bool gained = pair.held != held_stamp;
            if (gained) {
                ++pair.word_count;
            }
            // An entry made under the word's current label stays valid.
            if (gained || moved) {
                join_pair(id, w);
            }
            // A pair moves in first_meetings_ when its first word moved or
            // met it elsewhere, or when this word now comes before that one.
            if (pair.ranked) {
                const bool meeting_moves =
                    pair.first_word == w
                        ? moved || first_offset_in(w, pair) != tie_keys_[id].meeting.offset
                        : word_labels_[w] < word_labels_[pair.first_word];
                if (meeting_moves) {
                    unrank_pair(id);
                }
            }
            if (!pair.ranked) {
                touched.push_back(id);
            }
        }
        for (std::size_t k = held_starts[h]; k < held_starts[h + 1]; ++k) {
            const PairId id = held_pair_ids_[k];
            Pair& pair = pairs_[id];
            if (pair.seen == scan_stamp_) {
                continue;
            }
            --pair.word_count;
            if (pair.ranked && pair.first_word == w) {
                unrank_pair(id);
                touched.push_back(id);
            }
        }
    }
    for (const PairId id : touched) {
        update_first_meeting(id);
    }
    settle_counts();
    return merged;
}

// Applies the count changes of a merge and drops the pairs left in no word.
void FastTrainer::settle_counts() {
    for (const PairId id : changed_) {
        Pair& pair = pairs_[id];
        const std::uint64_t delta = deltas_[id];
        deltas_[id] = 0;
        pair.changed = false;
        pair.count += delta;
        if (pair.word_count == 0) {
            std::vector<WordEntry>().swap(pair.words);
            forget_pair(id);
        } else if (delta != 0) {
            largest_counts_.push(pair.count, id);
        }
    }
    changed_.clear();
}

void FastTrainer::train(std::uint64_t vocab_size, TokenTables& tables) {
    for (const Word& word : words_) {
        for (const SymbolId symbol : word.symbols) {
            tables.append(symbol_texts_[symbol]);
        }
    }
    if (tables.id_to_token.size() >= vocab_size) {
        return;
    }
    for (std::uint64_t round = 1; live_pairs_ != 0; ++round) {
        tables.append(symbol_texts_[merge(best_pair())]);
        if (tables.id_to_token.size() >= vocab_size || round == max_merge_rounds) {
            return;
        }
    }
}

}  // namespace

void train_bpe_fast(const std::vector<WordCount>& words, std::uint64_t vocab_size,
                    TokenTables& tables) {
    FastTrainer trainer(words);
    trainer.train(vocab_size, tables);
}
