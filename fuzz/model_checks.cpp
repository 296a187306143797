/*
 * Implements the shared fuzz invariants by recomputing each expected result from get_vocab alone
 * and comparing it with the model's answer. id_map mirrors the text-to-id lookup, plain_cut
 * re-encodes text by brute force, and join rebuilds decoded text. check_save_and_load finishes
 * with check_lookups on a fresh model. The helpers at the end turn raw fuzz bytes into ids, tokens
 * and words.
 */
#include "model_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "scratch_files.h"

namespace {

constexpr std::string_view unknown = "<unk>";

// Text to id as a model holds it: a repeated text maps to its last id.
using IdMap = std::unordered_map<std::string_view, std::int32_t>;

// The map holds views into vocab's strings, so vocab must outlive the returned map.
IdMap id_map(const std::vector<std::string>& vocab) {
    IdMap ids;
    for (std::size_t id = 0; id < vocab.size(); ++id) {
        ids[vocab[id]] = static_cast<std::int32_t>(id);
    }
    return ids;
}

// Gives -1 when the vocabulary has no "<unk>", which is then the id expected for unknown text.
std::int32_t unk_id(const IdMap& ids) {
    const auto found = ids.find(unknown);
    return found == ids.end() ? -1 : found->second;
}

// The same byte set as is_word_separator; a plain char from 0x80 to 0xFF is negative here and so
// counts as part of a word.
bool is_whitespace(char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// WORD decoding puts one space between tokens, while BPE concatenates them; e.g. {"ab","c"} gives
// "ab c" or "abc".
std::string join(const std::vector<std::string>& pieces, TokenizerMode mode) {
    std::string text;
    for (const std::string& piece : pieces) {
        if (mode == TokenizerMode::WORD && !text.empty()) {
            text += ' ';
        }
        text += piece;
    }
    return text;
}

struct Piece {
    std::string token;  // "<unk>" where the vocabulary lacks the text
    std::int32_t id;
};

// Unknown text becomes the token "<unk>" with unk_id, so an expected piece may name "<unk>" with
// id -1 when the vocabulary lacks it.
Piece piece_of(const IdMap& ids, std::string_view text) {
    const auto found = ids.find(text);
    if (found == ids.end()) {
        return {std::string(unknown), unk_id(ids)};
    }
    return {std::string(text), found->second};
}

// WORD: each whitespace-separated word. BPE: at each byte the longest token
// that starts there, or one unknown byte.
std::vector<Piece> plain_cut(const std::vector<std::string>& vocab, TokenizerMode mode,
                             std::string_view text) {
    const IdMap ids = id_map(vocab);
    std::vector<Piece> pieces;
    if (mode == TokenizerMode::WORD) {
        for (const std::string& word : words_of(text)) {
            pieces.push_back(piece_of(ids, word));
        }
        return pieces;
    }
    // Lengths of all tokens, longest first, so the first one found at a position is the longest
    // match.
    std::set<std::size_t, std::greater<>> lengths;
    for (const std::string& token : vocab) {
        lengths.insert(token.size());
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        for (const std::size_t candidate : lengths) {
            // A zero length from an empty token is skipped, and lengths reaching past the end of
            // text are not tried.
            if (candidate > 0 && candidate <= text.size() - pos &&
                ids.count(text.substr(pos, candidate)) > 0) {
                length = candidate;
                break;
            }
        }
        // With no match one byte is taken as unknown; e.g. vocabulary {a, ab} on "abx" yields "ab"
        // and then "<unk>" for x.
        pieces.push_back(piece_of(ids, text.substr(pos, std::max<std::size_t>(length, 1))));
        pos += std::max<std::size_t>(length, 1);
    }
    return pieces;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void check_lookups(const TokenizerModel& model) {
    const std::vector<std::string> vocab = model.get_vocab();
    require(model.get_token_size() == static_cast<std::int64_t>(vocab.size()),
            "get_token_size is the length of get_vocab");
    const IdMap ids = id_map(vocab);
    for (std::size_t id = 0; id < vocab.size(); ++id) {
        require(model.id_to_token(static_cast<std::int32_t>(id)) == vocab[id],
                "id_to_token gives the vocabulary's entry");
        require(model.token_to_id(vocab[id]) == ids.at(vocab[id]),
                "token_to_id gives the last id of the text");
    }
    // Grows a run of line feeds until it matches no vocabulary entry, giving a text that is surely
    // absent.
    std::string absent = "\n";
    while (ids.count(absent) > 0) {
        absent += '\n';
    }
    require(model.token_to_id(absent) == unk_id(ids), "token_to_id of a missing text is <unk>'s id");
    // One past the end, a negative id and the largest id must all fall back to "<unk>", even when
    // the vocabulary lacks that token.
    for (const std::int32_t outside :
         {static_cast<std::int32_t>(vocab.size()), -1, std::numeric_limits<std::int32_t>::max()}) {
        require(model.id_to_token(outside) == unknown, "id_to_token past the vocabulary is <unk>");
    }
}

void check_encoding(const TokenizerModel& model, TokenizerMode mode, std::string_view text) {
    const std::string owned(text);
    const std::vector<std::int32_t> ids = model.encode_as_ids(owned);
    const std::vector<std::string> tokens = model.encode_as_tokens(owned);
    const std::vector<std::string> vocab = model.get_vocab();
    // Both encoders are compared piece by piece against the brute-force cut over the same
    // vocabulary snapshot.
    const std::vector<Piece> expected = plain_cut(vocab, mode, text);
    require(ids.size() == expected.size() && tokens.size() == expected.size(),
            "one id and one token for each piece of the text");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        require(ids[i] == expected[i].id, "encode_as_ids gives the longest match's id");
        require(tokens[i] == expected[i].token, "encode_as_tokens gives the longest match");
        // This also holds for "<unk>" pieces, since token_to_id of a missing text gives the same
        // fallback id.
        require(model.token_to_id(tokens[i]) == ids[i], "ids and tokens agree element-wise");
    }
    const std::string decoded = join(tokens, mode);
    require(model.decode_ids(ids) == decoded, "decode_ids of an encoding joins its tokens");
    require(model.decode_tokens(tokens) == decoded, "decode_tokens of an encoding joins its tokens");
    if (mode == TokenizerMode::BPE) {
        const IdMap ids_of_vocab = id_map(vocab);
        // Covered means every byte of text is itself a one-byte token, so the longest-match cut
        // never needs "<unk>".
        const bool covered = std::all_of(text.begin(), text.end(), [&](const char& byte) {
            return ids_of_vocab.count(std::string_view(&byte, 1)) > 0;
        });
        require(!covered || decoded == text, "a text of known bytes decodes back to itself");
    }
}

void check_decoding(const TokenizerModel& model, TokenizerMode mode,
                    const std::vector<std::int32_t>& ids, const std::vector<std::string>& tokens) {
    const std::vector<std::string> vocab = model.get_vocab();
    std::vector<std::string> by_id;
    for (const std::int32_t id : ids) {
        // Negative ids and ids past the end become "<unk>" in the expected text.
        const bool known = id >= 0 && static_cast<std::size_t>(id) < vocab.size();
        by_id.push_back(known ? vocab[static_cast<std::size_t>(id)] : std::string(unknown));
    }
    require(model.decode_ids(ids) == join(by_id, mode), "decode_ids joins the ids' tokens");
    const IdMap known = id_map(vocab);
    std::vector<std::string> by_token;
    for (const std::string& token : tokens) {
        by_token.push_back(known.count(token) > 0 ? token : std::string(unknown));
    }
    require(model.decode_tokens(tokens) == join(by_token, mode), "decode_tokens joins known tokens");
}

std::string check_save_and_load(const TokenizerModel& model) {
    const std::vector<std::string> vocab = model.get_vocab();
    const std::string path = scratch_path("saved.model");
    // Removing the file first lets a refused save be told apart from a file left by an earlier
    // run.
    std::filesystem::remove(path);
    // Empty tokens and tokens holding a line feed cannot survive a one-token-per-line file, so the
    // save must throw invalid_argument.
    const auto unstorable = std::find_if(vocab.begin(), vocab.end(), [](const std::string& token) {
        return token.empty() || token.find('\n') != std::string::npos;
    });
    if (unstorable != vocab.end()) {
        try {
            model.save_model(path);
            require(false, "save_model stored a token that cannot load back");
        } catch (const std::invalid_argument& refusal) {
            // The refusal message must contain the first such token's index as decimal digits.
            const std::string id = std::to_string(unstorable - vocab.begin());
            require(std::strstr(refusal.what(), id.c_str()) != nullptr,
                    "the refusal names the first unstorable id");
        }
        require(!std::filesystem::exists(path), "a refused save created the file");
        return "";
    }
    model.save_model(path);
    std::string expected_file;
    for (const std::string& token : vocab) {
        expected_file += token;
        expected_file += '\n';
    }
    require(read_file(path) == expected_file, "the model file is one token per line in id order");
    // A new model is used so the check rests only on the file, not on state left in the saved
    // model.
    TokenizerModel loaded;
    loaded.load_model(path);
    require(loaded.get_vocab() == vocab, "a saved vocabulary loads back unchanged");
    check_lookups(loaded);
    return path;
}

std::vector<std::int32_t> ids_from_bytes(std::string_view bytes) {
    std::vector<std::int32_t> ids;
    // Reads native-endian four-byte groups; a trailing remainder shorter than four bytes is
    // dropped.
    for (std::size_t pos = 0; pos + sizeof(std::int32_t) <= bytes.size(); pos += sizeof(std::int32_t)) {
        std::int32_t id;
        std::memcpy(&id, bytes.data() + pos, sizeof id);
        ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts between adjacent separators and at either end are kept; e.g. "a  b" split on ' '
    // gives a, an empty part, and b.
    for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos;
         start = end + 1) {
        parts.emplace_back(text.substr(start, end - start));
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char byte : text) {
        if (!is_whitespace(byte)) {
            word += byte;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}
