#include "common/com/file_lock.h"

#include <QString>
#include <chrono>
#include <thread>

namespace com {

namespace {

// Long enough for any change of a small file.
constexpr auto kLockWait = std::chrono::seconds(10);
// Programs that start together take turns within a few milliseconds (QLockFile's own wait
// doubles from 100 ms, so the fourth of four would wait most of a second).
constexpr auto kLockRetry = std::chrono::milliseconds(2);

}  // namespace

FileLock::FileLock(const std::filesystem::path& file)
    : lock_(QString::fromStdU16String(file.u16string() + u".lock")) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (!(held_ = lock_.tryLock(0)) && lock_.error() == QLockFile::LockFailedError &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kLockRetry);
}

}  // namespace com
