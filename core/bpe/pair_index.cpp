#include "pair_index.h"

#include <algorithm>

std::pair<PairId, bool> PairIndex::find_or_add(SymbolId first, SymbolId second) {
    bool added = false;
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
        if (order_.generation(entry.word) == entry.generation) {
            words.push_back(entry.word);
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
}

WordId PairIndex::first_holder(PairId id) {
    const Record& record = records_[id];
    std::vector<WordEntry>& heap = records_[id].words;
    if (heap.size() > 2 * std::size_t{record.word_count} + 16) {
        std::erase_if(heap, [&](const WordEntry& entry) { return !is_current(entry, record); });
        std::make_heap(heap.begin(), heap.end());
    }
    while (!is_current(heap.front(), record)) {
        std::pop_heap(heap.begin(), heap.end());
        heap.pop_back();
    }
    return heap.front().word;
}

// Entries of words that lost the pair without moving may stay: they are
// dropped lazily like the others. The words that did not move kept their
// order, so a heap that loses no entry stays a heap under the new labels.
void PairIndex::relabel_words() {
    for (Record& record : records_) {
        std::vector<WordEntry>& heap = record.words;
        const std::size_t erased = std::erase_if(heap, [this](const WordEntry& entry) {
            return order_.generation(entry.word) != entry.generation;
        });
        for (WordEntry& entry : heap) {
            entry.label = order_.label(entry.word);
        }
        if (erased != 0) {
            std::make_heap(heap.begin(), heap.end());
        }
    }
}
