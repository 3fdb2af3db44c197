// Files written under a comma-decimal locale (German) are the same, byte for byte, as under the
// C locale: those of the windowed tools, whose Qt application takes the user's locale, and those
// of qorvent and qorvent-qt. Every program runs as a process of its own in the given locale.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "calfile.h"
#include "pty_simulator.h"
#include "tracer_fixtures.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = QORVENT_BIN_DIR;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `command` in `dir` with the environment settings `env` ("NAME=value ...").
Outcome run(const fs::path& dir, const std::string& env, const std::string& command) {
    const std::string line =
        "cd '" + dir.string() + "' && : | env " + env + " " + command + " >.out 2>.err";
    const int raw = std::system(line.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(dir / ".out");
    r.err = readFile(dir / ".err");
    fs::remove(dir / ".out");
    fs::remove(dir / ".err");
    return r;
}

const char* const kCLocale = "LC_ALL=C LANG=C";

// German with its decimal comma: the system's de_DE.UTF-8 when it has one, else one made by
// localedef in a folder of the test's own (LOCPATH), so that nothing of the system changes.
class CommaLocale : public ::testing::Environment {
  public:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("qorvent-locale-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        const std::string german = "LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8";
        if (givesDecimalComma(german)) {
            env_ = german;
            return;
        }
        const std::string made = "LOCPATH='" + folder_.string() + "' " + german;
        run(folder_, "",
            "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "'");
        if (givesDecimalComma(made)) {
            env_ = made;
            return;
        }
        why_ =
            "no comma-decimal locale: de_DE.UTF-8 is not installed and localedef could not "
            "make it (Debian's package locales brings both)";
    }
    void TearDown() override { fs::remove_all(folder_); }

    static const std::string& env() { return env_; }
    static const std::string& why() { return why_; }

  private:
    bool givesDecimalComma(const std::string& env) {
        return run(folder_, env, "printf %.1f 1.5").out == "1,5";
    }

    fs::path folder_;
    static inline std::string env_, why_;
};

const auto* const kLocale = ::testing::AddGlobalTestEnvironment(new CommaLocale);

// A folder for each locale's run, with a calibration file whose values all have decimals and a
// card image.
class LocaleRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (CommaLocale::env().empty()) GTEST_SKIP() << CommaLocale::why();
        root_ = fs::temp_directory_path() /
                ("qorvent-locale-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        qv::Calibration cal;
        cal.identifier = "QV142";
        cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
        for (int n = 0; n < qv::kLamps; ++n)
            for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 152.25f + 10.5f * n + k;
        cal.curve[2] = {100.5f, 200.25f, 300.75f};
        cal.tracerConcentration = 100.5f;
        cal.conductimeter = {12.5f, 1.5f, 0.025f, 0.00125f};
        cal.nonLinearity = {0.1234f, 1.5f, -0.25f};
        for (const char* locale : {"c", "comma"}) {
            fs::create_directories(root_ / locale);
            ASSERT_TRUE(qv::writeCalibration(root_ / locale / "Calibrat.dat", cal, {2026, 1, 2}));
            fs::copy_file(QORVENT_SOURCE_DIR "/examples/flashcar.dat",
                          root_ / locale / "flashcar.dat");
            std::ofstream(root_ / locale / "serial.txt", std::ios::binary) << "4 f047.txt\r\n";
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path in(const char* locale) const { return root_ / locale; }

    // Runs `command` in both folders, each in its locale; what it printed must be the same.
    void runInBoth(const std::string& command) {
        const Outcome c = run(in("c"), kCLocale, command);
        const Outcome comma = run(in("comma"), CommaLocale::env(), command);
        EXPECT_EQ(c.status, 0) << command << ": " << c.err;
        EXPECT_EQ(comma.status, 0) << command << ": " << comma.err;
        EXPECT_EQ(comma.out, c.out) << command;
    }
    void expectSameFile(const char* name) {
        ASSERT_TRUE(fs::exists(in("c") / name)) << name;
        EXPECT_EQ(readFile(in("comma") / name), readFile(in("c") / name)) << name;
    }

  private:
    fs::path root_;
};

TEST_F(LocaleRuns, WindowedToolsWriteTheSameFilesAsInTheCLocale) {
    for (const char* locale : {"c", "comma"}) {
        const Outcome r =
            run(in(locale), locale == std::string("c") ? kCLocale : CommaLocale::env(),
                "'" + kBin + "/tests/locale/locale_scenario' .");
        ASSERT_EQ(r.status, 0) << locale << ": " << r.err;
    }
    for (const char* name : {"calibrat.new", "out.mv", "serial.txt", "Calibrat.dat"})
        expectSameFile(name);
    EXPECT_NE(readFile(in("c") / "calibrat.new").find("L1  152.25"), std::string::npos);
    EXPECT_EQ(readFile(in("c") / "serial.txt"), "4 f047.txt\r\n");
    EXPECT_NE(readFile(in("c") / "Calibrat.dat").find("\r\n2               1= no datalogger"),
              std::string::npos)
        << "fieldsetup wrote logger type 2";
}

TEST_F(LocaleRuns, CommandLineWritesTheSameFilesAsInTheCLocale) {
    const std::string qorvent = "'" + kBin + "/cli/qorvent'";
    runInBoth(qorvent + " extract flashcar.dat out.mv");
    runInBoth(qorvent + " calibration rewrite Calibrat.dat copy.new --date 250101");
    runInBoth(qorvent + " calibration check Calibrat.dat");
    runInBoth(qorvent + " plot out.mv -o out.svg");
    for (const char* name : {"out.mv", "copy.new", "out.svg"}) expectSameFile(name);

    sim::Settings settings;
    settings.baud = 0;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    runInBoth(qorvent + " acquire --device " + instrument.devicePath() +
              " --calibration Calibrat.dat --frames 3");
    instrument.stop();
}

TEST_F(LocaleRuns, BreakthroughReportsAndDrawsTheSameAsInTheCLocale) {
    // Figures with decimals everywhere: a curve in mV converted through the calibration file.
    fixtures::TracerFile f;
    f.signal[0] = {152.25, 100.5 / (153.25 - 152.25)};
    f.unit = "mV";
    for (const char* locale : {"c", "comma"}) fixtures::writeTracerFile(in(locale) / "run.mv", f);
    const std::string breakthrough = "'" + kBin + "/cli/qorvent' breakthrough run.mv --tracer 1 " +
                                     "--injection '" + fixtures::injectionText(f) +
                                     "' --distance 1000.5 --discharge 99.5 --mass 1000 " +
                                     "--calibration Calibrat.dat --background 0.25";
    runInBoth(breakthrough);
    runInBoth(breakthrough + " --json");
    runInBoth(breakthrough + " -o run.svg");
    expectSameFile("run.svg");
    const Outcome json = run(in("comma"), CommaLocale::env(), breakthrough + " --json");
    EXPECT_NE(json.out.find("\"distance_m\": 1000.5,"), std::string::npos) << json.out;
}

}  // namespace
