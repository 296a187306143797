#pragma once

#include <cstdint>
#include <vector>

#include "token_tables.h"
#include "word_counts.h"

// One training call merges at most this many times.
inline constexpr std::uint64_t max_merge_rounds = 50001;

// Appends the byte alphabet and the merged tokens to tables, given the
// distinct training words in byte order. Merging stops when tables hold
// vocab_size tokens, when no pair is left, or after max_merge_rounds.
//
// The plain trainer: it counts every pair afresh in every iteration and
// breaks ties by the iteration order of the standard unordered map, which
// is what defines the vocabulary.
void train_bpe_plain(const std::vector<WordCount>& words, std::uint64_t vocab_size,
                     TokenTables& tables);

// The incremental trainer: gives exactly the tokens of train_bpe_plain,
// keeping pair counts and orders up to date from one merge to the next
// instead of recounting.
void train_bpe_incremental(const std::vector<WordCount>& words, std::uint64_t vocab_size,
                           TokenTables& tables);
