/*
 * Interns texts under dense ids and grows the per-id vectors in step, only for new texts.
 */
#include "symbol_table.h"

#include <functional>

SymbolId SymbolTable::intern(const std::string& text) {
    const auto [it, added] = ids_.emplace(text, static_cast<SymbolId>(texts_.size()));
    if (added) {
        texts_.push_back(text);
        hashes_.push_back(std::hash<std::string>{}(text));
        lengths_.push_back(static_cast<std::uint32_t>(text.size()));
        // The label comes last because it compares the texts just stored.
        labels_.add(it->second);
    }
    return it->second;
}
