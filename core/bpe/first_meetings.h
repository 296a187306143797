#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meeting_tree.h"
#include "pair_index.h"
#include "training_words.h"
#include "word_order.h"

// The order in which the plain trainer's count of one iteration inserts the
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
    const FirstMeeting& meeting(PairId id) const { return meetings_and_hashes_[id].meeting; }
    std::size_t hash(PairId id) const { return meetings_and_hashes_[id].hash; }

    void rank(PairId id, WordId first_word, std::uint32_t offset);
    void unrank(PairId id);
    // Unranks the pairs met first in the word whose meetings carry the
    // label, and appends them to `unranked`.
    void unrank_word(std::uint64_t word_label, std::vector<PairId>& unranked);
    // After words moved (and maybe all were labelled afresh), the words of
    // `moved` (in any order; sorted on return) in new places and the others
    // in the order they had: the ranked pairs take their words' new labels,
    // and every meeting counts as changed.
    void relabel_words(std::vector<WordId>& moved);

    // How many ranked pairs are met before the meeting.
    std::size_t count_before(FirstMeeting meeting) const { return tree_.count_before(meeting); }
    FirstMeeting meeting_of_rank(std::size_t rank) const { return tree_.meeting_of_rank(rank); }
    // Appends the pairs of ranks begin to end (exclusive), in rank order.
    void pairs_of_ranks(std::size_t begin, std::size_t end, std::vector<PairId>& found) const {
        tree_.ids_of_ranks(begin, end, found);
    }
    // Appends the pairs met at or after low and before high, in rank order.
    void pairs_between(FirstMeeting low, FirstMeeting high, std::vector<PairId>& found) const {
        tree_.ids_between(low, high, found);
    }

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
    struct MeetingAndHash {
        FirstMeeting meeting;
        std::size_t hash;
    };

    void note_change(PairId id);

    const PairIndex& pairs_;
    const WordOrder& order_;
    MeetingTree tree_;
    std::vector<MeetingAndHash> meetings_and_hashes_;
    // no_word for a pair that is not ranked.
    std::vector<WordId> first_words_;
    FirstMeeting earliest_change_ = latest_meeting;
    std::vector<std::size_t> changed_hashes_;
    std::vector<PairId> changed_pairs_;
    // The working list of unrank_word, kept to reuse its storage.
    std::vector<PairId> word_pairs_;
    bool all_changed_ = true;
};
