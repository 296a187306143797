#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pair_ids.h"
#include "training_words.h"
#include "word_order.h"

// The pairs of adjacent symbols that the words hold. Each pair has an id
// (reused once the pair is forgotten), its count over all words, how many
// words hold it, and a heap of the words that held it when they joined it,
// by the label each had then, the smallest on top. A word takes a new label
// (and generation) only when it moves up in word order, so an entry whose
// word has moved since is too low, never too high: when it reaches the top,
// it is put back under the word's current label. An entry whose word no
// longer holds the pair is stale and dropped there. So the index needs to
// hear only of the words that gain a pair, not of those that move.
class PairIndex {
public:
    static constexpr PairId none = PairIds::none;

    // Both arguments must outlive the index.
    PairIndex(const std::vector<TrainingWord>& words, const WordOrder& order)
        : words_(words), order_(order) {}

    // The pair's id, none when no word holds it.
    PairId find(SymbolId first, SymbolId second) const { return ids_.find(first, second); }
    // The pair's id, and whether it is new: a new pair has count 0 and no
    // words.
    std::pair<PairId, bool> find_or_add(SymbolId first, SymbolId second);
    // Frees the id of a pair that no word holds any more.
    void forget(PairId id);
    // Whether the id stands for a pair now, rather than waiting to be reused.
    bool is_live(PairId id) const {
        return ids_.find(records_[id].first, records_[id].second) == id;
    }
    std::size_t live_count() const { return live_count_; }
    // One past the largest id given so far.
    std::size_t id_end() const { return records_.size(); }

    SymbolId first(PairId id) const { return records_[id].first; }
    SymbolId second(PairId id) const { return records_[id].second; }
    // The count of the pair; that of a forgotten pair stays as it was.
    std::uint64_t count(PairId id) const { return records_[id].count; }
    void add_to_count(PairId id, std::uint64_t delta) { records_[id].count += delta; }

    // How many words hold the pair, kept by the caller as words gain and
    // lose it.
    std::uint32_t word_count(PairId id) const { return records_[id].word_count; }
    void add_word(PairId id) { ++records_[id].word_count; }
    void remove_word(PairId id) { --records_[id].word_count; }

    // Records that the word holds the pair, which it did not before.
    void join(PairId id, WordId word);
    // Sets `words` to the words of the pair's entries, each once: the words
    // that hold the pair, and some that lost it.
    void possible_holders(PairId id, std::vector<WordId>& words) const;
    // The first word in word order that holds the pair (word_count > 0).
    WordId first_holder(PairId id);
    // After all words were labelled afresh, takes the words' labels anew
    // into the heaps.
    void relabel_words();

private:
    // A word that holds a pair, as it stood when it joined the pair.
    struct WordEntry {
        std::uint64_t label;
        WordId word;
        std::uint32_t generation;
        // Orders a heap with the smallest label on top.
        bool operator<(const WordEntry& other) const { return label > other.label; }
    };
    struct Record {
        SymbolId first;
        SymbolId second;
        std::uint64_t count;
        std::uint32_t word_count;
        std::vector<WordEntry> words;
    };

    bool has_moved(const WordEntry& entry) const {
        return order_.generation(entry.word) != entry.generation;
    }
    bool is_stale(const WordEntry& entry, const Record& record) const {
        return !holds_pair(words_[entry.word].symbols, record.first, record.second);
    }
    void take_current_label(WordEntry& entry) const {
        entry.label = order_.label(entry.word);
        entry.generation = order_.generation(entry.word);
    }

    const std::vector<TrainingWord>& words_;
    const WordOrder& order_;
    std::vector<Record> records_;
    std::vector<PairId> free_ids_;
    PairIds ids_;
    std::size_t live_count_ = 0;
};
