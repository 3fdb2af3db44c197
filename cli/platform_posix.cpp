/*
 * Replaces this process through execv, which returns only on failure, and asks isatty about
 * standard error.
 */
#include <unistd.h>

#include "cli/platform.h"

namespace cli::platform {

int runInstead(const std::filesystem::path& program, char** argv) {
    return ::execv(program.c_str(), argv);
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace cli::platform
