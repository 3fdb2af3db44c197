#include "common/program_folder.h"

namespace qv {

std::filesystem::path programFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    // Without /proc (a chroot, a container that lacks it).
    return std::filesystem::current_path(ec);
}

std::filesystem::path programFile(const std::filesystem::path& folder, std::string_view name) {
    return folder / name;
}

}  // namespace qv
