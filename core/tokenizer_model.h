#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "token_tables.h"
#include "token_trie.h"

enum class TokenizerMode : std::int32_t { WORD = 0, BPE = 1 };

// One vocabulary with its mode. Every public operation holds mutex_ for its
// whole run; trainings and loads build their tables aside and swap them in
// only when complete, so a failure leaves the model exactly as it was.
class TokenizerModel {
public:
    TokenizerModel();
    TokenizerModel(const TokenizerModel&) = delete;
    TokenizerModel& operator=(const TokenizerModel&) = delete;

    void train_from_textfile(const std::string& input_file, std::uint64_t vocab_size,
                             const std::vector<std::string>& user_defined_symbols,
                             TokenizerMode mode);
    void save_model(const std::string& path) const;
    void load_model(const std::string& path);

    std::vector<std::int32_t> encode_as_ids(const std::string& text) const;
    std::vector<std::string> encode_as_tokens(const std::string& text) const;
    std::string decode_ids(const std::vector<std::int32_t>& ids) const;
    std::string decode_tokens(const std::vector<std::string>& tokens) const;

    std::int32_t token_to_id(const std::string& token) const;
    std::string id_to_token(std::int32_t id) const;
    std::int32_t get_token_size() const;
    std::vector<std::string> get_vocab() const;

private:
    void train_word_level(const std::string& input_file, std::uint64_t vocab_size,
                          const std::vector<std::string>& user_defined_symbols);
    void train_bpe(const std::string& input_file, std::uint64_t vocab_size,
                   const std::vector<std::string>& user_defined_symbols);
    void install(TokenTables&& tables) noexcept;

    // Cuts text into pieces by the rules of mode_; see encoding.cpp.
    template <typename PieceFn>
    void cut_text(std::string_view text, PieceFn&& on_piece) const;

    mutable std::recursive_mutex mutex_;
    TokenIdMap token_to_id_map_;
    std::vector<std::string> id_to_token_list_;
    TokenizerMode mode_ = TokenizerMode::WORD;
    std::int32_t unk_id_ = -1;
    std::int32_t pad_id_ = -1;
    std::int32_t sos_id_ = -1;
    std::int32_t eos_id_ = -1;
    // The vocabulary as a trie for BPE encoding; built by the first BPE
    // encoding after install (under mutex_), so WORD models never pay for it.
    mutable std::optional<TokenTrie> bpe_trie_;
};
