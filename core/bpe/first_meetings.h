#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "pair_index.h"
#include "training_words.h"
#include "word_order.h"

// Where the scan of word_freqs meets a pair first: the label of the word
// (labels rise along word_freqs order) and the byte offset in it. A byte
// offset, unlike a symbol index, stays put when a merge elsewhere in the
// word shortens its symbol array. The label may change inside the tree of
// meetings as long as the order of all keys stays as it was.
struct FirstMeeting {
    mutable std::uint64_t word_label;
    std::uint32_t offset;
    auto operator<=>(const FirstMeeting&) const = default;
};

inline constexpr FirstMeeting latest_meeting{UINT64_MAX, UINT32_MAX};

// The order in which the reference's count of one iteration inserts the
// pairs into its map: the pairs ranked by their first meetings, in a tree
// that finds the pair at any rank. Beside each pair's meeting sits its hash,
// since ties read both of many pairs. A pair is ranked from when it is
// placed at its first holder until a change may have moved its meeting.
//
// Also kept, for the next tie: the earliest meeting ranked or unranked since
// the changes were last forgotten, and those pairs with their hashes, unless
// they outnumber the live pairs or all meetings changed (all_changed()).
class FirstMeetings {
public:
    // Both arguments must outlive the meetings.
    FirstMeetings(const PairIndex& pairs, const WordOrder& order) : pairs_(pairs), order_(order) {}

    // Takes in a new pair of the index, with its hash, unranked.
    void add(PairId id, std::size_t hash);

    bool is_ranked(PairId id) const { return first_words_[id] != no_word; }
    // The word where a ranked pair is met first.
    WordId first_word(PairId id) const { return first_words_[id]; }
    // The meeting and hash of a ranked pair (of an unranked one, the last
    // it had).
    const FirstMeeting& meeting(PairId id) const { return keys_[id].meeting; }
    std::size_t hash(PairId id) const { return keys_[id].hash; }

    void rank(PairId id, WordId first_word, std::uint32_t offset);
    void unrank(PairId id);
    // After words moved (and maybe all were labelled afresh), the words of
    // `moved` (in any order; sorted on return) in new places and the others
    // in the order they had: the ranked pairs take their words' new labels,
    // and every meeting counts as changed.
    void relabel_words(std::vector<WordId>& moved);

    // How many ranked pairs are met before the meeting.
    std::size_t count_before(FirstMeeting meeting) const { return tree_.order_of_key(meeting); }
    FirstMeeting meeting_of_rank(std::size_t rank) const {
        return tree_.find_by_order(rank)->first;
    }
    // Appends the pairs of ranks begin to end (exclusive), in rank order.
    void pairs_of_ranks(std::size_t begin, std::size_t end, std::vector<PairId>& found) const;
    // Appends the pairs met at or after low and before high, in rank order.
    void pairs_between(FirstMeeting low, FirstMeeting high, std::vector<PairId>& found) const;

    FirstMeeting earliest_change() const { return earliest_change_; }
    bool all_changed() const { return all_changed_; }
    const std::vector<std::size_t>& changed_hashes() const { return changed_hashes_; }
    // The pairs ranked or unranked, as often as they were; an id may since
    // stand for another pair.
    const std::vector<PairId>& changed_pairs() const { return changed_pairs_; }
    void forget_changes();

private:
    static constexpr WordId no_word = UINT32_MAX;
    // What ties read of many pairs, in one array so that one read brings both.
    struct TieKey {
        FirstMeeting meeting;
        std::size_t hash;
    };
    using Tree =
        __gnu_pbds::tree<FirstMeeting, PairId, std::less<FirstMeeting>, __gnu_pbds::rb_tree_tag,
                         __gnu_pbds::tree_order_statistics_node_update>;

    void note_change(PairId id);

    const PairIndex& pairs_;
    const WordOrder& order_;
    Tree tree_;
    std::vector<TieKey> keys_;
    // no_word for a pair that is not ranked.
    std::vector<WordId> first_words_;
    FirstMeeting earliest_change_ = latest_meeting;
    std::vector<std::size_t> changed_hashes_;
    std::vector<PairId> changed_pairs_;
    bool all_changed_ = true;
};
