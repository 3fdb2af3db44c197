// Sending written data on to the medium: USB sticks and CF cards (FAT, exFAT) keep what the
// system still holds in memory only until a power cut. One file per system implements it.
#pragma once

#include <cstdio>
#include <filesystem>

namespace qv {

// Writes the data of `file` (already flushed from its buffer) through to the medium. 0, or the
// errno of a failure; a file system that cannot be flushed this way counts as flushed.
int flushFileToMedium(std::FILE* file);
// The same for a file open as the descriptor `fd`.
int flushDescriptorToMedium(int fd);

// Makes a rename in `folder` last on the medium. Best effort: the rename has happened either way,
// and no user could act on a failure here.
void flushFolderToMedium(const std::filesystem::path& folder);

}  // namespace qv
