#pragma once

#include <cstdint>
#include <vector>

// Ids of symbol pairs by their (first, second) symbol ids, in one flat
// table with linear probing: a lookup reads one or two cache lines where a
// node-based map follows pointers. Deletion shifts the following entries
// back, so no tombstones pile up.
class PairIds {
public:
    static constexpr std::uint32_t none = UINT32_MAX;

    std::uint32_t find(std::uint32_t first, std::uint32_t second) const;
    // The id stored for the pair; when there is none, stores and returns
    // make_id().
    template <class MakeId>
    std::uint32_t find_or_add(std::uint32_t first, std::uint32_t second, MakeId make_id);
    void erase(std::uint32_t first, std::uint32_t second);

private:
    struct Slot {
        std::uint64_t key;
        std::uint32_t id = none;
    };

    static std::uint64_t key_of(std::uint32_t first, std::uint32_t second) {
        return (std::uint64_t{first} << 32) | second;
    }
    std::size_t home(std::uint64_t key) const {
        // Fibonacci hashing: the top bits of the product spread nearby keys.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    std::size_t slot_of(std::uint64_t key) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    unsigned shift_ = 64;
};

template <class MakeId>
std::uint32_t PairIds::find_or_add(std::uint32_t first, std::uint32_t second, MakeId make_id) {
    if (2 * (used_ + 1) > slots_.size()) {
        grow();
    }
    const std::uint64_t key = key_of(first, second);
    Slot& slot = slots_[slot_of(key)];
    if (slot.id == none) {
        slot.key = key;
        slot.id = make_id();
        ++used_;
    }
    return slot.id;
}
