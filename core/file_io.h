#pragma once

#include <functional>
#include <string>
#include <string_view>

// File access for training and model files. Each throws std::runtime_error
// with the given message when the path holds a NUL byte (the name would be
// cut short), cannot be opened, or a read or write fails part-way.

// Calls on_block with consecutive blocks of the file, in order.
void read_file_blocks(const std::string& path, const char* failure_message,
                      const std::function<void(std::string_view)>& on_block);
std::string read_file(const std::string& path, const char* failure_message);
void write_file(const std::string& path, std::string_view contents,
                const char* open_failure_message, const char* write_failure_message);
