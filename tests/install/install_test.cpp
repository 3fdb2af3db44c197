// The field folder as `cmake --install` lays it out: every program side by side, each finding
// "Calibrat.dat", "comports.txt" and `qorvent-qt` beside itself when run from there; a user's
// files kept over a new install; and the same folder carried in CPack's archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Each test installs or unpacks the built suite under a fresh root folder, runs the programs
// through shell() and judges them by exit status, printed text and the files left behind. Tests of
// the installed folder call install() first, since SetUp makes only the root and the work folder;
// the archive test lets CPack fill the root instead. Installed programs are started from the work
// folder, so a file they find beside themselves is not simply one in the current folder. The
// program list serves both the version check and the archive check, so a new program has to be
// entered here to be covered.
const std::vector<std::string> kPrograms = {"flash",   "calibrator", "serial",     "fieldsetup",
                                            "thinout", "qorvent",    "qorvent-qt", "qorvent-sim"};

// CMake wraps its messages: runs of blanks and line ends as one blank.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!line.empty() && line.back() != ' ')) line.push_back(blank ? ' ' : c);
    }
    return line;
}

// Single quotes keep "field folder" one shell word. The path itself must hold no single quote, as
// that would end the quoting.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A status of -1 means that the shell did not exit normally.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a shell command in `dir`, standard output and error kept. A shell, not the suite's
// runner (tests/support/run_program.h): the field folder is made and unpacked with the system's
// own tools (cmake --install, cpack, tar, found on PATH) and its programs run under a changed
// environment, as a person does at a shell.
Outcome shell(const fs::path& dir, const std::string& command) {
    const fs::path out = dir / ".out", err = dir / ".err";
    const int raw = std::system(
        ("cd " + quoted(dir) + " && : | (" + command + ") >" + quoted(out) + " 2>" + quoted(err))
            .c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

class FieldFolder : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(work()); }

    fs::path folder() const { return root_ / "field folder"; }  // a blank, as on Windows
    fs::path work() const { return root_ / "work"; }

    void install() {
        // CMake puts DESTDIR in front of the prefix, so a value left in the environment would send
        // the files elsewhere than folder().
        const Outcome r = shell(root_, "env -u DESTDIR " CMAKE_COMMAND
                                       " --install '" QORVENT_BIN_DIR "' --prefix " +
                                           quoted(folder()));
        // On failure this leaves install() alone; the calling test goes on.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    const TempDir made_;
    const fs::path root_ = made_.path();
};

TEST_F(FieldFolder, HoldsEveryProgramBesideTheExamplesAndNoCalibrationFile) {
    install();
    // One version for the suite; qorvent-qt answers as the qorvent it stands in for.
    const std::string version = shell(work(), "'" QORVENT_BIN_DIR "/cli/qorvent' --version").out;
    ASSERT_EQ(version.rfind("qorvent: QORVENT suite " QORVENT_VERSION, 0), 0u) << version;
    for (const std::string& program : kPrograms) {
        SCOPED_TRACE(program);
        const Outcome r = shell(work(), quoted(folder() / program) + " --version");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string name = program == "qorvent-qt" ? "qorvent" : program;
        EXPECT_EQ(r.out, name + version.substr(version.find(':')));
    }
    EXPECT_TRUE(fs::exists(folder() / "field-laptop.md"));
    EXPECT_TRUE(fs::exists(folder() / "breakthrough.md"));
    EXPECT_TRUE(fs::exists(folder() / "recording.md"));
    // Every picture and page the pages show or name lies beside them.
    for (const char* name : {"breakthrough.md", "concentrations.md"}) {
        const std::string page = readFile(folder() / name);
        EXPECT_FALSE(page.empty()) << name;
        for (size_t at = page.find("]("); at != std::string::npos; at = page.find("](", at + 1)) {
            const std::string target = page.substr(at + 2, page.find(')', at) - at - 2);
            if (target.find('/') == std::string::npos && target.find('#') != 0) {
                EXPECT_TRUE(fs::exists(folder() / target)) << name << ": " << target;
            }
        }
    }
    EXPECT_TRUE(fs::exists(folder() / "comports.txt"));
    EXPECT_EQ(readFile(folder() / "COPYING"), readFile(QORVENT_SOURCE_DIR "/COPYING"));
    EXPECT_EQ(readFile(folder() / "examples" / "Calibrat.dat"),
              readFile(QORVENT_SOURCE_DIR "/examples/Calibrat.dat"));
    EXPECT_TRUE(fs::exists(folder() / "examples" / "flashcar.dat"));
    // A calibration belongs to one instrument: the folder waits for the user's own.
    EXPECT_FALSE(fs::exists(folder() / "Calibrat.dat"));
}

TEST_F(FieldFolder, ProgramsRunFromThereAsFromTheBuildTree) {
    install();
    // copy_file throws if the target exists, so this also relies on the install bringing no
    // calibration of its own.
    fs::copy_file(folder() / "examples" / "Calibrat.dat", folder() / "Calibrat.dat");
    fs::copy_file(folder() / "examples" / "flashcar.dat", work() / "flashcar.dat");
    const std::string qorvent = quoted(folder() / "qorvent");

    // The calibration file beside the program, as the working folder holds none.
    const Outcome extract = shell(work(), qorvent + " extract flashcar.dat run.mv");
    ASSERT_EQ(extract.status, 0) << extract.err;
    const Outcome fromBuild =
        shell(work(), "'" QORVENT_BIN_DIR "/cli/qorvent' extract --calibration " +
                          quoted(folder() / "Calibrat.dat") + " flashcar.dat build.mv");
    ASSERT_EQ(fromBuild.status, 0) << fromBuild.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both data files.
    EXPECT_TRUE(readFile(work() / "run.mv") == readFile(work() / "build.mv"));

    // `qorvent-qt` beside `qorvent` draws the picture.
    const Outcome plot = shell(work(), qorvent + " plot run.mv");
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(readFile(work() / "run.png").substr(0, 4), "\x89PNG");

    const Outcome thin = shell(work(), qorvent + " thin run.mv 5");
    EXPECT_EQ(thin.status, 0) << thin.err;
    EXPECT_TRUE(fs::exists(work() / "run1.mv"));

    // A window tool starts offscreen with its libraries and keeps running until told to end.
    const Outcome window = shell(work(), "QT_QPA_PLATFORM=offscreen " + quoted(folder() / "flash") +
                                             " & p=$!; sleep 2; kill -0 $p && kill $p");
    // `kill -0` sends no signal and only asks whether the process exists. Had flash ended within
    // the two seconds, it would fail and its status would come back here.
    EXPECT_EQ(window.status, 0) << window.err;
}

TEST_F(FieldFolder, ThePortMapBesideTheProgramsNamesThePort) {
    install();
    fs::copy_file(QORVENT_SOURCE_DIR "/examples/Calibrat.dat", work() / "Calibrat.dat");
    // The simulator enters itself as port 1 in the folder's port map while it runs.
    const Outcome fetch =
        shell(work(), quoted(folder() / "qorvent-sim") + " --serve . --baud 0 --map " +
                          quoted(folder() / "comports.txt") +
                          " --port 1 >device 2>sim.log & s=$!;"
                          " for i in $(seq 100); do grep -q '^1 ' " +
                          quoted(folder() / "comports.txt") +
                          " && break; sleep 0.1; done;"
                          " mkdir got; " +
                          quoted(folder() / "qorvent") +
                          " fetch --port 1 Calibrat.dat --into got --timeout 5; r=$?;"
                          " kill -INT $s; wait $s; exit $r");
    // The loop waits up to 100 × 0.1 = 10 seconds for the simulator's line in the map. The status
    // of fetch is kept in r, since kill and wait would otherwise replace it; waiting also lets the
    // simulator finish before the map is compared below.
    EXPECT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_EQ(readFile(work() / "got" / "Calibrat.dat"), readFile(work() / "Calibrat.dat"));
    // The simulator has to take its entry out again when it ends.
    EXPECT_EQ(readFile(folder() / "comports.txt"),
              readFile(QORVENT_SOURCE_DIR "/examples/comports.txt"));
}

TEST_F(FieldFolder, ANewInstallKeepsTheUsersFiles) {
    install();
    // The added "x" makes the file differ from the example, so an install that copied the example
    // over it would show.
    const std::string calibration = readFile(QORVENT_SOURCE_DIR "/examples/Calibrat.dat") + "x";
    writeFile(folder() / "Calibrat.dat", calibration);
    writeFile(folder() / "comports.txt", "1 /dev/ttyUSB3\r\n");
    // With one program gone, a second install that did nothing at all could not pass.
    fs::remove(folder() / "thinout");
    install();
    EXPECT_EQ(readFile(folder() / "Calibrat.dat"), calibration);
    EXPECT_EQ(readFile(folder() / "comports.txt"), "1 /dev/ttyUSB3\r\n");
    EXPECT_TRUE(fs::exists(folder() / "thinout"));
}

// What cannot start from the folder says why: a window tool with no display to show it on, and
// `qorvent` copied away from the `qorvent-qt` that runs its jobs that need Qt.
TEST_F(FieldFolder, WhatCannotStartSaysWhy) {
    install();
    const Outcome window = shell(work(), "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                             quoted(folder() / "flash"));
    EXPECT_EQ(window.status, 255);
    EXPECT_EQ(window.err.rfind("flash: there is no display for its window", 0), 0u) << window.err;

    fs::copy_file(folder() / "qorvent", work() / "qorvent");
    const Outcome alone = shell(work(), "./qorvent plot run.mv");
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("qorvent-qt: No such file or directory; it runs the jobs that need "
                             "Qt and belongs beside qorvent"),
              std::string::npos)
        << alone.err;
}

// The source tree and the build folder hold folders named like the programs (flash/, serial/):
// a folder laid there would put the programs inside them, so it is refused before any file.
TEST_F(FieldFolder, NeverAmongTheSourcesNorOnTheBuildFolder) {
    const fs::path inSources =
        fs::path(QORVENT_SOURCE_DIR) / ("field-folder-" + std::to_string(::getpid()));
    for (const fs::path& prefix : {inSources, fs::path(QORVENT_BIN_DIR)}) {
        SCOPED_TRACE(prefix.string());
        const Outcome r = shell(root_, "env -u DESTDIR " CMAKE_COMMAND
                                       " --install '" QORVENT_BIN_DIR "' --prefix " +
                                           quoted(prefix));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(oneLine(r.err).find("Nothing was installed."), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(inSources));
    fs::remove_all(inSources);
    EXPECT_FALSE(fs::exists(QORVENT_BIN_DIR "/flash/flash"));
    EXPECT_FALSE(fs::exists(QORVENT_BIN_DIR "/field-laptop.md"));
}

// `qorvent` runs the jobs on files itself, so they work without `qorvent-qt` beside it (and
// without Qt's libraries); only the others are handed on.
TEST_F(FieldFolder, QorventAloneRunsEveryJobOnFiles) {
    fs::create_directories(folder());
    fs::copy_file(QORVENT_BIN_DIR "/cli/qorvent", folder() / "qorvent");
    const std::string qorvent = quoted(folder() / "qorvent");
    for (const char* job :
         {"extract", "retrieve", "format", "setup", "calibration", "thin", "breakthrough"}) {
        const Outcome r = shell(work(), qorvent + " " + job + " --help");
        EXPECT_EQ(r.status, 0) << job << ": " << r.err;
        EXPECT_NE(r.out.find(job), std::string::npos) << r.out;
    }
    for (const char* job : {"fetch", "delete-log", "acquire", "plot"}) {
        const Outcome r = shell(work(), qorvent + " " + job + " --help");
        EXPECT_EQ(r.status, 1) << job;
        EXPECT_NE(r.err.find("cannot start"), std::string::npos) << job << ": " << r.err;
    }
}

TEST_F(FieldFolder, TheArchiveHoldsTheFolderUnderItsVersion) {
    const Outcome pack =
        shell(root_, "env -u DESTDIR " CPACK_COMMAND " -G TGZ --config '" QORVENT_BIN_DIR
                     "/CPackConfig.cmake' -B " +
                         quoted(root_));
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    const fs::path archive = root_ / (ARCHIVE_NAME ".tar.gz");
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_NE(std::string(ARCHIVE_NAME).find("-" QORVENT_VERSION "-"), std::string::npos);
    const Outcome unpack = shell(work(), "tar -xzf " + quoted(archive));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const fs::path carried = work() / ARCHIVE_NAME;
    for (const std::string& program : kPrograms)
        EXPECT_TRUE(fs::exists(carried / program)) << program;
    EXPECT_TRUE(fs::exists(carried / "comports.txt"));
    EXPECT_EQ(readFile(carried / "COPYING"), readFile(QORVENT_SOURCE_DIR "/COPYING"));
    const Outcome version = shell(work(), quoted(carried / "qorvent") + " --version");
    EXPECT_EQ(version.status, 0) << version.err;
}

}  // namespace
