#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "word_count.h"

// One training call merges at most this many times.
inline constexpr std::uint64_t max_merge_rounds = 50001;

// Both trainers take the distinct training words in byte order and the
// tokens of the vocabulary so far, and return the tokens to append to it:
// the byte alphabet, then the merged tokens, each once and none that the
// vocabulary holds (a merge that forms one adds nothing, but counts). Merging
// stops when the vocabulary with those tokens holds vocab_size tokens, when
// no pair is left, or after max_merge_rounds.

// The plain trainer: it counts every pair afresh in every iteration and
// breaks ties by the iteration order of the standard unordered map, which
// is what defines the vocabulary.
std::vector<std::string> train_bpe_plain(const std::vector<WordCount>& words,
                                         std::uint64_t vocab_size,
                                         const std::vector<std::string>& vocabulary);

// The incremental trainer: gives exactly the tokens of train_bpe_plain,
// keeping pair counts and orders up to date from one merge to the next
// instead of recounting.
std::vector<std::string> train_bpe_incremental(const std::vector<WordCount>& words,
                                               std::uint64_t vocab_size,
                                               const std::vector<std::string>& vocabulary);
