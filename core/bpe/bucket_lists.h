#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The ids whose hash lands in each bucket of one bucket count, each bucket
// in two parts, inner and outer, as doubly linked lists: adding, removing
// and moving an id costs the same whatever the length of its list, and a
// walk of one part never touches the ids of the other.
class BucketLists {
public:
    static constexpr std::uint32_t none = UINT32_MAX;

    explicit BucketLists(std::size_t bucket_count)
        : bucket_count_(bucket_count), heads_(2 * bucket_count, none) {}

    std::size_t bucket_count() const { return bucket_count_; }

    void add(std::uint32_t id, std::size_t hash, bool inner) {
        if (records_.size() <= id) {
            records_.resize(id + 1);
            inner_.resize(id + 1);
        }
        Record& record = records_[id];
        inner_[id] = inner;
        std::uint32_t& head = heads_[head_of(hash % bucket_count_, inner)];
        record.next = head;
        record.previous = none;
        if (head != none) {
            records_[head].previous = id;
        }
        head = id;
    }

    // id must have been added with the same hash.
    void remove(std::uint32_t id, std::size_t hash) {
        const Record& record = records_[id];
        if (record.previous == none) {
            heads_[head_of(hash % bucket_count_, inner_[id])] = record.next;
        } else {
            records_[record.previous].next = record.next;
        }
        if (record.next != none) {
            records_[record.next].previous = record.previous;
        }
    }

    bool is_inner(std::uint32_t id) const { return inner_[id]; }

    // Puts an id that was added with the hash into the given part.
    void place(std::uint32_t id, std::size_t hash, bool inner) {
        if (is_inner(id) != inner) {
            remove(id, hash);
            add(id, hash, inner);
        }
    }

    // The ids of one part of a bucket: first(bucket, inner), then next(id)
    // until none.
    std::uint32_t first(std::size_t bucket, bool inner) const {
        return heads_[head_of(bucket, inner)];
    }
    std::uint32_t next(std::uint32_t id) const { return records_[id].next; }

private:
    // The links alone, so that a walk reads eight bytes per id.
    struct Record {
        std::uint32_t next;
        std::uint32_t previous;
    };

    static std::size_t head_of(std::size_t bucket, bool inner) { return 2 * bucket + inner; }

    std::size_t bucket_count_;
    std::vector<std::uint32_t> heads_;
    std::vector<Record> records_;
    std::vector<std::uint8_t> inner_;
};
