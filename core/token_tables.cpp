/*
 * Gives each new token the id equal to its position in id_to_token, so ids stay dense from 0.
 * Empty tables are seeded with the four special tokens at ids 0 to 3.
 */
#include "token_tables.h"

void TokenTables::append(std::string_view token) {
    if (token_to_id.find(token) != token_to_id.end()) {
        return;
    }
    const auto id = static_cast<std::int32_t>(id_to_token.size());
    id_to_token.emplace_back(token);
    token_to_id.emplace(id_to_token.back(), id);
}

void TokenTables::add_special_tokens() {
    if (!id_to_token.empty()) {
        return;
    }
    for (const char* token : special_tokens) {
        append(token);
    }
}
