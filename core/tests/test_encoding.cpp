/*
 * Checks how TokenizerModel cuts text into ids and tokens and joins them back, in two modes. In
 * WORD mode, text splits into whitespace-separated words that are looked up whole; in BPE mode,
 * bytes are cut greedily by the longest vocabulary match, spaces included. Most tests build the
 * model with set_up, which trains on an empty file only to fix the mode and then loads a
 * vocabulary file, so a token's id is its line position. Table tests pin the edge cases by hand.
 * The randomized tests compare BPE encoding with NaiveBpe and with plain_longest_match, and WORD
 * encoding with a lookup of each word from stream_words.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "plain_rules.h"
#include "random_inputs.h"
#include "temp_dir.h"
#include "tokenizer_model.h"

namespace {

using Vocab = std::vector<std::string>;
using Ids = std::vector<std::int32_t>;

// Every vocabulary built with with_specials begins with these four, so <pad> to <eos> are ids 0 to
// 3 and <unk> is id 1.
const Vocab specials = {"<pad>", "<unk>", "<sos>", "<eos>"};

// For example, {"a","b"} gives the four specials followed by a as id 4 and b as id 5.
Vocab with_specials(const Vocab& tokens) {
    Vocab vocab = specials;
    vocab.insert(vocab.end(), tokens.begin(), tokens.end());
    return vocab;
}

// Sets the model's mode by a training and then loads the vocabulary.
void set_up(TokenizerModel& model, const TempDir& dir, TokenizerMode mode, const Vocab& vocab) {
    // Both files in dir are rewritten on each call, so callers sharing one TempDir must set up
    // their models one after another.
    model.train_from_textfile(dir.write("empty.txt", ""), 0, {}, mode);
    std::string lines;
    for (const std::string& token : vocab) {
        lines += token + "\n";
    }
    model.load_model(dir.write("model.txt", lines));
}

// Ids: a 4, b 5, c 6, ab 7, abc 8.
const Vocab abc_vocab = with_specials({"a", "b", "c", "ab", "abc"});

// The greedy cut as first written down: every length from the whole rest
// of the text down, the first present one wins, an unmatched byte is <unk>.
struct NaiveBpe {
    // A repeated token keeps its last index, since each assignment overwrites the one before.
    std::unordered_map<std::string, std::int32_t> ids;
    // Stays -1 when the vocabulary has no <unk>, which is the id the model is expected to give
    // then as well.
    std::int32_t unk = -1;

    explicit NaiveBpe(const Vocab& vocab) {
        for (std::size_t i = 0; i < vocab.size(); ++i) {
            ids[vocab[i]] = static_cast<std::int32_t>(i);
        }
        if (ids.count("<unk>") != 0) {
            unk = ids["<unk>"];
        }
    }

    void encode(const std::string& text, Ids& out_ids, Vocab& out_tokens) const {
        std::size_t p = 0;
        while (p < text.size()) {
            bool matched = false;
            // Tries every length from the rest of the text down to one byte, with a new substring
            // and hash lookup each; the loop ends after length 1 fails, because --length then
            // gives 0.
            for (std::size_t length = text.size() - p; length >= 1; --length) {
                const std::string candidate = text.substr(p, length);
                const auto found = ids.find(candidate);
                if (found != ids.end()) {
                    out_ids.push_back(found->second);
                    out_tokens.push_back(candidate);
                    p += length;
                    matched = true;
                    break;
                }
            }
            // No entry matched, not even one byte, so that byte becomes <unk> and the cut moves on
            // by one.
            if (!matched) {
                out_ids.push_back(unk);
                out_tokens.push_back("<unk>");
                ++p;
            }
        }
    }
};

}  // namespace

TEST(Encoding, CutsTextIntoPieces) {
    struct Case {
        const char* name;
        TokenizerMode mode;
        Vocab vocab;
        std::string text;
        Ids ids;
        Vocab tokens;
    };
    // Traced with abc_vocab in BPE, "abcab c" gives abc (8), ab (7), the space as <unk> (1) and c
    // (6). In WORD, "a\tab\r\n\nA abc." splits into a, ab, A and abc., and only the first two are
    // entries, because lookups use exact bytes. Without <unk>, the id is -1 but the token text is
    // still "<unk>".
    const Case cases[] = {
        {"unknown words", TokenizerMode::WORD, specials, "hello world", {1, 1}, {"<unk>", "<unk>"}},
        {"special tokens are ordinary words", TokenizerMode::WORD, specials, "<pad>  <eos>\n", {0, 3},
         {"<pad>", "<eos>"}},
        {"empty text, WORD", TokenizerMode::WORD, specials, "", {}, {}},
        {"empty text, BPE", TokenizerMode::BPE, abc_vocab, "", {}, {}},
        {"whitespace only, WORD", TokenizerMode::WORD, abc_vocab, " \t\r\n\v\f", {}, {}},
        {"whitespace only, BPE", TokenizerMode::BPE, abc_vocab, " \t\n", {1, 1, 1},
         {"<unk>", "<unk>", "<unk>"}},
        {"words by exact bytes", TokenizerMode::WORD, abc_vocab, "a\tab\r\n\nA abc.", {4, 7, 1, 1},
         {"a", "ab", "<unk>", "<unk>"}},
        {"NUL and high bytes in words", TokenizerMode::WORD, with_specials({std::string("\0\xff", 2)}),
         std::string(" \0\xff \xff", 5), {4, 1}, {std::string("\0\xff", 2), "<unk>"}},
        {"longest entries first", TokenizerMode::BPE, abc_vocab, "abcab c", {8, 7, 1, 6},
         {"abc", "ab", "<unk>", "c"}},
        {"the cut is never revised", TokenizerMode::BPE, with_specials({"ab", "bcd", "a", "b", "c", "d"}),
         "abcd", {4, 8, 9}, {"ab", "c", "d"}},
        {"entry with a space, BPE", TokenizerMode::BPE, with_specials({"a", "b", "a b"}), "a b", {6},
         {"a b"}},
        {"entry with a space, WORD", TokenizerMode::WORD, with_specials({"a", "b", "a b"}), "a b", {4, 5},
         {"a", "b"}},
        {"empty vocabulary, WORD", TokenizerMode::WORD, {}, "x <unk>", {-1, -1}, {"<unk>", "<unk>"}},
        {"empty vocabulary, BPE", TokenizerMode::BPE, {}, "xy", {-1, -1}, {"<unk>", "<unk>"}},
        {"no <unk> in the vocabulary, WORD", TokenizerMode::WORD, {"a", "b"}, "a c", {0, -1},
         {"a", "<unk>"}},
        {"no <unk> in the vocabulary, BPE", TokenizerMode::BPE, {"a", "b"}, "acb", {0, -1, 1},
         {"a", "<unk>", "b"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TokenizerModel model;
        set_up(model, dir, c.mode, c.vocab);
        EXPECT_EQ(model.encode_as_ids(c.text), c.ids) << c.name;
        EXPECT_EQ(model.encode_as_tokens(c.text), c.tokens) << c.name;
    }
}

TEST(Encoding, DecodesPieces) {
    struct Case {
        const char* name;
        TokenizerMode mode;
        Vocab vocab;
        Ids ids;
        std::string from_ids;
        Vocab tokens;
        std::string from_tokens;
    };
    // Any id or token outside the vocabulary decodes to the text <unk>, even when the vocabulary
    // lacks that entry; lookups are exact, so <UNK> is unknown. WORD puts one space between pieces
    // and BPE puts none.
    const Case cases[] = {
        {"WORD joins with single spaces", TokenizerMode::WORD, specials, {0, -1, 2}, "<pad> <unk> <sos>",
         {"<sos>", "zz", "<pad>"}, "<sos> <unk> <pad>"},
        {"ids outside the vocabulary", TokenizerMode::WORD, specials, {-1, 4, INT32_MAX, INT32_MIN},
         "<unk> <unk> <unk> <unk>", {"<UNK>"}, "<unk>"},
        {"BPE concatenates", TokenizerMode::BPE, abc_vocab, {8, 7, 1, 6}, "abcab<unk>c",
         {"ab", "x", "c"}, "ab<unk>c"},
        {"empty input", TokenizerMode::WORD, specials, {}, "", {}, ""},
        {"empty vocabulary", TokenizerMode::WORD, {}, {0, -1}, "<unk> <unk>", {"<unk>", "a"},
         "<unk> <unk>"},
        {"no <unk> in the vocabulary", TokenizerMode::BPE, {"a", "b"}, {1, -1, 0}, "b<unk>a",
         {"b", "c"}, "b<unk>"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TokenizerModel model;
        set_up(model, dir, c.mode, c.vocab);
        EXPECT_EQ(model.decode_ids(c.ids), c.from_ids) << c.name;
        EXPECT_EQ(model.decode_tokens(c.tokens), c.from_tokens) << c.name;
    }
}

// WORD decoding puts a space before a piece whenever the text so far is
// not empty, so an empty token shows in the spacing.
TEST(Encoding, EmptyTokenInDecoding) {
    TempDir dir;
    TokenizerModel model;
    // User-defined symbols come right after the four specials, so "" is id 4 and x and y are 5 and
    // 6.
    model.train_from_textfile(dir.write("empty.txt", ""), 0, {"", "x", "y"}, TokenizerMode::WORD);
    ASSERT_EQ(model.get_vocab(), with_specials({"", "x", "y"}));
    const std::int32_t k = 4, x = 5, y = 6;
    EXPECT_EQ(model.decode_ids({k, x}), "x");
    // This gives x, then a space before the empty piece and another before y: two spaces in a row.
    EXPECT_EQ(model.decode_ids({x, k, y}), "x  y");
    // The empty piece still adds its space, since the text so far is x.
    EXPECT_EQ(model.decode_ids({x, k}), "x ");
    EXPECT_EQ(model.decode_tokens({"", "x"}), "x");
    EXPECT_EQ(model.decode_tokens({"x", "", "y"}), "x  y");

    TokenizerModel bpe;
    bpe.train_from_textfile(dir.write("empty.txt", ""), 0, {"", "x", "y"}, TokenizerMode::BPE);
    // BPE adds nothing between pieces, so the empty piece vanishes.
    EXPECT_EQ(bpe.decode_ids({x, k, y}), "xy");
    // An empty entry never matches.
    EXPECT_EQ(bpe.encode_as_ids("xy"), (Ids{x, y}));
}

// Only BPE mode matches across whitespace, so only there can a trained
// model use a user-defined symbol that holds a space.
TEST(Encoding, UserDefinedSymbolWithASpace) {
    TempDir dir;
    const std::string file = dir.write("train.txt", "ab");
    TokenizerModel bpe;
    bpe.train_from_textfile(file, 0, {"a b"}, TokenizerMode::BPE);
    // With size 0, the expectations show that the BPE model holds the bytes a and b but not ab,
    // while the WORD model holds the word ab but neither a nor b.
    EXPECT_EQ(bpe.encode_as_tokens("a b ab"), (Vocab{"a b", "<unk>", "a", "b"}));
    TokenizerModel word;
    word.train_from_textfile(file, 0, {"a b"}, TokenizerMode::WORD);
    EXPECT_EQ(word.encode_as_tokens("a b ab"), (Vocab{"<unk>", "<unk>", "ab"}));
}

TEST(Encoding, RoundTrips) {
    TempDir dir;
    const std::string training = "h\xc3\xa9llo w\xc3\xb6rld caf\xc3\xa9 h\xc3\xa9llo";
    TokenizerModel bpe;
    bpe.train_from_textfile(dir.write("train.txt", training), 40, {}, TokenizerMode::BPE);
    // The text runs pieces of the training words together without spaces, and each of its bytes
    // occurs in the training text, so no piece is <unk> and decoding restores the text exactly,
    // both from ids and by joining the tokens.
    const std::string text = "w\xc3\xb6rldh\xc3\xa9llocaf\xc3\xa9" "dow";
    EXPECT_EQ(bpe.decode_ids(bpe.encode_as_ids(text)), text);
    std::string joined;
    for (const std::string& token : bpe.encode_as_tokens(text)) {
        joined += token;
    }
    EXPECT_EQ(joined, text);

    TokenizerModel word;
    word.train_from_textfile(dir.write("train.txt", training), 0, {}, TokenizerMode::WORD);
    // Runs of whitespace vanish, words are joined by single spaces, and the unknown word new
    // decodes as <unk>.
    EXPECT_EQ(word.decode_ids(word.encode_as_ids("  w\xc3\xb6rld\n\nnew   h\xc3\xa9llo ")),
              "w\xc3\xb6rld <unk> h\xc3\xa9llo");
}

TEST(Encoding, BpeMatchesTheNaiveCutOnRandomVocabularies) {
    // The space lets entries and matches span words. The texts also use z and <, which can never
    // start a match: no entry holds z, and only <unk> holds <, followed by letters the texts lack.
    const std::string alphabet = "ab c";
    std::mt19937 random(7);
    auto random_letters = [&](std::size_t max_length, const std::string& letters) {
        std::string text(random() % (max_length + 1), ' ');
        for (char& byte : text) {
            byte = letters[random() % letters.size()];
        }
        return text;
    };
    TempDir dir;
    for (int round = 0; round < 60; ++round) {
        Vocab vocab;
        // From 0 to 29 tokens, so some rounds load no tokens at all, or only <unk>.
        const std::size_t size = random() % 30;
        for (std::size_t i = 0; i < size; ++i) {
            std::string token = random_letters(5, alphabet);
            // Repeats are kept on purpose: the map then holds the last id.
            vocab.push_back(token.empty() ? "a" : token);
        }
        // Half the rounds put <unk> at a random place, so its id varies; the other rounds have no
        // <unk>, and the model must then give -1 just as NaiveBpe does.
        if (random() % 2 == 0) {
            vocab.insert(vocab.begin() + static_cast<std::ptrdiff_t>(random() % (vocab.size() + 1)), "<unk>");
        }
        TokenizerModel model;
        set_up(model, dir, TokenizerMode::BPE, vocab);
        const NaiveBpe naive(vocab);
        for (int trial = 0; trial < 20; ++trial) {
            const std::string text = random_letters(80, alphabet + "z<");
            Ids ids;
            Vocab tokens;
            naive.encode(text, ids, tokens);
            ASSERT_EQ(model.encode_as_ids(text), ids) << "round " << round << ", text \"" << text << "\"";
            ASSERT_EQ(model.encode_as_tokens(text), tokens) << "round " << round << ", text \"" << text << "\"";
        }
    }
}

TEST(Encoding, BpeMatchesThePlainLongestMatchOnTrainedAndLoadedVocabularies) {
    TempDir dir;
    for (unsigned seed = 0; seed < 15; ++seed) {
        std::mt19937 rng(seed);
        const std::string corpus =
            dir.write("train.txt", random_string(rng, spaced_alphabet, 300));
        TokenizerModel model;
        const std::vector<std::string> symbols = random_vocabulary(rng, spaced_alphabet);
        model.train_from_textfile(corpus, 30, symbols, TokenizerMode::BPE);

        // A loaded vocabulary replaces the trained one, repeated lines
        // included: a repeated token encodes to its last id.
        std::vector<std::string> loaded = random_vocabulary(rng, tight_alphabet);
        loaded.erase(loaded.begin());
        // After the first token is dropped, the new first one is appended again, so the loaded
        // vocabulary holds one token twice.
        loaded.push_back(loaded.front());
        std::string file;
        for (const std::string& token : loaded) {
            file += token + '\n';
        }
        const std::string model_file = dir.write("model.txt", file);

        // Stage 0 checks the trained vocabulary; the load at the end of it swaps in the file for
        // stage 1, still in BPE mode.
        for (int stage = 0; stage < 2; ++stage) {
            const std::vector<std::string> vocab = model.get_vocab();
            const TokenIdMap map = map_of(vocab);
            const std::int32_t unk = model.token_to_id("<unk>");
            for (int round = 0; round < 4; ++round) {
                const std::string text = random_text(rng, spaced_alphabet, vocab);
                std::vector<std::int32_t> ids;
                std::vector<std::string> texts;
                for (const Piece& piece : plain_longest_match(map, text)) {
                    // A piece with no entry becomes the model's own <unk> id and the text <unk>.
                    ids.push_back(piece.id < 0 ? unk : piece.id);
                    texts.push_back(piece.id < 0 ? "<unk>" : piece.text);
                }
                ASSERT_EQ(model.encode_as_ids(text), ids) << "seed " << seed;
                ASSERT_EQ(model.encode_as_tokens(text), texts) << "seed " << seed;
            }
            model.load_model(model_file);
        }
    }
}

TEST(Encoding, WordMatchesPlainLookups) {
    TempDir dir;
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::mt19937 rng(seed);
        const std::string corpus =
            dir.write("train.txt", random_string(rng, spaced_alphabet, 2000));
        TokenizerModel model;
        // The vocabulary size is from 1 to 41.
        model.train_from_textfile(corpus, 1 + random_length(rng, 40), {}, TokenizerMode::WORD);
        const TokenIdMap map = map_of(model.get_vocab());
        const std::string text = random_string(rng, spaced_alphabet, 2000);
        std::vector<std::int32_t> ids;
        for (const std::string& word : stream_words(text)) {
            const auto found = map.find(word);
            // Words without an entry take whatever id the model reports for <unk>.
            ids.push_back(found == map.end() ? model.token_to_id("<unk>") : found->second);
        }
        ASSERT_EQ(model.encode_as_ids(text), ids) << "seed " << seed;
    }
}
