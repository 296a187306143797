#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "added_tokens.h"
#include "first_meetings.h"
#include "largest_counts.h"
#include "pair_index.h"
#include "pair_ties.h"
#include "symbol_table.h"
#include "trainers.h"
#include "training_words.h"
#include "word_order.h"

// The incremental trainer. It keeps, across merge iterations, what the
// plain trainer recounts in every one: the words in word_freqs order
// (WordOrder), pair counts and the words that hold each pair (PairIndex),
// the order in which the plain trainer's scan of word_freqs meets the pairs
// first (FirstMeetings), and a heap of counts (LargestCounts). Ties between
// pairs of the largest count go to the pair that the plain trainer's
// unordered map would visit first (PairTies). This file is the merge loop
// that keeps them in step.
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

namespace {

constexpr PairId no_pair = PairIndex::none;
constexpr SymbolId no_symbol = UINT32_MAX;
// How many words ahead a walk over the holders of a pair asks for the next
// word to be fetched: the holders lie far apart, and each costs a cache miss
// that the walk would otherwise wait for.
constexpr std::size_t prefetch_distance = 8;

class IncrementalTrainer {
public:
    explicit IncrementalTrainer(const std::vector<WordCount>& input);
    // The parts hold references to each other.
    IncrementalTrainer(const IncrementalTrainer&) = delete;
    IncrementalTrainer& operator=(const IncrementalTrainer&) = delete;

    void train(std::uint64_t vocab_size, AddedTokens& added);

private:
    // The merge loop's own marks on a pair.
    struct PairMarks {
        // Marks the pair as seen in the word being scanned, and as held by
        // the word being merged before its rewrite.
        std::uint64_t seen = 0;
        std::uint64_t held = 0;
        // The change of the count in the merge in progress, and whether
        // there is one.
        std::uint64_t delta = 0;
        bool changed = false;
    };
    // A word that holds the merged pair: its generation before the merge,
    // where its entries start in fresh_ and lost_pair_ids_, and whether it
    // held the merged symbol before (made by another merge from other parts).
    struct Holder {
        WordId word;
        std::uint32_t generation;
        std::size_t fresh_start;
        std::size_t lost_start;
        bool held_merged = false;
    };

    std::vector<TrainingWord> interned_words(const std::vector<WordCount>& input);
    PairId find_or_add_pair(SymbolId first, SymbolId second);
    void prefetch_word(WordId word) const { __builtin_prefetch(&words_[word]); }
    std::uint32_t first_offset_in(WordId word, PairId pair) const;
    void update_first_meeting(PairId pair);

    PairId best_pair();
    SymbolId merge(PairId best);
    bool rewrite_word(WordId w, PairId best, SymbolId merged);
    void lose_pair(PairId pair, std::uint64_t count);
    void settle_holder(std::size_t h, PairId best);
    bool kept_elsewhere(std::size_t h, SymbolId first, SymbolId second) const;
    void add_to_count(PairId pair, std::uint64_t delta);
    void settle_counts();

    SymbolTable symbols_;
    std::vector<TrainingWord> words_;
    WordOrder word_order_;
    PairIndex pairs_;
    FirstMeetings first_meetings_;
    PairTies ties_;
    LargestCounts largest_counts_;

    std::vector<PairMarks> marks_;
    std::uint64_t scan_stamp_ = 0;
    // The pairs whose count the merge in progress has changed.
    std::vector<PairId> changed_;
    // For the merged words one after another: whether each pair of the
    // rewritten word is one that the merge made, and the ids of the pairs
    // that the merge took out, as often as it took them.
    std::vector<char> fresh_;
    std::vector<PairId> lost_pair_ids_;
    // The pair ids of the word being settled, no_pair where not needed.
    std::vector<PairId> word_pair_ids_;
    // The rest of a merge's working lists, kept to reuse their storage.
    std::vector<WordId> possible_holders_;
    std::vector<Holder> holders_;
    std::vector<WordId> holder_words_;
    std::vector<WordId> moved_;
    std::vector<PairId> touched_;
};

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
        ++scan_stamp_;
        for (std::uint32_t i = 1; i < word.symbols.size(); ++i) {
            const PairId id = find_or_add_pair(word.symbols[i - 1], word.symbols[i]);
            pairs_.add_to_count(id, word.count);
            if (marks_[id].seen != scan_stamp_) {
                marks_[id].seen = scan_stamp_;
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

PairId IncrementalTrainer::find_or_add_pair(SymbolId first, SymbolId second) {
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

// Ranks a pair that is not ranked at the first word that holds it, unless
// no word holds it any more.
void IncrementalTrainer::update_first_meeting(PairId id) {
    if (first_meetings_.is_ranked(id) || pairs_.word_count(id) == 0) {
        return;
    }
    const WordId first_word = pairs_.first_holder(id);
    first_meetings_.rank(id, first_word, first_offset_in(first_word, id));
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

void IncrementalTrainer::add_to_count(PairId pair, std::uint64_t delta) {
    PairMarks& marks = marks_[pair];
    if (!marks.changed) {
        marks.changed = true;
        changed_.push_back(pair);
    }
    marks.delta += delta;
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
    add_to_count(pair, -count);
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
        holders_.push_back(
            Holder{w, word_order_.generation(w), fresh_.size(), lost_pair_ids_.size()});
        holder_words_.push_back(w);
        holders_.back().held_merged = rewrite_word(w, best, merged);
    }
    if (word_order_.move_changed_words(holder_words_)) {
        pairs_.relabel_words();
        moved_.clear();
        for (const Holder& holder : holders_) {
            if (word_order_.generation(holder.word) != holder.generation) {
                moved_.push_back(holder.word);
            }
        }
        first_meetings_.relabel_words(moved_);
    }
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
    settle_counts();
    return merged;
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

// Counts the pairs that the merge made in a rewritten word, and tells the
// pair index and the first meetings what changed for it. A word that kept
// its place changed only at its fresh and lost pairs; all the meetings of
// one that moved may have moved, so all its pairs are looked up.
// A pair first met in a moved word is unranked when that word is settled.
void IncrementalTrainer::settle_holder(std::size_t h, PairId best) {
    const Holder& holder = holders_[h];
    const WordId w = holder.word;
    const WordSymbols& symbols = words_[w].symbols;
    const std::uint64_t count = words_[w].count;
    const bool moved = word_order_.generation(w) != holder.generation;
    const char* fresh = fresh_.data() + holder.fresh_start;
    const std::size_t lost_end =
        h + 1 < holders_.size() ? holders_[h + 1].lost_start : lost_pair_ids_.size();
    const std::uint64_t held_stamp = ++scan_stamp_;
    for (std::size_t k = holder.lost_start; k < lost_end; ++k) {
        marks_[lost_pair_ids_[k]].held = held_stamp;
    }
    word_pair_ids_.assign(symbols.empty() ? 0 : symbols.size() - 1, no_pair);
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (fresh[i - 1]) {
            const PairId id = find_or_add_pair(symbols[i - 1], symbols[i]);
            add_to_count(id, count);
            word_pair_ids_[i - 1] = id;
        } else if (moved) {
            const PairId id = pairs_.find(symbols[i - 1], symbols[i]);
            marks_[id].held = held_stamp;
            word_pair_ids_[i - 1] = id;
        }
    }
    ++scan_stamp_;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        const PairId id = word_pair_ids_[i - 1];
        if (id == no_pair) {
            continue;
        }
        PairMarks& marks = marks_[id];
        if (marks.seen == scan_stamp_) {
            continue;
        }
        marks.seen = scan_stamp_;
        // A fresh pair holds the merged symbol, so it can sit where the
        // merge left the word alone only if the word held that symbol.
        const bool gained =
            marks.held != held_stamp &&
            (moved || !holder.held_merged || !kept_elsewhere(h, symbols[i - 1], symbols[i]));
        if (gained) {
            pairs_.add_word(id);
            pairs_.join(id, w);
        }
        // A pair moves among the first meetings when its first word
        // moved or met it elsewhere, or when this word now comes before
        // that one.
        if (first_meetings_.is_ranked(id)) {
            const WordId first_word = first_meetings_.first_word(id);
            const bool meeting_moves =
                first_word == w
                    ? moved || first_offset_in(w, id) != first_meetings_.meeting(id).offset
                    : word_order_.label(w) < word_order_.label(first_word);
            if (meeting_moves) {
                first_meetings_.unrank(id);
            }
        }
        if (!first_meetings_.is_ranked(id)) {
            touched_.push_back(id);
        }
    }
    for (std::size_t k = holder.lost_start; k < lost_end; ++k) {
        const PairId id = lost_pair_ids_[k];
        if (marks_[id].seen == scan_stamp_) {
            continue;
        }
        marks_[id].seen = scan_stamp_;
        const bool ranked_here =
            first_meetings_.is_ranked(id) && first_meetings_.first_word(id) == w;
        if (!moved && id != best && kept_elsewhere(h, pairs_.first(id), pairs_.second(id))) {
            // Still held, but maybe first met further on.
            if (ranked_here && first_offset_in(w, id) != first_meetings_.meeting(id).offset) {
                first_meetings_.unrank(id);
                touched_.push_back(id);
            }
            continue;
        }
        pairs_.remove_word(id);
        if (ranked_here) {
            first_meetings_.unrank(id);
            touched_.push_back(id);
        }
    }
}

// Applies the count changes of a merge and drops the pairs left in no word.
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
    for (const TrainingWord& word : words_) {
        for (const SymbolId symbol : word.symbols) {
            added.add(symbols_.text(symbol));
        }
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

}  // namespace

std::vector<std::string> train_bpe_incremental(const std::vector<WordCount>& words,
                                               std::uint64_t vocab_size,
                                               const std::vector<std::string>& vocabulary) {
    AddedTokens added(vocabulary);
    IncrementalTrainer trainer(words);
    trainer.train(vocab_size, added);
    return added.take_tokens();
}
