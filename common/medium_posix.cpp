#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/medium.h"

namespace qv {

namespace {

// Only the data and what finds it again (the size): fdatasync where the system has it.
int syncData(int fd) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

// Some file systems (and pipes) have nothing to flush and say so.
bool nothingToFlush(int err) { return err == EINVAL || err == EROFS || err == ENOTSUP; }

}  // namespace

int flushDescriptorToMedium(int fd) {
    int result;
    do result = syncData(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 || nothingToFlush(errno) ? 0 : errno;
}

int flushFileToMedium(std::FILE* file) { return flushDescriptorToMedium(::fileno(file)); }

void flushFolderToMedium(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace qv
