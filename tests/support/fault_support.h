// Runs a job or a program in a child process under the conditions of a fault: a disk that
// fills up (a file-size limit, so writes fail with EFBIG as they would with ENOSPC) or a user
// who may not write in the folder (as root, the child runs as nobody). A program gets the
// kernel's default SIGXFSZ, which would end it, so the test shows that the program itself
// turns the limit into a write error; a job run in the child has SIGXFSZ ignored for it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/device_node.h"

namespace faults {

inline const std::string kQorvent = QORVENT_BIN_DIR "/cli/qorvent";
inline const std::string kThinout = QORVENT_BIN_DIR "/thinout/thinout";

// A data file of `records` short records, as flash writes them: what thinout is given.
inline std::string dataFile(int records) {
    std::string text = std::string(27, ' ') + "QORVENT Fluorometer   A12 -   Signals in mV\r\n" +
                       std::string(27, ' ') + std::string(43, '-') + "\r\n" + "    #  Time\r\n";
    for (int m = 1; m <= records; ++m) {
        char line[120];
        std::snprintf(line, sizeof line, "%5d 17/12/14-08:%02d:00 0 %7.2f%10.2f\r\n", m, m % 60,
                      m * 1.5, m * 2.5);
        text += line;
    }
    return text;
}

struct Limits {
    long fileSize = -1;     // bytes a file may grow to; -1: no limit
    bool asNobody = false;  // as root, drop to nobody so folder permissions apply
};

struct Outcome {
    int status = -1;   // exit status; -1 when the child did not exit
    std::string text;  // what the child wrote on its standard error
};

// Applies `limits` in the child; exits with 97 when the user cannot be changed.
inline void applyLimits(const Limits& limits) {
    if (limits.fileSize >= 0) {
        const rlimit limit{static_cast<rlim_t>(limits.fileSize),
                           static_cast<rlim_t>(limits.fileSize)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.asNobody && ::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(97);
}

// Programs run as nobody are copies in a folder of their own that every user may enter: the
// build folder may lie where only root may go (a clone in a `mktemp -d` folder).
class ProgramsForNobody {
  public:
    ~ProgramsForNobody() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    // The copy of `program`, made on first use; nothing when it cannot be made.
    std::optional<std::string> copyOf(const std::string& program) {
        namespace fs = std::filesystem;
        if (auto it = copies_.find(program); it != copies_.end()) return it->second;
        std::error_code ec;
        if (folder_.empty()) {
            folder_ =
                fs::temp_directory_path() / ("qorvent-programs-" + std::to_string(::getpid()));
            fs::create_directories(folder_, ec);
            fs::permissions(folder_,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            ec);
        }
        const fs::path copy = folder_ / fs::path(program).filename();
        if (ec || !fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec))
            return std::nullopt;
        return copies_[program] = copy.string();
    }

  private:
    std::filesystem::path folder_;
    std::map<std::string, std::string> copies_;
};

inline ProgramsForNobody& programsForNobody() {
    static ProgramsForNobody programs;
    return programs;
}

// As root, the program that a run as nobody executes: the copy above.
inline std::string programFor(const std::string& program, const Limits& limits) {
    if (!limits.asNobody || ::getuid() != 0) return program;
    return programsForNobody().copyOf(program).value_or(program);
}

// Why `program` cannot be run as nobody here, for a test to say as it skips; nothing when it can
// (or when the test does not run as root, and so runs it as itself).
inline std::optional<std::string> cannotRunAsNobody(const std::string& program) {
    if (::getuid() != 0) return std::nullopt;
    const auto copy = programsForNobody().copyOf(program);
    if (!copy) return "no copy of " + program + " could be made in a folder every user may enter";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        applyLimits({.asNobody = true});
        ::_exit(::access(copy->c_str(), X_OK) == 0 ? 0 : 1);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return std::nullopt;
    return "nobody cannot run " + *copy + " (is the temporary folder closed to other users?)";
}

inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

inline Outcome waitFor(pid_t pid, int errRead) {
    Outcome o;
    o.text = drain(errRead);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// Runs `job` in a child; its result (an error message, empty for success) comes back as the
// outcome's text, with status 0.
inline Outcome inChild(const std::function<std::string()>& job, const Limits& limits) {
    int err[2];
    if (::pipe(err) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        applyLimits(limits);
        const std::string message = job();
        (void)!::write(err[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(err[1]);
    return waitFor(pid, err[0]);
}

// In a forked child: `program` with `args` in its place, or exit status 99 when it cannot start.
[[noreturn]] inline void execOrExit(const std::string& program,
                                    const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(99);
}

// A program started in `dir` with `args`, standard output into `stdoutFile`, standard error
// kept for the outcome; `input` goes to its standard input.
struct Started {
    pid_t pid = -1;
    int errRead = -1;
};

inline Started startProgram(const std::string& name, const std::vector<std::string>& args,
                            const std::string& dir, const std::string& input, const Limits& limits,
                            const std::string& stdoutFile = "") {
    const std::string program = programFor(name, limits);
    int err[2], in[2];
    if (::pipe(err) != 0 || ::pipe(in) != 0) return {};
    // Standard output nobody asked for goes to a file of the test's own.
    const int out = stdoutFile.empty()
                        ? discardedOutput()
                        : ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(err[1], 2);
        ::dup2(out, 1);
        ::close(in[1]);
        ::close(err[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(98);
        ::signal(SIGXFSZ, SIG_DFL);
        applyLimits(limits);
        execOrExit(program, args);
    }
    ::close(in[0]);
    ::close(err[1]);
    if (out >= 0) ::close(out);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return {pid, err[0]};
}

inline Outcome finish(const Started& started) { return waitFor(started.pid, started.errRead); }

// Runs `program` to its end; see startProgram.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, const std::string& input, const Limits& limits) {
    return finish(startProgram(program, args, dir, input, limits));
}

// Runs `program` in `dir` to its end with its standard output a pipe whose reader has gone (a
// `| head` that has ended), with the system's signal for that as the system sets it, and no
// input; its standard error is kept.
inline Outcome runIntoAGoneReader(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& dir) {
    int out[2], err[2], in[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0) return {};
    ::close(out[0]);
    ::close(in[1]);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(err[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(98);
        ::signal(SIGPIPE, SIG_DFL);
        execOrExit(program, args);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return waitFor(pid, err[0]);
}

}  // namespace faults
