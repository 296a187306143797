#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The ids whose hash lands in each bucket of one bucket count, as doubly
// linked lists: adding and removing an id costs the same whatever the
// length of its bucket's list.
class BucketLists {
public:
    static constexpr std::uint32_t none = UINT32_MAX;

    explicit BucketLists(std::size_t bucket_count)
        : bucket_count_(bucket_count), heads_(bucket_count, none) {}

    std::size_t bucket_count() const { return bucket_count_; }

    void add(std::uint32_t id, std::size_t hash) {
        if (next_.size() <= id) {
            next_.resize(id + 1, none);
            previous_.resize(id + 1, none);
        }
        std::uint32_t& head = heads_[hash % bucket_count_];
        next_[id] = head;
        previous_[id] = none;
        if (head != none) {
            previous_[head] = id;
        }
        head = id;
    }

    // id must have been added with the same hash.
    void remove(std::uint32_t id, std::size_t hash) {
        const std::uint32_t next = next_[id];
        const std::uint32_t previous = previous_[id];
        if (previous == none) {
            heads_[hash % bucket_count_] = next;
        } else {
            next_[previous] = next;
        }
        if (next != none) {
            previous_[next] = previous;
        }
    }

    // The ids of one bucket: first(bucket), then next(id) until none.
    std::uint32_t first(std::size_t bucket) const { return heads_[bucket]; }
    std::uint32_t next(std::uint32_t id) const { return next_[id]; }

private:
    std::size_t bucket_count_;
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint32_t> previous_;
};
