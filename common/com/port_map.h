// The port map "comports.txt": which device each port number is, where the system does not name
// its ports by number. One "n device" line per port ("1 /dev/ttyUSB0"); blank lines and lines
// starting with "#" are comments. The tools read it at every open; the simulated instrument
// enters itself while it runs. Every change is made under a lock beside the map, so programs
// that change it at the same moment all keep their entries.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace com {

// Directory of the port map file; an empty path restores the executable's directory.
void SetPortMapDir(const std::filesystem::path& dir);
// Path of the port map file now in force.
std::filesystem::path PortMapPath();

// Why the map file that is there cannot be read (a pipe, a folder, no permission), as a
// message; empty when it can, and when there is none (the system's list then serves).
std::string PortMapProblem(const std::filesystem::path& mapFile);

// The "n device" entries of a map file (missing file: none), numbers 1..kMaxPort only.
std::map<int, std::string> ReadPortMap(const std::filesystem::path& mapFile);
// Sets the entry of `port` to `device` (replacing any), keeping every other line as it stands
// and rewriting the file through a temporary file. Removes it when `device` is empty. False
// when the file cannot be written, or cannot be read (its other entries would be lost).
bool WritePortMapEntry(const std::filesystem::path& mapFile, int port, const std::string& device);
// Removes the entry of `port` if it still names `device`: whoever pointed the port elsewhere
// meanwhile keeps their entry. False when the file cannot be written.
bool RemovePortMapEntry(const std::filesystem::path& mapFile, int port, const std::string& device);

}  // namespace com
