/*
 * Implements an order-statistic B+-tree over FirstMeeting keys, each carrying a pair id. Nodes
 * live in two deques addressed by index, and free lists let them be reused; every inner node keeps
 * a count of the entries under each child next to that child's bound. Insert and erase first
 * descend and record a path of Steps, then adjust the counts along it. A full leaf is split before
 * an insert, and add_child carries the new node upward, splitting full inner nodes and growing a
 * new root when needed. Erase unlinks a leaf that empties, removes it upward and collapses
 * single-child roots; rank queries use the counts, and range walks follow the leaf links.
 */
#include "meeting_tree.h"

void MeetingTree::clear() {
    leaves_.clear();
    inners_.clear();
    free_leaves_.clear();
    free_inners_.clear();
    // A fresh leaf at height 0 is the empty tree; erase falls back on this when it removes the
    // last entry.
    root_ = new_leaf();
    height_ = 0;
    first_leaf_ = root_;
    size_ = 0;
}

std::uint32_t MeetingTree::new_leaf() {
    std::uint32_t leaf;
    if (free_leaves_.empty()) {
        leaf = static_cast<std::uint32_t>(leaves_.size());
        leaves_.emplace_back();
    } else {
        leaf = free_leaves_.back();
        free_leaves_.pop_back();
    }
    // Only size and links are reset; keys and ids past size are never read, so their leftovers do
    // no harm.
    leaves_[leaf].size = 0;
    leaves_[leaf].previous = none;
    leaves_[leaf].next = none;
    return leaf;
}

std::uint32_t MeetingTree::new_inner() {
    std::uint32_t node;
    if (free_inners_.empty()) {
        node = static_cast<std::uint32_t>(inners_.size());
        inners_.emplace_back();
    } else {
        node = free_inners_.back();
        free_inners_.pop_back();
    }
    inners_[node].size = 0;
    return node;
}

// Finds the last child whose bound is at or below the meeting, searching only keys 1 to size-1, so
// child 0 takes everything before keys.at(1). With bounds _, 10, 20: meeting 15 gives child 1, 20
// gives child 2 (equal goes right), and 5 gives child 0.
std::uint32_t MeetingTree::child_for(const Inner& node, FirstMeeting meeting) {
    std::uint32_t low = 1;
    std::uint32_t high = node.size;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (node.keys.at(middle) <= meeting) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low - 1;
}

// Lower bound: the first position whose key is not below the meeting, or size when all are below.
// An absent meeting goes there, and a present one sits there.
std::uint32_t MeetingTree::position_in(const Leaf& leaf, FirstMeeting meeting) {
    std::uint32_t low = 0;
    std::uint32_t high = leaf.size;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (leaf.keys.at(middle) < meeting) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Fills path for levels height_ down to 1, where level 1 is the leaf's parent; path[0] is left
// unused.
std::uint32_t MeetingTree::descend(FirstMeeting meeting, std::array<Step, max_height>& path) const {
    std::uint32_t node = root_;
    for (std::size_t level = height_; level > 0; --level) {
        const Inner& inner = inners_[node];
        const std::uint32_t child = child_for(inner, meeting);
        path[level] = {node, child};
        node = inner.children[child];
    }
    return node;
}

std::pair<std::uint32_t, std::uint32_t> MeetingTree::find_rank(std::size_t rank) const {
    std::uint32_t node = root_;
    for (std::size_t level = height_; level > 0; --level) {
        const Inner& inner = inners_[node];
        std::uint32_t child = 0;
        // Skips whole children by their counts. With counts 3, 5 and rank 4, child 0 is skipped
        // and rank 1 is sought in child 1. rank must be below size(), or the loop runs past the
        // node's children.
        while (rank >= inner.counts[child]) {
            rank -= inner.counts[child];
            ++child;
        }
        node = inner.children[child];
    }
    return {node, static_cast<std::uint32_t>(rank)};
}

void MeetingTree::insert(FirstMeeting meeting, PairId id) {
    std::array<Step, max_height> path;
    std::uint32_t leaf = descend(meeting, path);
    // The split point follows where the meeting would go. The split can change the path and even
    // the root, so the descent is made again before counts are touched.
    if (leaves_[leaf].size == capacity) {
        split_leaf(leaf, split_point(position_in(leaves_[leaf], meeting)), path);
        leaf = descend(meeting, path);
    }
    // Counts rise only after any split, along the fresh path. The split moved counts for the
    // existing entries only, so the new entry is counted here once.
    for (std::size_t level = 1; level <= height_; ++level) {
        ++inners_[path[level].node].counts[path[level].child];
    }
    ++size_;
    Leaf& into = leaves_[leaf];
    const std::uint32_t position = position_in(into, meeting);
    for (std::uint32_t i = into.size; i > position; --i) {
        into.keys.set(i, into.keys.at(i - 1));
        into.ids[i] = into.ids[i - 1];
    }
    into.keys.set(position, meeting);
    into.ids[position] = id;
    ++into.size;
}

// Meetings mostly arrive in order while the tree is first filled: a node
// that overflows at its end keeps `fill` entries rather than half, so that
// those nodes end up three quarters full, not half.
std::uint32_t MeetingTree::split_point(std::uint32_t position) {
    // position equals capacity only when the new entry or child goes after every present one. A
    // full node of 64 then keeps 48 and moves 16; otherwise each side keeps 32.
    return position == capacity ? fill : capacity / 2;
}

void MeetingTree::split_leaf(std::uint32_t leaf, std::uint32_t keep,
                             std::array<Step, max_height>& path) {
    // The new leaf takes the entries from keep on and is linked right after the old leaf.
    const std::uint32_t right = new_leaf();
    Leaf& from = leaves_[leaf];
    Leaf& to = leaves_[right];
    for (std::uint32_t i = keep; i < from.size; ++i) {
        to.keys.set(i - keep, from.keys.at(i));
        to.ids[i - keep] = from.ids[i];
    }
    to.size = from.size - keep;
    from.size = keep;
    to.previous = leaf;
    to.next = from.next;
    if (from.next != none) {
        leaves_[from.next].previous = right;
    }
    from.next = right;
    // The right leaf's first meeting becomes its bound in the parent, and its to.size entries are
    // moved from the old leaf's count to the new child's.
    add_child(1, path, right, to.keys.at(0), to.size);
}

// Places `child`, which took `count` entries from the child of path[level],
// just after that one; above the root, in a new root.
void MeetingTree::add_child(std::size_t level, std::array<Step, max_height>& path,
                            std::uint32_t child, FirstMeeting bound, std::uint32_t count) {
    // Above the root, a new root takes the old root as child 0 and the new node as child 1. size_
    // does not yet include an entry being inserted, matching the counts insert adds after its
    // second descent.
    if (level > height_) {
        const std::uint32_t root = new_inner();
        Inner& top = inners_[root];
        top.size = 2;
        top.keys.set(0, FirstMeeting{});
        top.keys.set(1, bound);
        top.counts[0] = static_cast<std::uint32_t>(size_) - count;
        top.counts[1] = count;
        top.children[0] = root_;
        top.children[1] = child;
        root_ = root;
        ++height_;
        return;
    }
    const std::uint32_t node = path[level].node;
    std::uint32_t position = path[level].child + 1;
    // The split child gave up count entries; they are credited to the new child placed just after
    // it.
    inners_[node].counts[position - 1] -= count;
    std::uint32_t into = node;
    std::uint32_t right = none;
    // A full parent is split first. With position 64, keep is 48 and the child goes into the right
    // node at 16. Whenever it goes right, its position there is at least 1, so the right node's
    // bound at index 0 stays.
    if (inners_[node].size == capacity) {
        right = new_inner();
        Inner& from = inners_[node];
        Inner& to = inners_[right];
        const std::uint32_t keep = split_point(position);
        for (std::uint32_t i = keep; i < capacity; ++i) {
            to.keys.set(i - keep, from.keys.at(i));
            to.counts[i - keep] = from.counts[i];
            to.children[i - keep] = from.children[i];
        }
        to.size = capacity - keep;
        from.size = keep;
        if (position > keep) {
            into = right;
            position -= keep;
        }
    }
    Inner& inner = inners_[into];
    for (std::uint32_t i = inner.size; i > position; --i) {
        inner.keys.set(i, inner.keys.at(i - 1));
        inner.counts[i] = inner.counts[i - 1];
        inner.children[i] = inner.children[i - 1];
    }
    inner.keys.set(position, bound);
    inner.counts[position] = count;
    inner.children[position] = child;
    ++inner.size;
    // The right half then enters the grandparent as a new child, taking the sum of its counts with
    // it. This can split again, all the way to a new root.
    if (right != none) {
        const Inner& moved = inners_[right];
        std::uint32_t moved_count = 0;
        for (std::uint32_t i = 0; i < moved.size; ++i) {
            moved_count += moved.counts[i];
        }
        add_child(level + 1, path, right, moved.keys.at(0), moved_count);
    }
}

void MeetingTree::erase(FirstMeeting meeting) {
    // Erasing the last entry resets the tree instead, so remove_child never empties the root.
    if (size_ == 1) {
        clear();
        return;
    }
    std::array<Step, max_height> path;
    const std::uint32_t leaf = descend(meeting, path);
    // The meeting must be present, so position_in lands on it exactly. Bounds above are left as
    // they were; a node's entries never fall below its bound, so routing still holds.
    for (std::size_t level = 1; level <= height_; ++level) {
        --inners_[path[level].node].counts[path[level].child];
    }
    --size_;
    Leaf& from = leaves_[leaf];
    for (std::uint32_t i = position_in(from, meeting) + 1; i < from.size; ++i) {
        from.keys.set(i - 1, from.keys.at(i));
        from.ids[i - 1] = from.ids[i];
    }
    --from.size;
    // An empty root leaf stays as the empty tree. An empty leaf below it is unlinked, with
    // first_leaf_ moved past it when it was first, and then freed.
    if (from.size != 0 || height_ == 0) {
        return;
    }
    if (from.previous == none) {
        first_leaf_ = from.next;
    } else {
        leaves_[from.previous].next = from.next;
    }
    if (from.next != none) {
        leaves_[from.next].previous = from.previous;
    }
    free_leaves_.push_back(leaf);
    remove_child(1, path);
    // Removals can leave a root with one child; each such root is freed and its only child becomes
    // the root.
    while (height_ > 0 && inners_[root_].size == 1) {
        free_inners_.push_back(root_);
        root_ = inners_[root_].children[0];
        --height_;
    }
}

// Drops the child of path[level], which has emptied, and the node too if
// that was its last child. The root keeps a child while the tree holds any
// entry.
void MeetingTree::remove_child(std::size_t level, std::array<Step, max_height>& path) {
    Inner& inner = inners_[path[level].node];
    // Shifts later children down over the removed one. When child 0 goes, the old keys.at(1) lands
    // at index 0, which child_for never reads.
    for (std::uint32_t i = path[level].child + 1; i < inner.size; ++i) {
        inner.keys.set(i - 1, inner.keys.at(i));
        inner.counts[i - 1] = inner.counts[i];
        inner.children[i - 1] = inner.children[i];
    }
    --inner.size;
    // A node left without children is freed and removed from its own parent in turn.
    if (inner.size == 0) {
        free_inners_.push_back(path[level].node);
        remove_child(level + 1, path);
    }
}

std::size_t MeetingTree::count_before(FirstMeeting meeting) const {
    std::size_t count = 0;
    std::uint32_t node = root_;
    for (std::size_t level = height_; level > 0; --level) {
        const Inner& inner = inners_[node];
        const std::uint32_t child = child_for(inner, meeting);
        // Adds the counts of every child left of the descent, then the lower-bound position in the
        // leaf. A present meeting thus gets its own rank, and an absent one the rank it would
        // take.
        for (std::uint32_t i = 0; i < child; ++i) {
            count += inner.counts[i];
        }
        node = inner.children[child];
    }
    return count + position_in(leaves_[node], meeting);
}

FirstMeeting MeetingTree::meeting_of_rank(std::size_t rank) const {
    const auto [leaf, position] = find_rank(rank);
    return leaves_[leaf].keys.at(position);
}

void MeetingTree::ids_of_ranks(std::size_t begin, std::size_t end,
                               std::vector<PairId>& found) const {
    if (begin >= end) {
        return;
    }
    // Follows next links from begin's place; leaves that empty are unlinked on erase, so each next
    // leaf holds an entry.
    auto [leaf, position] = find_rank(begin);
    for (std::size_t rank = begin; rank < end; ++rank, ++position) {
        if (position == leaves_[leaf].size) {
            leaf = leaves_[leaf].next;
            position = 0;
        }
        found.push_back(leaves_[leaf].ids[position]);
    }
}

void MeetingTree::ids_between(FirstMeeting low, FirstMeeting high,
                              std::vector<PairId>& found) const {
    std::array<Step, max_height> path;
    std::uint32_t leaf = descend(low, path);
    // Starts at low's lower bound in its leaf, which may be the leaf's end. It walks until a
    // meeting at or past high or past the last leaf; on an empty tree, or with low at or past
    // high, it appends nothing.
    for (std::uint32_t position = position_in(leaves_[leaf], low);; ++position) {
        if (position == leaves_[leaf].size) {
            leaf = leaves_[leaf].next;
            position = 0;
            if (leaf == none) {
                return;
            }
        }
        const Leaf& at = leaves_[leaf];
        if (!(at.keys.at(position) < high)) {
            return;
        }
        found.push_back(at.ids[position]);
    }
}

// Fills inner keys bottom-up; level reaches 0 at a leaf. Each leaf read here holds an entry, since
// only a root leaf can be empty and relabel skips height 0.
FirstMeeting MeetingTree::renew_bounds(std::uint32_t node, std::size_t level) {
    if (level == 0) {
        return leaves_[node].keys.at(0);
    }
    Inner& inner = inners_[node];
    for (std::uint32_t i = 0; i < inner.size; ++i) {
        inner.keys.set(i, renew_bounds(inner.children[i], level - 1));
    }
    return inner.keys.at(0);
}
