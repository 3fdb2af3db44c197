#include "common/com/port_map.h"

#include <optional>
#include <string_view>

#include "common/com/com.h"
#include "common/com/file_lock.h"
#include "common/program_folder.h"
#include "common/scan.h"
#include "common/textfile.h"

namespace com {

namespace fs = std::filesystem;

namespace {

fs::path g_mapDir;

// A line of the port map, "n device": the number it begins with and the text after it. Nothing
// for a blank line, a comment or a line that does not begin with a number. The line is read as
// a C string: a NUL ends it.
struct MapLine {
    long number;
    std::string_view rest;
};
std::optional<MapLine> mapLine(const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') return std::nullopt;
    qv::Scanner in = qv::Scanner::ofString(std::string_view(line).substr(i));
    long n;
    if (!in.integer(n)) return std::nullopt;
    return MapLine{n, in.rest()};
}

// Rewrites the map with `port`'s entry replaced by `device` (none when empty), under the lock.
// `onlyIf`, when given, is the device the entry must still name for anything to change.
bool rewriteEntry(const fs::path& mapFile, int port, const std::string& device,
                  const std::optional<std::string>& onlyIf) {
    if (port < 1 || port > kMaxPort) return false;
    const FileLock lock(mapFile);
    if (!lock.held() || !PortMapProblem(mapFile).empty()) return false;
    if (onlyIf) {
        const auto map = ReadPortMap(mapFile);
        if (auto it = map.find(port); it == map.end() || it->second != *onlyIf) return true;
    }
    // Keep every other line as it stands, comments included.
    std::string out;
    qv::LineReader reader;
    if (reader.open(mapFile)) {
        std::string line;
        while (reader.next(line)) {
            if (const auto entry = mapLine(line); entry && entry->number == port) continue;
            out += line + "\r\n";
        }
    }
    if (!device.empty()) out += std::to_string(port) + " " + device + "\r\n";
    return static_cast<bool>(qv::replaceFile(mapFile, out));
}

}  // namespace

void SetPortMapDir(const fs::path& dir) { g_mapDir = dir; }

fs::path PortMapPath() {
    return (g_mapDir.empty() ? qv::programFolder() : g_mapDir) / qv::kPortMapName;
}

std::string PortMapProblem(const fs::path& mapFile) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(mapFile, ec))) return {};
    return qv::inputFileProblem(mapFile).value_or(std::string());
}

std::map<int, std::string> ReadPortMap(const fs::path& mapFile) {
    std::map<int, std::string> map;
    qv::LineReader reader;
    if (!reader.open(mapFile)) return map;
    std::string line;
    while (reader.next(line)) {
        const std::optional<MapLine> entry = mapLine(line);
        if (!entry || entry->number < 1 || entry->number > kMaxPort) continue;
        std::string rest(entry->rest);
        size_t b = rest.find_first_not_of(" \t\r");
        size_t e = rest.find_last_not_of(" \t\r");
        if (b == std::string::npos) continue;
        map[static_cast<int>(entry->number)] = rest.substr(b, e - b + 1);
    }
    return map;
}

bool WritePortMapEntry(const fs::path& mapFile, int port, const std::string& device) {
    return rewriteEntry(mapFile, port, device, std::nullopt);
}

bool RemovePortMapEntry(const fs::path& mapFile, int port, const std::string& device) {
    return rewriteEntry(mapFile, port, {}, device);
}

}  // namespace com
