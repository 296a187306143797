// Times the plain byte-pair trainer, the one the tests hold the incremental
// trainer to, for a few merge iterations on a corpus. Every iteration of it
// recounts all pairs and rebuilds the word map, so it costs about the same
// from the first iteration to the last (a little less as merges shorten the
// words): the benchmark multiplies this time by the number of merges of a
// whole training.
//
// Usage: plain_trainer_timing <corpus> <iterations>
// Prints one JSON object: count_seconds, alphabet, iterations,
// seconds_per_iteration.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bpe/trainers.h"
#include "token_tables.h"
#include "word_counts.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <corpus> <iterations>\n", argv[0]);
        return 2;
    }
    const std::uint64_t iterations = std::strtoull(argv[2], nullptr, 10);
    auto start = std::chrono::steady_clock::now();
    const std::vector<WordCount> words = count_training_words(argv[1]);
    const double count_seconds = seconds_since(start);

    TokenTables specials;
    specials.add_special_tokens();
    const std::vector<std::string>& vocabulary = specials.id_to_token;
    const std::size_t alphabet = train_bpe_plain(words, 0, vocabulary).size();

    start = std::chrono::steady_clock::now();
    const std::size_t added =
        train_bpe_plain(words, vocabulary.size() + alphabet + iterations, vocabulary).size();
    const double seconds = seconds_since(start);
    const std::size_t merged = added - alphabet;
    std::printf(
        "{\"count_seconds\": %.6f, \"alphabet\": %zu, \"iterations\": %zu, "
        "\"seconds_per_iteration\": %.6f}\n",
        count_seconds, alphabet, merged, seconds / static_cast<double>(merged ? merged : 1));
    return 0;
}
