#include <cstddef>
#include <cstdint>
#include <vector>

#include "incremental_trainer.h"

// Once the holders of the merged pair are rewritten and in their places, the
// pair index learns which pairs each holder gained and lost, and the first
// meetings which pairs may be met elsewhere now. Those are unranked while
// the holders are settled and ranked again after, at the first word that
// holds them then.
void IncrementalTrainer::settle_holders(PairId best) {
    touched_.clear();
    for (std::size_t h = 0; h < holders_.size(); ++h) {
        if (h + prefetch_distance < holders_.size()) {
            prefetch_word(holders_[h + prefetch_distance].word);
        }
        settle_holder(h, best);
    }
    for (const PairId id : touched_) {
        update_first_meeting(id);
    }
}

// Counts the pairs that the merge made in a rewritten word, and tells the
// pair index and the first meetings what changed for it: only its fresh and
// lost pairs changed. A merge moves a word only later in word order, so a
// word that moved still comes after the first word of every other pair it
// kept, unless that word moved too, whose own settling unranks the pair;
// but the pairs first met in it may now be met first elsewhere.
void IncrementalTrainer::settle_holder(std::size_t h, PairId best) {
    if (word_order_.generation(holders_[h].word) != holders_[h].generation) {
        first_meetings_.unrank_word(holders_[h].meeting_label, touched_);
    }
    // New stamps, so that the marks of the holders settled before lapse.
    ++held_stamp_;
    mark_lost_pairs_held(h);
    ++seen_stamp_;
    settle_fresh_pairs(h);
    settle_lost_pairs(h, best);
}

// The pairs that the rewrite took out were held before it.
void IncrementalTrainer::mark_lost_pairs_held(std::size_t h) {
    const std::size_t end = lost_end(h);
    for (std::size_t k = holders_[h].lost_start; k < end; ++k) {
        marks_[lost_pair_ids_[k]].held = held_stamp_;
    }
}

// Counts each fresh pair of the rewritten word, found or added; joins the
// word to those it gained, and unranks those whose first meeting may have
// moved, each pair once.
void IncrementalTrainer::settle_fresh_pairs(std::size_t h) {
    const WordId w = holders_[h].word;
    const WordSymbols& symbols = words_[w].symbols;
    const std::uint64_t count = words_[w].count;
    const char* fresh = fresh_.data() + holders_[h].fresh_start;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (!fresh[i - 1]) {
            continue;
        }
        const PairId id = find_or_add_pair(symbols[i - 1], symbols[i]);
        add_to_count(id, count);
        if (!first_time_seen(id)) {
            continue;
        }
        if (gained_pair(h, id, symbols[i - 1], symbols[i])) {
            pairs_.add_word(id);
            pairs_.join(id, w);
        }
        if (!first_meetings_.is_ranked(id)) {
            touched_.push_back(id);
        } else if (meeting_moves(w, id)) {
            unrank_until_settled(id);
        }
    }
}

// Takes the word out of the lost pairs that it no longer holds, and unranks
// those of them first met in it; each pair once, and none that is fresh too,
// as those are settled already.
void IncrementalTrainer::settle_lost_pairs(std::size_t h, PairId best) {
    const WordId w = holders_[h].word;
    const std::size_t end = lost_end(h);
    for (std::size_t k = holders_[h].lost_start; k < end; ++k) {
        const PairId id = lost_pair_ids_[k];
        if (!first_time_seen(id)) {
            continue;
        }
        const bool ranked_here =
            first_meetings_.is_ranked(id) && first_meetings_.first_word(id) == w;
        if (still_held(h, id, best)) {
            // Still held, but maybe first met further on.
            if (ranked_here && first_offset_changed(w, id)) {
                unrank_until_settled(id);
            }
        } else {
            pairs_.remove_word(id);
            if (ranked_here) {
                unrank_until_settled(id);
            }
        }
    }
}

// Whether the word did not hold a fresh pair before the merge: it held it
// if the rewrite took it out (marked) or left it alone elsewhere in the
// word, which a fresh pair, holding the merged symbol, can be only if the
// word held that symbol before.
bool IncrementalTrainer::gained_pair(std::size_t h, PairId id, SymbolId first,
                                     SymbolId second) const {
    if (marks_[id].held == held_stamp_) {
        return false;
    }
    return !holders_[h].held_merged || !kept_elsewhere(h, first, second);
}

// Whether a ranked pair may now be met first elsewhere: its first word is
// this one, which meets it at another offset, or this word now comes before
// its first word. (A word that moved has no pair ranked in it by now.)
bool IncrementalTrainer::meeting_moves(WordId w, PairId id) const {
    const WordId first_word = first_meetings_.first_word(id);
    if (first_word == w) {
        return first_offset_changed(w, id);
    }
    return word_order_.label(w) < word_order_.label(first_word);
}

// Whether the word still holds a lost pair where the merge left it alone;
// the merged pair is left nowhere.
bool IncrementalTrainer::still_held(std::size_t h, PairId id, PairId best) const {
    return id != best && kept_elsewhere(h, pairs_.first(id), pairs_.second(id));
}

// Whether a pair of the rewritten word that the merge left alone is
// (first, second).
bool IncrementalTrainer::kept_elsewhere(std::size_t h, SymbolId first, SymbolId second) const {
    const WordSymbols& symbols = words_[holders_[h].word].symbols;
    const char* fresh = fresh_.data() + holders_[h].fresh_start;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (!fresh[i - 1] && symbols[i - 1] == first && symbols[i] == second) {
            return true;
        }
    }
    return false;
}

// Whether the word where a ranked pair is met first meets it at another
// offset now.
bool IncrementalTrainer::first_offset_changed(WordId w, PairId id) const {
    return first_offset_in(w, id) != first_meetings_.meeting(id).offset;
}

// The byte offset of the pair's first occurrence in a word that holds it.
std::uint32_t IncrementalTrainer::first_offset_in(WordId word, PairId pair) const {
    const WordSymbols& symbols = words_[word].symbols;
    const SymbolId first = pairs_.first(pair);
    const SymbolId second = pairs_.second(pair);
    std::uint32_t offset = 0;
    for (std::size_t i = 1; symbols[i - 1] != first || symbols[i] != second; ++i) {
        offset += symbols_.length(symbols[i - 1]);
    }
    return offset;
}

// Unranks a pair whose first meeting may have moved, until every holder is
// settled.
void IncrementalTrainer::unrank_until_settled(PairId id) {
    first_meetings_.unrank(id);
    touched_.push_back(id);
}

// Ranks a pair that is not ranked at the first word that holds it, unless
// no word holds it any more.
void IncrementalTrainer::update_first_meeting(PairId id) {
    if (first_meetings_.is_ranked(id) || pairs_.word_count(id) == 0) {
        return;
    }
    const WordId first_word = pairs_.first_holder(id);
    first_meetings_.rank(id, first_word, first_offset_in(first_word, id));
}
