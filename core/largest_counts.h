#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The pairs of the largest count, from a heap of (count, pair) entries that
// is only ever pushed to: a changed count is pushed anew, and an entry whose
// count is no longer its pair's is dropped when it reaches the top. A pair
// may have several entries with its current count (a pair id reused, or a
// count that went away and came back); callers see each pair once.
class LargestCounts {
public:
    void push(std::uint64_t count, std::uint32_t pair) {
        entries_.emplace_back(count, pair);
        std::push_heap(entries_.begin(), entries_.end());
    }

    // Appends to tied every pair that holds the largest current count, once,
    // in id order, and returns that count (0 when no pair is left).
    // count_of(pair) is the pair's current count, 0 for a pair that is gone.
    template <class CountOf>
    std::uint64_t largest(CountOf count_of, std::vector<std::uint32_t>& tied) {
        drop_stale(count_of);
        if (entries_.empty()) {
            return 0;
        }
        const std::uint64_t count = entries_.front().first;
        const std::size_t first_tied = tied.size();
        while (!entries_.empty() && entries_.front().first == count) {
            const std::uint32_t pair = entries_.front().second;
            std::pop_heap(entries_.begin(), entries_.end());
            entries_.pop_back();
            if (count_of(pair) == count) {
                tied.push_back(pair);
            }
        }
        std::sort(tied.begin() + first_tied, tied.end());
        tied.erase(std::unique(tied.begin() + first_tied, tied.end()), tied.end());
        for (std::size_t i = first_tied; i < tied.size(); ++i) {
            push(count, tied[i]);
        }
        return count;
    }

    // Rebuilds the heap from the current counts once stale entries
    // outnumber the pairs, which bounds its size.
    template <class CountOf>
    void compact(std::size_t pair_slots, CountOf count_of) {
        if (entries_.size() < 2 * pair_slots + 1024) {
            return;
        }
        entries_.clear();
        for (std::uint32_t pair = 0; pair < pair_slots; ++pair) {
            if (const std::uint64_t count = count_of(pair); count != 0) {
                entries_.emplace_back(count, pair);
            }
        }
        std::make_heap(entries_.begin(), entries_.end());
    }

private:
    template <class CountOf>
    void drop_stale(CountOf count_of) {
        while (!entries_.empty() && count_of(entries_.front().second) != entries_.front().first) {
            std::pop_heap(entries_.begin(), entries_.end());
            entries_.pop_back();
        }
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;
};
