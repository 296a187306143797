#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "token_tables.h"

// The rules the fast paths implement, transcribed as plainly as they can be
// said, for checking the fast paths against.

// Each token's id; a repeated token maps to its last id.
inline TokenIdMap map_of(const std::vector<std::string>& tokens) {
    TokenIdMap map;
    for (std::size_t id = 0; id < tokens.size(); ++id) {
        map.insert_or_assign(tokens[id], static_cast<std::int32_t>(id));
    }
    return map;
}

struct Piece {
    std::string text;
    std::int32_t id;  // -1: no entry
    bool operator==(const Piece&) const = default;
};

// Greedy longest match: at each position try every candidate copy from the
// longest down, one hash lookup each.
inline std::vector<Piece> plain_longest_match(const TokenIdMap& map, const std::string& text) {
    std::size_t longest = 0;
    for (const auto& entry : map) {
        longest = std::max(longest, entry.first.size());
    }
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = std::min(longest, text.size() - pos);
        for (; length > 0; --length) {
            const std::string candidate = text.substr(pos, length);
            const auto found = map.find(candidate);
            if (found != map.end()) {
                pieces.push_back({candidate, found->second});
                break;
            }
        }
        if (length == 0) {
            pieces.push_back({text.substr(pos, 1), -1});
            length = 1;
        }
        pos += length;
    }
    return pieces;
}

// The words of a text as the standard stream extraction gives them.
inline std::vector<std::string> stream_words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// The words of a file's contents read line by line, each line split by
// stream extraction.
inline std::vector<std::string> line_by_line_words(const std::string& contents) {
    std::vector<std::string> words;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string& word : stream_words(line)) {
            words.push_back(word);
        }
    }
    return words;
}
