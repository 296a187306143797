#pragma once

#include <algorithm>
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
//   Node                        the node type, an unsigned integer id
//   Position                    a totally ordered type
//   position(node)              a value that rises with insertion order
//   position_of_rank(n)         the position of the node inserted n-th,
//                               from 0 (n < node count)
//   hash(node)                  the node's hash value
//   members(buckets, bucket, n, out)
//                               appends to out the nodes inserted before the
//                               n-th whose hash lands in `bucket` of
//                               `buckets`, in any order
//   nodes_of_ranks(begin, end, out)
//                               appends to out the nodes inserted begin-th
//                               to before the end-th (end <= node count)
//   nodes_between(low, high, out)
//                               appends to out the nodes whose position is
//                               at least low and below high
// Positions rather than ranks: which period a node joined in follows from
// comparing its position with the positions at the growths, so a node's rank
// is never needed.
template <class Source>
class TableOrder {
public:
    using Node = typename Source::Node;
    using Position = typename Source::Position;

    TableOrder(Source& source, std::size_t node_count) : source_(source) { reset(node_count); }

    // Starts over for the source's nodes as they stand now, keeping only
    // the storage of what it learns.
    void reset(std::size_t node_count) { start_over(node_count, 0, nullptr); }

    // Starts over for the source's nodes as they stand now, given that the
    // first `unchanged_nodes` of them in insertion order are the nodes that
    // came first at the last reset, in the same order, and that every other
    // node added, removed or moved since then has its hash in
    // `changed_hashes`. What was learnt about the periods that end within
    // the unchanged nodes still holds. In a later period, a bucket's first
    // joiner can only have changed when the bucket holds a changed node, a
    // node that crossed one of the period's ends, or a node of a bucket of
    // the previous period whose first joiner may have changed: the order in
    // which the period received its old nodes is the same for the others.
    // An unchanged node crossed a growth when its position lies between the
    // positions at that growth then and now, so positions must compare
    // across resets; where they do not, the other reset is the one to call.
    void reset(std::size_t node_count, std::size_t unchanged_nodes,
               const std::vector<std::size_t>& changed_hashes) {
        start_over(node_count, unchanged_nodes, &changed_hashes);
    }

    // Whether x comes before y when the full map is iterated (x != y).
    bool precedes(Node x, Node y) { return precedes_at(growths_.size() - 1, x, y); }

    // The node of `nodes` (distinct, at least one) that the full map visits
    // first. Each node gets a key from the chain that decides its place:
    // the first joiner of its bucket in the last period, if that joined
    // before the period the first joiner of that one's bucket in the
    // previous period, and so on until a first joiner is new in its period.
    // Two nodes whose chains end at different depths, or at the same depth
    // in different places, are ordered by their keys alone; only chains that
    // meet need the full comparison. The keys are kept from one call to the
    // next and found again only where a reset may have changed a bucket
    // they read.
    template <class Nodes>
    Node first_of(const Nodes& nodes) {
        // Keys are kept in node order, so that a walk beside them finds
        // those of the last call.
        tied_.assign(nodes.begin(), nodes.end());
        if (!std::is_sorted(tied_.begin(), tied_.end())) {
            std::sort(tied_.begin(), tied_.end());
        }
        next_tie_keys_.clear();
        std::size_t best = 0;
        const TieKey* kept = tie_keys_.data();
        const TieKey* const kept_end = kept + tie_keys_.size();
        for (const Node node : tied_) {
            while (kept != kept_end && kept->node < node) {
                ++kept;
            }
            if (kept != kept_end && kept->node == node && kept->depth != unknown_depth) {
                next_tie_keys_.push_back(*kept);
            } else {
                next_tie_keys_.push_back(key_of(node));
            }
            if (comes_first(next_tie_keys_.back(), next_tie_keys_[best])) {
                best = next_tie_keys_.size() - 1;
            }
        }
        tie_keys_.swap(next_tie_keys_);
        return tie_keys_[best].node;
    }

private:
    // A period follows the changes since the last reset while its buckets
    // outnumber them this many times over, and starts afresh otherwise.
    // Following costs a walk over the changed buckets of every later period,
    // which grows with the changes; starting afresh costs the first joiners
    // and tie keys that later ties ask for again. Trained on source text,
    // the trainer takes as long with 4 to 128 here and longer from 512 on
    // (three times as long when no period follows its changes): 128 starts
    // afresh as early as costs nothing there, so many changes stay cheap.
    static constexpr std::size_t buckets_per_followed_change = 128;

    // Both resets; changed_hashes is null when everything changed. Until it
    // returns, growths_ and node_count_ describe the last reset.
    void start_over(std::size_t node_count, std::size_t unchanged_nodes,
                    const std::vector<std::size_t>* changed_hashes) {
        std::vector<TableGrowth> growths = table_growths(node_count);
        make_room_for_periods(growths.size());
        const std::vector<Position> old_starts = std::move(period_starts_);
        place_period_starts(growths, unchanged_nodes, old_starts);
        // Tie keys are made for the last period's bucket count; a change in
        // the number of periods voids them all.
        if (growths.size() != growths_.size()) {
            forget_keys();
        }
        const std::size_t shift = changed_hashes ? changed_hashes->size() : 0;
        bool all_changed = changed_hashes == nullptr;
        changed_buckets_.clear();
        for (std::size_t period = 0; period < growths.size(); ++period) {
            const bool known = period < growths_.size();
            if (!all_changed && known &&
                holds_only_unchanged_nodes(growths, node_count, unchanged_nodes, period)) {
                continue;
            }
            const std::size_t buckets = growths[period].bucket_count;
            const bool last = period + 1 == growths.size();
            // A period started afresh leaves no changed buckets to follow
            // into the next one, which starts afresh too.
            if (!known || all_changed || buckets_per_followed_change * shift > buckets) {
                all_changed = true;
                start_period_afresh(period, buckets, last);
                continue;
            }
            gather_changed_nodes(growths, node_count, old_starts, shift, period);
            forget_changed_buckets(period, buckets, *changed_hashes, last);
        }
        growths_ = std::move(growths);
        node_count_ = node_count;
    }

    void make_room_for_periods(std::size_t periods) {
        if (first_joiners_.size() < periods) {
            first_joiners_.resize(periods);
            period_generations_.resize(periods);
            members_.resize(periods);
        }
    }

    // The positions at the growths; a growth among the unchanged nodes
    // keeps the position it had.
    void place_period_starts(const std::vector<TableGrowth>& growths, std::size_t unchanged_nodes,
                             const std::vector<Position>& old_starts) {
        period_starts_.clear();
        for (std::size_t growth = 0; growth < growths.size(); ++growth) {
            const std::size_t rank = growths[growth].nodes_before;
            const bool kept = growth < old_starts.size() && rank < unchanged_nodes;
            period_starts_.push_back(kept ? old_starts[growth] : source_.position_of_rank(rank));
        }
    }

    // Whether a period that the last reset knew ends where it ended then,
    // among the unchanged nodes: what was learnt about it still holds.
    bool holds_only_unchanged_nodes(const std::vector<TableGrowth>& growths,
                                    std::size_t node_count, std::size_t unchanged_nodes,
                                    std::size_t period) const {
        const std::size_t end = period_end(growths, node_count, period);
        return end == period_end(growths_, node_count_, period) && end <= unchanged_nodes;
    }

    // Forgets all first joiners of the period, and with the last period's
    // all tie keys.
    void start_period_afresh(std::size_t period, std::size_t buckets, bool last) {
        period_generations_[period] = ++generation_;
        first_joiners_[period].resize(buckets);
        if (last) {
            forget_keys();
        }
    }

    // Sets changed_nodes_ to the nodes, besides the changed ones, whose
    // buckets in the period may have a new first joiner: those that crossed
    // one of its ends, and the members of the buckets that changed in the
    // period before.
    void gather_changed_nodes(const std::vector<TableGrowth>& growths, std::size_t node_count,
                              const std::vector<Position>& old_starts, std::size_t shift,
                              std::size_t period) {
        changed_nodes_.clear();
        if (period > 0) {
            add_nodes_crossing(old_starts, period);
        }
        const bool last_now = period + 1 == growths.size();
        const bool last_before = period + 1 == growths_.size();
        if (!last_now && !last_before) {
            add_nodes_crossing(old_starts, period + 1);
        } else if (last_now != last_before) {
            // The period is the last one now or was before, not both
            // (the last period holds every node): the nodes between its
            // two ends, and as many again as there are changes on
            // either side, cover those that crossed.
            const std::size_t end = period_end(growths, node_count, period);
            const std::size_t old_end = period_end(growths_, node_count_, period);
            const std::size_t low = std::min(end, old_end);
            source_.nodes_of_ranks(low - std::min(low, shift),
                                   std::min(node_count, std::max(end, old_end) + shift),
                                   changed_nodes_);
        }
        for (const std::size_t bucket : changed_buckets_) {
            source_.members(growths[period - 1].bucket_count, bucket, growths[period].nodes_before,
                            changed_nodes_);
        }
    }

    // Adds the nodes whose positions lie between the positions at the
    // growth then and now: the unchanged nodes that crossed it.
    void add_nodes_crossing(const std::vector<Position>& old_starts, std::size_t growth) {
        const Position then = old_starts[growth];
        const Position now = period_starts_[growth];
        source_.nodes_between(std::min(then, now), std::max(then, now), changed_nodes_);
    }

    // Forgets the first joiners of the period's buckets that hold a changed
    // hash or a gathered node, and with the last period's the tie keys in
    // those buckets; leaves the buckets in changed_buckets_ for the next
    // period.
    void forget_changed_buckets(std::size_t period, std::size_t buckets,
                                const std::vector<std::size_t>& changed_hashes, bool last) {
        // Each changed bucket once, marked while the period is at hand.
        changed_buckets_.clear();
        if (changed_marks_.size() < buckets) {
            changed_marks_.resize(buckets);
        }
        const auto mark = [&](std::size_t bucket) {
            if (changed_marks_[bucket] == 0) {
                changed_marks_[bucket] = 1;
                changed_buckets_.push_back(bucket);
            }
        };
        for (const std::size_t hash : changed_hashes) {
            mark(hash % buckets);
        }
        for (const Node node : changed_nodes_) {
            mark(source_.hash(node) % buckets);
        }
        for (const std::size_t bucket : changed_buckets_) {
            first_joiners_[period][bucket].generation = 0;
        }
        if (last) {
            forget_marked_keys();
        }
        for (const std::size_t bucket : changed_buckets_) {
            changed_marks_[bucket] = 0;
        }
    }

    static std::size_t period_end(const std::vector<TableGrowth>& growths, std::size_t node_count,
                                  std::size_t period) {
        return period + 1 < growths.size() ? growths[period + 1].nodes_before : node_count;
    }
    std::size_t nodes_at_end(std::size_t period) const {
        return period_end(growths_, node_count_, period);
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
        if (known.generation == period_generations_[period]) {
            return known.node;
        }
        // joined_before recurses only into earlier periods, which have
        // lists of their own.
        std::vector<Node>& members = members_[period];
        members.clear();
        source_.members(growths_[period].bucket_count, bucket, nodes_at_end(period), members);
        Node first = members.front();
        for (std::size_t i = 1; i < members.size(); ++i) {
            if (joined_before(period, members[i], first)) {
                first = members[i];
            }
        }
        return remember(period, bucket, first);
    }

    Node remember(std::size_t period, std::size_t bucket, Node first) {
        first_joiners_[period][bucket] = {period_generations_[period], first};
        return first;
    }

    // A reset that may change a first joiner in an earlier period marks
    // the buckets of that bucket's members in every later one, so a key
    // holds while its node's bucket in the last period is unmarked.
    struct TieKey {
        Node node;
        // How many periods back the chain ends; unknown_depth once the key
        // must be found again.
        std::uint32_t depth;
        std::size_t bucket;
        // Where the chain's last first joiner joined.
        Position position;
    };
    static constexpr std::uint32_t unknown_depth = UINT32_MAX;

    TieKey key_of(Node node) {
        std::size_t period = growths_.size() - 1;
        const std::size_t bucket = source_.hash(node) % growths_[period].bucket_count;
        Node joiner = first_joiner(period, bucket);
        std::uint32_t depth = 0;
        // The first period starts with an empty table.
        while (period > 0 && source_.position(joiner) < period_starts_[period]) {
            --period;
            ++depth;
            joiner = first_joiner(period, source_.hash(joiner) % growths_[period].bucket_count);
        }
        return {node, depth, bucket, source_.position(joiner)};
    }

    bool comes_first(const TieKey& x, const TieKey& y) {
        if (x.node == y.node) {
            return false;
        }
        // At even depths the later first joiner wins, at odd ones the
        // earlier; an old joiner is earlier than every new one. So a chain
        // that ends at an even depth comes before every longer one, and one
        // that ends at an odd depth after every longer one.
        if (x.depth != y.depth) {
            const std::uint32_t shorter = std::min(x.depth, y.depth);
            return (shorter == x.depth) == (shorter % 2 == 0);
        }
        if (x.position < y.position) {
            return x.depth % 2 == 1;
        }
        if (y.position < x.position) {
            return x.depth % 2 == 0;
        }
        // The chains meet.
        return precedes(x.node, y.node);
    }

    void forget_keys() {
        for (TieKey& key : tie_keys_) {
            key.depth = unknown_depth;
        }
    }

    // Forgets the tie keys of the marked buckets of the last period. A key
    // already forgotten may hold a bucket of a larger table than the marks
    // cover.
    void forget_marked_keys() {
        for (TieKey& key : tie_keys_) {
            if (key.depth != unknown_depth && changed_marks_[key.bucket] != 0) {
                key.depth = unknown_depth;
            }
        }
    }

    Source& source_;
    std::size_t node_count_ = 0;
    std::vector<TableGrowth> growths_;
    std::vector<Position> period_starts_;
    // Per period and bucket, the first joiner, when found since the period
    // was last started over (its generation is the period's; generations
    // start at 1).
    struct KnownJoiner {
        std::uint32_t generation = 0;
        Node node{};
    };
    std::vector<std::vector<KnownJoiner>> first_joiners_;
    std::vector<std::uint32_t> period_generations_;
    std::uint32_t generation_ = 0;
    // Per period, the members of the bucket whose first joiner is sought.
    std::vector<std::vector<Node>> members_;
    // Used by reset: the buckets of one period whose first joiner may have
    // changed, the nodes that tell which, and a mark per bucket, set only
    // while one period's changed buckets are gathered.
    std::vector<std::size_t> changed_buckets_;
    std::vector<Node> changed_nodes_;
    std::vector<std::uint8_t> changed_marks_;
    // The nodes of a tie in node order, and the keys of the last tie.
    std::vector<Node> tied_;
    std::vector<TieKey> tie_keys_;
    std::vector<TieKey> next_tie_keys_;
};
