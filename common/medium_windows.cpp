#include <io.h>

#include <cerrno>

#include "common/medium.h"

namespace qv {

int flushDescriptorToMedium(int fd) { return ::_commit(fd) == 0 ? 0 : errno; }

int flushFileToMedium(std::FILE* file) { return flushDescriptorToMedium(::_fileno(file)); }

// A rename on Windows reaches the medium with the folder's own entries; there is no call to
// flush a folder.
void flushFolderToMedium(const std::filesystem::path&) {}

}  // namespace qv
