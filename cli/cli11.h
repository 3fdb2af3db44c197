// CLI11 as every file of qorvent includes it: with the names of files read from the arguments
// as UTF-8 text on every system (main() hands CLI11 the command line as UTF-8). On Windows,
// std::filesystem would take a plain string in the C library's locale, and "Probe€.mv" would
// name another file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/path_text.h"

#ifdef CLI11_VERSION
#error "cli11.h comes before every other include of CLI11, or paths would be read another way"
#endif

namespace CLI::detail {

// Declared before CLI11's own conversions, so that CLI11 takes them for every path option, as a
// plain function is preferred over its templates. (CLI11 assigns the text to an optional path
// as it is, since one can be assigned from a string.)
inline bool lexical_cast(const std::string& input, std::filesystem::path& output) {
    output = qv::pathFromText(input);
    return true;
}

inline bool lexical_cast(const std::string& input, std::optional<std::filesystem::path>& output) {
    output = qv::pathFromText(input);
    return true;
}

}  // namespace CLI::detail

#include <CLI/CLI.hpp>
