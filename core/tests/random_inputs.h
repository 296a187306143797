#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

// Random inputs for checking each fast path against a plain transcription
// of the rule it implements.

// Bytes that make shared prefixes likely, with the extremes and whitespace.
inline const std::string tight_alphabet = std::string("ab\x00\xff", 4);
inline const std::string spaced_alphabet = std::string("ab c\t\n\r\x00\xff\x80", 11);

inline std::string random_string(std::mt19937& rng, const std::string& alphabet,
                                 std::size_t length) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += alphabet[pick(rng)];
    }
    return text;
}

inline std::size_t random_length(std::mt19937& rng, std::size_t max) {
    return std::uniform_int_distribution<std::size_t>(0, max)(rng);
}

// Mostly short tokens, a few very long ones, and the empty token.
inline std::vector<std::string> random_vocabulary(std::mt19937& rng,
                                                  const std::string& alphabet) {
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
inline std::string random_text(std::mt19937& rng, const std::string& alphabet,
                               const std::vector<std::string>& tokens) {
    std::string text;
    const std::size_t parts = random_length(rng, 400);
    for (std::size_t i = 0; i < parts; ++i) {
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

// Over a megabyte of short words, some very long ones and runs of mixed
// whitespace: words straddle the reader's block boundaries, and long words
// and whitespace runs put boundaries inside both.
inline std::string random_training_text(std::mt19937& rng) {
    std::string contents;
    while (contents.size() < 2'500'000) {
        const std::size_t length = rng() % 50 == 0 ? 70'000 : 1 + random_length(rng, 8);
        contents += random_string(rng, tight_alphabet + "cd", length);
        contents += random_string(rng, " \t\n\r\n", 1 + random_length(rng, 2));
    }
    return contents;
}
