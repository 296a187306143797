// Each fast path against a plain transcription of the rule it implements,
// on randomized inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "token_trie.h"
#include "tokenizer_model.h"
#include "training_file.h"
#include "word_counts.h"
#include "word_split.h"

namespace {

// Bytes that make shared prefixes likely, with the extremes and whitespace.
const std::string tight_alphabet = std::string("ab\x00\xff", 4);
// Built with an explicit length, so the NUL byte and the bytes after it stay in the string instead
// of ending it.
const std::string spaced_alphabet = std::string("ab c\t\n\r\x00\xff\x80", 11);

std::string random_string(std::mt19937& rng, const std::string& alphabet, std::size_t length) {
    // alphabet must not be empty: with size 0, the upper bound size()-1 wraps to the largest
    // size_t.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += alphabet[pick(rng)];
    }
    return text;
}

// Returns any length from 0 to max inclusive, each equally likely.
std::size_t random_length(std::mt19937& rng, std::size_t max) {
    return std::uniform_int_distribution<std::size_t>(0, max)(rng);
}

// Mostly short tokens, a few very long ones, and the empty token.
std::vector<std::string> random_vocabulary(std::mt19937& rng, const std::string& alphabet) {
    // The empty token always comes first as id 0. Then come 1 to 301 tokens of 1 to 7 bytes and 0
    // to 3 tokens of 20 to 320 bytes. Small alphabets make repeats common, and map_of keeps a
    // repeat's last id.
    std::vector<std::string> tokens{""};
    const std::size_t count = 1 + random_length(rng, 300);
    for (std::size_t i = 0; i < count; ++i) {
        tokens.push_back(random_string(rng, alphabet, 1 + random_length(rng, 6)));
    }
    for (std::size_t i = random_length(rng, 3); i > 0; --i) {
        tokens.push_back(random_string(rng, alphabet, 20 + random_length(rng, 300)));
    }
    return tokens;
}

// Random bytes interleaved with vocabulary entries, whole so that long
// tokens do occur in the text, or cut short so that the text follows a
// token far and then leaves it.
std::string random_text(std::mt19937& rng, const std::string& alphabet,
                        const std::vector<std::string>& tokens) {
    std::string text;
    const std::size_t parts = random_length(rng, 400);
    for (std::size_t i = 0; i < parts; ++i) {
        // Kinds 0 and 1 (two chances in six) add a whole token, kind 2 a prefix of 0 to size
        // bytes, and kinds 3 to 5 one to five random bytes; tokens must not be empty, or rng() % 0
        // is undefined.
        const auto kind = rng() % 6;
        if (kind < 2) {
            text += tokens[rng() % tokens.size()];
        } else if (kind == 2) {
            const std::string& token = tokens[rng() % tokens.size()];
            text += token.substr(0, random_length(rng, token.size()));
        } else {
            text += random_string(rng, alphabet, 1 + random_length(rng, 4));
        }
    }
    return text;
}

TokenIdMap map_of(const std::vector<std::string>& tokens) {
    TokenIdMap map;
    for (std::size_t id = 0; id < tokens.size(); ++id) {
        // insert_or_assign lets a later repeat overwrite, so {"a","b","a"} maps a to 2 and b to 1,
        // the same last-id rule the model is tested against.
        map.insert_or_assign(tokens[id], static_cast<std::int32_t>(id));
    }
    return map;
}

struct Piece {
    std::string text;
    std::int32_t id;  // -1: no entry
    bool operator==(const Piece&) const = default;
};

// Greedy longest match as plainly as it can be said: at each position try
// every candidate copy from the longest down, one hash lookup each.
std::vector<Piece> plain_longest_match(const TokenIdMap& map, const std::string& text) {
    // The longest key bounds the candidate lengths; with no keys, or only the empty one, it stays
    // 0 and every byte becomes a one-byte piece with id -1.
    std::size_t longest = 0;
    for (const auto& entry : map) {
        longest = std::max(longest, entry.first.size());
    }
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Candidates never run past the end of the text; for example, longest 5 with 3 bytes left
        // tries lengths 3, 2 and 1.
        std::size_t length = std::min(longest, text.size() - pos);
        for (; length > 0; --length) {
            const std::string candidate = text.substr(pos, length);
            const auto found = map.find(candidate);
            if (found != map.end()) {
                pieces.push_back({candidate, found->second});
                break;
            }
        }
        // length reaches 0 only when no candidate matched, so one byte is emitted with id -1 and
        // the position steps one byte; the empty key is never tried, since lengths stop at 1.
        if (length == 0) {
            pieces.push_back({text.substr(pos, 1), -1});
            length = 1;
        }
        pos += length;
    }
    return pieces;
}

std::vector<Piece> trie_longest_match(const TokenTrie& trie, const std::string& text) {
    std::vector<Piece> pieces;
    // cut hands over each piece with a pointer to its id, null when the piece has no entry; null
    // becomes -1 so the pieces compare directly with plain_longest_match.
    trie.cut(text, [&](std::string_view piece, const std::int32_t* id) {
        pieces.push_back({std::string(piece), id ? *id : -1});
    });
    return pieces;
}

// The words of a text as the standard stream extraction gives them.
std::vector<std::string> stream_words(const std::string& text) {
    // operator>> skips leading whitespace and stops at the next whitespace, so words are never
    // empty and a run of whitespace counts as one separator.
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

class TempFile {
public:
    // The process id and a per-process counter go into the name, so neither two test processes nor
    // two TempFiles in one process share a path.
    explicit TempFile(const std::string& contents)
        : path_(std::filesystem::temp_directory_path() /
                ("lexorin_fast_paths_" + std::to_string(getpid()) + "_" +
                 std::to_string(counter_++))) {
        // Binary mode, so the bytes land unchanged, with no newline translation.
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

}  // namespace

TEST(FastPathsAgree, TrieFindsThePlainLongestMatch) {
    for (const std::string& alphabet : {tight_alphabet, spaced_alphabet}) {
        for (unsigned seed = 0; seed < 60; ++seed) {
            std::mt19937 rng(seed);
            const std::vector<std::string> tokens = random_vocabulary(rng, alphabet);
            const TokenIdMap map = map_of(tokens);
            // The trie is built from the same map the plain cut reads, so both see each token's
            // last id.
            const TokenTrie trie(map);
            for (int round = 0; round < 3; ++round) {
                const std::string text = random_text(rng, alphabet, tokens);
                ASSERT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text))
                    << "seed " << seed;
            }
        }
    }
}

TEST(FastPathsAgree, TrieOfNestedAndSingleTokens) {
    // Each token a prefix of the next: as deep a tree as there are tokens.
    std::vector<std::string> nested;
    for (std::size_t length = 1; length <= 5000; ++length) {
        nested.emplace_back(length, 'a');
    }
    // With the nested tokens, 12000 a's cut into 5000, 5000 and 2000. 4999 a's and b give the
    // 4999-byte token and then an unmatched b, and "ba" gives an unmatched b and then a. The empty
    // vocabulary and the one holding only "" leave every byte unmatched.
    const std::vector<std::string> texts{std::string(12000, 'a'), std::string(4999, 'a') + "b",
                                         "ba", ""};
    for (const auto& tokens : {nested, std::vector<std::string>{}, std::vector<std::string>{""}}) {
        const TokenIdMap map = map_of(tokens);
        const TokenTrie trie(map);
        for (const std::string& text : texts) {
            EXPECT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text));
        }
    }
}

// Every vocabulary of tokens of one to three bytes over two letters, on
// every text of eight letters: all the ways a walk can leave the trie and
// fall back, at small scale.
TEST(FastPathsAgree, TrieOnEveryVocabularyOfShortTokens) {
    // Grown breadth-first by appending a or b to each string shorter than 8, so the loop ends with
    // all 511 strings of up to 8 letters.
    std::vector<std::string> strings{""};
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (strings[i].size() < 8) {
            strings.push_back(strings[i] + 'a');
            strings.push_back(strings[i] + 'b');
        }
    }
    std::vector<std::string> short_tokens, texts;
    for (const std::string& string : strings) {
        // This yields 14 tokens of one to three letters and 256 texts of eight letters, so 16384
        // vocabularies are each tried on every text.
        if (!string.empty() && string.size() <= 3) {
            short_tokens.push_back(string);
        }
        if (string.size() == 8) {
            texts.push_back(string);
        }
    }
    for (unsigned subset = 0; subset < (1u << short_tokens.size()); ++subset) {
        std::vector<std::string> tokens;
        for (std::size_t bit = 0; bit < short_tokens.size(); ++bit) {
            // Bit i of subset says whether short_tokens[i] is in this vocabulary.
            if ((subset >> bit & 1) != 0) {
                tokens.push_back(short_tokens[bit]);
            }
        }
        const TokenIdMap map = map_of(tokens);
        const TokenTrie trie(map);
        for (const std::string& text : texts) {
            ASSERT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text))
                << "vocabulary " << subset << ", text " << text;
        }
    }
}

namespace {

std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// The infinite Fibonacci word, whose prefixes overlap themselves in every
// way a periodic text can.
std::string fibonacci_word(std::size_t length) {
    std::string previous = "a", word = "ab";
    while (word.size() < length) {
        // Each step appends the word before: ab, aba, abaab, abaababa. The lengths therefore run
        // through 2, 3, 5, 8, 13 and on, and the cases below take prefixes of such lengths.
        previous = std::exchange(word, word + previous);
    }
    return word.substr(0, length);
}

}  // namespace

// Long tokens that the text follows far and then leaves: each walk settles
// many pieces at once, and the fallbacks chain through long runs.
TEST(FastPathsAgree, TrieOnTextsThatFollowLongTokens) {
    const std::string a_run(300, 'a');
    const std::string fibonacci = fibonacci_word(400);
    std::string fibonacci_broken = fibonacci.substr(0, 250);
    // Flips the last letter, so this prefix follows the word for 249 bytes and then leaves it.
    fibonacci_broken.back() = fibonacci_broken.back() == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"runs of a with the single a",
         {"a", "aaa", "aaaaaaa"},
         {"", "a", "aaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", a_run}},
        {"runs of a without the single a",
         {"aa", "aaaaa", "aaaaaaaaaaaaa"},
         {"a", "aaaa", "aaaaaaaaaaaaab", "baaaaaaaaaaaaaaaaaaaaaaaaaaaa", a_run}},
        {"a long run the text never completes",
         {"a", "aa", a_run + "b"},
         {a_run, a_run + a_run + a_run, a_run + "b", "a" + a_run + "ba", a_run.substr(1) + "b"}},
        {"a long run the text never completes, no single a",
         {a_run + "b", "ab"},
         {a_run, a_run + a_run + "b", a_run.substr(1) + "bab", a_run + "ba" + a_run + "b"}},
        {"a long period broken at its end",
         {"a", "b", "ab", "bab", repeated("ab", 150) + "c", repeated("ba", 100) + "c"},
         {repeated("ab", 500), repeated("ab", 150) + "c" + repeated("ba", 120),
          repeated("ab", 149) + "c", "b" + repeated("ab", 160)}},
        {"overlapping prefixes",
         {"ab", "bcd", "a", "b", "c", "d", "abcabd", "cab", "bcab", "abcabcabcx"},
         {"abcd", "abcabcabcabd", repeated("abc", 40) + "d", repeated("abcab", 30),
          "bcabcabcabcx"}},
        {"prefixes of the Fibonacci word, one broken at its end",
         {"a", "b", "ab", "aba", fibonacci.substr(0, 89), fibonacci.substr(0, 144),
          fibonacci_broken},
         {fibonacci, fibonacci.substr(1), fibonacci.substr(0, 249) + fibonacci, fibonacci_broken}},
        {"prefixes of the Fibonacci word, no single byte",
         {fibonacci.substr(0, 5), fibonacci.substr(0, 13), fibonacci.substr(0, 55),
          fibonacci_broken},
         {fibonacci, fibonacci.substr(3), fibonacci_broken + fibonacci}},
    };
    for (const Case& c : cases) {
        const TokenIdMap map = map_of(c.tokens);
        const TokenTrie trie(map);
        for (const std::string& text : c.texts) {
            EXPECT_EQ(trie_longest_match(trie, text), plain_longest_match(map, text))
                << c.name << ", text of " << text.size() << " bytes";
        }
    }
}

TEST(FastPathsAgree, ModelBpeEncodingMatchesPlainLongestMatch) {
    for (unsigned seed = 0; seed < 15; ++seed) {
        std::mt19937 rng(seed);
        const TempFile corpus(random_string(rng, spaced_alphabet, 300));
        TokenizerModel model;
        const std::vector<std::string> symbols = random_vocabulary(rng, spaced_alphabet);
        model.train_from_textfile(corpus.path(), 30, symbols, TokenizerMode::BPE);

        // A loaded vocabulary replaces the trained one, repeated lines
        // included: a repeated token encodes to its last id.
        std::vector<std::string> loaded = random_vocabulary(rng, tight_alphabet);
        // Drops the empty token that random_vocabulary puts first, then appends a copy of the new
        // first token, so the loaded file holds one token twice and no empty line.
        loaded.erase(loaded.begin());
        loaded.push_back(loaded.front());
        std::string file;
        for (const std::string& token : loaded) {
            file += token + '\n';
        }
        const TempFile model_file(file);

        // Stage 0 tests the trained vocabulary; the load at its end makes stage 1 test the loaded
        // one, still in BPE mode.
        for (int stage = 0; stage < 2; ++stage) {
            const std::vector<std::string> vocab = model.get_vocab();
            const TokenIdMap map = map_of(vocab);
            const std::int32_t unk = model.token_to_id("<unk>");
            for (int round = 0; round < 4; ++round) {
                const std::string text = random_text(rng, spaced_alphabet, vocab);
                std::vector<std::int32_t> ids;
                std::vector<std::string> texts;
                for (const Piece& piece : plain_longest_match(map, text)) {
                    // An unmatched byte becomes the model's <unk> id and the token text <unk>.
                    ids.push_back(piece.id < 0 ? unk : piece.id);
                    texts.push_back(piece.id < 0 ? "<unk>" : piece.text);
                }
                ASSERT_EQ(model.encode_as_ids(text), ids) << "seed " << seed;
                ASSERT_EQ(model.encode_as_tokens(text), texts) << "seed " << seed;
            }
            model.load_model(model_file.path());
        }
    }
}

TEST(FastPathsAgree, WordSplitMatchesStreamExtraction) {
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        // Adds \v, \f and one more space, all whitespace to operator>>, and draws lengths from 0
        // to 500, so empty text is tried too.
        const std::string text = random_string(rng, spaced_alphabet + "\v\f ", random_length(rng, 500));
        std::vector<std::string> words;
        for_each_word(text, [&](std::string_view word) { words.emplace_back(word); });
        ASSERT_EQ(words, stream_words(text)) << "seed " << seed;
    }
}

TEST(FastPathsAgree, TrainingWordsAndCountsMatchLineByLineReading) {
    // Over a megabyte, so that words straddle the reader's block boundaries;
    // long words and runs of whitespace put boundaries inside both.
    for (unsigned seed = 0; seed < 3; ++seed) {
        std::mt19937 rng(seed);
        std::string contents;
        // About 2.5 million bytes in all; about one word in 50 is 70,000 bytes long.
        while (contents.size() < 2'500'000) {
            const std::size_t length = rng() % 50 == 0 ? 70'000 : 1 + random_length(rng, 8);
            contents += random_string(rng, tight_alphabet + "cd", length);
            // One to three separators come from a set that holds \n twice, so line feeds appear
            // twice as often as a space, a tab or \r.
            contents += random_string(rng, " \t\n\r\n", 1 + random_length(rng, 2));
        }
        const TempFile file(contents);

        std::vector<std::string> plain_words;
        std::map<std::string, std::uint64_t> plain_counts;
        // getline splits at \n and leaves a \r in the line, where operator>> then drops it as
        // whitespace, so \r\n and \n split words alike.
        std::istringstream lines(contents);
        for (std::string line; std::getline(lines, line);) {
            for (const std::string& word : stream_words(line)) {
                plain_words.push_back(word);
                ++plain_counts[word];
            }
        }

        std::vector<std::string> words;
        for_each_training_word(file.path(), [&](std::string_view word) { words.emplace_back(word); });
        ASSERT_EQ(words, plain_words) << "seed " << seed;

        std::vector<std::pair<std::string, std::uint64_t>> counted;
        // count_training_words must give each word once, with its count, in the order std::map
        // keeps its keys.
        for (WordCount& entry : count_training_words(file.path())) {
            counted.emplace_back(std::move(entry.word), entry.count);
        }
        ASSERT_EQ(counted, (std::vector<std::pair<std::string, std::uint64_t>>(
                               plain_counts.begin(), plain_counts.end())))
            << "seed " << seed;
    }
}

TEST(FastPathsAgree, ModelWordEncodingMatchesPlainLookups) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::mt19937 rng(seed);
        const TempFile corpus(random_string(rng, spaced_alphabet, 2000));
        TokenizerModel model;
        // The vocabulary size is from 1 to 41.
        model.train_from_textfile(corpus.path(), 1 + random_length(rng, 40), {},
                                  TokenizerMode::WORD);
        const TokenIdMap map = map_of(model.get_vocab());
        const std::string text = random_string(rng, spaced_alphabet, 2000);
        std::vector<std::int32_t> ids;
        for (const std::string& word : stream_words(text)) {
            const auto found = map.find(word);
            ids.push_back(found == map.end() ? model.token_to_id("<unk>") : found->second);
        }
        ASSERT_EQ(model.encode_as_ids(text), ids) << "seed " << seed;
    }
}

TEST(FastPathsAgree, ModelFileMatchesLineByLineReadingAndWriting) {
    for (unsigned seed = 0; seed < 30; ++seed) {
        std::mt19937 rng(seed);
        // Empty lines, carriage returns, repeats, and sometimes no final
        // line feed.
        std::string contents = random_string(rng, "ab\n\r\xff", random_length(rng, 3000));
        const TempFile file(contents);

        std::vector<std::string> lines;
        std::istringstream stream(contents);
        // The reference splits at \n only, so a \r stays inside its token, and it drops empty
        // lines, as load_model is expected to do.
        for (std::string line; std::getline(stream, line);) {
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        TokenizerModel model;
        model.load_model(file.path());
        ASSERT_EQ(model.get_vocab(), lines) << "seed " << seed;
        const TokenIdMap map = map_of(lines);
        for (const std::string& line : lines) {
            // A repeated line must look up to its last position, as in map_of.
            ASSERT_EQ(model.token_to_id(line), map.at(line)) << "seed " << seed;
        }

        const TempFile saved("");
        model.save_model(saved.path());
        std::ostringstream written;
        // Reads the saved file back byte for byte.
        written << std::ifstream(saved.path(), std::ios::binary).rdbuf();
        std::string plain;
        for (const std::string& line : lines) {
            plain += line + '\n';
        }
        // The save must write each loaded token in order, each followed by one \n, and nothing
        // else.
        ASSERT_EQ(written.str(), plain) << "seed " << seed;
    }
}
