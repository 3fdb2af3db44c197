// qorvent's command-line conventions, as GNU tools have them: the version from every subcommand,
// an unknown subcommand named, a file whose name begins with a dash after --, and the help of
// a qorvent without the qorvent-qt beside it.
#include <gtest/gtest.h>

#include "common/calfile.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/fixtures/forward_model.h"
#include "tests/support/files.h"
#include "tests/support/qorvent_run.h"

namespace {

class qorventConventions : public ::testing::Test {
  protected:
    void SetUp() override {
        fixtures::writeFile(dir / "cal.dat", fixtures::calibrationText("QV7", 10.0, 0));
        fixtures::writeMinuteCard(dir / "card.dat", 5, 1, 12);
    }
    TempDir dir;
};

TEST_F(qorventConventions, UsageAnswersAndMistakes) {
    struct Case {
        const char* args;
        int status;
        bool onOut;  // else on standard error
        const char* holds;
    };
    const Case cases[] = {
        {"--version", 0, true, "qorvent: QORVENT suite "},
        {"-V", 0, true, "qorvent: QORVENT suite "},
        {"extract --version", 0, true, "qorvent: QORVENT suite "},
        {"thin -V", 0, true, "qorvent: QORVENT suite "},
        {"calibration check --version", 0, true, "qorvent: QORVENT suite "},
        {"frobnicate card.dat", 2, false, "unknown subcommand frobnicate; the subcommands are "},
        {"", 2, false, "qorvent needs a subcommand: extract, retrieve"},
        {"calibration frob cal.dat", 2, false, "unknown subcommand frob of qorvent calibration"},
        {"extract -card.dat out.mv", 2, false,
         "-card.dat is no option of qorvent extract (qorvent extract --help lists them); a file "
         "whose name begins with a dash goes after --: qorvent extract [options] -- -card.dat"},
        {"thin --step 5 run.mv", 2, false, "--step is no option of qorvent thin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const QorventOutcome o = runQorvent(dir.path(), c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE((c.onOut ? o.out : o.err).find(c.holds), std::string::npos) << o.out << o.err;
    }
}

TEST_F(qorventConventions, NamesBeginningWithADashOrASlashAreFiles) {
    fs::copy_file(dir / "card.dat", dir / "-card.dat");
    const QorventOutcome dashed =
        runQorvent(dir.path(), "extract --calibration cal.dat -- -card.dat -out.mv");
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(fs::exists(dir / "-out.mv"));
    // A name from the root (of the drive, on Windows): an option only where options begin with
    // a slash, which qorvent's do nowhere. (Under wine the root is the build machine's.)
    fs::copy_file(QORVENT_SOURCE_DIR "/examples/Calibrat.dat", dir / "example.dat");
    const std::string rooted =
        "/" +
        fs::path(QORVENT_SOURCE_DIR "/examples/Calibrat.dat").relative_path().generic_string();
    const QorventOutcome slashed =
        runQorvent(dir.path(), "extract --calibration '" + rooted + "' card.dat out.mv");
    EXPECT_EQ(slashed.status, 0) << slashed.err;
    const QorventOutcome plain =
        runQorvent(dir.path(), "extract --calibration example.dat -- -card.dat -out.mv");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readFile(dir / "out.mv"), readFile(dir / "-out.mv"));
}

// "-" as the output of the jobs that write one text file: the file on standard output, whole and
// byte for byte, the report on standard error, and nothing on standard output from a job that
// fails.
TEST_F(qorventConventions, ADashNamesStandardOutput) {
    ASSERT_EQ(runQorvent(dir.path(), "extract --calibration cal.dat card.dat run.mv").status, 0);
    ASSERT_EQ(runQorvent(dir.path(), "thin run.mv 2").status, 0);
    ASSERT_TRUE(
        qv::writeCalibration(dir / "real.dat", fixtures::exampleCalibration(), {2026, 6, 1}));
    ASSERT_EQ(runQorvent(dir.path(), "convert --calibration real.dat run.mv").status, 0);
    ASSERT_EQ(runQorvent(dir.path(), "export run.mv").status, 0);
    struct Case {
        const char* args;
        const char* file;
        const char* told;
    };
    const Case cases[] = {
        {"extract --calibration cal.dat card.dat -", "run.mv",
         "5 records written to standard output (first "},
        {"thin run.mv 2 -o -", "run1.mv", "Converted file: standard output ("},
        {"convert --calibration real.dat run.mv -o -", "run.ppb",
         "Converted file: standard output, 5 records in ppb"},
        {"export run.mv -o -", "run.csv", "Exported: standard output, 5 records; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const QorventOutcome o = runQorvent(dir.path(), c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.out == readFile(dir / c.file));
        EXPECT_EQ(o.err.rfind(c.told, 0), 0u) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / "-"));
    const QorventOutcome failed =
        runQorvent(dir.path(), "extract --calibration cal.dat missing.dat -");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
}

// Without qorvent-qt (a copy of qorvent alone, or a build without Qt) the help and the mistakes
// are told as before, and only the jobs that need Qt say that it is missing.
TEST_F(qorventConventions, QorventAloneAnswersItsHelpAndNamesWhatNeedsQt) {
    const fs::path alone = dir.path() / testproc::executable("qorvent");
    fs::copy_file(testproc::executable(QORVENT_BIN_DIR "/cli/qorvent"), alone);
    const testproc::Outcome help = testproc::run(alone, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("extract"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("run in qorvent-qt, which is not beside this qorvent"),
              std::string::npos)
        << help.out;
    const testproc::Outcome unknown = testproc::run(alone, {"frobnicate"}, dir.path());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown subcommand frobnicate"), std::string::npos) << unknown.err;
    const testproc::Outcome plot = testproc::run(alone, {"plot", "run.mv"}, dir.path());
    EXPECT_EQ(plot.status, 1);
    EXPECT_NE(plot.err.find("cannot start"), std::string::npos) << plot.err;
    EXPECT_NE(plot.err.find("it runs the jobs that need Qt"), std::string::npos) << plot.err;
}

}  // namespace
