#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The pairs of the largest count. Counts go into a heap of (count, pair)
// entries that is only ever pushed to: a changed count is pushed anew, and
// an entry whose count is no longer its pair's is dropped when it reaches
// the top. The pairs of the largest count are kept apart from the heap,
// since late in training thousands of pairs share it, and a merge changes
// only a few of them.
class LargestCounts {
public:
    void push(std::uint64_t count, std::uint32_t pair) {
        entries_.emplace_back(count, pair);
        std::push_heap(entries_.begin(), entries_.end());
    }

    // The pairs that hold the largest current count, each once, in id order
    // (empty when no pair is left). count_of(pair) is the pair's current
    // count, 0 for a pair that is gone.
    template <class CountOf>
    const std::vector<std::uint32_t>& largest(CountOf count_of) {
        std::erase_if(top_, [&](std::uint32_t pair) { return count_of(pair) != top_count_; });
        drop_stale(count_of);
        const std::uint64_t next = entries_.empty() ? 0 : entries_.front().first;
        if (top_.empty() || next > top_count_) {
            for (const std::uint32_t pair : top_) {
                push(top_count_, pair);
            }
            top_.clear();
            top_count_ = next;
        }
        if (!entries_.empty() && entries_.front().first == top_count_) {
            take_top_entries(count_of);
        }
        return top_;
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
        top_.clear();
    }

private:
    template <class CountOf>
    void drop_stale(CountOf count_of) {
        while (!entries_.empty() && count_of(entries_.front().second) != entries_.front().first) {
            std::pop_heap(entries_.begin(), entries_.end());
            entries_.pop_back();
        }
    }

    // Moves the heap's entries of top_count_ into top_.
    template <class CountOf>
    void take_top_entries(CountOf count_of) {
        while (!entries_.empty() && entries_.front().first == top_count_) {
            const std::uint32_t pair = entries_.front().second;
            std::pop_heap(entries_.begin(), entries_.end());
            entries_.pop_back();
            if (count_of(pair) == top_count_) {
                top_.push_back(pair);
            }
        }
        std::sort(top_.begin(), top_.end());
        top_.erase(std::unique(top_.begin(), top_.end()), top_.end());
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;
    std::vector<std::uint32_t> top_;
    std::uint64_t top_count_ = 0;
};
