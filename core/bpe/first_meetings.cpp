#include "first_meetings.h"

#include <algorithm>

void FirstMeetings::add(PairId id, std::size_t hash) {
    if (id >= meetings_and_hashes_.size()) {
        meetings_and_hashes_.resize(id + 1);
        first_words_.resize(id + 1);
    }
    meetings_and_hashes_[id].hash = hash;
    first_words_[id] = no_word;
}

void FirstMeetings::rank(PairId id, WordId first_word, std::uint32_t offset) {
    first_words_[id] = first_word;
    FirstMeeting& meeting = meetings_and_hashes_[id].meeting;
    meeting = {order_.label(first_word), offset};
    tree_.insert(meeting, id);
    note_change(id);
}

void FirstMeetings::unrank(PairId id) {
    tree_.erase(meetings_and_hashes_[id].meeting);
    first_words_[id] = no_word;
    note_change(id);
}

// Meetings in one word share its label and differ in offset, so they lie
// side by side in the tree.
void FirstMeetings::unrank_word(std::uint64_t word_label, std::vector<PairId>& unranked) {
    word_pairs_.clear();
    tree_.ids_between({word_label, 0}, {word_label + 1, 0}, word_pairs_);
    for (const PairId id : word_pairs_) {
        unrank(id);
        unranked.push_back(id);
    }
}

// The pairs met first in a word that stayed keep their order among each
// other, so their meetings are rewritten in place; only the pairs of moved
// words leave the tree and enter it again.
void FirstMeetings::relabel_words(std::vector<WordId>& moved) {
    std::sort(moved.begin(), moved.end());
    std::vector<PairId> again;
    for (PairId id = 0; id < meetings_and_hashes_.size(); ++id) {
        if (!is_ranked(id)) {
            continue;
        }
        FirstMeeting& meeting = meetings_and_hashes_[id].meeting;
        if (std::binary_search(moved.begin(), moved.end(), first_words_[id])) {
            tree_.erase(meeting);
            again.push_back(id);
        }
        meeting.word_label = order_.label(first_words_[id]);
    }
    tree_.relabel([this](PairId id) { return meetings_and_hashes_[id].meeting.word_label; });
    for (const PairId id : again) {
        tree_.insert(meetings_and_hashes_[id].meeting, id);
    }
    // No meeting compares with one from before.
    earliest_change_ = FirstMeeting{};
    all_changed_ = true;
    changed_hashes_.clear();
    changed_pairs_.clear();
}

void FirstMeetings::forget_changes() {
    earliest_change_ = latest_meeting;
    changed_hashes_.clear();
    changed_pairs_.clear();
    all_changed_ = false;
}

void FirstMeetings::note_change(PairId id) {
    const MeetingAndHash& changed = meetings_and_hashes_[id];
    earliest_change_ = std::min(earliest_change_, changed.meeting);
    if (all_changed_) {
        return;
    }
    if (changed_hashes_.size() < pairs_.live_count()) {
        changed_hashes_.push_back(changed.hash);
        changed_pairs_.push_back(id);
    } else {
        all_changed_ = true;
        changed_hashes_.clear();
        changed_pairs_.clear();
    }
}
