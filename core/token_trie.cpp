#include "token_trie.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

TokenTrie::TokenTrie(const TokenIdMap& tokens)
    : labels_(1, '\0'), nodes_(1), first_bytes_(1, 0), node_of_(1, 0), fallback_(1, 0),
      cuts_like_(1, 0) {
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
    struct Subtree {
        std::uint32_t node;
        std::size_t lo, hi;  // the tokens below the node, a range of sorted
        std::size_t depth;   // bytes from the root to the end of its label
    };
    std::vector<Subtree> pending{{0, 0, sorted.size(), 0}};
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
            labels_.append(first.substr(depth, end - depth));
            // States are 32-bit: one per byte of the tree.
            if (labels_.size() > std::numeric_limits<std::uint32_t>::max()) {
                throw std::length_error("vocabulary too large for encoding");
            }
            Node child;
            child.state = static_cast<std::uint32_t>(labels_.size() - 1);
            child.label_length = static_cast<std::uint32_t>(end - depth);
            child.parent = node;
            child.depth = static_cast<std::uint32_t>(end);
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

    node_of_.resize(labels_.size());
    for (std::uint32_t index = 1; index < nodes_.size(); ++index) {
        const Node& node = nodes_[index];
        std::fill(node_of_.begin() + first_state(node), node_of_.begin() + node.state + 1, index);
    }
    // Breadth first: a state's fallback is shallower than the state, so it
    // is linked before the states that fall back to it.
    fallback_.resize(labels_.size());
    cuts_like_.resize(labels_.size());
    std::vector<std::uint32_t> queue{0};
    queue.reserve(labels_.size());
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::uint32_t state = queue[next];
        const Node& node = nodes_[node_of_[state]];
        if (state != node.state) {
            link(state, state + 1);
            queue.push_back(state + 1);
            continue;
        }
        for (std::uint32_t child = node.first_child; child < node.first_child + node.child_count;
             ++child) {
            link(state, first_state(nodes_[child]));
            queue.push_back(first_state(nodes_[child]));
        }
    }
}

// A state's settling first cuts its longest token prefix off (all of it
// when it is a token; one unknown byte when it has none), then goes on as
// the text would from there. Every state below that token settles as its
// parent does, followed by what the parent's fallback cuts on meeting the
// state's last byte; a token or a state one byte deep cuts itself whole.
// The fallbacks climbed here, summed over a root-to-leaf path, are at most
// its length, which bounds the build by the tokens' bytes.
void TokenTrie::link(std::uint32_t parent, std::uint32_t state) {
    const Node& node = nodes_[node_of_[state]];
    if (parent == 0 || (state == node.state && node.id >= 0)) {
        fallback_[state] = 0;
        cuts_like_[state] = state;
        return;
    }
    const auto byte = static_cast<unsigned char>(labels_[state]);
    bool cuts_more = false;
    std::uint32_t from = fallback_[parent];
    for (;;) {
        const std::uint32_t next = step(from, byte);
        if (next != no_state) {
            fallback_[state] = next;
            break;
        }
        cuts_more = true;
        if (from == 0) {
            fallback_[state] = 0;
            break;
        }
        from = fallback_[from];
    }
    cuts_like_[state] = cuts_more ? state : cuts_like_[parent];
}

std::uint32_t TokenTrie::child_of(const Node& node, unsigned char byte) const {
    const auto begin = first_bytes_.begin() + node.first_child;
    const auto end = begin + node.child_count;
    const auto found = std::lower_bound(begin, end, byte);
    return found != end && *found == byte ? static_cast<std::uint32_t>(found - first_bytes_.begin())
                                          : no_node;
}

std::uint32_t TokenTrie::step(std::uint32_t state, unsigned char byte) const {
    const std::uint32_t index = node_of_[state];
    const Node& node = nodes_[index];
    if (state != node.state) {
        return static_cast<unsigned char>(labels_[state + 1]) == byte ? state + 1 : no_state;
    }
    const std::uint32_t child = index == 0 ? root_children_[byte] : child_of(node, byte);
    return child == no_node ? no_state : first_state(nodes_[child]);
}

std::uint32_t TokenTrie::parent_state(std::uint32_t state) const {
    const Node& node = nodes_[node_of_[state]];
    return state != first_state(node) ? state - 1 : nodes_[node.parent].state;
}
