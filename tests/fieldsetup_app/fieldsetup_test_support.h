// What the fieldsetup window tests share: a Qt application for the serial layer and the
// offscreen panel, a port map that lists no port of the machine, and stand-in field programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <chrono>

#include "common/com/com.h"
#include "tests/support/fieldsetup_support.h"
#include "tests/support/poll.h"

namespace fieldsetup_test {

class QtApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) new QApplication(argc_, argv_);
    }

  private:
    static inline int argc_ = 1;
    static inline char name_[] = "fieldsetup_test";
    static inline char* argv_[] = {name_, nullptr};
};

// A port map in `dir` in which ports 1 to 39 name no device except those given, so the probe
// never reaches the machine's own serial ports.
inline void writePortMap(const fs::path& dir, const std::map<int, std::string>& devices) {
    std::string map;
    for (int port = 1; port <= 39; ++port) {
        auto it = devices.find(port);
        map += std::to_string(port) + " " +
               (it != devices.end() ? it->second : (dir / "no-such-port").string()) + "\n";
    }
    writeText(dir / "comports.txt", map);
    com::SetPortMapDir(dir);
}

// A field program that notes its folder and its argument count in "started.txt" there.
inline void writeStandInFieldrun(const fs::path& programDir) {
    const fs::path program = programDir / "fieldrun";
    writeText(program,
              "#!/bin/sh\necho \"$(pwd) $#\" > started.tmp && mv started.tmp started.txt\n");
    ::chmod(program.c_str(), 0755);
}

// Waits until `path` exists; false when it has not appeared within ten seconds.
inline bool waitForFile(const fs::path& path) {
    std::error_code ec;
    return pollUntil([&] { return fs::exists(path, ec); }, std::chrono::seconds(10));
}

}  // namespace fieldsetup_test
