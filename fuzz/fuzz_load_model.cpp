// load_model of arbitrary bytes, in a model of either mode, then encoding,
// decoding and saving again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model_checks.h"
#include "scratch_files.h"
#include "tokenizer_model.h"

namespace {

// A load keeps the mode of the last training: a new model is in WORD mode,
// this one in BPE mode, whatever it has loaded since.
struct BpeModeModel {
    TokenizerModel model;
    BpeModeModel() {
        model.train_from_textfile(write_scratch_file("empty.txt", ""), 0, {}, TokenizerMode::BPE);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = write_scratch_file("input.model", bytes);
    std::vector<std::string> lines;
    for (std::string& line : split(bytes, '\n')) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }

    static BpeModeModel bpe_mode;
    TokenizerModel word_mode_model;
    for (const TokenizerMode mode : {TokenizerMode::WORD, TokenizerMode::BPE}) {
        TokenizerModel& model = mode == TokenizerMode::WORD ? word_mode_model : bpe_mode.model;
        model.load_model(path);
        require(model.get_vocab() == lines, "load_model keeps every non-empty line, in order");
        check_lookups(model);
        check_encoding(model, mode, bytes);
        check_decoding(model, mode, ids_from_bytes(bytes), split(bytes, ' '));
        require(!check_save_and_load(model).empty(), "a loaded vocabulary can always be saved");
    }
    return 0;
}
