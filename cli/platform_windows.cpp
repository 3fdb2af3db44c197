#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/platform.h"
#include "common/system_windows.h"

namespace cli::platform {

// Windows has no call that replaces a process for the one that started it: the program runs
// as a child on the same console and standard streams, with the arguments (UTF-8 text) quoted
// so that it gets them as they are, and its exit status becomes this one's. Ctrl-C reaches
// both; this one lets the child decide and waits for it.
int runInstead(const std::filesystem::path& program, char** argv) {
    std::wstring line = qv::sys::commandLineArgument(program.native());
    for (char** arg = argv + 1; *arg != nullptr; ++arg)
        line += L" " + qv::sys::commandLineArgument(qv::sys::wideText(*arg));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    std::fflush(nullptr);
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &start, &child)) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::CloseHandle(child.hThread);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hProcess);
    return static_cast<int>(status);
}

bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace cli::platform
