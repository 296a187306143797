/*
 * Tests the entry checks of train_from_textfile. Each training records its mode, which shows in
 * how decoding joins tokens and how encoding splits words. A training that cannot open its file
 * throws runtime_error and leaves the model's state unchanged. So does a mode value other than
 * WORD or BPE, which throws invalid_argument instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model_state.h"
#include "temp_dir.h"
#include "thrown.h"
#include "tokenizer_model.h"

namespace {

// Looping over both modes twice crosses the mode a model was trained in with the mode of the
// failing training.
constexpr TokenizerMode modes[] = {TokenizerMode::WORD, TokenizerMode::BPE};

const char* name_of(TokenizerMode mode) {
    return mode == TokenizerMode::WORD ? "WORD" : "BPE";
}

}  // namespace

TEST(TrainingEntry, EachTrainingStoresItsMode) {
    TempDir dir;
    const std::string file = dir.write("train.txt", "ab ab");
    TokenizerModel model;
    model.train_from_textfile(file, 0, {}, TokenizerMode::BPE);
    // In BPE mode, decoding joins tokens with nothing between them.
    EXPECT_EQ(model.decode_ids({0, 1}), "<pad><unk>");
    EXPECT_EQ(model.encode_as_tokens("ab"), (std::vector<std::string>{"a", "b"}));
    model.train_from_textfile(file, 0, {}, TokenizerMode::WORD);
    // Retraining the same file in WORD mode puts a space between tokens and keeps "ab" whole.
    EXPECT_EQ(model.decode_ids({0, 1}), "<pad> <unk>");
    EXPECT_EQ(model.encode_as_tokens("ab"), std::vector<std::string>{"ab"});
}

// A failed training leaves vocabulary and mode as they were, so the old
// vocabulary is never applied by the rules of another mode.
TEST(TrainingEntry, FailedTrainingChangesNothing) {
    TempDir dir;
    const std::string existing = dir.write("real.txt", "new words here");
    const std::string paths[] = {
        dir.path("missing.txt"),
        "",
        dir.path("."),
        "/proc/self/mem",
        existing + std::string("\0.txt", 5),
    };
    for (const TokenizerMode trained_mode : modes) {
        for (const TokenizerMode failing_mode : modes) {
            for (const std::string& path : paths) {
                TokenizerModel model;
                // The symbol "sym" makes the old vocabulary differ from a fresh one, so a reset to
                // a fresh vocabulary would be caught.
                model.train_from_textfile(dir.write("old.txt", "old text"), 0, {"sym"}, trained_mode);
                const ModelState before = state_of(model);
                EXPECT_EQ(thrown_message<std::runtime_error>(
                              [&] { model.train_from_textfile(path, 0, {}, failing_mode); }),
                          "Impossible to open file")
                    << name_of(failing_mode) << " training of " << path;
                EXPECT_EQ(state_of(model), before)
                    << name_of(trained_mode) << " model, " << name_of(failing_mode) << " training of " << path;
            }
        }
    }
}

TEST(TrainingEntry, ModeOtherThanWordOrBpeIsRefused) {
    TempDir dir;
    const std::string file = dir.write("train.txt", "some words");
    for (const TokenizerMode trained_mode : modes) {
        // 2, -1 and the largest int32 are each cast to the enum, even though no mode has these
        // values.
        for (const std::int32_t value : {2, -1, 0x7fffffff}) {
            // With the missing file, getting invalid_argument rather than the open error shows
            // that the mode is refused before the file is opened.
            for (const std::string& path : {file, dir.path("missing.txt")}) {
                TokenizerModel model;
                model.train_from_textfile(dir.write("old.txt", "old text"), 0, {}, trained_mode);
                const ModelState before = state_of(model);
                EXPECT_THROW(model.train_from_textfile(path, 0, {}, static_cast<TokenizerMode>(value)),
                             std::invalid_argument)
                    << value << " " << path;
                EXPECT_EQ(state_of(model), before) << value << " " << path;
            }
        }
    }
}
