#include "table_order.h"

#include <algorithm>
#include <unordered_map>

std::vector<TableGrowth> table_growths(std::size_t nodes) {
    // The policy that std::unordered_map consults before every insertion,
    // with its default maximum load factor.
    std::__detail::_Prime_rehash_policy policy;
    std::vector<TableGrowth> growths;
    std::size_t buckets = 1;
    std::size_t held = 0;
    while (held < nodes) {
        const auto [grow, bucket_count] = policy._M_need_rehash(buckets, held, 1);
        if (grow) {
            buckets = bucket_count;
            growths.push_back({held, buckets});
        }
        // Between growths the policy answers without looking further than
        // the node count at which it will next be asked to grow.
        held = std::max(held + 1, policy._M_next_resize);
    }
    return growths;
}
