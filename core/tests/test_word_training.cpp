/*
 * Trains a TokenizerModel in WORD mode on small files. The expected vocabulary is the four special
 * tokens at ids 0 to 3, then the ranked words, then the user symbols, and token_to_id must return
 * each entry's position. A second test shows that training replaces a loaded vocabulary entirely.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tokenizer_model.h"

namespace {

using Vocab = std::vector<std::string>;

}  // namespace

TEST(WordTraining, Vocabularies) {
    std::string a_to_q;
    // Seventeen one-letter words, each appearing once, so every count ties.
    for (char letter = 'a'; letter <= 'q'; ++letter) {
        a_to_q += letter;
        a_to_q += ' ';
    }
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t vocab_size;
        Vocab symbols;
        Vocab words;  // after the special tokens
    };
    // Words rank by descending count. Up to 16 tied words keep byte order, while the 17 ties here
    // come out in the fixed order listed. vocab_size limits only the words, with 0 meaning no
    // limit. Symbols come after the words: ones already present, such as "<unk>" and "y", are
    // skipped, a repeated "z" is added once, and the empty string is kept.
    const Case cases[] = {
        {"equal counts stay in byte order up to 16 words", "b b a a c", 0, {}, {"a", "b", "c"}},
        {"17 equal counts follow the sort", a_to_q, 3, {}, {"i", "q", "p"}},
        {"17 equal counts, no limit", a_to_q, 0, {},
         {"i", "q", "p", "o", "n", "m", "l", "k", "j", "a", "h", "g", "f", "e", "d", "c", "b"}},
        {"most frequent first", "c a b c b c", 0, {}, {"c", "b", "a"}},
        {"vocab_size cuts the ranked words", "c a b c b c", 2, {}, {"c", "b"}},
        {"vocab_size above the word count", "x y", 100, {}, {"x", "y"}},
        {"case and punctuation make other words", "the The the. the", 0, {}, {"the", "The", "the."}},
        {"special tokens in the file do not count", "<unk> <unk> <unk> x y", 2, {}, {"x", "y"}},
        {"empty file", "", 0, {"s"}, {"s"}},
        {"whitespace only", " \t\r\n\v\f\n\n", 5, {}, {}},
        {"CRLF lines split like LF lines", "x y\r\nz x\r\n", 0, {}, {"x", "y", "z"}},
        {"non-ASCII bytes and no-break space are word bytes", "caf\xc3\xa9 a\xc2\xa0" "b caf\xc3\xa9", 0, {},
         {"caf\xc3\xa9", "a\xc2\xa0" "b"}},
        {"NUL is a word byte", std::string("a\0b a", 5), 0, {}, {"a", std::string("a\0b", 3)}},
        {"symbols after the words, present ones skipped", "x y y", 0,
         {"<unk>", "y", "z", "z", "", "w"}, {"y", "x", "z", "", "w"}},
        {"symbols not limited by vocab_size", "x x y", 1, {"s", "t"}, {"x", "s", "t"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TokenizerModel model;
        model.train_from_textfile(dir.write("train.txt", c.text), c.vocab_size, c.symbols,
                                  TokenizerMode::WORD);
        // Special tokens take ids 0 to 3 in every case.
        Vocab expected = {"<pad>", "<unk>", "<sos>", "<eos>"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(model.get_vocab(), expected) << c.name;
        for (std::size_t id = 0; id < expected.size(); ++id) {
            EXPECT_EQ(model.token_to_id(expected[id]), static_cast<std::int32_t>(id)) << c.name;
        }
    }
}

TEST(WordTraining, RetrainingReplacesTheVocabulary) {
    TempDir dir;
    TokenizerModel model;
    model.load_model(dir.write("model.txt", "only\nthese\n"));
    // The loaded vocabulary lacks <unk>, so an unknown token maps to -1.
    ASSERT_EQ(model.token_to_id("<unk>"), -1);
    model.train_from_textfile(dir.write("first.txt", "a b c"), 0, {"s"}, TokenizerMode::WORD);
    model.train_from_textfile(dir.write("second.txt", "d d e"), 0, {}, TokenizerMode::WORD);
    EXPECT_EQ(model.get_vocab(), (Vocab{"<pad>", "<unk>", "<sos>", "<eos>", "d", "e"}));
    // After retraining, "a" and "s" are gone and map to 1, the id of <unk>.
    EXPECT_EQ(model.token_to_id("a"), 1);
    EXPECT_EQ(model.token_to_id("s"), 1);
}
