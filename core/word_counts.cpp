#include "word_counts.h"

#include <algorithm>
#include <string_view>

#include "training_file.h"

namespace {

// The first bytes of a word as a big-endian integer, zero-padded: integers
// compare as the bytes do, and a word that is a prefix of another compares
// no greater.
std::uint64_t big_endian_head(std::string_view bytes) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0);
    }
    return head;
}

// Counts words in one flat table with linear probing. A slot holds the first
// 16 bytes of its word, so most lookups read nothing but the slot, where a
// node-based map follows pointers to a node and then to the word's bytes.
// The words themselves are kept one after another in one string.
class WordTable {
public:
    WordTable() : slots_(1024) {}

    void add(std::string_view word) {
        if (2 * (used_ + 1) > slots_.size()) {
            grow();
        }
        const Head head = head_of(word);
        std::size_t at = home(head, word);
        for (;; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (slot.count == 0) {
                slot = {head, 1, words_.size(), word.size()};
                words_.append(word);
                ++used_;
                return;
            }
            if (slot.head == head && slot.length == word.size() &&
                (word.size() <= 16 || word_of(slot) == word)) {
                ++slot.count;
                return;
            }
        }
    }

    // The words in byte order, with their counts.
    std::vector<WordCount> sorted_words() {
        std::erase_if(slots_, [](const Slot& slot) { return slot.count == 0; });
        std::sort(slots_.begin(), slots_.end(), [this](const Slot& a, const Slot& b) {
            if (a.head != b.head) {
                return a.head < b.head;
            }
            return word_of(a) < word_of(b);
        });
        std::vector<WordCount> words;
        words.reserve(slots_.size());
        for (const Slot& slot : slots_) {
            words.push_back({std::string(word_of(slot)), slot.count});
        }
        return words;
    }

private:
    struct Head {
        std::uint64_t first;
        std::uint64_t second;
        auto operator<=>(const Head&) const = default;
    };
    struct Slot {
        Head head;
        // 0 for an empty slot.
        std::uint64_t count;
        std::size_t start;
        std::size_t length;
    };

    static Head head_of(std::string_view word) {
        return {big_endian_head(word), big_endian_head(word.substr(std::min<std::size_t>(8, word.size())))};
    }

    std::size_t home(const Head& head, std::string_view word) const {
        std::uint64_t hash = (head.first ^ (head.second * 0x9E3779B97F4A7C15ULL)) + word.size();
        for (std::size_t i = 16; i < word.size(); i += 8) {
            hash = (hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9ULL + big_endian_head(word.substr(i));
        }
        hash ^= hash >> 32;
        // Fibonacci hashing: the top bits of the product spread nearby keys.
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    std::string_view word_of(const Slot& slot) const {
        return std::string_view(words_).substr(slot.start, slot.length);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Slot& slot : old) {
            if (slot.count == 0) {
                continue;
            }
            std::size_t at = home(slot.head, word_of(slot));
            while (slots_[at].count != 0) {
                at = (at + 1) & (slots_.size() - 1);
            }
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    // 64 minus log2 of the slot count.
    unsigned shift_ = 54;
    std::string words_;
};

}  // namespace

std::vector<WordCount> count_training_words(const std::string& input_file) {
    WordTable table;
    for_each_training_word(input_file, [&table](std::string_view word) { table.add(word); });
    return table.sorted_words();
}
