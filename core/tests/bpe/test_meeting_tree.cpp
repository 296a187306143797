#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bpe/meeting_tree.h"

namespace {

// A run of operations on the tree and on a std::map beside it. Each step
// inserts with weight `inserts` (against `erases`); keys take labels below
// `labels` and offsets below 4, so that a small range keeps the tree near
// empty and a large one makes it wide. `rising` inserts every key above all
// before it. Then `drain` may erase all keys.
enum class Drain { none, random_order, key_order };

struct Workload {
    std::string name;
    std::size_t steps;
    std::uint32_t inserts;
    std::uint32_t erases;
    std::uint64_t labels;
    bool rising;
    Drain drain;
    // Steps between relabellings, 0 for none.
    std::size_t relabel_every;
    // Steps between full comparisons.
    std::size_t check_every;
};

class TreeAndMap {
public:
    explicit TreeAndMap(std::mt19937_64& random) : random_(random) {}

    std::size_t size() const { return map_.size(); }

    void insert(FirstMeeting meeting) {
        const auto id = static_cast<PairId>(meeting_of_id_.size());
        meeting_of_id_.push_back(meeting);
        map_.emplace(meeting, id);
        present_.push_back(id);
        tree_.insert(meeting, id);
    }

    void erase_random() { erase_present(random_() % present_.size()); }

    void erase_first() {
        const PairId first = map_.begin()->second;
        erase_present(std::find(present_.begin(), present_.end(), first) - present_.begin());
    }

    // Labels the keys afresh in their order, with random gaps, as a
    // relabelling of all words does.
    void relabel() {
        std::map<FirstMeeting, PairId> relabelled;
        std::uint64_t label = random_() % 3;
        std::uint64_t last_old = UINT64_MAX;
        for (const auto& [meeting, id] : map_) {
            if (meeting.word_label != last_old) {
                label += 1 + random_() % 3;
                last_old = meeting.word_label;
            }
            meeting_of_id_[id].word_label = label;
            relabelled.emplace(meeting_of_id_[id], id);
        }
        map_.swap(relabelled);
        tree_.relabel([this](PairId id) { return meeting_of_id_[id].word_label; });
    }

    // Every query against the map: each rank, the rank of each key and of
    // the place just after it, and walks between random bounds.
    void expect_same(const std::string& where) {
        ASSERT_EQ(tree_.size(), map_.size()) << where;
        std::vector<PairId> ids;
        tree_.ids_of_ranks(0, map_.size(), ids);
        std::vector<PairId> expected;
        std::size_t rank = 0;
        for (const auto& [meeting, id] : map_) {
            expected.push_back(id);
            ASSERT_EQ(tree_.meeting_of_rank(rank), meeting) << where << ", rank " << rank;
            ASSERT_EQ(tree_.count_before(meeting), rank) << where << ", rank " << rank;
            const FirstMeeting after{meeting.word_label, meeting.offset + 1};
            // No key fits between the two.
            ASSERT_EQ(tree_.count_before(after), rank + 1) << where << ", after rank " << rank;
            ++rank;
        }
        ASSERT_EQ(ids, expected) << where;
        for (int walk = 0; walk < 20 && !map_.empty(); ++walk) {
            const std::size_t begin = random_() % map_.size();
            const std::size_t end = begin + random_() % (map_.size() - begin + 1);
            ids.clear();
            tree_.ids_of_ranks(begin, end, ids);
            ASSERT_EQ(ids, std::vector<PairId>(expected.begin() + begin, expected.begin() + end))
                << where << ", ranks " << begin << " to " << end;
            FirstMeeting low = random_meeting();
            FirstMeeting high = random_meeting();
            if (high < low) {
                std::swap(low, high);
            }
            ids.clear();
            tree_.ids_between(low, high, ids);
            std::vector<PairId> between;
            for (auto at = map_.lower_bound(low); at != map_.end() && at->first < high; ++at) {
                between.push_back(at->second);
            }
            ASSERT_EQ(ids, between) << where << ", between";
        }
    }

    // A key at or near one in the map, or past the last.
    FirstMeeting random_meeting() {
        const FirstMeeting near = meeting_of_id_[present_[random_() % present_.size()]];
        return random_() % 8 == 0 ? latest_meeting
                                  : FirstMeeting{near.word_label, static_cast<std::uint32_t>(
                                                                      near.offset + random_() % 3)};
    }

    bool contains(FirstMeeting meeting) const { return map_.count(meeting) != 0; }
    FirstMeeting last() const { return map_.rbegin()->first; }

private:
    void erase_present(std::size_t at) {
        const FirstMeeting meeting = meeting_of_id_[present_[at]];
        present_[at] = present_.back();
        present_.pop_back();
        tree_.erase(meeting);
        map_.erase(meeting);
    }

    std::mt19937_64& random_;
    MeetingTree tree_;
    std::map<FirstMeeting, PairId> map_;
    std::vector<FirstMeeting> meeting_of_id_;
    // The ids in the map, in no order.
    std::vector<PairId> present_;
};

class MeetingTreeAgrees : public ::testing::TestWithParam<Workload> {};

}  // namespace

TEST_P(MeetingTreeAgrees, WithAnOrderedMap) {
    const Workload& load = GetParam();
    std::mt19937_64 random(load.steps);
    TreeAndMap both(random);
    const std::size_t all_keys = load.labels * 4;
    const std::size_t steps = load.steps + (load.drain == Drain::none ? 0 : load.steps);
    for (std::size_t step = 1; step <= steps; ++step) {
        if (step > load.steps && both.size() == 0) {
            break;
        }
        const bool room = load.rising || both.size() < all_keys;
        const bool inserting =
            step <= load.steps &&
            (both.size() == 0 ||
             (room && random() % (load.inserts + load.erases) < load.inserts));
        if (inserting && load.rising) {
            const FirstMeeting last = both.size() == 0 ? FirstMeeting{} : both.last();
            both.insert(random() % 2 == 0 ? FirstMeeting{last.word_label, last.offset + 1}
                                          : FirstMeeting{last.word_label + 1, 0});
        } else if (inserting) {
            FirstMeeting meeting;
            do {
                meeting = {random() % load.labels, static_cast<std::uint32_t>(random() % 4)};
            } while (both.contains(meeting));
            both.insert(meeting);
        } else if (step > load.steps && load.drain == Drain::key_order) {
            both.erase_first();
        } else {
            both.erase_random();
        }
        if (load.relabel_every != 0 && step % load.relabel_every == 0 && both.size() != 0) {
            both.relabel();
        }
        if (step % load.check_every == 0 || step == load.steps || both.size() == 0) {
            both.expect_same(load.name + ", step " + std::to_string(step));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, MeetingTreeAgrees,
    ::testing::Values(
        // Keys in order only, as the first ranking of all pairs: deep enough
        // for the root to split more than once; then all erased.
        Workload{"rising", 300000, 1, 0, 0, true, Drain::random_order, 0, 100000},
        // Mostly in order with some erased, relabelled now and then.
        Workload{"rising_with_erases", 40000, 3, 1, 0, true, Drain::none, 7000, 5000},
        // Random keys, growing: splits everywhere inside the nodes; then
        // shrinking, relabelled: nodes empty and the root gives way.
        Workload{"growing", 40000, 3, 1, 1000000, false, Drain::random_order, 9000, 2000},
        // Erased from the first key on: whole subtrees empty and the root
        // keeps giving way to its last child.
        Workload{"erased_in_order", 20000, 1, 0, 0, true, Drain::key_order, 0, 250},
        // Random keys at a steady size, relabelled often.
        Workload{"steady", 40000, 11, 10, 20000, false, Drain::none, 1500, 2500},
        // A few keys only: the tree keeps emptying and refilling its root.
        Workload{"near_empty", 4000, 1, 1, 6, false, Drain::none, 50, 7}),
    [](const ::testing::TestParamInfo<Workload>& info) { return info.param.name; });
