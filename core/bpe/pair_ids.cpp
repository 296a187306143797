/*
 * Implements the open-addressing table: slot_of probes from a key's hashed home, erase fills the
 * gap by shifting later entries back, and grow doubles the table and reinserts its entries.
 */
#include "pair_ids.h"

#include <utility>

// The slot that holds key, or the empty slot where it would go.
std::size_t PairIds::slot_of(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    // find_or_add grows the table before it passes half full, so an empty slot always ends this
    // probe.
    while (slots_[i].id != none && slots_[i].key != key) {
        i = (i + 1) & mask;
    }
    return i;
}

std::uint32_t PairIds::find(std::uint32_t first, std::uint32_t second) const {
    if (slots_.empty()) {
        return none;
    }
    return slots_[slot_of(key_of(first, second))].id;
}

void PairIds::erase(std::uint32_t first, std::uint32_t second) {
    if (slots_.empty()) {
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slot_of(key_of(first, second));
    if (slots_[hole].id == none) {
        return;
    }
    --used_;
    // Moves back every following entry whose probe run passes the hole.
    for (std::size_t i = (hole + 1) & mask; slots_[i].id != none; i = (i + 1) & mask) {
        const std::size_t wanted = home(slots_[i].key);
        // Moves the entry when the hole lies on its cyclic run from home to i. With hole 5 and i
        // 7, an entry homed at 4 moves; one homed at 6 stays.
        if (((i - wanted) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = slots_[i];
            hole = i;
        }
    }
    slots_[hole].id = none;
}

void PairIds::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    // shift_ becomes 64 minus log2 of the size; 64 slots give 58, so home keeps the product's top
    // 6 bits.
    shift_ = 64;
    for (std::size_t size = slots_.size(); size > 1; size /= 2) {
        --shift_;
    }
    for (const Slot& slot : old) {
        if (slot.id != none) {
            slots_[slot_of(slot.key)] = slot;
        }
    }
}
