/*
 * Runs a program through CreateProcessW with three inheritable scratch files as its standard
 * streams. The parent writes the input, rewinds it, waits up to two minutes for the child, and
 * reads the two output files back. The files go away as their last handles close.
 */
#include <windows.h>

#include "common/system_windows.h"
#include "tests/support/run_program.h"

namespace testproc {

namespace {

namespace fs = std::filesystem;

// A file of the test's own in the temporary folder that the child may inherit, gone when its
// last handle closes.
HANDLE scratchFile() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 ||
        ::GetTempFileNameW(folder, L"qv", 0, name) == 0)
        return INVALID_HANDLE_VALUE;
    // TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // GetTempFileNameW has already created an empty file of this name, so it is opened over with
    // CREATE_ALWAYS.
    return ::CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The inherited handle shares its file pointer with this one, so the pointer is moved back to the
// start before reading. The handle is closed here.
std::string readAll(HANDLE file) {
    std::string text;
    char buffer[65536];
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    ::CloseHandle(file);
    return text;
}

}  // namespace

fs::path executable(const fs::path& program) {
    fs::path file = program;
    // A dot in the name counts as an extension: "tool" becomes "tool.exe", while "tool.v2" stays
    // as it is.
    if (!file.has_extension()) file += ".exe";
    return file;
}

Outcome run(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
            std::string_view input) {
    Outcome o;
    const HANDLE in = scratchFile(), out = scratchFile(), err = scratchFile();
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        return o;
    DWORD written = 0;
    if (!input.empty()) ::WriteFile(in, input.data(), DWORD(input.size()), &written, nullptr);
    ::SetFilePointer(in, 0, nullptr, FILE_BEGIN);

    const fs::path file = executable(program);
    // Windows passes one command line, not a list, so each argument is quoted on its own and
    // joined with blanks; the program's name comes first, as argv[0].
    std::wstring line = qv::sys::commandLineArgument(file.native());
    for (const std::string& a : args)
        line += L" " + qv::sys::commandLineArgument(qv::sys::wideText(a));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION child{};
    const bool started = ::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, dir.c_str(), &start, &child);
    ::CloseHandle(in);
    // A program that could not be started leaves status at -1, with both outputs empty.
    if (started) {
        ::CloseHandle(child.hThread);
        DWORD code = 0;
        if (::WaitForSingleObject(child.hProcess, 2 * 60 * 1000) == WAIT_OBJECT_0 &&
            ::GetExitCodeProcess(child.hProcess, &code))
            o.status = int(code);
        else
            ::TerminateProcess(child.hProcess, 1);
        ::CloseHandle(child.hProcess);
    }
    o.out = readAll(out);
    o.err = readAll(err);
    return o;
}

std::optional<Outcome> runWithFileLimit(const fs::path&, const std::vector<std::string>&,
                                        const fs::path&, std::uintmax_t) {
    return std::nullopt;
}

}  // namespace testproc
