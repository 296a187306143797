#include "word_order.h"

#include <algorithm>
#include <iterator>

WordOrder::WordOrder(const std::vector<TrainingWord>& words, const SymbolLabels& symbol_labels)
    : words_(words), symbol_labels_(symbol_labels), ends_(static_cast<WordId>(words.size())),
      order_(WordLess{this}) {
    places_.reserve(words_.size());
    for (WordId w = 0; w < words_.size(); ++w) {
        places_.push_back(order_.insert(order_.end(), w));
    }
    next_.resize(words_.size() + 1);
    previous_.resize(words_.size() + 1);
    next_[ends_] = previous_[ends_] = ends_;
    for (const WordId w : order_) {
        link(w, previous_[ends_], ends_);
    }
    generations_.assign(words_.size(), 0);
    being_placed_.assign(words_.size(), 0);
    label_all();
}

bool WordOrder::less(WordId x, WordId y) const {
    const WordSymbols& a = words_[x].symbols;
    const WordSymbols& b = words_[y].symbols;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return symbol_labels_[a[i]] < symbol_labels_[b[i]];
        }
    }
    return a.size() < b.size();
}

// Whether x comes before the word at `place`, which may be the ends.
bool WordOrder::comes_before(WordId x, WordId place) const {
    return place == ends_ || less(x, place);
}

void WordOrder::link(WordId w, WordId before, WordId after) {
    next_[before] = w;
    previous_[w] = before;
    next_[w] = after;
    previous_[after] = w;
}

void WordOrder::unlink(WordId w) {
    next_[previous_[w]] = next_[w];
    previous_[next_[w]] = previous_[w];
}

void WordOrder::label_all() {
    labels_.resize(words_.size());
    const std::uint64_t step = UINT64_MAX / (words_.size() + 1);
    std::uint64_t label = 0;
    for (WordId w = next_[ends_]; w != ends_; w = next_[w]) {
        label += step;
        labels_[w] = label;
    }
}

bool WordOrder::move_changed_words(const std::vector<WordId>& changed) {
    take_out_moved_words(changed);
    return place_words();
}

// Takes out of the order the changed words that no longer come before the
// word after them, into moved_. A merge only moves a word up, so a word
// that still comes before the next word that stays has not moved: it keeps
// its place and its label. Each word taken out keeps its anchor, the first
// word after it that stays.
void WordOrder::take_out_moved_words(const std::vector<WordId>& changed) {
    in_order_ = changed;
    std::sort(in_order_.begin(), in_order_.end(),
              [this](WordId x, WordId y) { return labels_[x] < labels_[y]; });
    for (const WordId w : in_order_) {
        being_placed_[w] = 1;
    }
    // Walking back, the word after a changed word is either one that did
    // not change, or the next changed word, which stays or has an anchor.
    anchors_.resize(in_order_.size());
    stays_.resize(in_order_.size());
    for (std::size_t i = in_order_.size(); i-- > 0;) {
        WordId after = next_[in_order_[i]];
        if (after != ends_ && being_placed_[after] && !stays_[i + 1]) {
            after = anchors_[i + 1];
        }
        anchors_[i] = after;
        stays_[i] = comes_before(in_order_[i], after);
    }
    moved_.clear();
    for (std::size_t i = 0; i < in_order_.size(); ++i) {
        const WordId w = in_order_[i];
        being_placed_[w] = 0;
        if (!stays_[i]) {
            spare_nodes_.push_back(order_.extract(places_[w]));
            unlink(w);
            moved_.push_back({w, anchors_[i]});
        }
    }
}

// Inserts a word taken out by take_out_moved_words. The words up to its
// anchor come before it, and so does the word placed just before it when
// they compare so; a merge moves the words that share a prefix up to that
// merge together, so mostly the word lands right after the one placed
// before it, or else a few steps after its anchor. The search walks from
// those two, then falls back to the whole tree.
void WordOrder::insert_word(MovedWord moved, WordId placed_before) {
    const WordId w = moved.word;
    // The node of a word taken out, reused rather than allocated.
    WordSet::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.value() = w;
    WordId before = ends_;
    if (placed_before != ends_ && less(placed_before, w)) {
        before = walk_to_place(w, placed_before);
    }
    if (before == ends_) {
        before = walk_to_place(w, moved.anchor);
    }
    if (before != ends_) {
        const WordId after = next_[before];
        places_[w] =
            order_.insert(after == ends_ ? order_.end() : places_[after], std::move(node));
        link(w, before, after);
        return;
    }
    places_[w] = order_.insert(std::move(node)).position;
    const auto after = std::next(places_[w]);
    before = previous_[after == order_.end() ? ends_ : *after];
    link(w, before, next_[before]);
}

// The word after which w belongs, found within a few steps from `from`,
// which comes before w; the ends when it lies further.
WordId WordOrder::walk_to_place(WordId w, WordId from) const {
    constexpr int walk_limit = 8;
    for (int step = 0; step < walk_limit; ++step) {
        const WordId after = next_[from];
        if (comes_before(w, after)) {
            return from;
        }
        from = after;
    }
    return ends_;
}

// Puts the words taken out back into the order and gives them new labels:
// each run of them that lands next to each other shares the label gap
// between its neighbours evenly, and when that gap is too narrow every word
// is labelled afresh. Either way the labels of the other words keep their
// order, so what is ordered by labels elsewhere stays ordered.
bool WordOrder::place_words() {
    WordId placed_before = ends_;
    for (const MovedWord& moved : moved_) {
        insert_word(moved, placed_before);
        placed_before = moved.word;
        being_placed_[moved.word] = 1;
        ++generations_[moved.word];
    }
    for (const MovedWord& moved : moved_) {
        if (!being_placed_[moved.word]) {
            continue;
        }
        WordId run_begin = moved.word;
        while (previous_[run_begin] != ends_ && being_placed_[previous_[run_begin]]) {
            run_begin = previous_[run_begin];
        }
        const WordId below_word = previous_[run_begin];
        const std::uint64_t below = below_word == ends_ ? 0 : labels_[below_word];
        WordId run_end = run_begin;
        std::uint64_t run_length = 0;
        while (run_end != ends_ && being_placed_[run_end]) {
            run_end = next_[run_end];
            ++run_length;
        }
        const std::uint64_t above = run_end == ends_ ? UINT64_MAX : labels_[run_end];
        const std::uint64_t step = (above - below) / (run_length + 1);
        if (step == 0) {
            label_all();
            for (const MovedWord& placed : moved_) {
                being_placed_[placed.word] = 0;
            }
            return true;
        }
        std::uint64_t label = below;
        for (WordId w = run_begin; w != run_end; w = next_[w]) {
            label += step;
            labels_[w] = label;
            being_placed_[w] = 0;
        }
    }
    return false;
}
