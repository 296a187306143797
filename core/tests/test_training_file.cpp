/*
 * Checks that reading a training file gives the same words as splitting the same text in memory,
 * as stream extraction and as line-by-line reading. Each case writes its text into a TempDir,
 * reads it back through for_each_training_word, and compares the result with a reference splitter.
 * The cases cover the whitespace bytes, words cut by the 1 MiB read block, paths that cannot be
 * opened, and seeded random texts.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "plain_rules.h"
#include "random_inputs.h"
#include "temp_dir.h"
#include "thrown.h"
#include "training_file.h"
#include "word_split.h"

namespace {

using Words = std::vector<std::string>;

// The boundary cases place their words relative to this value, so they probe a block edge only
// while it equals the reader's block size of 1 MiB (1048576 bytes).
constexpr std::size_t block_size = std::size_t{1} << 20;

Words training_words(const std::string& file) {
    Words words;
    // Each view is copied into an owned string, so the result does not depend on how long the
    // reader keeps the bytes the view points into.
    for_each_training_word(file, [&words](std::string_view word) { words.emplace_back(word); });
    return words;
}

Words split_words(std::string_view text) {
    Words words;
    for_each_word(text, [&words](std::string_view word) { words.emplace_back(word); });
    return words;
}

// n bytes of short words and mixed whitespace, ending in a line feed.
std::string filler(std::size_t n) {
    // Mixes space, tab, CR and LF, so the word after the filler follows varied separators.
    const std::string pattern = "abcdefghijklmnopqrstuvwxyz0123456789 \t\r\nshort  ";
    std::string text;
    while (text.size() < n) {
        text += pattern;
    }
    // Truncating to exactly n and forcing the last byte to a line feed makes the next word start
    // at offset n. For example, filler(block_size - 4) + "straddle" puts "stra" before the
    // boundary and "ddle" after it.
    text.resize(n);
    text.back() = '\n';
    return text;
}

struct SplitCase {
    const char* name;
    std::string text;
    Words words;
};

// The NUL case passes an explicit length of 9 (a, NUL, b, space, 0x80, 0xff, space, c, 0x7f),
// because the literal would otherwise stop at its NUL.
const SplitCase split_cases[] = {
    {"empty", "", {}},
    {"all six whitespace bytes", " \t\n\v\f\r \n", {}},
    {"leading and trailing whitespace", "  lead \t trail  \n", {"lead", "trail"}},
    {"last line without line feed", "a b\nc", {"a", "b", "c"}},
    {"CRLF lines", "a b\r\nc\r\n\r\n", {"a", "b", "c"}},
    {"NUL and high bytes are word bytes", std::string("a\0b \x80\xff c\x7f", 9),
     {std::string("a\0b", 3), "\x80\xff", "c\x7f"}},
    {"no-break space is a word byte", "x\xc2\xa0y z", {"x\xc2\xa0y", "z"}},
};

}  // namespace

TEST(TrainingFile, SplitsWordsAtTheSixWhitespaceBytes) {
    TempDir dir;
    for (const SplitCase& c : split_cases) {
        EXPECT_EQ(split_words(c.text), c.words) << c.name;
        // The same text goes through all three routes: the in-memory splitter, the file reader and
        // stream extraction. All three must agree.
        EXPECT_EQ(training_words(dir.write("train.txt", c.text)), c.words) << c.name;
        EXPECT_EQ(stream_words(c.text), c.words) << c.name;
    }
}

// The file is read in blocks of 1 MiB: a word that a block boundary cuts
// must still come out whole, once.
TEST(TrainingFile, WordsAtBlockBoundariesComeOutWhole) {
    // The words field stays empty: the expected words come from stream_words. "CR and LF split"
    // puts CR at block_size - 1 and LF at block_size, and "file ending at the boundary" ends
    // exactly at block_size.
    const SplitCase cases[] = {
        {"word across the boundary", filler(block_size - 4) + "straddle\nend", {}},
        {"word starting at the boundary", filler(block_size) + "start next", {}},
        {"word ending at the boundary", filler(block_size - 3) + "end tail", {}},
        {"file ending at the boundary", filler(block_size - 3) + "eof", {}},
        {"CR and LF split by the boundary", filler(block_size - 2) + "a\r\nb", {}},
        {"word longer than two blocks", filler(10) + std::string(2 * block_size + 5, 'x') + " after", {}},
        {"file of one word, two blocks long", std::string(2 * block_size, 'y'), {}},
    };
    TempDir dir;
    for (const SplitCase& c : cases) {
        const Words words = training_words(dir.write("train.txt", c.text));
        // EXPECT_TRUE reports only the case name on failure instead of printing both word lists,
        // which hold words megabytes long.
        EXPECT_TRUE(words == stream_words(c.text)) << c.name;
    }
}

TEST(TrainingFile, UnreadablePathsRaiseTheOpenFailure) {
    TempDir dir;
    const std::string existing = dir.write("real.txt", "word");
    // The last path is an existing file's path followed by a NUL and more bytes. It must fail
    // rather than open the part before the NUL.
    const std::string paths[] = {
        dir.path("missing.txt"),
        dir.path("."),
        "",
        "/proc/self/mem",
        existing + std::string("\0ignored", 8),
    };
    for (const std::string& path : paths) {
        bool any_word = false;
        EXPECT_EQ(thrown_message<std::runtime_error>([&] {
                      for_each_training_word(path, [&any_word](std::string_view) { any_word = true; });
                  }),
                  "Impossible to open file")
            << path;
        // The failure must come before any word reaches the callback.
        EXPECT_FALSE(any_word) << path;
    }
}

TEST(TrainingFile, LargeFilesGiveTheWordsOfLineByLineReading) {
    TempDir dir;
    // Fixed seeds 0 to 2 make the random texts reproducible, and ASSERT stops at the first seed
    // that differs.
    for (unsigned seed = 0; seed < 3; ++seed) {
        std::mt19937 rng(seed);
        const std::string contents = random_training_text(rng);
        ASSERT_EQ(training_words(dir.write("train.txt", contents)), line_by_line_words(contents))
            << "seed " << seed;
    }
}
