#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "common/system.h"

namespace qv::sys {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* openForWritingInPlace(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");  // fdopen neither empties the file nor moves on
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

std::uintmax_t bytesHeld(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    const auto held = static_cast<std::uintmax_t>(st.st_blocks) * 512;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    return held < size ? held : size;
}

std::optional<std::uintmax_t> fileSizeLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::uintmax_t>(limit.rlim_cur);
}

// An advisory lock, held while the file stays open: it goes with the process, however it ends.
void markAsBeingWritten(std::FILE* file) { (void)::flock(::fileno(file), LOCK_EX | LOCK_NB); }

bool removeIfAbandoned(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

int readAccess(const std::filesystem::path& path) {
    return ::access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

bool writeRefused(const std::filesystem::path& path) {
    return ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0 &&
           errno == EACCES;
}

std::tm localTime(std::time_t time) {
    std::tm tm{};
    localtime_r(&time, &tm);
    return tm;
}

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void onInterrupt(void (*handler)(int signal)) {
    for (int signal : kInterrupts) std::signal(signal, handler);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

float readFloatInCLocale(const char* text, char** end) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? ::strtof_l(text, end, c) : std::strtof(text, end);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void useStandardStreams() {}

bool readInputLine(std::string& line) {
    line.clear();
    int c = std::getchar();
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getchar()) line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void removeNow(const std::filesystem::path::value_type* path) { ::unlink(path); }

void writeNow(const char* bytes, std::size_t size) { (void)!::write(2, bytes, size); }

struct InterruptsHeld::Before {
    sigset_t mask;
};

InterruptsHeld::InterruptsHeld() : before_(std::make_unique<Before>()) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kInterrupts) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &before_->mask);
}

InterruptsHeld::~InterruptsHeld() {
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &before_->mask, nullptr);
    errno = err;
}

}  // namespace qv::sys
