#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// The tokens that training adds to a vocabulary, in the order they come: a
// token that the vocabulary or an earlier addition holds adds nothing.
class AddedTokens {
public:
    explicit AddedTokens(const std::vector<std::string>& vocabulary)
        : present_(vocabulary.begin(), vocabulary.end()), vocabulary_size_(vocabulary.size()) {}

    // Looks the token up before inserting it, as most tokens offered (the
    // symbols of every word) are present already.
    void add(const std::string& token) {
        if (present_.find(token) == present_.end()) {
            present_.insert(token);
            tokens_.push_back(token);
        }
    }
    // The size of the vocabulary with the added tokens.
    std::size_t vocabulary_size() const { return vocabulary_size_ + tokens_.size(); }
    std::vector<std::string> take_tokens() { return std::move(tokens_); }

private:
    std::unordered_set<std::string> present_;
    std::size_t vocabulary_size_;
    std::vector<std::string> tokens_;
};
