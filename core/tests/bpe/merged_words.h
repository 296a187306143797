#pragma once

// Training words for tests of the trainer's parts: built from texts as the
// trainer builds them, and rewritten by merges as the trainer rewrites them.

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bpe/symbol_table.h"
#include "bpe/training_words.h"

// The texts as words of count 1, each held as one symbol per byte.
inline std::vector<TrainingWord> words_of(const std::vector<std::string>& texts,
                                          SymbolTable& symbols) {
    std::vector<TrainingWord> words;
    for (const std::string& text : texts) {
        TrainingWord& word = words.emplace_back();
        word.count = 1;
        for (const char byte : text) {
            word.symbols.push_back(symbols.intern(std::string(1, byte)));
        }
    }
    return words;
}

// Distinct words over the alphabet, in byte order, each held as one symbol
// per byte.
inline std::vector<TrainingWord> random_words(const std::string& alphabet, std::size_t count,
                                              SymbolTable& symbols, std::mt19937_64& random) {
    std::vector<std::string> texts;
    while (texts.size() < count) {
        std::string text(1 + random() % 9, 'a');
        for (char& byte : text) {
            byte = alphabet[random() % alphabet.size()];
        }
        texts.push_back(text);
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return words_of(texts, symbols);
}

inline std::vector<std::string> texts_of(const TrainingWord& word, const SymbolTable& symbols) {
    std::vector<std::string> texts;
    for (const SymbolId symbol : word.symbols) {
        texts.push_back(symbols.text(symbol));
    }
    return texts;
}

// Merges the pair wherever it occurs and returns the words rewritten, in id
// order.
inline std::vector<WordId> merge_pair(std::vector<TrainingWord>& words, SymbolTable& symbols,
                                      SymbolId first, SymbolId second) {
    const SymbolId merged = symbols.intern(symbols.text(first) + symbols.text(second));
    std::vector<WordId> changed;
    for (WordId w = 0; w < words.size(); ++w) {
        const WordSymbols& old = words[w].symbols;
        if (!holds_pair(old, first, second)) {
            continue;
        }
        WordSymbols rewritten;
        for (std::size_t i = 0; i < old.size(); ++i) {
            const bool merging = i + 1 < old.size() && old[i] == first && old[i + 1] == second;
            rewritten.push_back(merging ? merged : old[i]);
            i += merging ? 1 : 0;
        }
        words[w].symbols = std::move(rewritten);
        changed.push_back(w);
    }
    return changed;
}

// Merges a pair that a random word holds, wherever it occurs, and returns
// the words rewritten, in id order. Some word must hold a pair.
inline std::vector<WordId> merge_random_pair(std::vector<TrainingWord>& words, SymbolTable& symbols,
                                             std::mt19937_64& random) {
    const TrainingWord* holder = &words[random() % words.size()];
    while (holder->symbols.size() < 2) {
        holder = &words[random() % words.size()];
    }
    const std::size_t at = random() % (holder->symbols.size() - 1);
    return merge_pair(words, symbols, holder->symbols[at], holder->symbols[at + 1]);
}
