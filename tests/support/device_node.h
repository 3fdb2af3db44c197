// Special files of a test's own, in its temporary folder, so that a write that should have been
// refused harms nothing but the test: device nodes (only root may make one) and FIFOs. Windows
// has neither in a folder; there each maker says false and the test leaves those cases out.
// One file per system: device_node_posix.cpp, device_node_windows.cpp.
#pragma once

#include <filesystem>

// Makes `path` the character device of numbers `major`, `minor` (1, 7: the full device, where
// every write fails with "No space left on device"; 1, 5 zero; 1, 3 null); false when this user
// may not make device nodes, or the system has none.
bool makeCharacterDevice(const std::filesystem::path& path, unsigned major, unsigned minor);
inline bool makeFullDevice(const std::filesystem::path& path) {
    return makeCharacterDevice(path, 1, 7);
}

inline constexpr const char* kNoDeviceNode =
    "not root, or a system without device nodes: no device node of the test's own can be made";

// Makes `path` a FIFO; false where the system has none in a folder.
bool makeFifo(const std::filesystem::path& path);

inline constexpr const char* kNoFifo = "a system without FIFOs in a folder";

// Makes `link` a symbolic link to `target`; false where this user may not make one (Windows
// without the right to, wine).
inline bool makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

inline constexpr const char* kNoSymlink = "this user may make no symbolic link here";

// Where output nobody reads goes, in place of the system's null device: a file of the test's
// own in the temporary folder, unlinked at once so that it goes with the last descriptor. Make
// it before a fork. -1 when no file can be made. POSIX only.
int discardedOutput();
