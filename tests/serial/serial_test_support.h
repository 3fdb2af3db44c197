// File helpers for the serial tests, on top of the temporary folders the flash tests use.
#pragma once

#include <fstream>
#include <string>

#include "tests/flash/test_support.h"

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
