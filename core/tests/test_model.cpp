/*
 * Tests TokenizerModel's lookups: a fresh model holds four special tokens at ids 0 to 3,
 * token_to_id falls back to the id of "<unk>" for any text that is not an exact byte match, and
 * id_to_token falls back to the text "<unk>" for any id outside the vocabulary. Training puts the
 * special tokens first, then words by count, then the given symbols. Loading a file makes its
 * lines the whole vocabulary, including which id the fallback uses. The last test runs training
 * and loading on one thread against four reader threads and counts any read that matches none of
 * the three expected vocabularies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tokenizer_model.h"

namespace {

using Vocab = std::vector<std::string>;

// Position in this list is the id, so the tests index it directly by id.
const Vocab special_vocab = {"<pad>", "<unk>", "<sos>", "<eos>"};

}  // namespace

TEST(Model, NewModelHoldsTheSpecialTokens) {
    const TokenizerModel model;
    // The token size is the vocabulary's length, so valid ids run from 0 to size minus one.
    EXPECT_EQ(model.get_token_size(), 4);
    EXPECT_EQ(model.get_vocab(), special_vocab);
    for (std::int32_t id = 0; id < 4; ++id) {
        EXPECT_EQ(model.token_to_id(special_vocab[id]), id);
        EXPECT_EQ(model.id_to_token(id), special_vocab[id]);
    }
}

TEST(Model, TokenToIdMatchesExactBytesOnly) {
    const TokenizerModel model;
    // Each text misses a special token by case, surrounding space, a trailing carriage return or
    // an embedded NUL; the length-6 constructor keeps the NUL, which a plain literal would cut
    // off.
    const std::vector<std::string> texts = {"", "<UNK>", " <unk>", "<unk> ", "<pad>\r", "hello",
                                            std::string("<eos>\0", 6)};
    for (const std::string& text : texts) {
        // Id 1 is the "<unk>" id of a fresh model.
        EXPECT_EQ(model.token_to_id(text), 1) << text;
    }
}

TEST(Model, IdToTokenOutsideTheVocabularyGivesUnk) {
    const TokenizerModel model;
    // Negative ids and both int32 extremes must fail the range check too, not just ids at or above
    // the size.
    for (const std::int32_t id : {4, 5, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(model.id_to_token(id), "<unk>") << id;
    }
}

TEST(Model, LookupsAfterTraining) {
    TempDir dir;
    TokenizerModel model;
    // In "x y y", y has count 2 and x count 1, so y takes id 4 and x id 5, and the symbol "sym"
    // follows at id 6.
    model.train_from_textfile(dir.write("train.txt", "x y y\n"), 0, {"sym"}, TokenizerMode::WORD);
    const std::int32_t size = model.get_token_size();
    EXPECT_EQ(model.get_vocab(), (Vocab{"<pad>", "<unk>", "<sos>", "<eos>", "y", "x", "sym"}));
    // The size is the first id past the end, so it must give the fallback text.
    EXPECT_EQ(model.id_to_token(size), "<unk>");
    EXPECT_EQ(model.id_to_token(size - 1), "sym");
    EXPECT_EQ(model.token_to_id("y"), 4);
    EXPECT_EQ(model.token_to_id("z"), 1);
}

// Loading replaces the special-token ids by those the file holds, and never
// adds the special tokens back.
TEST(Model, LookupsAfterLoadingAModelFile) {
    // missing_text_id is what any absent text maps to: -1 when the file has no "<unk>" line, else
    // the id of that line.
    struct Case {
        const char* contents;
        Vocab vocab;
        std::int32_t missing_text_id;
    };
    const Case cases[] = {
        {"", {}, -1},
        {"x\ny\n", {"x", "y"}, -1},
        {"x\ny\nx\n", {"x", "y", "x"}, -1},
        {"a\nb\nc\nd\n<unk>\n", {"a", "b", "c", "d", "<unk>"}, 4},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TokenizerModel model;
        model.load_model(dir.write("model.txt", c.contents));
        EXPECT_EQ(model.get_vocab(), c.vocab) << c.contents;
        EXPECT_EQ(model.get_token_size(), static_cast<std::int32_t>(c.vocab.size()));
        EXPECT_EQ(model.token_to_id("missing"), c.missing_text_id) << c.contents;
        // "<pad>" is in no loaded file here, so it falls back too, showing the special tokens are
        // not added back.
        EXPECT_EQ(model.token_to_id("<pad>"), c.missing_text_id) << c.contents;
        // Whether the vocabulary holds "<unk>" or not, the fallback is its text.
        EXPECT_EQ(model.id_to_token(100), "<unk>") << c.contents;
        EXPECT_EQ(model.id_to_token(-1), "<unk>") << c.contents;
    }
}

TEST(Model, RepeatedLinesKeepTheirOwnIdsAndTheMapHoldsTheLast) {
    TempDir dir;
    TokenizerModel model;
    model.load_model(dir.write("model.txt", "x\ny\nx\n"));
    // Both lines keep their own ids for id_to_token, but the text-to-id map holds the later id, 2.
    EXPECT_EQ(model.token_to_id("x"), 2);
    EXPECT_EQ(model.id_to_token(0), "x");
    EXPECT_EQ(model.id_to_token(2), "x");
}

// Readers on several threads must each see one whole vocabulary: the one
// before or the one after a training or load that runs at the same time.
TEST(Model, ConcurrentReadersSeeWholeVocabularies) {
    TempDir dir;
    std::string training_text;
    Vocab loaded_vocab;
    for (int i = 0; i < 2000; ++i) {
        // Every third word is followed by an extra "a0", so a0 is the most frequent word; the
        // trained vocabulary is the 4 specials plus 2000 words.
        training_text += "a" + std::to_string(i) + (i % 3 == 0 ? " a0\n" : " ");
    }
    std::string model_text;
    // 3000 lines b0 to b2999, so id 2500 exists only in the loaded vocabulary.
    for (int i = 0; i < 3000; ++i) {
        loaded_vocab.push_back("b" + std::to_string(i));
        model_text += loaded_vocab.back() + "\n";
    }
    const std::string training_file = dir.write("train.txt", training_text);
    const std::string model_file = dir.write("model.txt", model_text);

    TokenizerModel trained;
    trained.train_from_textfile(training_file, 0, {}, TokenizerMode::WORD);
    const Vocab trained_vocab = trained.get_vocab();
    // In the loaded vocabulary, only "b7" is present (id 7); with no "<unk>" line, the other three
    // words give -1.
    const std::string probe = "a5 b7 a1999 <unk>";
    struct Expected {
        Vocab vocab;
        std::vector<std::int32_t> ids;
    };
    const std::vector<Expected> expected = {
        {special_vocab, TokenizerModel().encode_as_ids(probe)},
        {trained_vocab, trained.encode_as_ids(probe)},
        {loaded_vocab, {-1, 7, -1, -1}},
    };
    // If the fresh and trained models encoded the probe alike, a reader could not tell these
    // states apart by their ids.
    ASSERT_NE(expected[0].ids, expected[1].ids);

    TokenizerModel model;
    std::atomic<bool> writer_done{false};
    std::atomic<int> torn{0};
    auto whole_vocab = [&](const Vocab& vocab) {
        for (const Expected& e : expected) {
            if (e.vocab == vocab) {
                return true;
            }
        }
        return false;
    };
    auto whole_ids = [&](const std::vector<std::int32_t>& ids) {
        for (const Expected& e : expected) {
            if (e.ids == ids) {
                return true;
            }
        }
        return false;
    };
    // Accepts only sizes 4, 2004 or 3000.
    auto whole_size = [&](std::int32_t size) {
        for (const Expected& e : expected) {
            if (static_cast<std::int32_t>(e.vocab.size()) == size) {
                return true;
            }
        }
        return false;
    };
    // Each call is checked on its own; consecutive calls in one pass may see different states, but
    // none may see a mix.
    auto reader = [&]() {
        do {
            if (!whole_vocab(model.get_vocab()) || !whole_ids(model.encode_as_ids(probe)) ||
                !whole_size(model.get_token_size())) {
                ++torn;
            }
            // Id 2500 gives "<unk>" in the fresh and trained states and "b2500" after a load; any
            // other text is a torn read.
            const std::string last = model.id_to_token(2500);
            if (last != "<unk>" && last != "b2500") {
                ++torn;
            }
        } while (!writer_done);
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back(reader);
    }
    // Each round ends with a load, so the final vocabulary is the loaded one.
    for (int round = 0; round < 10; ++round) {
        model.train_from_textfile(training_file, 0, {}, TokenizerMode::WORD);
        model.load_model(model_file);
    }
    writer_done = true;
    for (std::thread& thread : readers) {
        thread.join();
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(model.get_vocab(), loaded_vocab);
}
