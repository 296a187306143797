/*
 * Builds a WORD-mode vocabulary. The file's distinct words are ranked by falling count and
 * appended after the special tokens until vocab_size of them are in. Each user-defined symbol
 * follows, and the finished tables are installed at once.
 */
#include "introsort.h"
#include "tokenizer_model.h"
#include "word_counts.h"

namespace {

bool compare_by_count_desc(const WordCount& a, const WordCount& b) {
    return a.count > b.count;
}

}  // namespace

void TokenizerModel::train_word_level(const std::string& input_file, std::uint64_t vocab_size,
                                      const std::vector<std::string>& user_defined_symbols) {
    std::lock_guard lock(mutex_);
    std::vector<WordCount> ranked_words = count_training_words(input_file);
    introsort(ranked_words.begin(), ranked_words.end(), compare_by_count_desc);

    TokenTables tables;
    tables.add_special_tokens();
    // vocab_size 0 wraps on the first decrement: no limit.
    std::uint64_t countdown = vocab_size;
    for (const WordCount& ranked : ranked_words) {
        // A word already present as a special token is skipped without using up the countdown.
        if (tables.token_to_id.find(ranked.word) != tables.token_to_id.end()) {
            continue;
        }
        tables.append(ranked.word);
        if (--countdown == 0) {
            break;
        }
    }
    for (const std::string& symbol : user_defined_symbols) {
        tables.append(symbol);
    }
    install(std::move(tables));
}
