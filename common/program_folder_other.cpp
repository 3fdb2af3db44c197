#include "common/program_folder.h"

namespace qv {

// A system this suite does not name has no call for it here: the program is taken to be run
// from its own folder, as the field folder is used.
std::filesystem::path programFolder() {
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::filesystem::path programFile(const std::filesystem::path& folder, std::string_view name) {
    return folder / name;
}

}  // namespace qv
