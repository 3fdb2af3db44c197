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

namespace cli {

// Seconds from 0 to `most`, fractions allowed, for an option's check. CLI::Range lets "nan"
// through, as no comparison holds for it.
inline CLI::Validator secondsUpTo(int most) {
    return CLI::Validator(
        [most](std::string& text) {
            double value = 0;
            if (CLI::detail::lexical_cast(text, value) && value >= 0 && value <= most)
                return std::string();
            return "a number of seconds from 0 to " + std::to_string(most) + ", not " + text;
        },
        "0.." + std::to_string(most));
}

}  // namespace cli
