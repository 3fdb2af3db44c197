/*
 * Runs a program by fork and exec with three unlinked scratch files as its standard streams. The
 * parent fills the input file, starts the child, polls until it ends or two minutes pass, and then
 * reads the output files back. Both public runners go through runLimited and differ in the input
 * and the file-size limit they hand it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/run_program.h"

namespace testproc {

namespace {

namespace fs = std::filesystem;

// A file of the test's own in the temporary folder, unlinked at once: it lives as long as its
// descriptor. -1 when none can be made.
int scratchFile() {
    std::string name = (fs::temp_directory_path() / "qorvent-run-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// The child's duplicated descriptor shares this file offset, which stands after its last write, so
// reading has to start with a rewind. The descriptor is closed here and cannot be used again.
std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

}  // namespace

fs::path executable(const fs::path& program) { return program; }

namespace {

// run(), with a file-size limit in the child when `limit` is given.
Outcome runLimited(const fs::path& program, const std::vector<std::string>& args,
                   const fs::path& dir, std::string_view input,
                   std::optional<std::uintmax_t> limit) {
    // With files instead of pipes, a child that prints a lot does not block while the parent is
    // merely waiting.
    const int in = scratchFile(), out = scratchFile(), err = scratchFile();
    Outcome o;
    if (in < 0 || out < 0 || err < 0) return o;
    if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return o;
    ::lseek(in, 0, SEEK_SET);
    const std::string file = program.string();
    std::vector<char*> argv{const_cast<char*>(file.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A folder that cannot be entered shows up as status 126, and a program that cannot be
        // started as 127.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        // An ignored signal stays ignored across exec, so the default is put back first. The limit
        // also holds for the scratch files that take standard output and error.
        if (limit) {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit r{static_cast<rlim_t>(*limit), static_cast<rlim_t>(*limit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::execv(file.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in);
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // waitpid has no timeout of its own, hence the polling with WNOHANG.
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = readAll(out);
    o.err = readAll(err);
    return o;
}

}  // namespace

Outcome run(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
            std::string_view input) {
    return runLimited(program, args, dir, input, std::nullopt);
}

std::optional<Outcome> runWithFileLimit(const fs::path& program,
                                        const std::vector<std::string>& args, const fs::path& dir,
                                        std::uintmax_t limit) {
    return runLimited(program, args, dir, {}, limit);
}

}  // namespace testproc
