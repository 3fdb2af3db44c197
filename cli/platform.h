// What `qorvent` needs of the system, one file per system: platform_posix.cpp,
// platform_windows.cpp.
#pragma once

#include <filesystem>

namespace cli::platform {

// Runs `program` with the arguments `argv` in this process's place: on success it does not
// return where the system replaces the process, and gives the program's exit status where it
// waits for it. -1, with errno set, when the program cannot be started.
int runInstead(const std::filesystem::path& program, char** argv);

// Whether standard error is a terminal, where a progress line can be redrawn.
bool standardErrorIsTerminal();

}  // namespace cli::platform
