// "serial.txt", the terminal's settings file beside the executable: one line holding the port
// number, one blank and the current file name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/textfile.h"

namespace serial {

inline constexpr const char* kSettingsFileName = "serial.txt";

struct RememberedSettings {
    bool found = false;     // the file exists and is not empty
    bool havePort = false;  // a port number was read
    int port = 0;
    bool haveName = false;  // a name was read and accepted
    std::string name;       // the first whitespace-delimited token after the number
    std::string problem;    // why a name that was there was not taken; empty otherwise
};

// Reads the port number and the name as "%d %s" would: a name holding a blank comes back cut at
// its first blank. A name longer than the current-name buffer, or holding a control character,
// is refused rather than cut.
RememberedSettings readSettingsFile(const std::filesystem::path& path);

// Writes "PORT NAME" and a line end, replacing the whole file through a temporary file.
qv::FileResult writeSettingsFile(const std::filesystem::path& path, int port,
                                 std::string_view name);

}  // namespace serial
