// Files written under a comma-decimal locale (German) and under one whose case rules differ
// (Turkish, where "I" is no capital of "i") are the same, byte for byte, as under the C locale:
// those of the windowed tools, whose Qt application takes the user's locale, and those of qorvent
// and qorvent-qt. Every program runs as a process of its own in the given locale.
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

#include "common/calfile.h"
#include "simulator/pty_simulator.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = QORVENT_BIN_DIR;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `command` in `dir` with the environment settings `env` ("NAME=value ..."). A shell, not
// the suite's runner (tests/support/run_program.h): the locales are made and tried with the
// system's own localedef and printf, found on PATH, and every run goes under `env`.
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

// The user's locales the runs are made in: the system's when it has them, else made by localedef
// in a folder of the test's own (LOCPATH), so that nothing of the system changes. Both write
// numbers with a decimal comma, which tells that the locale took.
class UserLocales : public ::testing::Environment {
  public:
    void SetUp() override {
        made_.emplace("locales");
        folder_ = made_->path();
        german_ = make("de_DE");
        turkish_ = make("tr_TR");
    }
    void TearDown() override { made_.reset(); }

    static const std::string& german() { return german_; }
    static const std::string& turkish() { return turkish_; }

  private:
    // The environment settings of NAME.UTF-8, or empty when there is no way to it.
    std::string make(const std::string& name) {
        const std::string env = "LC_ALL=" + name + ".UTF-8 LANG=" + name + ".UTF-8";
        if (givesDecimalComma(env)) return env;
        const std::string made = "LOCPATH='" + folder_.string() + "' " + env;
        run(folder_, "",
            "localedef -i " + name + " -f UTF-8 '" + (folder_ / (name + ".UTF-8")).string() + "'");
        return givesDecimalComma(made) ? made : std::string();
    }
    bool givesDecimalComma(const std::string& env) {
        return run(folder_, env, "printf %.1f 1.5").out == "1,5";
    }

    std::optional<TempDir> made_;
    fs::path folder_;
    static inline std::string german_, turkish_;
};

const auto* const kLocales = ::testing::AddGlobalTestEnvironment(new UserLocales);

// The calibration file as a FAT stick may show it: every tool finds it in any letter case.
const char* const kCalibrationStored = "CALIBRAT.DAT";

struct Locale {
    const char* folder;
    std::string env;
};

// A folder for each locale's run, with a calibration file whose values all have decimals and a
// card image.
class LocaleRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (UserLocales::german().empty() || UserLocales::turkish().empty())
            GTEST_SKIP() << "de_DE.UTF-8 or tr_TR.UTF-8 is not installed and localedef could not "
                            "make it (Debian's package locales brings both)";
        locales_ = {{"c", kCLocale},
                    {"german", UserLocales::german()},
                    {"turkish", UserLocales::turkish()}};
        qv::Calibration cal;
        cal.identifier = "QV142";
        cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
        for (int n = 0; n < qv::kLamps; ++n)
            for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 152.25f + 10.5f * n + k;
        cal.curve[2] = {100.5f, 200.25f, 300.75f};
        cal.tracerConcentration = 100.5f;
        cal.conductimeter = {12.5f, 1.5f, 0.025f, 0.00125f};
        cal.nonLinearity = {0.1234f, 1.5f, -0.25f};
        for (const Locale& locale : locales_) {
            const fs::path folder = root_ / locale.folder;
            fs::create_directories(folder);
            ASSERT_TRUE(qv::writeCalibration(folder / kCalibrationStored, cal, {2026, 1, 2}));
            fs::copy_file(QORVENT_SOURCE_DIR "/examples/flashcar.dat", folder / "flashcar.dat");
            std::ofstream(folder / "serial.txt", std::ios::binary) << "4 f047.txt\r\n";
        }
    }

    fs::path in(const char* locale) const { return root_ / locale; }

    // Runs `command` in every folder, each in its locale; what it printed must be the same.
    void runInAll(const std::string& command) {
        const Outcome c = run(in("c"), kCLocale, command);
        EXPECT_EQ(c.status, 0) << command << ": " << c.err;
        for (const Locale& locale : locales_) {
            if (locale.env == kCLocale) continue;
            const Outcome r = run(in(locale.folder), locale.env, command);
            EXPECT_EQ(r.status, 0) << locale.folder << ", " << command << ": " << r.err;
            EXPECT_EQ(r.out, c.out) << locale.folder << ", " << command;
        }
    }
    void expectSameFile(const char* name) {
        ASSERT_TRUE(fs::exists(in("c") / name)) << name;
        for (const Locale& locale : locales_)
            EXPECT_EQ(readFile(in(locale.folder) / name), readFile(in("c") / name))
                << locale.folder << ", " << name;
    }

    std::vector<Locale> locales_;

  private:
    const TempDir made_;
    const fs::path root_ = made_.path();
};

TEST_F(LocaleRuns, WindowedToolsWriteTheSameFilesAsInTheCLocale) {
    // The scenario also fails when a tool misses the calibration file in capitals, or serial
    // would take it for a capture.
    for (const Locale& locale : locales_) {
        const Outcome r =
            run(in(locale.folder), locale.env, "'" + kBin + "/tests/locale/locale_scenario' .");
        ASSERT_EQ(r.status, 0) << locale.folder << ": " << r.err;
    }
    for (const char* name : {"calibrat.new", "out.mv", "serial.txt", kCalibrationStored})
        expectSameFile(name);
    for (const Locale& locale : locales_)
        EXPECT_EQ(qv::findCalibrationFile(in(locale.folder)),
                  in(locale.folder) / kCalibrationStored)
            << locale.folder << ": a second calibration file beside the first";
    EXPECT_NE(readFile(in("c") / "calibrat.new").find("L1  152.25"), std::string::npos);
    EXPECT_EQ(readFile(in("c") / "serial.txt"), "4 f047.txt\r\n");
    EXPECT_NE(readFile(in("c") / kCalibrationStored).find("\r\n2               1= no datalogger"),
              std::string::npos)
        << "fieldsetup wrote logger type 2";
}

TEST_F(LocaleRuns, CommandLineWritesTheSameFilesAsInTheCLocale) {
    const std::string qorvent = "'" + kBin + "/cli/qorvent'";
    const std::string calibration = kCalibrationStored;
    runInAll(qorvent + " extract flashcar.dat out.mv");
    runInAll(qorvent + " calibration rewrite " + calibration + " copy.new --date 250101");
    runInAll(qorvent + " calibration check " + calibration);
    runInAll(qorvent + " plot out.mv -o out.svg");
    for (const char* name : {"out.mv", "copy.new", "out.svg"}) expectSameFile(name);

    sim::Settings settings;
    settings.baud = 0;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    runInAll(qorvent + " acquire --device " + instrument.devicePath() + " --calibration " +
             calibration + " --frames 3");
    instrument.stop();
}

TEST_F(LocaleRuns, BreakthroughReportsAndDrawsTheSameAsInTheCLocale) {
    // Figures with decimals everywhere: a curve in mV converted through a calibration file.
    fixtures::TracerFile f;
    f.calibration = fixtures::exampleCalibration();
    f.unit = "mV";
    for (const Locale& locale : locales_) {
        fixtures::writeTracerFile(in(locale.folder) / "run.mv", f);
        ASSERT_TRUE(
            qv::writeCalibration(in(locale.folder) / "conc.dat", *f.calibration, {2026, 6, 1}));
    }
    const std::string breakthrough = "'" + kBin + "/cli/qorvent' breakthrough run.mv --tracer 1 " +
                                     "--injection '" + fixtures::injectionText(f) +
                                     "' --distance 1000.5 --discharge 99.5 --mass 1000 " +
                                     "--calibration conc.dat --background 0.25";
    runInAll(breakthrough);
    runInAll(breakthrough + " --json");
    runInAll(breakthrough + " -o run.svg");
    expectSameFile("run.svg");
    runInAll(breakthrough + " --fit --injection-duration 12.5");
    runInAll(breakthrough + " --fit --json");
    const Outcome json = run(in("german"), UserLocales::german(), breakthrough + " --json");
    EXPECT_NE(json.out.find("\"distance_m\": 1000.5,"), std::string::npos) << json.out;
}

TEST_F(LocaleRuns, ConcentrationsAreWrittenTheSameAsInTheCLocale) {
    // A tracer test in mV through the bundled calibration, with turbidity and a daily swing of
    // temperature, so that every figure has decimals and the correction works on each.
    fixtures::TracerFile f;
    f.calibration = fixtures::exampleCalibration();
    f.turbidity = {{30 * 3600, 80}};
    f.temperatureSwing = 3;
    f.temperatureCoefficient = {0.0036, 0.029, 0};
    f.unit = "mV";
    for (const Locale& locale : locales_) {
        fixtures::writeTracerFile(in(locale.folder) / "run.mv", f);
        ASSERT_TRUE(
            qv::writeCalibration(in(locale.folder) / "conc.dat", *f.calibration, {2026, 6, 1}));
    }
    const std::string qorvent = "'" + kBin + "/cli/qorvent'";
    const std::string model =
        " --calibration conc.dat --temperature-coefficient 0.0036,0.029,0 "
        "--reference-temperature 20.5";
    runInAll(qorvent + " convert run.mv" + model);
    runInAll(qorvent + " export run.mv -o comma.csv" + model);
    runInAll(qorvent + " export run.mv -o semicolon.csv --semicolon" + model);
    for (const char* name : {"run.ppb", "comma.csv", "semicolon.csv"}) expectSameFile(name);
    EXPECT_NE(readFile(in("c") / "comma.csv").find(",0.450,"), std::string::npos);
    EXPECT_NE(readFile(in("c") / "semicolon.csv").find(";0,450;"), std::string::npos);
}

}  // namespace
