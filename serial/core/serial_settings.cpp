#include "serial/core/serial_settings.h"

#include "common/scan.h"
#include "serial/core/serial_commands.h"

namespace serial {

namespace {

// Well beyond the one line the file should hold: a longer name is refused all the same.
constexpr size_t kReadLimit = 64 * 1024;

}  // namespace

RememberedSettings readSettingsFile(const std::filesystem::path& path) {
    RememberedSettings r;
    // A file that is not there, cannot be opened or is empty is taken as no file.
    std::error_code ec;
    if (qv::inputFileProblem(path) || std::filesystem::file_size(path, ec) == 0) return r;
    r.found = true;
    std::string text;
    if (const qv::FileResult read = qv::readFileStart(path, kReadLimit, text); !read) {
        r.problem = "serial.txt could not be read (" + read.error +
                    "). The port and file name in it were not loaded.";
        return r;
    }

    // "%d %s" over the file as a stream holds it.
    qv::Scanner in(text);
    if (!in.heldInteger(r.port)) return r;
    r.havePort = true;
    std::string_view token;
    if (!in.word(token)) return r;
    if (token.size() > static_cast<size_t>(kMaxNameLength)) {
        r.problem = "The file name remembered in serial.txt is " + std::to_string(token.size()) +
                    " characters long, more than the " + std::to_string(kMaxNameLength) +
                    " a file name may have. It was not loaded.";
        return r;
    }
    if (checkName(token, 0) == NameProblem::controlCharacter) {
        r.problem =
            "The file name remembered in serial.txt holds a control character. It was not loaded.";
        return r;
    }
    r.haveName = true;
    r.name = token;
    return r;
}

qv::FileResult writeSettingsFile(const std::filesystem::path& path, int port,
                                 std::string_view name) {
    std::string line = std::to_string(port);
    line += ' ';
    line += name;
    line += "\r\n";
    return qv::replaceFile(path, line);
}

}  // namespace serial
