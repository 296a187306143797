#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "incremental_trainer.h"
#include "trainers.h"

// The incremental trainer's first count and its merge loop.

// The input is in byte order, which is the order of one-byte symbol arrays,
// so the words come in word order, and pairs appear in the order the scan
// meets them.
IncrementalTrainer::IncrementalTrainer(const std::vector<WordCount>& input)
    : words_(interned_words(input)),
      word_order_(words_, symbols_.labels()),
      pairs_(words_, word_order_),
      first_meetings_(pairs_, word_order_),
      ties_(first_meetings_, pairs_) {
    for (WordId w = 0; w < words_.size(); ++w) {
        const TrainingWord& word = words_[w];
        ++seen_stamp_;
        for (std::uint32_t i = 1; i < word.symbols.size(); ++i) {
            const PairId id = find_or_add_pair(word.symbols[i - 1], word.symbols[i]);
            pairs_.add_to_count(id, word.count);
            if (first_time_seen(id)) {
                pairs_.add_word(id);
                pairs_.join(id, w);
            }
            if (!first_meetings_.is_ranked(id)) {
                first_meetings_.rank(id, w, i - 1);
            }
        }
    }
    for (PairId id = 0; id < pairs_.id_end(); ++id) {
        largest_counts_.push(pairs_.count(id), id);
    }
}

std::vector<TrainingWord> IncrementalTrainer::interned_words(const std::vector<WordCount>& input) {
    // The symbol of each byte value, interned at its first occurrence.
    constexpr SymbolId no_symbol = UINT32_MAX;
    std::array<SymbolId, 256> byte_symbols;
    byte_symbols.fill(no_symbol);
    std::vector<TrainingWord> words;
    words.reserve(input.size());
    for (const WordCount& word : input) {
        TrainingWord& entry = words.emplace_back();
        entry.count = word.count;
        entry.symbols.reserve(word.word.size());
        for (const char byte : word.word) {
            SymbolId& symbol = byte_symbols[static_cast<unsigned char>(byte)];
            if (symbol == no_symbol) {
                symbol = symbols_.intern(std::string(1, byte));
            }
            entry.symbols.push_back(symbol);
        }
    }
    return words;
}

PairId IncrementalTrainer::best_pair() {
    const auto count_of = [this](PairId pair) { return pairs_.count(pair); };
    largest_counts_.compact(pairs_.id_end(), count_of);
    const std::vector<PairId>& tied = largest_counts_.largest(count_of);
    if (tied.size() == 1) {
        return tied.front();
    }
    return ties_.first_of(tied);
}

// Merges every occurrence of the best pair in the word. Only the pairs next
// to a merged occurrence change: they lose the word's count and go to
// lost_pair_ids_, and fresh_ marks the pairs that take their places, to be
// looked up and counted once the word is in place again. A pair between two
// symbols that stay keeps its count and is not looked up at all. Returns
// whether the word held the merged symbol before.
bool IncrementalTrainer::rewrite_word(WordId w, PairId best, SymbolId merged) {
    WordSymbols& symbols = words_[w].symbols;
    const std::uint64_t count = words_[w].count;
    const SymbolId first = pairs_.first(best);
    const SymbolId second = pairs_.second(best);
    std::size_t kept = 0;
    bool previous_stays = false;
    bool held_merged = false;
    // A symbol is written back at its old index, or below it once a merge
    // has shortened the word, so symbols[i - 1] and symbols[i] still hold
    // the old symbols here.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const bool merging =
            i + 1 < symbols.size() && symbols[i] == first && symbols[i + 1] == second;
        if (i > 0) {
            // The pair that ends at symbol i.
            const bool pair_stays = previous_stays && !merging;
            fresh_.push_back(!pair_stays);
            if (!pair_stays) {
                lose_pair(pairs_.find(symbols[i - 1], symbols[i]), count);
            }
        }
        held_merged = held_merged || symbols[i] == merged;
        if (merging) {
            lose_pair(best, count);
            symbols[kept++] = merged;
            ++i;
        } else {
            symbols[kept++] = symbols[i];
        }
        previous_stays = !merging;
    }
    symbols.shrink_to(kept);
    return held_merged;
}

void IncrementalTrainer::lose_pair(PairId pair, std::uint64_t count) {
    subtract_from_count(pair, count);
    lost_pair_ids_.push_back(pair);
}

// Returns the merged symbol.
SymbolId IncrementalTrainer::merge(PairId best) {
    const SymbolId first = pairs_.first(best);
    const SymbolId second = pairs_.second(best);
    const SymbolId merged = symbols_.intern(symbols_.text(first) + symbols_.text(second));
    holders_.clear();
    holder_words_.clear();
    fresh_.clear();
    lost_pair_ids_.clear();
    pairs_.possible_holders(best, possible_holders_);
    for (std::size_t k = 0; k < possible_holders_.size(); ++k) {
        if (k + prefetch_distance < possible_holders_.size()) {
            prefetch_word(possible_holders_[k + prefetch_distance]);
        }
        const WordId w = possible_holders_[k];
        if (!holds_pair(words_[w].symbols, first, second)) {
            continue;
        }
        holders_.push_back(Holder{w, word_order_.generation(w), word_order_.label(w),
                                  fresh_.size(), lost_pair_ids_.size()});
        holder_words_.push_back(w);
        holders_.back().held_merged = rewrite_word(w, best, merged);
    }
    if (word_order_.move_changed_words(holder_words_)) {
        pairs_.relabel_words();
        moved_.clear();
        for (Holder& holder : holders_) {
            // The meetings of every word now carry its new label.
            holder.meeting_label = word_order_.label(holder.word);
            if (word_order_.generation(holder.word) != holder.generation) {
                moved_.push_back(holder.word);
            }
        }
        first_meetings_.relabel_words(moved_);
    }
    settle_holders(best);
    settle_counts();
    return merged;
}

// Applies the count changes of a merge and drops the pairs left in no word.
// A delta is the change modulo 2^64, so adding it lowers a count that fell.
void IncrementalTrainer::settle_counts() {
    for (const PairId id : changed_) {
        PairMarks& marks = marks_[id];
        const std::uint64_t delta = marks.delta;
        marks.delta = 0;
        marks.changed = false;
        pairs_.add_to_count(id, delta);
        if (pairs_.word_count(id) == 0) {
            ties_.remove(id);
            pairs_.forget(id);
        } else if (delta != 0) {
            largest_counts_.push(pairs_.count(id), id);
        }
    }
    changed_.clear();
}

void IncrementalTrainer::train(std::uint64_t vocab_size, AddedTokens& added) {
    // Before the first merge the symbols are the bytes, interned in the
    // order in which a scan of the words meets them first.
    for (SymbolId symbol = 0; symbol < symbols_.size(); ++symbol) {
        added.add(symbols_.text(symbol));
    }
    if (added.vocabulary_size() >= vocab_size) {
        return;
    }
    for (std::uint64_t round = 1; pairs_.live_count() != 0; ++round) {
        added.add(symbols_.text(merge(best_pair())));
        if (added.vocabulary_size() >= vocab_size || round == max_merge_rounds) {
            return;
        }
    }
}

std::vector<std::string> train_bpe_incremental(const std::vector<WordCount>& words,
                                               std::uint64_t vocab_size,
                                               const std::vector<std::string>& vocabulary) {
    AddedTokens added(vocabulary);
    IncrementalTrainer trainer(words);
    trainer.train(vocab_size, added);
    return added.take_tokens();
}
