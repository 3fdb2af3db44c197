// A file's name as text and back, the same on every system: the command line, the console and
// the messages hold names as UTF-8. std::filesystem would convert a plain string by the C
// library's locale on Windows ("€" in a name would turn into other letters) and hand out wide
// text there from c_str() (printf would show one letter of it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

inline std::filesystem::path pathFromText(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace qv
