#include "pair_ties.h"

#include <algorithm>

namespace {

// Below this many buckets, the members of a bucket are found by walking the
// pairs in rank order; from it on, through a bucket index kept up to date.
constexpr std::size_t indexed_bucket_count = 4096;
// Ends a bucket's list, of the prefix buckets and of the bucket lists alike.
constexpr std::uint32_t end_of_list = BucketLists::none;

}  // namespace

PairTies::PairTies(FirstMeetings& meetings, const PairIndex& pairs)
    : meetings_(meetings), pairs_(pairs), source_(meetings, pairs), order_(source_, 0) {}

PairId PairTies::first_of(const std::vector<PairId>& tied) {
    // The pairs first met before every change since the last tie keep
    // their ranks.
    const std::size_t unchanged =
        meetings_.all_changed() ? 0 : meetings_.count_before(meetings_.earliest_change());
    source_.reset(unchanged);
    if (meetings_.all_changed()) {
        order_.reset(pairs_.live_count());
    } else {
        order_.reset(pairs_.live_count(), unchanged, meetings_.changed_hashes());
    }
    meetings_.forget_changes();
    return order_.first_of(tied);
}

void PairTies::Source::add(PairId id) {
    for (BucketIndex& index : indexes_) {
        index.lists.add(id, hash(id), false);
    }
}

void PairTies::Source::remove(PairId id) {
    for (BucketIndex& index : indexes_) {
        index.lists.remove(id, hash(id));
    }
}

PairTies::Source::BucketIndex& PairTies::Source::index_for(std::size_t bucket_count) {
    for (BucketIndex& index : indexes_) {
        if (index.lists.bucket_count() == bucket_count) {
            return index;
        }
    }
    BucketIndex& index = indexes_.emplace_back(BucketIndex{BucketLists(bucket_count)});
    for (PairId id = 0; id < pairs_.id_end(); ++id) {
        if (pairs_.is_live(id)) {
            index.lists.add(id, hash(id), false);
        }
    }
    return index;
}

void PairTies::Source::split(BucketIndex& index, std::size_t ranks) {
    index.split = true;
    index.inner_ranks = ranks;
    index.bound = position_of_rank(ranks);
    for (PairId id = 0; id < pairs_.id_end(); ++id) {
        if (pairs_.is_live(id)) {
            place(index, id);
        }
    }
}

void PairTies::Source::place(BucketIndex& index, PairId id) {
    index.lists.place(id, hash(id), position(id) < index.bound);
}

// Moves the bound to the meeting now at its rank. Only the pairs that
// changed and those between the two bounds can change sides.
void PairTies::Source::keep_split(BucketIndex& index) {
    const FirstMeeting bound = meetings_.meeting_of_rank(index.inner_ranks);
    crossing_.clear();
    meetings_.pairs_between(std::min(bound, index.bound), std::max(bound, index.bound), crossing_);
    index.bound = bound;
    for (const PairId id : crossing_) {
        place(index, id);
    }
    for (const PairId id : meetings_.changed_pairs()) {
        if (pairs_.is_live(id)) {
            place(index, id);
        }
    }
}

void PairTies::Source::members(std::size_t buckets, std::size_t bucket, std::size_t ranks,
                               std::vector<PairId>& found) {
    if (buckets < indexed_bucket_count) {
        const PrefixBuckets& prefix = prefix_buckets(buckets, ranks);
        for (std::uint32_t i = prefix.heads[bucket]; i != end_of_list; i = prefix.next[i]) {
            found.push_back(ranked_prefix_[i]);
        }
        return;
    }
    BucketIndex& index = index_for(buckets);
    const BucketLists& lists = index.lists;
    if (ranks >= pairs_.live_count()) {
        for (const bool inner : {true, false}) {
            for (PairId pair = lists.first(bucket, inner); pair != end_of_list;
                 pair = lists.next(pair)) {
                found.push_back(pair);
            }
        }
        return;
    }
    // A bucket count serves one period, which ends at the same rank
    // whenever it is not the last.
    if (!index.split || index.inner_ranks != ranks) {
        split(index, ranks);
    }
    for (PairId pair = lists.first(bucket, true); pair != end_of_list; pair = lists.next(pair)) {
        found.push_back(pair);
    }
}

// The first `ranks` pairs in first-meeting order, bucketed by `buckets`.
const PairTies::Source::PrefixBuckets& PairTies::Source::prefix_buckets(std::size_t buckets,
                                                                        std::size_t ranks) {
    if (ranked_prefix_.size() < ranks) {
        const std::size_t known = ranked_prefix_.size();
        nodes_of_ranks(known, ranks, ranked_prefix_);
        for (std::size_t i = known; i < ranks; ++i) {
            prefix_hashes_.push_back(hash(ranked_prefix_[i]));
        }
    }
    auto prefix = std::find_if(prefix_buckets_.begin(), prefix_buckets_.end(),
                               [buckets](const PrefixBuckets& known) {
                                   return known.bucket_count == buckets;
                               });
    if (prefix == prefix_buckets_.end()) {
        prefix = prefix_buckets_.emplace(prefix_buckets_.end());
        prefix->bucket_count = buckets;
        prefix->heads.assign(buckets, end_of_list);
    }
    resize_prefix(*prefix, ranks);
    return *prefix;
}

// Each list runs from its latest index down, so the indexes past the new
// end leave from the fronts of their lists, latest first.
void PairTies::Source::resize_prefix(PrefixBuckets& prefix, std::size_t ranks) {
    const std::size_t buckets = prefix.bucket_count;
    for (std::size_t i = prefix.next.size(); i-- > ranks;) {
        prefix.heads[prefix_hashes_[i] % buckets] = prefix.next[i];
    }
    const std::size_t known = std::min(ranks, prefix.next.size());
    prefix.next.resize(ranks);
    for (std::size_t i = known; i < ranks; ++i) {
        std::uint32_t& head = prefix.heads[prefix_hashes_[i] % buckets];
        prefix.next[i] = head;
        head = static_cast<std::uint32_t>(i);
    }
}

FirstMeeting PairTies::Source::position_of_rank(std::size_t rank) {
    for (const auto& [known_rank, position] : positions_of_ranks_) {
        if (known_rank == rank) {
            return position;
        }
    }
    const FirstMeeting position = meetings_.meeting_of_rank(rank);
    positions_of_ranks_.emplace_back(rank, position);
    return position;
}

void PairTies::Source::reset(std::size_t unchanged_ranks) {
    for (BucketIndex& index : indexes_) {
        if (!index.split) {
            continue;
        }
        // Positions from before all meetings changed do not compare with
        // today's; the split is made again when next asked for.
        if (meetings_.all_changed() || index.inner_ranks >= pairs_.live_count()) {
            index.split = false;
        } else {
            keep_split(index);
        }
    }
    positions_of_ranks_.clear();
    const std::size_t kept = std::min(unchanged_ranks, ranked_prefix_.size());
    for (PrefixBuckets& prefix : prefix_buckets_) {
        resize_prefix(prefix, std::min(kept, prefix.next.size()));
    }
    ranked_prefix_.resize(kept);
    prefix_hashes_.resize(kept);
}
