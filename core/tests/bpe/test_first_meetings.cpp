#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bpe/first_meetings.h"
#include "bpe/pair_index.h"
#include "bpe/symbol_table.h"
#include "bpe/training_words.h"
#include "bpe/word_order.h"
#include "merged_words.h"

namespace {

std::uint32_t offset_of(const TrainingWord& word, std::size_t index, const SymbolTable& symbols) {
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < index; ++i) {
        offset += symbols.length(word.symbols[i]);
    }
    return offset;
}

// Random words, with each pair ranked at its first occurrence.
struct RankedWords {
    RankedWords(const std::string& alphabet, std::size_t count, std::mt19937_64& random)
        : RankedWords([&] { return random_words(alphabet, count, symbols, random); }) {}
    // Words of the texts, which must come in byte order.
    explicit RankedWords(const std::vector<std::string>& texts)
        : RankedWords([&] { return words_of(texts, symbols); }) {}

    template <class MakeWords>
    explicit RankedWords(MakeWords make_words)
        : words(make_words()),
          order(words, symbols.labels()),
          pairs(words, order),
          meetings(pairs, order) {
        for (WordId w = 0; w < words.size(); ++w) {
            rank_pairs_of(w);
        }
    }

    // After a merge rewrote the changed words (in id order): unranks the
    // pairs first met in them and ranks their pairs again.
    void rank_again(const std::vector<WordId>& changed) {
        for (const PairId id : ids) {
            if (meetings.is_ranked(id) &&
                std::binary_search(changed.begin(), changed.end(), meetings.first_word(id))) {
                meetings.unrank(id);
            }
        }
        for (const WordId w : changed) {
            rank_pairs_of(w);
        }
    }

    // Ranks each pair of the word that is not ranked at its occurrence
    // there, taking new pairs in and adding them to ids.
    void rank_pairs_of(WordId w) {
        const WordSymbols& s = words[w].symbols;
        for (std::size_t i = 1; i < s.size(); ++i) {
            const auto [id, added] = pairs.find_or_add(s[i - 1], s[i]);
            if (added) {
                meetings.add(id, symbols.pair_hash(s[i - 1], s[i]));
                ids.push_back(id);
            }
            if (!meetings.is_ranked(id)) {
                meetings.rank(id, w, offset_of(words[w], i - 1, symbols));
            }
        }
    }

    SymbolTable symbols;
    std::vector<TrainingWord> words;
    WordOrder order;
    PairIndex pairs;
    FirstMeetings meetings;
    std::vector<PairId> ids;
};

}  // namespace

// Pairs ranked at their first occurrence in some word; after each merge the
// words that moved and those that stayed pass to relabel_words as training
// passes them, before the rewritten words' pairs are ranked again. The
// ranks must follow the meetings under the new labels, and each ranked
// pair's meeting must carry its word's new label.
TEST(FirstMeetings, RanksFollowTheNewLabelsOfMovedWords) {
    std::mt19937_64 random(31);
    for (const std::string alphabet : {"ab", "abc", "abcdefgh"}) {
        RankedWords ranked_words(alphabet, 400, random);
        auto& [symbols, words, order, pairs, meetings, ids] = ranked_words;
        for (int merge = 0; merge < 60; ++merge) {
            const std::vector<WordId> changed = merge_random_pair(words, symbols, random);
            std::vector<std::uint32_t> generations;
            for (const WordId w : changed) {
                generations.push_back(order.generation(w));
            }
            order.move_changed_words(changed);
            std::vector<WordId> moved;
            for (std::size_t c = 0; c < changed.size(); ++c) {
                if (order.generation(changed[c]) != generations[c]) {
                    moved.push_back(changed[c]);
                }
            }
            meetings.relabel_words(moved);

            std::size_t ranked = 0;
            for (const PairId id : ids) {
                if (meetings.is_ranked(id)) {
                    ++ranked;
                    ASSERT_EQ(meetings.meeting(id).word_label,
                              order.label(meetings.first_word(id)))
                        << alphabet << ", merge " << merge;
                }
            }
            for (std::size_t rank = 1; rank < ranked; ++rank) {
                ASSERT_LT(meetings.meeting_of_rank(rank - 1), meetings.meeting_of_rank(rank))
                    << alphabet << ", merge " << merge << ", rank " << rank;
            }
            for (const PairId id : ids) {
                if (meetings.is_ranked(id)) {
                    ASSERT_EQ(meetings.meeting_of_rank(meetings.count_before(meetings.meeting(id))),
                              meetings.meeting(id))
                        << alphabet << ", merge " << merge;
                }
            }
            ranked_words.rank_again(changed);
        }
    }
}

// unrank_word takes out exactly the pairs first met in the word, wherever
// they lie in it, and leaves the meetings of its neighbours in place.
TEST(FirstMeetings, UnrankWordTakesOutThePairsFirstMetInItOnly) {
    std::mt19937_64 random(7);
    RankedWords ranked_words("abcd", 300, random);
    auto& [symbols, words, order, pairs, meetings, ids] = ranked_words;
    for (WordId w = 0; w < words.size(); w += 3) {
        std::vector<PairId> expected;
        for (const PairId id : ids) {
            if (meetings.is_ranked(id) && meetings.first_word(id) == w) {
                expected.push_back(id);
            }
        }
        const std::size_t ranked_before = meetings.count_before(latest_meeting);
        std::vector<PairId> unranked;
        meetings.unrank_word(order.label(w), unranked);
        std::sort(unranked.begin(), unranked.end());
        ASSERT_EQ(unranked, expected) << "word " << w;
        ASSERT_EQ(meetings.count_before(latest_meeting), ranked_before - expected.size());
        for (const PairId id : expected) {
            ASSERT_FALSE(meetings.is_ranked(id));
        }
    }
}

// As training does it: after a merge moves words, their meetings carry the
// labels from before the move, unless all words were labelled afresh, and
// unrank_word finds them under those labels. The merges (a, x) for rising
// bytes x each move one word into the same place, until its labels run out.
TEST(FirstMeetings, MovedWordsAreFoundUnderTheLabelTheirMeetingsCarry) {
    std::vector<std::string> texts{"b"};
    std::vector<std::pair<std::string, std::string>> merges;
    for (int x = 0x80; x <= 0xFF; ++x) {
        const std::string byte(1, static_cast<char>(x));
        texts.push_back("a" + byte + "z");
        merges.emplace_back("a", byte);
    }
    for (int i = 0; i < 400; ++i) {
        texts.push_back("0" + std::to_string(i));
        texts.push_back("c" + std::to_string(i));
    }
    std::sort(texts.begin(), texts.end());
    RankedWords ranked_words(texts);
    auto& [symbols, words, order, pairs, meetings, ids] = ranked_words;
    bool relabelled_with_moves = false;
    bool moved_without_relabelling = false;
    for (const auto& [first, second] : merges) {
        std::vector<std::uint64_t> labels_before;
        std::vector<std::uint32_t> generations_before;
        for (WordId w = 0; w < words.size(); ++w) {
            labels_before.push_back(order.label(w));
            generations_before.push_back(order.generation(w));
        }
        const std::vector<WordId> changed =
            merge_pair(words, symbols, symbols.intern(first), symbols.intern(second));
        const bool relabelled = order.move_changed_words(changed);
        std::vector<WordId> moved;
        for (const WordId w : changed) {
            if (order.generation(w) != generations_before[w]) {
                moved.push_back(w);
            }
        }
        if (relabelled) {
            meetings.relabel_words(moved);
        }
        relabelled_with_moves = relabelled_with_moves || (relabelled && !moved.empty());
        moved_without_relabelling = moved_without_relabelling || (!relabelled && !moved.empty());
        for (const WordId w : moved) {
            std::vector<PairId> expected;
            for (const PairId id : ids) {
                if (meetings.is_ranked(id) && meetings.first_word(id) == w) {
                    expected.push_back(id);
                }
            }
            std::vector<PairId> unranked;
            meetings.unrank_word(relabelled ? order.label(w) : labels_before[w], unranked);
            std::sort(unranked.begin(), unranked.end());
            ASSERT_EQ(unranked, expected) << first << second << ", word " << w;
        }
        ranked_words.rank_again(changed);
        for (const PairId id : ids) {
            if (meetings.is_ranked(id)) {
                ASSERT_EQ(meetings.meeting(id).word_label, order.label(meetings.first_word(id)));
            }
        }
    }
    // Both ways of carrying labels were taken.
    EXPECT_TRUE(relabelled_with_moves);
    EXPECT_TRUE(moved_without_relabelling);
}
