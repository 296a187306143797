#pragma once

#include <string>
#include <string_view>

// Files in a directory of this process's own, removed when the process exits.
std::string scratch_path(std::string_view name);
// Writes the bytes unchanged and returns the file's path.
std::string write_scratch_file(std::string_view name, std::string_view contents);
