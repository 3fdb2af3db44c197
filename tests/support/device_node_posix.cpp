/*
 * Wraps mknod, mkfifo and mkstemp for the tests, with failure told through the return value alone.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/device_node.h"

bool makeCharacterDevice(const std::filesystem::path& path, unsigned major, unsigned minor) {
    return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

int discardedOutput() {
    // mkstemp writes over the six X's in place, so the name has to be a writable string.
    std::string name = (std::filesystem::temp_directory_path() / "qorvent-discard-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}
