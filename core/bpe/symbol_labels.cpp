/*
 * Keeps each symbol's label strictly between the labels of its neighbours in text order.
 */
#include "symbol_labels.h"

#include <iterator>

void SymbolLabels::add(std::uint32_t symbol) {
    labels_.resize(texts_.size());
    const auto placed = order_.insert(symbol).first;
    const std::uint64_t below = placed == order_.begin() ? 0 : labels_[*std::prev(placed)];
    const auto after = std::next(placed);
    const std::uint64_t above = after == order_.end() ? UINT64_MAX : labels_[*after];
    // No integer fits strictly between neighbours such as 10 and 11; neighbours 10 and 20 give 15.
    if (above - below < 2) {
        label_all();
        return;
    }
    labels_[symbol] = below + (above - below) / 2;
}

void SymbolLabels::label_all() {
    // Spreads the labels evenly: three symbols get step, 2·step and 3·step, with step = UINT64_MAX
    // / 4.
    const std::uint64_t step = UINT64_MAX / (order_.size() + 1);
    std::uint64_t label = 0;
    for (const std::uint32_t symbol : order_) {
        label += step;
        labels_[symbol] = label;
    }
}
