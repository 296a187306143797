/*
 * Tests saving and loading model files. Saving writes each vocabulary entry followed by a line
 * feed and replaces the whole file. Loading splits only at line feeds, skips empty lines, keeps
 * every other byte, and makes the file's lines the whole vocabulary without changing the model's
 * mode. Open and write failures throw runtime_error with fixed messages and leave the model
 * unchanged. A token that could not come back as one line makes saving throw invalid_argument
 * before any file is touched. The last test checks load and save against std::getline splitting
 * and plain line writing on random contents.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_state.h"
#include "plain_rules.h"
#include "random_inputs.h"
#include "temp_dir.h"
#include "thrown.h"
#include "tokenizer_model.h"

namespace {

using Vocab = std::vector<std::string>;

// Puts the model in BPE mode with a vocabulary that holds a and b, not ab.
void train_bpe_on_a_b(TokenizerModel& model, const TempDir& dir) {
    // The file name is reused, so each call rewrites the same training file.
    model.train_from_textfile(dir.write("bpe.txt", "a b"), 0, {}, TokenizerMode::BPE);
}

}  // namespace

TEST(ModelFile, NewModelSavesTheFourSpecialTokens) {
    TempDir dir;
    const std::string path = dir.path("model.txt");
    TokenizerModel().save_model(path);
    EXPECT_EQ(read_bytes(path), "<pad>\n<unk>\n<sos>\n<eos>\n");
}

TEST(ModelFile, SaveAndLoadGiveBackTheSameIds) {
    TempDir dir;
    TokenizerModel model;
    // The training text has bytes that are not valid UTF-8, and the symbols hold a carriage
    // return, a space, a tab and a NUL (kept by the length-3 constructor); none is empty or holds
    // a line feed, so all of them can round-trip.
    model.train_from_textfile(dir.write("train.txt", "z z y \xff\xfe x"), 0,
                              {"a\rb", "two words", "\t", std::string("n\0l", 3)}, TokenizerMode::WORD);
    const std::string path = dir.path("model.txt");
    model.save_model(path);

    // Every entry, the last included, ends in a line feed.
    std::string expected_file;
    for (const std::string& token : model.get_vocab()) {
        expected_file += token + "\n";
    }
    EXPECT_EQ(read_bytes(path), expected_file);

    TokenizerModel loaded;
    loaded.load_model(path);
    EXPECT_EQ(loaded.get_vocab(), model.get_vocab());
    for (const std::string& token : model.get_vocab()) {
        EXPECT_EQ(loaded.token_to_id(token), model.token_to_id(token)) << token;
    }
}

TEST(ModelFile, SavingReplacesTheWholeOldFile) {
    TempDir dir;
    // The old file is 1000 bytes, longer than the new contents, so equality shows the file is
    // truncated rather than partly overwritten.
    const std::string path = dir.write("model.txt", std::string(1000, 'o'));
    TokenizerModel().save_model(path);
    EXPECT_EQ(read_bytes(path), "<pad>\n<unk>\n<sos>\n<eos>\n");

    TokenizerModel empty;
    // An empty file loads as an empty vocabulary, and saving that gives a zero-byte file.
    empty.load_model(dir.write("empty.txt", ""));
    empty.save_model(path);
    EXPECT_EQ(read_bytes(path), "");
}

TEST(ModelFile, LoadingSplitsAtLineFeedsOnly) {
    struct Case {
        const char* name;
        std::string contents;
        Vocab vocab;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"last line without line feed", "a\nb", {"a", "b"}},
        {"empty lines skipped", "\n\na\n\n\nb\n\n", {"a", "b"}},
        {"carriage returns kept", "a\r\n\r\n<unk>\r\n", {"a\r", "\r", "<unk>\r"}},
        {"a line of spaces is a token", "  \n\t\n", {"  ", "\t"}},
        {"any byte", std::string("a\0b\n\xff\n", 6), {std::string("a\0b", 3), "\xff"}},
        {"repeated lines", "x\ny\nx\n", {"x", "y", "x"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TokenizerModel model;
        model.load_model(dir.write("model.txt", c.contents));
        EXPECT_EQ(model.get_vocab(), c.vocab) << c.name;
    }
}

TEST(ModelFile, CarriageReturnMakesAnotherToken) {
    TempDir dir;
    TokenizerModel model;
    model.load_model(dir.write("model.txt", "<pad>\r\n<unk>\r\n"));
    // No entry is exactly "<unk>", so the fallback is -1, while the entry with its carriage return
    // has id 1.
    EXPECT_EQ(model.token_to_id("<unk>"), -1);
    EXPECT_EQ(model.token_to_id("<unk>\r"), 1);
}

TEST(ModelFile, ASecondUnkLineTakesOverTheFallback) {
    TempDir dir;
    TokenizerModel model;
    // The second "<unk>" line gets id 4, and the map keeps the later id.
    model.load_model(dir.write("model.txt", "<pad>\n<unk>\n<sos>\n<eos>\n<unk>\n"));
    EXPECT_EQ(model.get_token_size(), 5);
    EXPECT_EQ(model.id_to_token(1), "<unk>");
    EXPECT_EQ(model.id_to_token(4), "<unk>");
    EXPECT_EQ(model.token_to_id("<unk>"), 4);
    // Unknown text falls back to id 4, the id the map holds for "<unk>", while id 1 still names
    // "<unk>".
    EXPECT_EQ(model.token_to_id("missing"), 4);
    EXPECT_EQ(model.encode_as_ids("missing"), std::vector<std::int32_t>{4});
}

// The mode is not in the file: a loaded vocabulary is applied by the rules
// of the model that loads it.
TEST(ModelFile, LoadingKeepsTheModelsMode) {
    TempDir dir;
    const std::string path = dir.path("model.txt");
    TokenizerModel bpe;
    train_bpe_on_a_b(bpe, dir);
    bpe.save_model(path);

    TokenizerModel word_model;
    word_model.load_model(path);
    // This model treats "ab" as one word that is missing from the vocabulary, so the result is a
    // single "<unk>".
    EXPECT_EQ(word_model.encode_as_tokens("ab"), Vocab{"<unk>"});

    TokenizerModel loaded_bpe;
    // Training first puts this model in BPE mode; the load then replaces only the vocabulary.
    train_bpe_on_a_b(loaded_bpe, dir);
    loaded_bpe.load_model(path);
    EXPECT_EQ(loaded_bpe.encode_as_tokens("ab"), (Vocab{"a", "b"}));
}

TEST(ModelFile, LoadFailuresLeaveTheModelUnchanged) {
    TempDir dir;
    const std::string existing = dir.write("real.txt", "x\ny\n");
    // A missing file, a missing directory, an empty path, a directory, a special file, and
    // real.txt followed by an embedded NUL; that last path must not be cut at the NUL and open
    // real.txt.
    const std::string paths[] = {
        dir.path("missing.txt"),
        dir.path("no/such/dir.txt"),
        "",
        dir.path("."),
        "/proc/self/mem",
        existing + std::string("\0.txt", 5),
    };
    for (const std::string& path : paths) {
        TokenizerModel model;
        train_bpe_on_a_b(model, dir);
        // The model is in BPE mode before each load, so a failed load must keep both that mode and
        // the vocabulary.
        const ModelState before = state_of(model);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.load_model(path); }), "Cannot open file")
            << path;
        EXPECT_EQ(state_of(model), before) << path;
    }
}

TEST(ModelFile, SaveFailures) {
    TempDir dir;
    const TokenizerModel model;
    struct Case {
        std::string path;
        const char* message;
    };
    // /dev/full can be opened, but writing to it fails, which gives the second message.
    const Case cases[] = {
        {dir.path("."), "Cannot open file"},
        {dir.path("no/such/dir.txt"), "Cannot open file"},
        {"", "Cannot open file"},
        {dir.path("cut.txt") + std::string("\0.txt", 5), "Cannot open file"},
        {"/dev/full", "Cannot write file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.save_model(c.path); }), c.message) << c.path;
    }
    // Opening the path cut at its NUL would have created cut.txt.
    EXPECT_FALSE(std::filesystem::exists(dir.path("cut.txt")));
}

// An empty token, or one with a line feed, would load back as no line or
// as several and shift every later id: saving refuses it before the file
// is touched, naming the first such id.
TEST(ModelFile, TokensThatCannotBeLinesAreRefused) {
    struct Case {
        Vocab symbols;
        int bad_id;
    };
    // Training on an empty file adds no words, so the symbols start at id 4: in the first case,
    // "ok" is 4 and the empty token 5, the first refused id.
    const Case cases[] = {
        {{"ok", "", "a\nb"}, 5},
        {{"a\nb", ""}, 4},
        {{"\n"}, 4},
    };
    TempDir dir;
    const std::string old_file = dir.write("old.txt", "old contents\n");
    for (const Case& c : cases) {
        TokenizerModel model;
        model.train_from_textfile(dir.write("train.txt", ""), 0, c.symbols, TokenizerMode::WORD);
        const std::string message = thrown_message<std::invalid_argument>([&] { model.save_model(old_file); });
        EXPECT_NE(message.find("token " + std::to_string(c.bad_id)), std::string::npos) << message;
        // The refusal comes before opening, so the old file keeps its contents.
        EXPECT_EQ(read_bytes(old_file), "old contents\n");

        const std::string new_file = dir.path("new.txt");
        EXPECT_THROW(model.save_model(new_file), std::invalid_argument);
        // A file that did not exist is not created either.
        EXPECT_FALSE(std::filesystem::exists(new_file));
    }
}

TEST(ModelFile, MatchesLineByLineReadingAndWriting) {
    TempDir dir;
    for (unsigned seed = 0; seed < 30; ++seed) {
        std::mt19937 rng(seed);
        // Empty lines, carriage returns, repeats, and sometimes no final
        // line feed.
        std::string contents = random_string(rng, "ab\n\r\xff", random_length(rng, 3000));
        const std::string file = dir.write("model.txt", contents);

        // std::getline drops the empty piece after a final line feed; filtering out empty lines
        // then matches the loader's skipping.
        std::vector<std::string> lines;
        std::istringstream stream(contents);
        for (std::string line; std::getline(stream, line);) {
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        TokenizerModel model;
        model.load_model(file);
        ASSERT_EQ(model.get_vocab(), lines) << "seed " << seed;
        // With repeated lines, the reference map decides which id each text must get.
        const TokenIdMap map = map_of(lines);
        for (const std::string& line : lines) {
            ASSERT_EQ(model.token_to_id(line), map.at(line)) << "seed " << seed;
        }

        const std::string saved = dir.path("saved.txt");
        model.save_model(saved);
        // The saved file ends every line with a line feed even when the loaded file did not, and
        // it has no empty lines.
        std::string plain;
        for (const std::string& line : lines) {
            plain += line + '\n';
        }
        ASSERT_EQ(read_bytes(saved), plain) << "seed " << seed;
    }
}
