#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The standard string hash, callable on views so that lookups copy nothing.
struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view token) const noexcept {
        return std::hash<std::string_view>{}(token);
    }
};

using TokenIdMap = std::unordered_map<std::string, std::int32_t, TokenHash, std::equal_to<>>;

inline constexpr const char* special_tokens[] = {"<pad>", "<unk>", "<sos>", "<eos>"};
// What encoding gives for a piece the vocabulary lacks, and decoding for an
// id or token outside it.
inline constexpr std::string_view unknown_token = special_tokens[1];

// A vocabulary under construction, kept apart from the model until complete.
struct TokenTables {
    TokenIdMap token_to_id;
    std::vector<std::string> id_to_token;

    // Adds the token unless it is already present.
    void append(std::string_view token);
    // Adds the four special tokens when the tables are empty.
    void add_special_tokens();
};
