#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bucket_lists.h"
#include "first_meetings.h"
#include "pair_index.h"
#include "table_order.h"
#include "training_words.h"

// Breaks ties between pairs of the largest count as the plain trainer does:
// the winner is the pair that its unordered map visits first, found by a
// TableOrder whose nodes are the ranked pairs, inserted in first-meeting
// order. What the order asks for many times is kept from one tie to the
// next: the first pairs in first-meeting order bucketed for each small
// bucket count, up to the first pair among them that moved, and for each
// bucket count from indexed_bucket_count on, the live pairs by bucket,
// split at the end of the period that the bucket count serves, so that a
// walk reads only the pairs of that period.
class PairTies {
public:
    // Both arguments must outlive the ties.
    PairTies(FirstMeetings& meetings, const PairIndex& pairs);
    // The order refers to the source.
    PairTies(const PairTies&) = delete;
    PairTies& operator=(const PairTies&) = delete;

    // A pair that the index added or forgot; its hash is the meetings'.
    void add(PairId id) { source_.add(id); }
    void remove(PairId id) { source_.remove(id); }

    // The pair of `tied` (at least two, every live pair ranked) that the
    // plain trainer's map visits first. Forgets the meetings' changes, which
    // this tie has taken into account.
    PairId first_of(const std::vector<PairId>& tied);

private:
    // What TableOrder needs, for the ranked pairs as they stand.
    class Source {
    public:
        using Node = PairId;
        using Position = FirstMeeting;
        Source(const FirstMeetings& meetings, const PairIndex& pairs)
            : meetings_(meetings), pairs_(pairs) {}
        void add(PairId id);
        void remove(PairId id);
        // Forgets what the meetings' changes since the last tie may have
        // moved; the first `unchanged_ranks` pairs in first-meeting order
        // are those of the last tie.
        void reset(std::size_t unchanged_ranks);
        FirstMeeting position(PairId pair) const { return meetings_.meeting(pair); }
        FirstMeeting position_of_rank(std::size_t rank);
        std::size_t hash(PairId pair) const { return meetings_.hash(pair); }
        void members(std::size_t buckets, std::size_t bucket, std::size_t ranks,
                     std::vector<PairId>& found);
        void nodes_of_ranks(std::size_t begin, std::size_t end, std::vector<PairId>& found) const {
            meetings_.pairs_of_ranks(begin, end, found);
        }
        void nodes_between(FirstMeeting low, FirstMeeting high, std::vector<PairId>& found) const {
            meetings_.pairs_between(low, high, found);
        }

    private:
        // The first pairs in first-meeting order, bucketed for one small
        // bucket count, as lists of indexes into ranked_prefix_.
        struct PrefixBuckets {
            std::size_t bucket_count;
            std::vector<std::uint32_t> heads;
            std::vector<std::uint32_t> next;
        };
        const PrefixBuckets& prefix_buckets(std::size_t buckets, std::size_t ranks);
        void resize_prefix(PrefixBuckets& prefix, std::size_t ranks);
        // The live pairs by bucket for one bucket count. Once split, the
        // inner parts hold exactly the pairs met before `bound`, the meeting
        // of rank `inner_ranks`.
        struct BucketIndex {
            BucketLists lists;
            bool split = false;
            std::size_t inner_ranks = 0;
            FirstMeeting bound{};
        };
        BucketIndex& index_for(std::size_t bucket_count);
        void split(BucketIndex& index, std::size_t ranks);
        void place(BucketIndex& index, PairId id);
        void keep_split(BucketIndex& index);

        const FirstMeetings& meetings_;
        const PairIndex& pairs_;
        std::vector<PairId> ranked_prefix_;
        // The hashes of those pairs when they were read: an id that has
        // since been reused gives another.
        std::vector<std::size_t> prefix_hashes_;
        std::vector<PrefixBuckets> prefix_buckets_;
        std::vector<std::pair<std::size_t, FirstMeeting>> positions_of_ranks_;
        std::vector<BucketIndex> indexes_;
        std::vector<PairId> crossing_;
    };

    FirstMeetings& meetings_;
    const PairIndex& pairs_;
    Source source_;
    TableOrder<Source> order_;
};
