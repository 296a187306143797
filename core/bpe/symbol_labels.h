#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Integer labels that rise with the byte order of the symbols' texts, so that
// comparing two symbols costs one integer comparison instead of a string
// comparison. A new symbol takes a label between its neighbours'; when no
// label is free there, all symbols are labelled afresh.
class SymbolLabels {
public:
    // texts holds the text of each symbol id and outlives the labels.
    explicit SymbolLabels(const std::vector<std::string>& texts)
        : texts_(texts), order_(TextLess{&texts}) {}

    // Labels the symbol whose text was just added at the end of texts.
    void add(std::uint32_t symbol);
    std::uint64_t operator[](std::uint32_t symbol) const { return labels_[symbol]; }

private:
    struct TextLess {
        const std::vector<std::string>* texts;
        bool operator()(std::uint32_t x, std::uint32_t y) const { return (*texts)[x] < (*texts)[y]; }
    };

    void label_all();

    const std::vector<std::string>& texts_;
    std::set<std::uint32_t, TextLess> order_;
    std::vector<std::uint64_t> labels_;
};
