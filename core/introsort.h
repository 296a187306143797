/*
 * Sorts a random-access range with an introsort. partition_loop splits the range around
 * median-of-three pivots, recursing on the right piece and looping on the left one. When a piece's
 * depth budget (twice the floor of log2 of the count) runs out, heap_sort takes that piece. Pieces
 * of small_range or fewer are left unsorted for a final insertion pass. Each cut leaves nothing on
 * its left that comes after anything on its right, so the smallest value ends up among the first
 * small_range elements and stops the unguarded inserts past them.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace introsort_detail {

// Pieces of this many elements or fewer are left to the final insertion pass.
constexpr std::ptrdiff_t small_range = 16;

template <typename Iter, typename Before>
void sift(Iter first, std::ptrdiff_t hole, std::ptrdiff_t length,
          typename Iter::value_type value, Before before) {
    // Moves the larger child up into the hole down to a leaf, then pushes value back up from
    // there, never above top; the heap is a max-heap under before.
    const std::ptrdiff_t top = hole;
    std::ptrdiff_t child = hole;
    // (length - 1) / 2 is the first index whose right child would lie past the end.
    while (child < (length - 1) / 2) {
        child = 2 * (child + 1);
        if (before(first[child], first[child - 1])) {
            --child;
        }
        first[hole] = std::move(first[child]);
        hole = child;
    }
    // With an even length the last parent, (length - 2) / 2, has a left child only: for length 6,
    // index 2 has just child 5, and the hole moves there.
    if ((length & 1) == 0 && child == (length - 2) / 2) {
        child = 2 * (child + 1);
        first[hole] = std::move(first[child - 1]);
        hole = child - 1;
    }
    std::ptrdiff_t parent = (hole - 1) / 2;
    while (hole > top && before(first[parent], value)) {
        first[hole] = std::move(first[parent]);
        hole = parent;
        parent = (hole - 1) / 2;
    }
    first[hole] = std::move(value);
}

template <typename Iter, typename Before>
void heap_sort(Iter first, Iter last, Before before) {
    const std::ptrdiff_t length = last - first;
    if (length < 2) {
        return;
    }
    // Builds the heap from the last parent down to the root; the loop has no condition, so the
    // break after the root ends it.
    for (std::ptrdiff_t parent = (length - 2) / 2;; --parent) {
        sift(first, parent, length, std::move(first[parent]), before);
        if (parent == 0) {
            break;
        }
    }
    // Each step moves the root, the largest value, to end and sifts the old last value into the
    // shrunken heap.
    for (std::ptrdiff_t end = length - 1; end > 0; --end) {
        typename Iter::value_type value = std::move(first[end]);
        first[end] = std::move(first[0]);
        sift(first, 0, end, std::move(value), before);
    }
}

template <typename Iter, typename Before>
void linear_insert(Iter position, Before before) {
    typename Iter::value_type value = std::move(*position);
    Iter previous = position - 1;
    // No bound check: the caller must guarantee an earlier element that is not after value, which
    // stops the scan.
    while (before(value, *previous)) {
        *position = std::move(*previous);
        position = previous;
        --previous;
    }
    *position = std::move(value);
}

template <typename Iter, typename Before>
void insertion_sort(Iter first, Iter last, Before before) {
    if (first == last) {
        return;
    }
    for (Iter position = first + 1; position != last; ++position) {
        // A value that comes before the first is shifted in at the front, so linear_insert only
        // ever sees values that *first will stop.
        if (before(*position, *first)) {
            typename Iter::value_type value = std::move(*position);
            std::move_backward(first, position, position + 1);
            *first = std::move(value);
        } else {
            linear_insert(position, before);
        }
    }
}

template <typename Iter, typename Before>
void move_median_to_first(Iter result, Iter a, Iter b, Iter c, Before before) {
    if (before(*a, *b)) {
        if (before(*b, *c)) {
            std::iter_swap(result, b);
        } else if (before(*a, *c)) {
            std::iter_swap(result, c);
        } else {
            std::iter_swap(result, a);
        }
    } else if (before(*a, *c)) {
        std::iter_swap(result, a);
    } else if (before(*b, *c)) {
        std::iter_swap(result, c);
    } else {
        std::iter_swap(result, b);
    }
}

template <typename Iter, typename Before>
Iter partition_around_first(Iter first, Iter last, Before before) {
    // The median of the second, middle and last elements becomes the pivot at first, and the
    // three-way choice leaves values that halt the scans below, which have no bound checks.
    move_median_to_first(first, first + 1, first + (last - first) / 2, last - 1, before);
    const Iter pivot = first;
    Iter low = first + 1;
    Iter high = last;
    for (;;) {
        while (before(*low, *pivot)) {
            ++low;
        }
        --high;
        while (before(*pivot, *high)) {
            --high;
        }
        // The scans have crossed: low starts the right piece, and no element before it comes after
        // the pivot.
        if (!(low < high)) {
            return low;
        }
        std::iter_swap(low, high);
        ++low;
    }
}

template <typename Iter, typename Before>
void partition_loop(Iter first, Iter last, std::ptrdiff_t depth, Before before) {
    while (last - first > small_range) {
        if (depth == 0) {
            heap_sort(first, last, before);
            return;
        }
        --depth;
        const Iter cut = partition_around_first(first, last, before);
        // Recurses on the right piece only and loops on the left one; depth falls by one per
        // level, so recursion never goes deeper than the budget.
        partition_loop(cut, last, depth, before);
        last = cut;
    }
}

}  // namespace introsort_detail

// The standard library's introsort, written out so that the order it leaves
// equal counts in (part of the vocabulary's contract) is the same whatever
// library the module is built with. `before(a, b)` is the strict ordering.
template <typename Iter, typename Before>
void introsort(Iter first, Iter last, Before before) {
    using namespace introsort_detail;
    const std::ptrdiff_t count = last - first;
    if (count == 0) {
        return;
    }
    // Floor of log2 of count: for 1000, 1000 >> 10 is the first shift that gives zero, so log2 is
    // 9 and the depth budget is 18.
    std::ptrdiff_t log2 = 0;
    while ((count >> (log2 + 1)) != 0) {
        ++log2;
    }
    partition_loop(first, last, 2 * log2, before);
    // Only the first small_range elements get the guarded sort; the elements after them rely on
    // the minimum lying among those first ones.
    if (count > small_range) {
        insertion_sort(first, first + small_range, before);
        for (Iter position = first + small_range; position != last; ++position) {
            linear_insert(position, before);
        }
    } else {
        insertion_sort(first, last, before);
    }
}
