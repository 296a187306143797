#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One growth of a std::unordered_map's bucket array: it happens on the
// insertion that finds nodes_before keys in the table and leaves
// bucket_count buckets.
struct TableGrowth {
    std::size_t nodes_before;
    std::size_t bucket_count;
};

// The growths of a default-constructed std::unordered_map into which `nodes`
// keys are inserted one at a time, from the library's own rehash policy.
std::vector<TableGrowth> table_growths(std::size_t nodes);

// Tells which of two keys a libstdc++ std::unordered_map visits first, when
// the map was default-constructed and only ever received insertions, without
// building the map.
//
// The map keeps one list of nodes. A node whose bucket already holds nodes
// goes first in that bucket; a node whose bucket is empty goes first in the
// whole list; a growth places the nodes again, in list order, by the same
// rule. So between two growths, with the nodes in their order before the
// growth followed by the nodes inserted since (the join order), the buckets
// run in descending join order of their first joining node, and the nodes of
// a bucket in descending join order. Nodes already present at a growth
// joined in the order that the previous period left them in, which is where
// the comparison recurses.
//
// Source supplies, for its nodes in insertion order:
//   Node                        the node type (small, copyable)
//   Position                    a totally ordered type
//   position(node)              a value that rises with insertion order
//   position_of_rank(n)         the position of the node inserted n-th,
//                               from 0 (n < node count)
//   hash(node)                  the node's hash value
//   members(buckets, bucket, n, out)
//                               fills out with the nodes inserted before the
//                               n-th whose hash lands in `bucket` of
//                               `buckets`, in any order
// Positions rather than ranks: which period a node joined in follows from
// comparing its position with the positions at the growths, so a node's rank
// is never needed.
template <class Source>
class TableOrder {
public:
    using Node = typename Source::Node;
    using Position = typename Source::Position;

    TableOrder(Source& source, std::size_t node_count) : source_(source) { reset(node_count); }

    // Starts over for the source's nodes as they stand now. Keeps the
    // storage of what it learns, which a caller asking again and again
    // saves allocating.
    void reset(std::size_t node_count) {
        node_count_ = node_count;
        growths_ = table_growths(node_count);
        if (first_joiners_.size() < growths_.size()) {
            first_joiners_.resize(growths_.size());
        }
        for (std::size_t period = 0; period < growths_.size(); ++period) {
            first_joiners_[period].resize(growths_[period].bucket_count);
        }
        // Entries of an earlier reset no longer count.
        ++generation_;
        period_starts_.clear();
        for (const TableGrowth& growth : growths_) {
            period_starts_.push_back(source_.position_of_rank(growth.nodes_before));
        }
    }

    // Whether x comes before y when the full map is iterated (x != y).
    bool precedes(Node x, Node y) { return precedes_at(growths_.size() - 1, x, y); }

private:
    std::size_t nodes_at_end(std::size_t period) const {
        return period + 1 < growths_.size() ? growths_[period + 1].nodes_before : node_count_;
    }

    bool precedes_at(std::size_t period, Node x, Node y) {
        const std::size_t buckets = growths_[period].bucket_count;
        const std::size_t x_bucket = source_.hash(x) % buckets;
        const std::size_t y_bucket = source_.hash(y) % buckets;
        if (x_bucket == y_bucket) {
            return joined_before(period, y, x);
        }
        return joined_before(period, first_joiner(period, y_bucket),
                             first_joiner(period, x_bucket));
    }

    bool joined_before(std::size_t period, Node x, Node y) {
        const Position x_position = source_.position(x);
        const Position y_position = source_.position(y);
        // The first period starts with an empty table.
        const bool x_old = period > 0 && x_position < period_starts_[period];
        const bool y_old = period > 0 && y_position < period_starts_[period];
        if (x_old && y_old) {
            return precedes_at(period - 1, x, y);
        }
        if (x_old != y_old) {
            return x_old;
        }
        return x_position < y_position;
    }

    Node first_joiner(std::size_t period, std::size_t bucket) {
        const KnownJoiner& known = first_joiners_[period][bucket];
        if (known.generation == generation_) {
            return known.node;
        }
        members_.clear();
        source_.members(growths_[period].bucket_count, bucket, nodes_at_end(period), members_);
        if (members_.size() == 1) {
            return remember(period, bucket, members_.front());
        }
        // joined_before may recurse into first_joiner, which reuses members_.
        const std::vector<Node> members = members_;
        Node first = members.front();
        for (std::size_t i = 1; i < members.size(); ++i) {
            if (joined_before(period, members[i], first)) {
                first = members[i];
            }
        }
        return remember(period, bucket, first);
    }

    Node remember(std::size_t period, std::size_t bucket, Node first) {
        first_joiners_[period][bucket] = {generation_, first};
        return first;
    }

    Source& source_;
    std::size_t node_count_;
    std::vector<TableGrowth> growths_;
    std::vector<Position> period_starts_;
    // Per period and bucket, the first joiner, when found since the last
    // reset (its generation is the current one).
    struct KnownJoiner {
        std::uint64_t generation = 0;
        Node node{};
    };
    std::vector<std::vector<KnownJoiner>> first_joiners_;
    std::uint64_t generation_ = 0;
    std::vector<Node> members_;
};
