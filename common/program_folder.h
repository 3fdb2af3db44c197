// The folder of the running program, where the field folder keeps "Calibrat.dat",
// "comports.txt", "serial.txt" and the other programs. One file per system finds it.
#pragma once

#include <filesystem>

namespace qv {

// The folder the running program's file lies in (links resolved); the current folder where
// the system does not say.
std::filesystem::path programFolder();

}  // namespace qv
