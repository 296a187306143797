/*
 * Trains byte-pair merges directly: each round recounts every adjacent symbol pair over all
 * distinct words, weighted by their counts, merges the pair with the largest count in every word
 * and adds its text as a token. Among pairs of equal count, the one the unordered map visits first
 * wins, so the result follows the map's hash and bucket layout. Training stops when the vocabulary
 * reaches vocab_size, when no pairs remain, or when the round limit is hit.
 */
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "added_tokens.h"
#include "trainers.h"

namespace {

using Symbols = std::vector<std::string>;
using SymbolPair = std::pair<std::string, std::string>;

struct pair_hash {
    std::size_t operator()(const SymbolPair& pair) const noexcept {
        const std::hash<std::string> hash;
        // Combines the two string hashes the same way SymbolTable::pair_hash does, so the map's
        // bucket layout can be reproduced from symbol ids.
        return hash(pair.first) ^ (hash(pair.second) << 1);
    }
};

// Rewrites left to right without overlap: merging (a, a) in a a a gives aa a.
Symbols merge_pair(const Symbols& symbols, const SymbolPair& pair, const std::string& merged) {
    Symbols rewritten;
    std::size_t i = 0;
    while (i < symbols.size()) {
        if (i + 1 < symbols.size() && symbols[i] == pair.first && symbols[i + 1] == pair.second) {
            rewritten.push_back(merged);
            i += 2;
        } else {
            rewritten.push_back(symbols[i]);
            i += 1;
        }
    }
    return rewritten;
}

}  // namespace

std::vector<std::string> train_bpe_plain(const std::vector<WordCount>& words,
                                         std::uint64_t vocab_size,
                                         const std::vector<std::string>& vocabulary) {
    AddedTokens added(vocabulary);
    std::map<Symbols, std::uint64_t> word_freqs;
    for (const WordCount& word : words) {
        Symbols symbols;
        // Each byte starts as a symbol of its own.
        for (const char byte : word.word) {
            symbols.emplace_back(1, byte);
        }
        word_freqs.emplace(std::move(symbols), word.count);
    }
    for (const auto& [symbols, count] : word_freqs) {
        for (const std::string& symbol : symbols) {
            added.add(symbol);
        }
    }
    if (added.vocabulary_size() >= vocab_size) {
        return added.take_tokens();
    }
    for (std::uint64_t round = 1;; ++round) {
        std::unordered_map<SymbolPair, std::uint64_t, pair_hash> pair_counts;
        for (const auto& [symbols, count] : word_freqs) {
            for (std::size_t i = 1; i < symbols.size(); ++i) {
                pair_counts[{symbols[i - 1], symbols[i]}] += count;
            }
        }
        if (pair_counts.empty()) {
            return added.take_tokens();
        }
        const SymbolPair* best = nullptr;
        std::uint64_t best_count = 0;
        for (const auto& [pair, count] : pair_counts) {
            // Strictly greater keeps the first pair visited among equal counts.
            if (count > best_count) {
                best = &pair;
                best_count = count;
            }
        }
        const std::string merged = best->first + best->second;
        added.add(merged);

        std::map<Symbols, std::uint64_t> rewritten;
        for (const auto& [symbols, count] : word_freqs) {
            rewritten.emplace(merge_pair(symbols, *best, merged), count);
        }
        word_freqs = std::move(rewritten);

        if (added.vocabulary_size() >= vocab_size || round == max_merge_rounds) {
            return added.take_tokens();
        }
    }
}
