#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "symbol_labels.h"
#include "training_words.h"

// The words in the order of the plain trainer's word_freqs: by symbol arrays,
// symbols in the byte order of their texts. Each word has an integer label
// that rises along that order, so that comparing the places of two words
// costs one integer comparison, and a generation that moves on whenever the
// word takes a new label, except when all words are labelled afresh, which
// keeps the order of all labels. A merge only moves words up: the words it
// rewrote and that no longer fit where they stood are placed again, and
// take labels between their new neighbours'.
class WordOrder {
public:
    // The words must come in order, as one-byte symbol arrays of words in
    // byte order do. Both arguments must outlive the order.
    WordOrder(const std::vector<TrainingWord>& words, const SymbolLabels& symbol_labels);
    // The set's comparison refers back to the order.
    WordOrder(const WordOrder&) = delete;
    WordOrder& operator=(const WordOrder&) = delete;

    std::uint64_t label(WordId word) const { return labels_[word]; }
    std::uint32_t generation(WordId word) const { return generations_[word]; }

    // Places again the words of `changed` (whose symbol arrays a merge has
    // rewritten) that no longer come before the word after them. Returns
    // true when that relabelled all words: then every label changed, and
    // only the words that moved have a new generation.
    bool move_changed_words(const std::vector<WordId>& changed);

private:
    struct WordLess {
        const WordOrder* order;
        bool operator()(WordId x, WordId y) const { return order->less(x, y); }
    };
    using WordSet = std::set<WordId, WordLess>;
    // A word taken out of the order, and the first word after it that stays.
    struct MovedWord {
        WordId word;
        WordId anchor;
    };

    bool less(WordId x, WordId y) const;
    bool comes_before(WordId x, WordId place) const;
    void link(WordId word, WordId before, WordId after);
    void unlink(WordId word);
    void label_all();
    void take_out_moved_words(const std::vector<WordId>& changed);
    void insert_word(MovedWord moved, WordId placed_before);
    WordId walk_to_place(WordId w, WordId from) const;
    bool place_words();

    const std::vector<TrainingWord>& words_;
    const SymbolLabels& symbol_labels_;
    // The place before the first word and after the last in next_ and
    // previous_, which link the words in order.
    const WordId ends_;
    std::vector<WordId> next_;
    std::vector<WordId> previous_;
    // The words in order once more, to search where a moved word lands.
    WordSet order_;
    // Each word's node in order_.
    std::vector<WordSet::iterator> places_;
    std::vector<std::uint64_t> labels_;
    std::vector<std::uint32_t> generations_;
    std::vector<char> being_placed_;
    std::vector<WordSet::node_type> spare_nodes_;
    // The working lists of one move, kept to reuse their storage: the
    // changed words in order, for each the first word after it that stays
    // and whether it stays itself, and the words taken out.
    std::vector<WordId> in_order_;
    std::vector<WordId> anchors_;
    std::vector<char> stays_;
    std::vector<MovedWord> moved_;
};
