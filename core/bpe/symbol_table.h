#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "symbol_labels.h"
#include "training_words.h"

// The symbols of a training run, each text once under a dense id, with what
// the other parts read of a symbol by its id: its text, its standard string
// hash (which makes the hash of a pair), its length in bytes (which makes
// byte offsets) and a label that rises with the byte order of the texts
// (which makes word comparisons cheap).
class SymbolTable {
public:
    SymbolTable() = default;
    // The labels refer to the texts.
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // The id of the text, added when the text is new.
    SymbolId intern(const std::string& text);

    std::size_t size() const { return texts_.size(); }
    const std::string& text(SymbolId symbol) const { return texts_[symbol]; }
    std::uint32_t length(SymbolId symbol) const { return lengths_[symbol]; }
    const SymbolLabels& labels() const { return labels_; }
    // The hash that the plain trainer's pair map gives the pair (first,
    // second).
    std::size_t pair_hash(SymbolId first, SymbolId second) const {
        return hashes_[first] ^ (hashes_[second] << 1);
    }

private:
    std::vector<std::string> texts_;
    SymbolLabels labels_{texts_};
    std::vector<std::size_t> hashes_;
    std::vector<std::uint32_t> lengths_;
    std::unordered_map<std::string, SymbolId> ids_;
};
