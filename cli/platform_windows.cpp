#include <io.h>
#include <process.h>

#include <cstdio>

#include "platform.h"

namespace cli::platform {

// Windows has no call that replaces a process for the one that started it: the program runs
// as a child, and its exit status becomes this one's.
int runInstead(const std::filesystem::path& program, char** argv) {
    const intptr_t status = ::_spawnv(_P_WAIT, program.string().c_str(), argv);
    return static_cast<int>(status);
}

bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace cli::platform
