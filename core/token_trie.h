#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "token_tables.h"

// Cuts a text greedily into the longest vocabulary entries, in one pass
// over its bytes whatever the vocabulary: the walk never steps back in the
// text, however far a long entry matched before the text left it, and reads
// a byte again only after cutting a piece, so the work is linear in the text.
//
// A radix tree over the tokens, with one state per byte of every edge: a
// state stands for the prefix of a token that leads to it. When the text
// leaves the tree at state s, the greedy cut of what s read is settled by s
// alone: pieces are cut off its front (the longest token, or one unknown
// byte) until what is left is again a state, fallback_[s], from which the
// walk goes on. This is the failure link of a string-matching automaton,
// with the pieces cut on the way as its output.
class TokenTrie {
public:
    // Empty tokens are left out: they never match. Built in time
    // proportional to the tokens' bytes.
    explicit TokenTrie(const TokenIdMap& tokens);

    // Calls on_piece(piece, id) for each piece of text, in order: id points
    // at the longest entry that starts there, or is null for a byte that
    // starts no entry (a piece of one byte).
    template <typename PieceFn>
    void cut(std::string_view text, PieceFn&& on_piece) const;

private:
    static constexpr std::uint32_t no_node = 0;   // the root is nobody's child
    static constexpr std::uint32_t no_state = 0;  // nor is its state
    static constexpr int settle_state = -1;

    struct Node {
        std::uint32_t state = 0;         // its own state, the last of its label's
        std::uint32_t label_length = 0;  // label bytes: labels_[state - length + 1 .. state]
        std::uint32_t first_child = 0;   // children are contiguous in nodes_,
        std::uint32_t child_count = 0;   // in byte order
        std::uint32_t parent = 0;
        std::uint32_t depth = 0;  // bytes from the root
        std::int32_t id = -1;     // -1: no token ends here
    };

    // Work left while settling a state: the pieces of a state, or (byte set)
    // the pieces cut while falling back from a state until one goes on by
    // that byte.
    struct Pending {
        std::uint32_t state;
        int byte;
    };

    std::uint32_t first_state(const Node& node) const {
        return node.state - node.label_length + 1;
    }
    std::uint32_t child_of(const Node& node, unsigned char byte) const;
    // The state after state reads byte, or no_state.
    std::uint32_t step(std::uint32_t state, unsigned char byte) const;
    std::uint32_t parent_state(std::uint32_t state) const;
    void link(std::uint32_t parent, std::uint32_t state);

    template <typename EmitFn>
    void settle(std::uint32_t state, std::vector<Pending>& pending, EmitFn& emit) const;

    // labels_[s] is the byte that leads into state s; the root is state 0.
    std::string labels_;
    std::vector<Node> nodes_;
    // First byte of each node's label, searched when looking for a child.
    std::vector<unsigned char> first_bytes_;
    // The root's children by byte: the first step of every walk.
    std::array<std::uint32_t, 256> root_children_{};
    // Per state: the node whose label holds it, where the walk goes on
    // after settling it, and the state (itself or an ancestor) whose
    // settling cuts the same pieces: a state settles like its parent unless
    // it is a token, lies one byte deep, or its last byte makes the fallback
    // cut more.
    std::vector<std::uint32_t> node_of_;
    std::vector<std::uint32_t> fallback_;
    std::vector<std::uint32_t> cuts_like_;
};

// Emits the pieces that settling state cuts, those of the state it settles
// like: a token cuts itself whole; a state one byte deep, one unknown byte;
// any other state its parent's pieces, then those cut while falling back
// from the parent's fallback until a state goes on by its own last byte
// (at the root, which none does, that byte is unknown). A stack of pending
// work instead of recursion: the chain can be as long as the longest token.
template <typename EmitFn>
void TokenTrie::settle(std::uint32_t state, std::vector<Pending>& pending, EmitFn& emit) const {
    pending.push_back({state, settle_state});
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (next.byte != settle_state) {
            const auto byte = static_cast<unsigned char>(next.byte);
            if (step(next.state, byte) != no_state) {
                continue;
            }
            if (next.state == 0) {
                emit(1, nullptr);
                continue;
            }
            pending.push_back({fallback_[next.state], byte});
            pending.push_back({next.state, settle_state});
            continue;
        }
        const std::uint32_t like = cuts_like_[next.state];
        const Node& node = nodes_[node_of_[like]];
        if (like == node.state && node.id >= 0) {
            emit(node.depth, &node.id);
            continue;
        }
        const std::uint32_t parent = parent_state(like);
        if (parent == 0) {
            emit(1, nullptr);
            continue;
        }
        pending.push_back({fallback_[parent], static_cast<unsigned char>(labels_[like])});
        pending.push_back({parent, settle_state});
    }
}

template <typename PieceFn>
void TokenTrie::cut(std::string_view text, PieceFn&& on_piece) const {
    std::size_t cut_end = 0;  // the pieces so far cover text[0, cut_end)
    auto emit = [&](std::uint32_t length, const std::int32_t* id) {
        on_piece(text.substr(cut_end, length), id);
        cut_end += length;
    };
    std::vector<Pending> pending;
    std::uint32_t state = 0;
    std::uint32_t index = 0;  // node_of_[state], kept at hand
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const Node& node = nodes_[index];
        if (state != node.state) {
            if (static_cast<unsigned char>(labels_[state + 1]) == byte) {
                ++state;
                ++pos;
                continue;
            }
        } else {
            const std::uint32_t child = index == 0 ? root_children_[byte] : child_of(node, byte);
            if (child != no_node) {
                index = child;
                state = first_state(nodes_[child]);
                ++pos;
                continue;
            }
            if (index == 0) {
                emit(1, nullptr);
                ++pos;
                continue;
            }
            // The common end of a walk: a token, cut whole.
            if (node.id >= 0) {
                emit(node.depth, &node.id);
                state = 0;
                index = 0;
                continue;
            }
        }
        settle(state, pending, emit);
        state = fallback_[state];
        index = node_of_[state];
    }
    while (state != 0) {
        settle(state, pending, emit);
        state = fallback_[state];
    }
}
