/*
 * Keeps per-pair records in a vector indexed by PairId, reusing freed ids, with PairIds mapping
 * each symbol pair to its id. Each record also keeps a heap of the words that joined the pair.
 * Entries are not removed when a word changes; first_holder and relabel_words drop stale entries
 * and refresh labels lazily.
 */
#include "pair_index.h"

#include <algorithm>

std::pair<PairId, bool> PairIndex::find_or_add(SymbolId first, SymbolId second) {
    bool added = false;
    // The callback runs only when the pair is absent, so added reports a new record; a reused
    // record has its fields reset here.
    const PairId id = ids_.find_or_add(first, second, [&] {
        added = true;
        PairId new_id;
        if (free_ids_.empty()) {
            new_id = static_cast<PairId>(records_.size());
            records_.emplace_back();
        } else {
            new_id = free_ids_.back();
            free_ids_.pop_back();
        }
        Record& record = records_[new_id];
        record.first = first;
        record.second = second;
        record.count = 0;
        record.word_count = 0;
        ++live_count_;
        return new_id;
    });
    return {id, added};
}

void PairIndex::forget(PairId id) {
    Record& record = records_[id];
    // Swapping with an empty vector frees the heap's storage. first and second are still read
    // afterwards to erase the mapping.
    std::vector<WordEntry>().swap(record.words);
    ids_.erase(record.first, record.second);
    free_ids_.push_back(id);
    --live_count_;
}

void PairIndex::join(PairId id, WordId w) {
    std::vector<WordEntry>& heap = records_[id].words;
    heap.push_back({order_.label(w), w, order_.generation(w)});
    std::push_heap(heap.begin(), heap.end());
}

// A word that lost the pair and then gained it back has two entries.
void PairIndex::possible_holders(PairId id, std::vector<WordId>& words) const {
    words.clear();
    for (const WordEntry& entry : records_[id].words) {
        words.push_back(entry.word);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
}

WordId PairIndex::first_holder(PairId id) {
    const Record& record = records_[id];
    std::vector<WordEntry>& heap = records_[id].words;
    // Rebuilds once entries pass twice the word count plus 16; with word_count 10, more than 36
    // entries trigger it.
    if (heap.size() > 2 * std::size_t{record.word_count} + 16) {
        std::erase_if(heap, [&](const WordEntry& entry) { return is_stale(entry, record); });
        for (WordEntry& entry : heap) {
            take_current_label(entry);
        }
        std::make_heap(heap.begin(), heap.end());
    }
    // The top is read without an empty check, so some entry must not be stale. A moved top is
    // relabeled and pushed back until a current top remains.
    for (;;) {
        WordEntry& top = heap.front();
        if (is_stale(top, record)) {
            std::pop_heap(heap.begin(), heap.end());
            heap.pop_back();
        } else if (has_moved(top)) {
            std::pop_heap(heap.begin(), heap.end());
            take_current_label(heap.back());
            std::push_heap(heap.begin(), heap.end());
        } else {
            return top.word;
        }
    }
}

// Stale entries stay, to be dropped when they reach the top. The words that
// did not move since they joined kept their order, so a heap without moved
// words stays a heap under the new labels.
void PairIndex::relabel_words() {
    for (Record& record : records_) {
        bool any_moved = false;
        for (WordEntry& entry : record.words) {
            any_moved = any_moved || has_moved(entry);
            take_current_label(entry);
        }
        if (any_moved) {
            std::make_heap(record.words.begin(), record.words.end());
        }
    }
}
