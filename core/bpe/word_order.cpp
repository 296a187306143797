#include "word_order.h"

#include <algorithm>
#include <iterator>

WordOrder::WordOrder(const std::vector<TrainingWord>& words, const SymbolLabels& symbol_labels)
    : words_(words), symbol_labels_(symbol_labels), order_(WordLess{this}) {
    places_.reserve(words_.size());
    for (WordId w = 0; w < words_.size(); ++w) {
        places_.push_back(order_.insert(order_.end(), w));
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

void WordOrder::label_all() {
    labels_.resize(words_.size());
    const std::uint64_t step = UINT64_MAX / (order_.size() + 1);
    std::uint64_t label = 0;
    for (const WordId w : order_) {
        label += step;
        labels_[w] = label;
    }
}

bool WordOrder::move_changed_words(const std::vector<WordId>& changed) {
    take_out_moved_words(changed);
    return place_words();
}

// Takes out of order_ the changed words that no longer come before the word
// after them, into moved_. A merge only moves a word up, so a word that
// still comes before the next word that stays has not moved: it keeps its
// place and its label. For each word taken out, its place holds its anchor,
// the first word after it that stays.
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
        auto after = std::next(places_[in_order_[i]]);
        if (after != order_.end() && being_placed_[*after] && !stays_[i + 1]) {
            after = anchors_[i + 1];
        }
        anchors_[i] = after;
        stays_[i] = after == order_.end() || less(in_order_[i], *after);
    }
    moved_.clear();
    for (std::size_t i = 0; i < in_order_.size(); ++i) {
        const WordId w = in_order_[i];
        being_placed_[w] = 0;
        if (!stays_[i]) {
            spare_nodes_.push_back(order_.extract(places_[w]));
            places_[w] = anchors_[i];
            moved_.push_back(w);
        }
    }
}

// Inserts a word taken out by take_out_moved_words. The words up to its
// anchor come before it, and mostly the word lands a few steps on, so the
// search walks from there before it falls back to the whole tree.
WordOrder::WordSet::iterator WordOrder::insert_word(WordId w) {
    constexpr int walk_limit = 8;
    // The node of a word taken out, reused rather than allocated.
    WordSet::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.value() = w;
    auto place = std::next(places_[w]);
    for (int step = 0; step < walk_limit; ++step) {
        if (place == order_.end() || less(w, *place)) {
            return order_.insert(place, std::move(node));
        }
        ++place;
    }
    return order_.insert(std::move(node)).position;
}

// Puts the words taken out back into order_ and gives them new labels: each
// run of them that lands next to each other shares the label gap between
// its neighbours evenly, and when that gap is too narrow every word is
// labelled afresh. Either way the labels of the other words keep their
// order, so what is ordered by labels elsewhere stays ordered.
bool WordOrder::place_words() {
    for (const WordId w : moved_) {
        places_[w] = insert_word(w);
        being_placed_[w] = 1;
        ++generations_[w];
    }
    for (const WordId w : moved_) {
        if (!being_placed_[w]) {
            continue;
        }
        auto run_begin = places_[w];
        while (run_begin != order_.begin() && being_placed_[*std::prev(run_begin)]) {
            --run_begin;
        }
        const std::uint64_t below =
            run_begin == order_.begin() ? 0 : labels_[*std::prev(run_begin)];
        auto run_end = run_begin;
        std::uint64_t run_length = 0;
        while (run_end != order_.end() && being_placed_[*run_end]) {
            ++run_end;
            ++run_length;
        }
        const std::uint64_t above = run_end == order_.end() ? UINT64_MAX : labels_[*run_end];
        const std::uint64_t step = (above - below) / (run_length + 1);
        if (step == 0) {
            label_all();
            for (const WordId placed : moved_) {
                being_placed_[placed] = 0;
            }
            return true;
        }
        std::uint64_t label = below;
        for (auto it = run_begin; it != run_end; ++it) {
            label += step;
            labels_[*it] = label;
            being_placed_[*it] = 0;
        }
    }
    return false;
}
