/*
 * Reads and writes whole files through C stdio, with handles closed by a unique_ptr deleter and
 * each failure thrown as a runtime_error carrying the caller's message. Reading streams the file
 * in 1 MiB blocks to a callback, and read_file gathers those blocks into one string.
 */
#include "file_io.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_file(const std::string& path, const char* mode, const char* failure_message) {
    // fopen takes a C string, so a path with an embedded NUL would open a shorter name; such paths
    // are refused instead.
    if (path.find('\0') != std::string::npos) {
        throw std::runtime_error(failure_message);
    }
    FileHandle file(std::fopen(path.c_str(), mode));
    if (!file) {
        throw std::runtime_error(failure_message);
    }
    return file;
}

}  // namespace

void read_file_blocks(const std::string& path, const char* failure_message,
                      const std::function<void(std::string_view)>& on_block) {
    FileHandle file = open_file(path, "rb", failure_message);
    constexpr std::size_t block_size = std::size_t{1} << 20;
    // Not zero-filled: every read overwrites what it hands on.
    const auto block = std::make_unique_for_overwrite<char[]>(block_size);
    for (;;) {
        const std::size_t got = std::fread(block.get(), 1, block_size, file.get());
        if (got > 0) {
            on_block(std::string_view(block.get(), got));
        }
        // A short read means end of file or an error, so a file of exactly 2^20 bytes takes one
        // more read, which returns 0, before the loop ends.
        if (got < block_size) {
            break;
        }
    }
    // A directory opens for reading and fails at its first read: an error,
    // not an empty file.
    if (std::ferror(file.get())) {
        throw std::runtime_error(failure_message);
    }
}

std::string read_file(const std::string& path, const char* failure_message) {
    std::string contents;
    read_file_blocks(path, failure_message,
                     [&contents](std::string_view block) { contents.append(block); });
    return contents;
}

void write_file(const std::string& path, std::string_view contents,
                const char* open_failure_message, const char* write_failure_message) {
    FileHandle file = open_file(path, "wb", open_failure_message);
    const bool written =
        std::fwrite(contents.data(), 1, contents.size(), file.get()) == contents.size();
    // The handle is released and closed here rather than by the deleter, so a failure while
    // flushing at close counts as a write failure.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        throw std::runtime_error(write_failure_message);
    }
}
