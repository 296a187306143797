// The model file: one token per line in id order, bytes unchanged, each
// followed by a line feed, no header.
#include <algorithm>
#include <stdexcept>

#include "file_io.h"
#include "tokenizer_model.h"

namespace {

constexpr const char* model_file_failure = "Cannot open file";
constexpr const char* model_write_failure = "Cannot write file";

}  // namespace

void TokenizerModel::save_model(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::string contents;
    std::size_t length = 0;
    for (std::size_t id = 0; id < id_to_token_list_.size(); ++id) {
        const std::string& token = id_to_token_list_[id];
        // Such a token would load back as no line or several, shifting
        // every later id; refuse before the file is touched.
        if (token.empty() || token.find('\n') != std::string::npos) {
            throw std::invalid_argument("Cannot save token " + std::to_string(id) +
                                        ": a token in a model file must be non-empty "
                                        "and hold no line feed");
        }
        length += token.size() + 1;
    }
    contents.reserve(length);
    for (const std::string& token : id_to_token_list_) {
        contents += token;
        contents += '\n';
    }
    write_file(path, contents, model_file_failure, model_write_failure);
}

void TokenizerModel::load_model(const std::string& path) {
    std::lock_guard lock(mutex_);
    const std::string contents = read_file(path, model_file_failure);
    TokenTables tables;
    // At most one token per line: sized once instead of growing.
    const auto lines = static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1;
    tables.id_to_token.reserve(lines);
    tables.token_to_id.reserve(lines);
    std::string_view rest = contents;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty()) {
            continue;
        }
        // Every line takes its own id; a repeated line maps to its last id.
        const auto id = static_cast<std::int32_t>(tables.id_to_token.size());
        tables.id_to_token.emplace_back(line);
        tables.token_to_id.insert_or_assign(std::string(line), id);
    }
    install(std::move(tables));
}
