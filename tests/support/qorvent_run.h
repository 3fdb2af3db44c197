// Runs the real `qorvent` as a process, for the tests of its subcommands.
#pragma once

#include <filesystem>
#include <string>

#include "process.h"

using QorventOutcome = testproc::Outcome;

// Runs `qorvent ARGS` in `dir` with no input, its standard output and error kept. ARGS is split
// into words as a shell splits them ('...' for a name with blanks); no shell runs.
inline QorventOutcome runQorvent(const std::filesystem::path& dir, const std::string& args) {
    return testproc::run(QORVENT_BIN_DIR "/cli/qorvent", testproc::shellWords(args), dir);
}
