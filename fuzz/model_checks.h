#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer_model.h"

// Invariants of a model that every harness checks. A broken one aborts, so
// that libFuzzer keeps the input.

void require(bool ok, const char* what);

// Ids dense, the list and the map consistent, the fallbacks past the end.
void check_lookups(const TokenizerModel& model);

// Both encoders against a plain cut of the text by the mode's rule, and
// both decoders on their results. In BPE mode a text whose every byte is a
// token decodes back to itself.
void check_encoding(const TokenizerModel& model, TokenizerMode mode, std::string_view text);

// Both decoders on arbitrary input against the "<unk>" fallbacks.
void check_decoding(const TokenizerModel& model, TokenizerMode mode,
                    const std::vector<std::int32_t>& ids, const std::vector<std::string>& tokens);

// Saves the model and loads the file into a new model: the same vocabulary.
// A vocabulary holding an empty token or a line feed must be refused before
// the file is created. Returns the saved file's path, or "" when refused.
std::string check_save_and_load(const TokenizerModel& model);

// Helpers for turning fuzz input into arguments.
std::vector<std::int32_t> ids_from_bytes(std::string_view bytes);
std::vector<std::string> split(std::string_view text, char separator);
std::vector<std::string> words_of(std::string_view text);
