// Runs the real `qorvent` as a process, for the tests of its subcommands.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct QorventOutcome {
    int status = -1;
    std::string out, err;
};

// Runs `qorvent ARGS` in `dir` with no input, its standard output and error kept.
inline QorventOutcome runQorvent(const std::filesystem::path& dir, const std::string& args) {
    const auto take = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::filesystem::remove(path);
        return text.str();
    };
    const std::string command = "cd '" + dir.string() +
                                "' && : | '" QORVENT_BIN_DIR "/cli/qorvent' " + args +
                                " >.out 2>.err";
    const int raw = std::system(command.c_str());
    QorventOutcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = take(dir / ".out");
    o.err = take(dir / ".err");
    return o;
}
