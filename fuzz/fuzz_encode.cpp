// Encoding and decoding of arbitrary texts, ids and tokens against a small
// fixed vocabulary in each mode, or in BPE mode against a vocabulary that
// the input brings along.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model_checks.h"
#include "scratch_files.h"
#include "tokenizer_model.h"

namespace {

constexpr char training_text[] =
    "the quick brown fox jumps over the lazy dog\n"
    "the dog sleeps\t<unk> caf\xc3\xa9 \xff\x00z dog\n";

struct FixedModel {
    TokenizerModel model;
    std::int32_t size;

    FixedModel(TokenizerMode mode, std::uint64_t vocab_size,
               const std::vector<std::string>& user_defined_symbols) {
        const std::string path = write_scratch_file(
            "training.txt", std::string_view(training_text, sizeof training_text - 1));
        model.train_from_textfile(path, vocab_size, user_defined_symbols, mode);
        size = model.get_token_size();
    }
};

// Symbols holding whitespace: BPE encoding can produce them, WORD cannot.
const FixedModel& fixed_model(TokenizerMode mode) {
    static const FixedModel word(TokenizerMode::WORD, 0, {"new york", "<eos>", "tab\there"});
    static const FixedModel bpe(TokenizerMode::BPE, 60, {" ", "hello world", "\n"});
    return mode == TokenizerMode::WORD ? word : bpe;
}

// The vocabulary of a BPE-mode model loaded from the input's lines up to
// its first empty line; the rest of the input is the text. Without an empty
// line the whole input is both.
void check_loaded_vocabulary(std::string_view input) {
    static FixedModel loaded(TokenizerMode::BPE, 0, {});
    const std::size_t end = input.find("\n\n");
    const std::string_view text = end == std::string_view::npos ? input : input.substr(end + 2);
    loaded.model.load_model(write_scratch_file("vocabulary.model", input.substr(0, end)));
    const std::int32_t size = loaded.model.get_token_size();
    check_encoding(loaded.model, TokenizerMode::BPE, text);
    require(loaded.model.get_token_size() == size, "encoding changes nothing");
}

}  // namespace

// The first byte picks the mode (bit 0: BPE) and, in BPE mode, whether the
// input brings its vocabulary (bit 1).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const TokenizerMode mode = (data[0] & 1) != 0 ? TokenizerMode::BPE : TokenizerMode::WORD;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode == TokenizerMode::BPE && (data[0] & 2) != 0) {
        check_loaded_vocabulary(text);
        return 0;
    }
    const FixedModel& fixed = fixed_model(mode);

    check_encoding(fixed.model, mode, text);
    check_decoding(fixed.model, mode, ids_from_bytes(text), split(text, ' '));
    require(fixed.model.get_token_size() == fixed.size, "encoding and decoding change nothing");
    return 0;
}
