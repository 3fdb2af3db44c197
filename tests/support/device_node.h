// Device nodes of a test's own, in its temporary folder, so that a write that should have been
// refused harms nothing but the test. Only root may make one.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

// Makes `path` the full device (every write fails with "No space left on device"); false when
// this user may not make device nodes.
inline bool makeFullDevice(const std::filesystem::path& path) {
    return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

inline constexpr const char* kNoDeviceNode =
    "not root: no device node of the test's own can be made";
