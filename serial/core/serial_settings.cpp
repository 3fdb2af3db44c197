#include "serial_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "serial_commands.h"

namespace serial {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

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

    size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    const char* start = text.c_str() + at;
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(start, &end, 10);
    if (end == start) return r;
    r.havePort = true;
    r.port = errno == ERANGE || port > INT_MAX ? INT_MAX : port < INT_MIN ? INT_MIN : int(port);
    at = static_cast<size_t>(end - text.c_str());

    while (at < text.size() && isSpace(text[at])) ++at;
    size_t stop = at;
    while (stop < text.size() && !isSpace(text[stop])) ++stop;
    if (stop == at) return r;
    const std::string_view token(text.data() + at, stop - at);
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
