#include "first_meetings.h"

#include <algorithm>

void FirstMeetings::add(PairId id, std::size_t hash) {
    if (id >= keys_.size()) {
        keys_.resize(id + 1);
        first_words_.resize(id + 1);
    }
    keys_[id].hash = hash;
    first_words_[id] = no_word;
}

void FirstMeetings::rank(PairId id, WordId first_word, std::uint32_t offset) {
    first_words_[id] = first_word;
    TieKey& key = keys_[id];
    key.meeting = {order_.label(first_word), offset};
    tree_.insert({key.meeting, id});
    note_change(id);
}

void FirstMeetings::unrank(PairId id) {
    const TieKey& key = keys_[id];
    tree_.erase(key.meeting);
    first_words_[id] = no_word;
    note_change(id);
}

// The pairs met first in a word that stayed keep their order among each
// other, so their keys are rewritten in place; only the pairs of moved words
// leave the tree and enter it again.
void FirstMeetings::relabel_words(std::vector<WordId>& moved) {
    std::sort(moved.begin(), moved.end());
    std::vector<PairId> again;
    for (PairId id = 0; id < keys_.size(); ++id) {
        if (is_ranked(id) && std::binary_search(moved.begin(), moved.end(), first_words_[id])) {
            tree_.erase(keys_[id].meeting);
            again.push_back(id);
        }
    }
    for (auto& [meeting, id] : tree_) {
        meeting.word_label = order_.label(first_words_[id]);
        keys_[id].meeting.word_label = meeting.word_label;
    }
    for (const PairId id : again) {
        FirstMeeting& meeting = keys_[id].meeting;
        meeting.word_label = order_.label(first_words_[id]);
        tree_.insert({meeting, id});
    }
    // No meeting compares with one from before.
    earliest_change_ = FirstMeeting{};
    all_changed_ = true;
    changed_hashes_.clear();
    changed_pairs_.clear();
}

void FirstMeetings::pairs_of_ranks(std::size_t begin, std::size_t end,
                                   std::vector<PairId>& found) const {
    if (begin >= end) {
        return;
    }
    auto next = tree_.find_by_order(begin);
    for (std::size_t rank = begin; rank < end; ++rank, ++next) {
        found.push_back(next->second);
    }
}

void FirstMeetings::pairs_between(FirstMeeting low, FirstMeeting high,
                                  std::vector<PairId>& found) const {
    for (auto next = tree_.lower_bound(low); next != tree_.end() && next->first < high; ++next) {
        found.push_back(next->second);
    }
}

void FirstMeetings::forget_changes() {
    earliest_change_ = latest_meeting;
    changed_hashes_.clear();
    changed_pairs_.clear();
    all_changed_ = false;
}

void FirstMeetings::note_change(PairId id) {
    const TieKey& key = keys_[id];
    earliest_change_ = std::min(earliest_change_, key.meeting);
    if (all_changed_) {
        return;
    }
    if (changed_hashes_.size() < pairs_.live_count()) {
        changed_hashes_.push_back(key.hash);
        changed_pairs_.push_back(id);
    } else {
        all_changed_ = true;
        changed_hashes_.clear();
        changed_pairs_.clear();
    }
}
