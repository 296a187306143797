#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "added_tokens.h"
#include "first_meetings.h"
#include "largest_counts.h"
#include "pair_index.h"
#include "pair_ties.h"
#include "symbol_table.h"
#include "training_words.h"
#include "word_count.h"
#include "word_order.h"

// The incremental trainer. It keeps, across merge iterations, what the
// plain trainer recounts in every one: the words in word_freqs order
// (WordOrder), pair counts and the words that hold each pair (PairIndex),
// the order in which the plain trainer's scan of word_freqs meets the pairs
// first (FirstMeetings), and a heap of counts (LargestCounts). Ties between
// pairs of the largest count go to the pair that the plain trainer's
// unordered map would visit first (PairTies). The merge loop keeps them in
// step (incremental_trainer.cpp); settling a rewritten word tells the pair
// index and the first meetings what a merge changed for it
// (incremental_trainer_settling.cpp).
//
// What a merge costs is mostly what it touches: the words that hold the
// merged pair are rewritten, those that no longer fit where they stood leave
// and re-enter the word order (mostly right after the word placed before
// them), and each joins only the pairs it gained. A tie compares one key per
// tied pair, kept from earlier ties unless a change since reached the
// pair's bucket; only pairs whose keys are equal follow the table's growth
// periods back. The bucket members those need come from the first pairs in
// first-meeting order (small tables) or from a bucket index kept for each
// larger bucket count.
//
// Hidden, as only this library calls it: in a shared library such as the
// Python module, the compiler inlines a function into another only when no
// other library can stand in for it at load time.
class [[gnu::visibility("hidden")]] IncrementalTrainer {
public:
    explicit IncrementalTrainer(const std::vector<WordCount>& input);
    // The parts hold references to each other.
    IncrementalTrainer(const IncrementalTrainer&) = delete;
    IncrementalTrainer& operator=(const IncrementalTrainer&) = delete;

    void train(std::uint64_t vocab_size, AddedTokens& added);

private:
    // How many words ahead a walk over the holders of a pair asks for the
    // next word to be fetched: the holders lie far apart, and each costs a
    // cache miss that the walk would otherwise wait for.
    static constexpr std::size_t prefetch_distance = 8;

    // The merge loop's own marks on a pair. A stamp mark holds while it
    // equals its stamp, which moves on with every word scanned or settled.
    struct PairMarks {
        // At seen_stamp_ once the pair is seen in the word being scanned or
        // settled; at held_stamp_ when the rewrite of the word being settled
        // took it out.
        std::uint64_t seen = 0;
        std::uint64_t held = 0;
        // The change of the count in the merge in progress, modulo 2^64 (a
        // fall wraps around), and whether there is one.
        std::uint64_t delta = 0;
        bool changed = false;
    };
    // A word that holds the merged pair: its generation before the merge,
    // the label that the meetings first met in it carry, where its entries
    // start in fresh_ and lost_pair_ids_, and whether it held the merged
    // symbol before (made by another merge from other parts).
    struct Holder {
        WordId word;
        std::uint32_t generation;
        std::uint64_t meeting_label;
        std::size_t fresh_start;
        std::size_t lost_start;
        bool held_merged = false;
    };

    std::vector<TrainingWord> interned_words(const std::vector<WordCount>& input);
    PairId find_or_add_pair(SymbolId first, SymbolId second);
    void prefetch_word(WordId word) const { __builtin_prefetch(&words_[word]); }
    // Marks the pair as seen in the word at hand; whether it was not yet.
    bool first_time_seen(PairId id) {
        if (marks_[id].seen == seen_stamp_) {
            return false;
        }
        marks_[id].seen = seen_stamp_;
        return true;
    }

    // The merge loop (incremental_trainer.cpp). rewrite_word is inline, as
    // it runs for every word that holds the merged pair.
    PairId best_pair();
    SymbolId merge(PairId best);
    inline bool rewrite_word(WordId w, PairId best, SymbolId merged);
    void lose_pair(PairId pair, std::uint64_t count);
    void settle_counts();
    // A merge's count changes gather in the marks until settle_counts; a
    // fall takes a delta below zero, where it wraps around.
    PairMarks& note_count_change(PairId pair);
    void add_to_count(PairId pair, std::uint64_t count) { note_count_change(pair).delta += count; }
    void subtract_from_count(PairId pair, std::uint64_t count) {
        note_count_change(pair).delta -= count;
    }

    // Settling the rewritten words (incremental_trainer_settling.cpp). The
    // steps of settling one word are inline, as they run for every word.
    void settle_holders(PairId best);
    inline void settle_holder(std::size_t h, PairId best);
    inline void mark_lost_pairs_held(std::size_t h);
    inline void settle_fresh_pairs(std::size_t h);
    inline void settle_lost_pairs(std::size_t h, PairId best);
    bool gained_pair(std::size_t h, PairId id, SymbolId first, SymbolId second) const;
    bool meeting_moves(WordId w, PairId id) const;
    bool still_held(std::size_t h, PairId id, PairId best) const;
    bool kept_elsewhere(std::size_t h, SymbolId first, SymbolId second) const;
    bool first_offset_changed(WordId w, PairId id) const;
    std::uint32_t first_offset_in(WordId word, PairId pair) const;
    void unrank_until_settled(PairId id);
    void update_first_meeting(PairId id);
    // One past the holder's last entry in lost_pair_ids_.
    std::size_t lost_end(std::size_t h) const {
        return h + 1 < holders_.size() ? holders_[h + 1].lost_start : lost_pair_ids_.size();
    }

    SymbolTable symbols_;
    std::vector<TrainingWord> words_;
    WordOrder word_order_;
    PairIndex pairs_;
    FirstMeetings first_meetings_;
    PairTies ties_;
    LargestCounts largest_counts_;

    std::vector<PairMarks> marks_;
    std::uint64_t seen_stamp_ = 0;
    std::uint64_t held_stamp_ = 0;
    // The pairs whose count the merge in progress has changed.
    std::vector<PairId> changed_;
    // For the merged words one after another: whether each pair of the
    // rewritten word is one that the merge made, and the ids of the pairs
    // that the merge took out, as often as it took them.
    std::vector<char> fresh_;
    std::vector<PairId> lost_pair_ids_;
    // The pairs left unranked while the holders are settled, to be ranked
    // once they all are; as often as they were left.
    std::vector<PairId> touched_;
    // The rest of a merge's working lists, kept to reuse their storage.
    std::vector<WordId> possible_holders_;
    std::vector<Holder> holders_;
    std::vector<WordId> holder_words_;
    std::vector<WordId> moved_;
};

// Inline, as the first count and the settling of each rewritten word call it
// for every pair they meet.
inline PairId IncrementalTrainer::find_or_add_pair(SymbolId first, SymbolId second) {
    const auto [id, added] = pairs_.find_or_add(first, second);
    if (added) {
        if (id >= marks_.size()) {
            marks_.resize(id + 1);
        }
        marks_[id].seen = 0;
        first_meetings_.add(id, symbols_.pair_hash(first, second));
        ties_.add(id);
    }
    return id;
}

inline IncrementalTrainer::PairMarks& IncrementalTrainer::note_count_change(PairId pair) {
    PairMarks& marks = marks_[pair];
    if (!marks.changed) {
        marks.changed = true;
        changed_.push_back(pair);
    }
    return marks;
}
