// The folder of the running program, where the field folder keeps "Calibrat.dat",
// "comports.txt", "serial.txt" and the other programs, and the names of programs there. One
// file per system.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv {

// The folder the running program's file lies in (links resolved); the current folder where
// the system does not say.
std::filesystem::path programFolder();

// The port map beside the programs: which device each port number is.
inline constexpr std::string_view kPortMapName = "comports.txt";

// The program `name` in `folder`, named as the system names programs ("fieldrun.exe" on
// Windows, "fieldrun" elsewhere).
std::filesystem::path programFile(const std::filesystem::path& folder, std::string_view name);

}  // namespace qv
