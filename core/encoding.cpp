#include "tokenizer_model.h"
#include "word_split.h"

// Cuts text into pieces and calls on_piece(piece, id) for each, id pointing
// at the piece's id in the vocabulary, or null when the vocabulary lacks it.
template <typename PieceFn>
void TokenizerModel::cut_text(std::string_view text, PieceFn&& on_piece) const {
    if (mode_ == TokenizerMode::WORD) {
        for_each_word(text, [&](std::string_view word) {
            const auto found = token_to_id_map_.find(word);
            on_piece(word, found == token_to_id_map_.end() ? nullptr : &found->second);
        });
        return;
    }
    // Greedy longest match, in one pass over the text.
    if (!bpe_trie_) {
        bpe_trie_.emplace(token_to_id_map_);
    }
    bpe_trie_->cut(text, on_piece);
}

std::vector<std::int32_t> TokenizerModel::encode_as_ids(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> ids;
    cut_text(text, [&](std::string_view, const std::int32_t* id) {
        ids.push_back(id ? *id : unk_id_);
    });
    return ids;
}

std::vector<std::string> TokenizerModel::encode_as_tokens(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> tokens;
    cut_text(text, [&](std::string_view piece, const std::int32_t* id) {
        tokens.emplace_back(id ? piece : unknown_token);
    });
    return tokens;
}
