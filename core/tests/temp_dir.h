/*
 * Gives each test a private directory, made with mkdtemp under the system temp path, where write
 * stores files by name and read_bytes reads them back unchanged; the destructor deletes the whole
 * tree.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

// A fresh directory for one test, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six trailing X characters in place, so the pattern must end with
        // them and its buffer must be writable.
        std::string pattern = (std::filesystem::temp_directory_path() / "lexorin-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        root_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would remove the same directory a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(std::string_view name) const { return (root_ / name).string(); }

    // Writes the bytes unchanged and returns the file's path.
    std::string write(std::string_view name, std::string_view contents) const {
        const std::string file = path(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        // A failed open leaves the stream failed, so this check also catches a file that could not
        // be created.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + file);
        }
        return file;
    }

private:
    std::filesystem::path root_;
};

inline std::string read_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
