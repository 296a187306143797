#include "token_trie.h"

#include <algorithm>
#include <cstring>
#include <utility>

TokenTrie::TokenTrie() : nodes_(1), first_bytes_(1, 0) {}

TokenTrie::TokenTrie(const TokenIdMap& tokens) : TokenTrie() {
    std::vector<std::pair<std::string_view, std::int32_t>> sorted;
    sorted.reserve(tokens.size());
    for (const auto& [token, id] : tokens) {
        if (!token.empty()) {
            sorted.emplace_back(token, id);
        }
    }
    std::sort(sorted.begin(), sorted.end());

    // Built without recursion: a vocabulary of nested tokens ("a", "aa",
    // "aaa", ...) makes the tree as deep as its longest token.
    struct Pending {
        std::uint32_t node;
        std::size_t lo, hi;  // the tokens below the node, a range of sorted
        std::size_t depth;   // bytes from the root to the end of its label
    };
    std::vector<Pending> pending{{0, 0, sorted.size(), 0}};
    while (!pending.empty()) {
        auto [node, lo, hi, depth] = pending.back();
        pending.pop_back();
        if (lo < hi && sorted[lo].first.size() == depth) {
            nodes_[node].id = sorted[lo].second;
            ++lo;
        }
        const auto first_child = static_cast<std::uint32_t>(nodes_.size());
        while (lo < hi) {
            const auto byte = static_cast<unsigned char>(sorted[lo].first[depth]);
            const auto group_end = std::partition_point(
                sorted.begin() + static_cast<std::ptrdiff_t>(lo),
                sorted.begin() + static_cast<std::ptrdiff_t>(hi),
                // Copied: clang before 16 cannot capture a structured binding.
                [&, depth = depth](const auto& entry) {
                    return static_cast<unsigned char>(entry.first[depth]) == byte;
                });
            const auto group_hi = static_cast<std::size_t>(group_end - sorted.begin());
            // The group's shared prefix is that of its first and last token.
            const std::string_view first = sorted[lo].first;
            const std::string_view last = sorted[group_hi - 1].first;
            std::size_t end = depth + 1;
            while (end < first.size() && end < last.size() && first[end] == last[end]) {
                ++end;
            }
            Node child;
            child.label_begin = labels_.size();
            child.label_length = end - depth;
            labels_.append(first.substr(depth, end - depth));
            pending.push_back({static_cast<std::uint32_t>(nodes_.size()), lo, group_hi, end});
            nodes_.push_back(child);
            first_bytes_.push_back(byte);
            lo = group_hi;
        }
        nodes_[node].first_child = first_child;
        nodes_[node].child_count = static_cast<std::uint32_t>(nodes_.size()) - first_child;
    }
    const Node& root = nodes_[0];
    for (std::uint32_t child = root.first_child; child < root.first_child + root.child_count;
         ++child) {
        root_children_[first_bytes_[child]] = child;
    }
}

std::uint32_t TokenTrie::child_of(const Node& node, unsigned char byte) const {
    const auto begin = first_bytes_.begin() + node.first_child;
    const auto end = begin + node.child_count;
    const auto found = std::lower_bound(begin, end, byte);
    return found != end && *found == byte ? static_cast<std::uint32_t>(found - first_bytes_.begin())
                                          : no_node;
}

TokenTrie::Match TokenTrie::longest_match(std::string_view text) const {
    Match best{0, -1};
    if (text.empty()) {
        return best;
    }
    std::uint32_t child = root_children_[static_cast<unsigned char>(text[0])];
    std::size_t pos = 0;
    while (child != no_node) {
        const Node& node = nodes_[child];
        if (node.label_length > text.size() - pos ||
            std::memcmp(labels_.data() + node.label_begin, text.data() + pos,
                        node.label_length) != 0) {
            break;
        }
        pos += node.label_length;
        if (node.id >= 0) {
            best = {pos, node.id};
        }
        if (pos == text.size()) {
            break;
        }
        child = child_of(node, static_cast<unsigned char>(text[pos]));
    }
    return best;
}
