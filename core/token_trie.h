#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "token_tables.h"

// The longest vocabulary entry at the start of a text, found in one walk
// over the text's bytes. A radix tree: each edge holds a run of bytes, so a
// token costs at most two nodes however long it is, and the tree's size is
// bounded by the vocabulary's.
class TokenTrie {
public:
    struct Match {
        std::size_t length;  // 0: no entry is a prefix of the text
        std::int32_t id;
    };

    TokenTrie();
    // Empty tokens are left out: they never match.
    explicit TokenTrie(const TokenIdMap& tokens);

    Match longest_match(std::string_view text) const;

private:
    static constexpr std::uint32_t no_node = 0;  // the root is nobody's child

    struct Node {
        std::size_t label_begin = 0;  // the edge's bytes, in labels_
        std::size_t label_length = 0;
        std::uint32_t first_child = 0;  // children are contiguous in nodes_,
        std::uint32_t child_count = 0;  // in byte order
        std::int32_t id = -1;           // -1: no token ends here
    };

    std::uint32_t child_of(const Node& node, unsigned char byte) const;

    std::string labels_;
    std::vector<Node> nodes_;
    // First byte of each node's label, searched when looking for a child.
    std::vector<unsigned char> first_bytes_;
    // The root's children by byte: the first step of every walk.
    std::array<std::uint32_t, 256> root_children_{};
};
