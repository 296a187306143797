#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tokenizer_model.h"

// What a caller sees of a model: its vocabulary and, through the joining of
// decoded pieces (a space between them in WORD mode only), its mode.
struct ModelState {
    std::vector<std::string> vocab;
    std::string decoded;
    bool operator==(const ModelState&) const = default;
};

inline ModelState state_of(const TokenizerModel& model) {
    return {model.get_vocab(), model.decode_ids({0, 1})};
}

inline std::ostream& operator<<(std::ostream& out, const ModelState& state) {
    out << state.vocab.size() << " tokens, decoded \"" << state.decoded << "\"";
    return out;
}
