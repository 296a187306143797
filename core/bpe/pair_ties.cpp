#include "pair_ties.h"

#include <algorithm>

namespace {

// Below this many buckets, the members of a bucket are found by walking the
// pairs in rank order; from it on, through a bucket index kept up to date.
constexpr std::size_t indexed_bucket_count = 4096;
constexpr std::uint32_t no_pair = BucketLists::none;

}  // namespace

PairTies::PairTies(FirstMeetings& meetings, const PairIndex& pairs)
    : meetings_(meetings), pairs_(pairs), source_(meetings, pairs), order_(source_, 0) {}

PairId PairTies::first_of(const std::vector<PairId>& tied) {
    source_.reset(meetings_.earliest_change());
    // The pairs first met before every change since the last tie keep
    // their ranks.
    if (meetings_.all_changed()) {
        order_.reset(pairs_.live_count());
    } else {
        order_.reset(pairs_.live_count(), meetings_.count_before(meetings_.earliest_change()),
                     meetings_.changed_hashes());
    }
    meetings_.forget_changes();
    return order_.first_of(tied);
}

void PairTies::Source::add(PairId id) {
    for (BucketLists& index : indexes_) {
        index.add(id, hash(id));
    }
}

void PairTies::Source::remove(PairId id) {
    for (BucketLists& index : indexes_) {
        index.remove(id, hash(id));
    }
}

const BucketLists& PairTies::Source::index_for(std::size_t bucket_count) {
    for (const BucketLists& index : indexes_) {
        if (index.bucket_count() == bucket_count) {
            return index;
        }
    }
    BucketLists& index = indexes_.emplace_back(bucket_count);
    for (PairId id = 0; id < pairs_.id_end(); ++id) {
        if (pairs_.is_live(id)) {
            index.add(id, hash(id));
        }
    }
    return index;
}

void PairTies::Source::members(std::size_t buckets, std::size_t bucket, std::size_t ranks,
                               std::vector<PairId>& found) {
    if (buckets < indexed_bucket_count) {
        const PrefixBuckets& prefix = prefix_buckets(buckets, ranks);
        for (std::uint32_t i = prefix.heads[bucket]; i != no_pair; i = prefix.next[i]) {
            found.push_back(ranked_prefix_[i]);
        }
        return;
    }
    const BucketLists& index = index_for(buckets);
    if (ranks >= pairs_.live_count()) {
        for (PairId pair = index.first(bucket); pair != no_pair; pair = index.next(pair)) {
            found.push_back(pair);
        }
        return;
    }
    const FirstMeeting past_last = position_of_rank(ranks);
    for (PairId pair = index.first(bucket); pair != no_pair; pair = index.next(pair)) {
        if (position(pair) < past_last) {
            found.push_back(pair);
        }
    }
}

// The first `ranks` pairs in first-meeting order, bucketed by `buckets`.
const PairTies::Source::PrefixBuckets& PairTies::Source::prefix_buckets(std::size_t buckets,
                                                                        std::size_t ranks) {
    if (ranked_prefix_.size() < ranks) {
        nodes_of_ranks(ranked_prefix_.size(), ranks, ranked_prefix_);
    }
    auto prefix = std::find_if(prefix_buckets_.begin(), prefix_buckets_.end(),
                               [buckets](const PrefixBuckets& known) {
                                   return known.bucket_count == buckets;
                               });
    // The last period's prefix grows with the pairs: its length must match.
    if (prefix != prefix_buckets_.end() && prefix->next.size() == ranks) {
        return *prefix;
    }
    if (prefix == prefix_buckets_.end()) {
        prefix = prefix_buckets_.emplace(prefix_buckets_.end());
        prefix->bucket_count = buckets;
    }
    prefix->heads.assign(buckets, no_pair);
    prefix->next.resize(ranks);
    for (std::uint32_t i = 0; i < ranks; ++i) {
        std::uint32_t& head = prefix->heads[hash(ranked_prefix_[i]) % buckets];
        prefix->next[i] = head;
        head = i;
    }
    return *prefix;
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

void PairTies::Source::reset(FirstMeeting earliest_change) {
    if (!ranked_prefix_.empty() && position(ranked_prefix_.back()) < earliest_change) {
        positions_of_ranks_.clear();
        return;
    }
    ranked_prefix_.clear();
    prefix_buckets_.clear();
    positions_of_ranks_.clear();
}
