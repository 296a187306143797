/*
 * Hands out paths inside one private temporary directory per process, created on first use, and
 * writes given bytes to such paths. Any failure to create the directory or write a file aborts.
 * The directory and its contents are removed at normal exit.
 */
#include "scratch_files.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct ScratchDirectory {
    std::filesystem::path path;

    ScratchDirectory() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern becomes the created
        // directory's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "lexorin-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during static destruction.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string scratch_path(std::string_view name) {
    // Built once, on the first call, and destroyed at normal exit.
    static const ScratchDirectory directory;
    return (directory.path / name).string();
}

std::string write_scratch_file(std::string_view name, std::string_view contents) {
    const std::string path = scratch_path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // flush also fails when the open or write failed, since the stream's failure state persists.
    if (!out.flush()) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}
