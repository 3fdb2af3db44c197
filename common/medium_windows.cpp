#include <io.h>

#include <cerrno>

#include "medium.h"

namespace qv {

int flushFileToMedium(std::FILE* file) { return ::_commit(::_fileno(file)) == 0 ? 0 : errno; }

// A rename on Windows reaches the medium with the folder's own entries; there is no call to
// flush a folder.
void flushFolderToMedium(const std::filesystem::path&) {}

}  // namespace qv
