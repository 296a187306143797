#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The ids that the incremental trainer's parts share, and its words: the
// distinct training words, each as its symbol array and its count. Merges
// rewrite the symbol arrays; a word's id and count never change.

using SymbolId = std::uint32_t;
using WordId = std::uint32_t;
using PairId = std::uint32_t;

// A word's symbol array. Most words are short, and their symbols sit in the
// word itself, so that reading a word costs one cache line rather than a
// second one elsewhere; a longer word keeps them on the heap. Merges only
// shorten a word, so once built the array never grows.
class WordSymbols {
public:
    WordSymbols() = default;
    WordSymbols(const WordSymbols& other) { *this = other; }
    WordSymbols& operator=(const WordSymbols& other) {
        if (this != &other) {
            size_ = 0;
            for (const SymbolId symbol : other) {
                push_back(symbol);
            }
        }
        return *this;
    }
    WordSymbols(WordSymbols&& other) noexcept { *this = std::move(other); }
    WordSymbols& operator=(WordSymbols&& other) noexcept {
        if (this != &other) {
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, in_word_capacity);
            in_word_ = other.in_word_;
            heap_ = std::move(other.heap_);
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    SymbolId* begin() { return heap_ ? heap_.get() : in_word_.data(); }
    const SymbolId* begin() const { return heap_ ? heap_.get() : in_word_.data(); }
    SymbolId* end() { return begin() + size_; }
    const SymbolId* end() const { return begin() + size_; }
    SymbolId& operator[](std::size_t i) { return begin()[i]; }
    SymbolId operator[](std::size_t i) const { return begin()[i]; }

    void reserve(std::size_t capacity) {
        if (capacity > capacity_) {
            move_to_heap(capacity);
        }
    }
    void push_back(SymbolId symbol) {
        if (size_ == capacity_) {
            move_to_heap(2 * std::size_t{capacity_});
        }
        begin()[size_++] = symbol;
    }
    // Keeps the first `size` symbols, no more than there are.
    void shrink_to(std::size_t size) { size_ = static_cast<std::uint32_t>(size); }

private:
    static constexpr std::uint32_t in_word_capacity = 10;

    void move_to_heap(std::size_t capacity) {
        auto heap = std::make_unique<SymbolId[]>(capacity);
        std::copy(begin(), end(), heap.get());
        heap_ = std::move(heap);
        capacity_ = static_cast<std::uint32_t>(capacity);
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = in_word_capacity;
    std::array<SymbolId, in_word_capacity> in_word_{};
    std::unique_ptr<SymbolId[]> heap_;
};

// One cache line per word.
struct alignas(64) TrainingWord {
    WordSymbols symbols;
    std::uint64_t count;
};
static_assert(sizeof(TrainingWord) == 64);

// Whether first is directly followed by second somewhere in the symbols.
inline bool holds_pair(const WordSymbols& symbols, SymbolId first, SymbolId second) {
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (symbols[i - 1] == first && symbols[i] == second) {
            return true;
        }
    }
    return false;
}
