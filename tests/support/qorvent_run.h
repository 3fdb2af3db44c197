// Runs the real `qorvent` as a process, for the tests of its subcommands.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

using QorventOutcome = testproc::Outcome;

// Runs `qorvent ARGS` in `dir` with no input, its standard output and error kept. ARGS is split
// into words as a shell splits them ('...' for a name with blanks); no shell runs. `program`
// names another copy of qorvent (one in a field folder of the test's own, say).
inline QorventOutcome runQorvent(const std::filesystem::path& dir, const std::string& args,
                                 const std::filesystem::path& program = QORVENT_BIN_DIR
                                 "/cli/qorvent") {
    return testproc::run(program, testproc::shellWords(args), dir);
}
