#include <windows.h>

#include <string>

#include "common/program_folder.h"

namespace qv {

std::filesystem::path programFolder() {
    std::wstring name(32768, L'\0');  // the longest path Windows has
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    std::error_code ec;
    if (length == 0 || length >= name.size()) return std::filesystem::current_path(ec);
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}

std::filesystem::path programFile(const std::filesystem::path& folder, std::string_view name) {
    return folder / (std::string(name) + ".exe");
}

}  // namespace qv
