// Device nodes of a test's own, in its temporary folder, so that a write that should have been
// refused harms nothing but the test. Only root may make one.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Makes `path` the full device (every write fails with "No space left on device"); false when
// this user may not make device nodes.
inline bool makeFullDevice(const std::filesystem::path& path) {
    return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

inline constexpr const char* kNoDeviceNode =
    "not root: no device node of the test's own can be made";

// Where output nobody reads goes, in place of the system's null device: a file of the test's
// own in the temporary folder, unlinked at once so that it goes with the last descriptor. Make
// it before a fork. -1 when no file can be made.
inline int discardedOutput() {
    std::string name = (std::filesystem::temp_directory_path() / "qorvent-discard-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}
