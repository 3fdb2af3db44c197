#include "com/port_map.h"

#include <QLockFile>
#include <QString>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "com/com.h"
#include "program_folder.h"
#include "scan.h"
#include "textfile.h"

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

// Long enough for any change of the map; a holder that died is seen at once.
constexpr auto kLockWait = std::chrono::seconds(10);
// Programs that start together take turns within a few milliseconds (QLockFile's own wait
// doubles from 100 ms, so the fourth of four would wait most of a second).
constexpr auto kLockRetry = std::chrono::milliseconds(2);

// Held while the map is read and rewritten. The lock file lies beside the map and goes with the
// lock; one left by a program that was killed is taken over.
class MapLock {
  public:
    explicit MapLock(const fs::path& mapFile)
        : lock_(QString::fromStdU16String(mapFile.u16string() + u".lock")) {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (!(held_ = lock_.tryLock(0)) && lock_.error() == QLockFile::LockFailedError &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kLockRetry);
    }
    bool held() const { return held_; }

  private:
    QLockFile lock_;
    bool held_ = false;
};

// Rewrites the map with `port`'s entry replaced by `device` (none when empty), under the lock.
// `onlyIf`, when given, is the device the entry must still name for anything to change.
bool rewriteEntry(const fs::path& mapFile, int port, const std::string& device,
                  const std::optional<std::string>& onlyIf) {
    if (port < 1 || port > kMaxPort) return false;
    const MapLock lock(mapFile);
    if (!lock.held()) return false;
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
