// Runs one of the suite's programs as a process of its own, for the tests that drive them: the
// arguments are passed one by one as they are (no shell), in a folder of the test's, with the
// given standard input; the exit status, standard output and standard error are kept. One file
// per system: run_program_posix.cpp (fork and exec), run_program_windows.cpp (CreateProcessW, with
// the arguments quoted as the C runtime splits them again).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testproc {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not end by itself
    std::string out, err;
};

// The program as the system names it: `program` with ".exe" on Windows.
std::filesystem::path executable(const std::filesystem::path& program);

// Runs executable(program) with `args` (UTF-8 text) in `dir`; `input` is its standard input.
// A program that has not ended after two minutes is ended, and the outcome says -1.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& dir, std::string_view input = {});

// run() as a program that may write files of at most `limit` bytes, as on a full disk, with the
// system's signal for a file grown too large left as it is (which ends a program: the program
// must turn it into a write error of its own). Nothing where the system sets no such limit
// (Windows).
std::optional<Outcome> runWithFileLimit(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& dir, std::uintmax_t limit);
inline constexpr const char* kNoFileLimit = "a system without a limit on the size of a file";

// The words of `command` as a POSIX shell splits them: blanks between words, '...' and "..."
// quoting, a backslash taking the next character as it is.
std::vector<std::string> shellWords(std::string_view command);

}  // namespace testproc
