/*
 * Holds the vocabulary as a token-to-id map and an id-to-token list, and each public method shown
 * locks mutex_. The constructor installs tables holding only the special tokens. install swaps in
 * prepared tables whole, looks up the special ids again and resets bpe_trie_. Training dispatches
 * by mode and records the mode only after training returns.
 */
#include "tokenizer_model.h"

#include <stdexcept>

namespace {

// Initial capacity for both containers.
constexpr std::size_t reserved_tokens = 1024;

std::int32_t id_of(const TokenIdMap& map, std::string_view token) {
    const auto found = map.find(token);
    return found == map.end() ? -1 : found->second;
}

}  // namespace

TokenizerModel::TokenizerModel() {
    id_to_token_list_.reserve(reserved_tokens);
    token_to_id_map_.reserve(reserved_tokens);
    TokenTables tables;
    tables.add_special_tokens();
    install(std::move(tables));
}

void TokenizerModel::install(TokenTables&& tables) noexcept {
    // Swapping hands the old contents to tables, which the caller discards, and cannot throw, so
    // the map and the list change together.
    token_to_id_map_.swap(tables.token_to_id);
    id_to_token_list_.swap(tables.id_to_token);
    // The ids are looked up rather than assumed to be 0 to 3: a loaded vocabulary may lack a
    // special token, which then gets -1.
    pad_id_ = id_of(token_to_id_map_, special_tokens[0]);
    unk_id_ = id_of(token_to_id_map_, special_tokens[1]);
    sos_id_ = id_of(token_to_id_map_, special_tokens[2]);
    eos_id_ = id_of(token_to_id_map_, special_tokens[3]);
    bpe_trie_.reset();
}

void TokenizerModel::train_from_textfile(const std::string& input_file, std::uint64_t vocab_size,
                                         const std::vector<std::string>& user_defined_symbols,
                                         TokenizerMode mode) {
    std::lock_guard lock(mutex_);
    switch (mode) {
    case TokenizerMode::WORD:
        train_word_level(input_file, vocab_size, user_defined_symbols);
        break;
    case TokenizerMode::BPE:
        train_bpe(input_file, vocab_size, user_defined_symbols);
        break;
    default:
        // A model in any other mode would encode and decode nothing at all.
        throw std::invalid_argument("mode must be TokenizerMode.WORD or TokenizerMode.BPE, not " +
                                    std::to_string(static_cast<std::int32_t>(mode)));
    }
    // Stored only once the training has succeeded: a failed training must
    // not apply the old vocabulary by the rules of another mode.
    mode_ = mode;
}

std::int32_t TokenizerModel::token_to_id(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto found = token_to_id_map_.find(token);
    // An absent token gives unk_id_, which is -1 when the vocabulary has no <unk>.
    return found == token_to_id_map_.end() ? unk_id_ : found->second;
}

std::string TokenizerModel::id_to_token(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    // Compares in 64 bits, so a negative id falls through to the fallback: the vocabulary's own
    // <unk> entry, or the literal "<unk>" when it has none.
    const auto size = static_cast<std::int64_t>(id_to_token_list_.size());
    if (id >= 0 && id < size) {
        return id_to_token_list_[static_cast<std::size_t>(id)];
    }
    if (unk_id_ >= 0 && unk_id_ < size) {
        return id_to_token_list_[static_cast<std::size_t>(unk_id_)];
    }
    return special_tokens[1];
}

std::int32_t TokenizerModel::get_token_size() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(id_to_token_list_.size());
}

std::vector<std::string> TokenizerModel::get_vocab() const {
    std::lock_guard lock(mutex_);
    return id_to_token_list_;
}
