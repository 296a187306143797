/*
 * Trains a BPE vocabulary from a text file and installs it in the model under its lock: special
 * tokens first, then the trained tokens, then the user-defined symbols.
 */
#include "bpe/trainers.h"
#include "token_tables.h"
#include "tokenizer_model.h"
#include "word_counts.h"

void TokenizerModel::train_bpe(const std::string& input_file, std::uint64_t vocab_size,
                               const std::vector<std::string>& user_defined_symbols) {
    std::lock_guard lock(mutex_);
    const std::vector<WordCount> words = count_training_words(input_file);
    TokenTables tables;
    tables.add_special_tokens();
    // The special tokens are passed in as the vocabulary so far, so the trainer returns none of
    // them and stops once the tables would hold vocab_size tokens.
    for (const std::string& token : train_bpe_incremental(words, vocab_size, tables.id_to_token)) {
        tables.append(token);
    }
    for (const std::string& symbol : user_defined_symbols) {
        tables.append(symbol);
    }
    install(std::move(tables));
}
