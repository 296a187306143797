/*
 * Turns ids or tokens back into text under the model's lock, writing unknown_token for every id or
 * token the vocabulary lacks and joining pieces by the model's mode.
 */
#include "tokenizer_model.h"

namespace {

// Joins decoded pieces: WORD puts one space before every piece once the
// result is non-empty, BPE concatenates.
void append_piece(std::string& text, std::string_view piece, TokenizerMode mode) {
    if (mode == TokenizerMode::WORD && !text.empty()) {
        text += ' ';
    }
    text += piece;
}

}  // namespace

std::string TokenizerModel::decode_ids(const std::vector<std::int32_t>& ids) const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::int32_t id : ids) {
        // The sign check comes first, so the cast to size_t never turns a negative id into a large
        // index; negative ids and ids at or past the list's size are unknown.
        const bool known = id >= 0 && static_cast<std::size_t>(id) < id_to_token_list_.size();
        append_piece(text, known ? std::string_view(id_to_token_list_[static_cast<std::size_t>(id)])
                                 : unknown_token,
                     mode_);
    }
    return text;
}

std::string TokenizerModel::decode_tokens(const std::vector<std::string>& tokens) const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& token : tokens) {
        // A token is kept only when the map holds it exactly; in WORD mode, tokens "a" and "b"
        // give "a b".
        const bool known = token_to_id_map_.find(token) != token_to_id_map_.end();
        append_piece(text, known ? std::string_view(token) : unknown_token, mode_);
    }
    return text;
}
