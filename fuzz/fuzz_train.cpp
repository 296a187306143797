// Training in either mode from arbitrary bytes with a small vocab_size and
// a few user-defined symbols, then a save and a load.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model_checks.h"
#include "scratch_files.h"
#include "tokenizer_model.h"

namespace {

// The first four ids of every trained vocabulary, in this order; trained_tokens skips exactly this
// many entries.
const std::vector<std::string> specials = {"<pad>", "<unk>", "<sos>", "<eos>"};

// Tokens after the special ones that are not user-defined symbols: the
// words or merges that the training chose.
std::vector<std::string> trained_tokens(const std::vector<std::string>& vocab,
                                        const std::set<std::string>& symbols) {
    std::vector<std::string> trained;
    for (std::size_t id = specials.size(); id < vocab.size(); ++id) {
        // An entry equal to a user-defined symbol is dropped even if training chose it too, so the
        // checks below never judge symbol text.
        if (symbols.count(vocab[id]) == 0) {
            trained.push_back(vocab[id]);
        }
    }
    return trained;
}

std::set<std::string> distinct(const std::vector<std::string>& items) {
    return std::set<std::string>(items.begin(), items.end());
}

void check_word_vocabulary(const std::vector<std::string>& vocab,
                           const std::vector<std::string>& trained, std::uint64_t vocab_size,
                           const std::vector<std::string>& words) {
    std::map<std::string, std::uint64_t> counts;
    for (const std::string& word : words) {
        ++counts[word];
    }
    // Starts at the maximum so the first trained word always passes the falling-count check; equal
    // counts are allowed.
    std::uint64_t previous = UINT64_MAX;
    for (const std::string& token : trained) {
        const auto found = counts.find(token);
        require(found != counts.end(), "a word vocabulary holds only words of the file");
        require(found->second <= previous, "words are ranked by falling count");
        previous = found->second;
    }
    // vocab_size 0 means no limit, matching the countdown that wraps in train_word_level.
    require(vocab_size == 0 || trained.size() <= vocab_size, "vocab_size limits the words");
    const std::set<std::string> tokens = distinct(vocab);
    const bool all_words_in = std::all_of(counts.begin(), counts.end(), [&](const auto& entry) {
        return tokens.count(entry.first) > 0;
    });
    // Either every distinct word made it in, or the limit was reached; e.g. vocab_size 3 with five
    // distinct words needs at least three entries past the specials.
    require(all_words_in || (vocab_size > 0 && vocab.size() - specials.size() >= vocab_size),
            "words are left out only once vocab_size of them are in");
}

void check_bpe_vocabulary(const std::vector<std::string>& vocab,
                          const std::vector<std::string>& trained, std::uint64_t vocab_size,
                          const std::vector<std::string>& words) {
    const std::set<std::string> tokens = distinct(vocab);
    // The distinct bytes of all words; whitespace never appears, since words_of splits on it.
    std::set<char> alphabet;
    for (const std::string& word : words) {
        alphabet.insert(word.begin(), word.end());
    }
    for (const char byte : alphabet) {
        require(tokens.count(std::string(1, byte)) > 0, "every byte of a word is a token");
    }
    // Every trained token must be non-empty and occur inside some single word, so no merge spans
    // two words.
    for (const std::string& token : trained) {
        const bool inside_a_word = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
            return word.find(token) != std::string::npos;
        });
        require(!token.empty() && inside_a_word, "a trained token is part of a word");
    }
    // Specials plus trained tokens may exceed vocab_size only to cover the alphabet; e.g.
    // vocab_size 6 with a ten-byte alphabet allows up to max(6, 4 + 10) = 14 entries.
    require(specials.size() + trained.size() <=
                std::max<std::uint64_t>(vocab_size, specials.size() + alphabet.size()),
            "merging stops at vocab_size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Input is consumed in this order: mode bit, vocab_size from 0 to 40, up to three symbols of
    // at most 12 bytes each, and the rest as the training text.
    const TokenizerMode mode = input.ConsumeBool() ? TokenizerMode::BPE : TokenizerMode::WORD;
    const auto vocab_size = input.ConsumeIntegralInRange<std::uint64_t>(0, 40);
    std::vector<std::string> symbols(input.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (std::string& symbol : symbols) {
        symbol = input.ConsumeRandomLengthString(12);
    }
    const std::string text = input.ConsumeRemainingBytesAsString();
    TokenizerModel model;
    model.train_from_textfile(write_scratch_file("training.txt", text), vocab_size, symbols, mode);

    const std::vector<std::string> vocab = model.get_vocab();
    require(vocab.size() >= specials.size() &&
                std::equal(specials.begin(), specials.end(), vocab.begin()),
            "a training starts with the special tokens");
    // Must hold even when symbols repeat or equal a special token or a trained word.
    require(distinct(vocab).size() == vocab.size(), "a training adds no text twice");
    const std::set<std::string> symbol_set = distinct(symbols);
    for (const std::string& symbol : symbol_set) {
        require(std::find(vocab.begin(), vocab.end(), symbol) != vocab.end(),
                "every user-defined symbol is a token");
    }
    check_lookups(model);

    const std::vector<std::string> words = words_of(text);
    const std::vector<std::string> trained = trained_tokens(vocab, symbol_set);
    if (mode == TokenizerMode::WORD) {
        check_word_vocabulary(vocab, trained, vocab_size, words);
    } else {
        check_bpe_vocabulary(vocab, trained, vocab_size, words);
        // Concatenating the words drops all whitespace, leaving only bytes of the alphabet checked
        // above, so this text must round-trip exactly.
        std::string joined;
        for (const std::string& word : words) {
            joined += word;
        }
        require(model.decode_ids(model.encode_as_ids(joined)) == joined,
                "the training's words, joined, decode back to themselves");
    }
    check_encoding(model, mode, text);

    // An empty string means the vocabulary could not be saved, e.g. a symbol holding a line feed,
    // and the reload below is skipped.
    const std::string saved = check_save_and_load(model);
    if (!saved.empty()) {
        const std::vector<std::int32_t> ids = model.encode_as_ids(text);
        const std::string decoded = model.decode_ids(ids);
        // Reloads into the trained model itself, which keeps its mode, so the encoding of text
        // must stay identical.
        model.load_model(saved);
        require(model.get_vocab() == vocab && model.encode_as_ids(text) == ids &&
                    model.decode_ids(ids) == decoded,
                "loading its own save changes nothing, the mode included");
    }
    return 0;
}
