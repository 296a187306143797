#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "training_words.h"

// Where the scan of word_freqs meets a pair first: the label of the word
// (labels rise along word_freqs order) and the byte offset in it. A byte
// offset, unlike a symbol index, stays put when a merge elsewhere in the
// word shortens its symbol array.
struct FirstMeeting {
    std::uint64_t word_label;
    std::uint32_t offset;
    auto operator<=>(const FirstMeeting&) const = default;
};

inline constexpr FirstMeeting latest_meeting{UINT64_MAX, UINT32_MAX};

// Distinct meetings, each with a pair id, in meeting order: a B+-tree whose
// inner nodes count the entries under each child, so that the rank of a
// meeting and the meeting at a rank take one descent, and whose leaves are
// linked for walks in order. Wide nodes keep a descent to a few cache lines
// per level. A node that empties leaves the tree; nodes that merely thin out
// stay.
class MeetingTree {
public:
    MeetingTree() { clear(); }

    std::size_t size() const { return size_; }
    // The meeting must not be in the tree.
    void insert(FirstMeeting meeting, PairId id);
    // The meeting must be in the tree.
    void erase(FirstMeeting meeting);

    // How many meetings come before the meeting.
    std::size_t count_before(FirstMeeting meeting) const;
    // rank < size().
    FirstMeeting meeting_of_rank(std::size_t rank) const;
    // Appends the ids of ranks begin to end (exclusive, end <= size()).
    void ids_of_ranks(std::size_t begin, std::size_t end, std::vector<PairId>& found) const;
    // Appends the ids met at or after low and before high.
    void ids_between(FirstMeeting low, FirstMeeting high, std::vector<PairId>& found) const;

    // Gives each entry the word label label_of(its id); the entries must
    // stay in the order they have.
    template <class LabelOf>
    void relabel(LabelOf label_of) {
        for (std::uint32_t leaf = first_leaf_; leaf != none; leaf = leaves_[leaf].next) {
            Leaf& at = leaves_[leaf];
            for (std::uint32_t i = 0; i < at.size; ++i) {
                at.keys.labels[i] = label_of(at.ids[i]);
            }
        }
        if (height_ > 0) {
            renew_bounds(root_, height_);
        }
    }

private:
    static constexpr std::uint32_t capacity = 64;
    // What a node that overflows at its end keeps.
    static constexpr std::uint32_t fill = capacity * 3 / 4;
    static constexpr std::uint32_t none = UINT32_MAX;
    // The height grows only when the root splits, and a node splits only
    // after at least 16 additions since it was made, so 16 levels would take
    // more than 16^15 insertions.
    static constexpr std::size_t max_height = 16;

    // Meetings as two arrays, labels and offsets, to pack a node tighter.
    struct Keys {
        std::array<std::uint64_t, capacity> labels;
        std::array<std::uint32_t, capacity> offsets;
        FirstMeeting at(std::uint32_t i) const { return {labels[i], offsets[i]}; }
        void set(std::uint32_t i, FirstMeeting meeting) {
            labels[i] = meeting.word_label;
            offsets[i] = meeting.offset;
        }
    };
    struct Leaf {
        std::uint32_t size;
        std::uint32_t previous;
        std::uint32_t next;
        Keys keys;
        std::array<PairId, capacity> ids;
    };
    // Child i takes the meetings from keys.at(i) on (for i > 0: child 0
    // takes all before keys.at(1)); keys.at(0) is the bound that the parent
    // holds for the node.
    struct Inner {
        std::uint32_t size;
        Keys keys;
        std::array<std::uint32_t, capacity> counts;
        std::array<std::uint32_t, capacity> children;
    };
    // An inner node on the way down and the child taken.
    struct Step {
        std::uint32_t node;
        std::uint32_t child;
    };

    void clear();
    std::uint32_t new_leaf();
    std::uint32_t new_inner();
    static std::uint32_t child_for(const Inner& node, FirstMeeting meeting);
    static std::uint32_t position_in(const Leaf& leaf, FirstMeeting meeting);
    // The leaf that holds the meeting's place, and the steps to it.
    std::uint32_t descend(FirstMeeting meeting, std::array<Step, max_height>& path) const;
    // The leaf and the position in it of a rank below size().
    std::pair<std::uint32_t, std::uint32_t> find_rank(std::size_t rank) const;
    static std::uint32_t split_point(std::uint32_t position);
    void split_leaf(std::uint32_t leaf, std::uint32_t keep, std::array<Step, max_height>& path);
    void add_child(std::size_t level, std::array<Step, max_height>& path, std::uint32_t child,
                   FirstMeeting bound, std::uint32_t count);
    void remove_child(std::size_t level, std::array<Step, max_height>& path);
    // Sets the bounds below the node, at `level`, to the first meeting under
    // each child; returns the first meeting under the node.
    FirstMeeting renew_bounds(std::uint32_t node, std::size_t level);

    // Deques, not vectors: growing moves no node, and the memory comes back
    // in pieces rather than by doubling.
    std::deque<Leaf> leaves_;
    std::deque<Inner> inners_;
    std::vector<std::uint32_t> free_leaves_;
    std::vector<std::uint32_t> free_inners_;
    // The root is a leaf at height 0, an inner node above.
    std::uint32_t root_;
    std::size_t height_;
    std::uint32_t first_leaf_;
    std::size_t size_;
};
