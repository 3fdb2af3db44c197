// An input file cut short or removed while a job reads it: the job ends with what it could
// read, every line it wrote is whole, and the user is told how many records were written. An
// input that could never be what it is named as is refused before it is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/core/flash_datafile.h"
#include "flash/core/flash_jobs.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/fault_support.h"
#include "tests/support/files.h"

namespace {

constexpr int kRecords = 200;

// A card image of kRecords records a minute apart, after one blank slot and before ten.
void writeCard(const fs::path& path) { fixtures::writeMinuteCard(path, kRecords, 1, 10); }

struct Extraction {
    flash::Result result;
    std::vector<std::string> lines;
};

// Extracts `card` and calls `meddle` once, when record `at` has been written.
Extraction extractMeddling(const fs::path& card, const fs::path& out, int at,
                           const std::function<void()>& meddle) {
    flash::Settings settings;
    flash::DecoderState state = flash::startState(0);
    Extraction e;
    e.result = flash::extractCard(
        state, settings, card, [&] { return std::optional<fs::path>(out); },
        [&](int record) {
            if (record == at) meddle();
        });
    if (fs::exists(out)) e.lines = crlfLines(readFile(out));
    return e;
}

void expectWholeLines(const Extraction& e) {
    ASSERT_EQ(e.lines.size(), 3u + static_cast<size_t>(e.result.records));
    for (size_t i = 3; i < e.lines.size(); ++i)
        EXPECT_EQ(e.lines[i].size(), size_t{flash::kRecordLineLength}) << "line " << i + 1;
}

TEST(InputChangesWhileRead, ACardCutShortEndsWithTheRecordsBeforeTheCut) {
    TempDir dir;
    writeCard(dir / "flashcar.dat");
    // The reader holds 64 KB ahead; cut well past that, in the middle of a record.
    const off_t cut = 512 + 150 * 512 + 100;
    const Extraction e = extractMeddling(dir / "flashcar.dat", dir / "out.mv", 1, [&] {
        ASSERT_EQ(::truncate((dir / "flashcar.dat").c_str(), cut), 0);
    });
    EXPECT_EQ(e.result.status, flash::Status::done) << e.result.message;
    EXPECT_GE(e.result.records, 128);  // what the reader held before the cut
    EXPECT_LE(e.result.records, 151);
    expectWholeLines(e);
}

TEST(InputChangesWhileRead, ARemovedCardIsReadToItsEnd) {
    TempDir dir;
    writeCard(dir / "flashcar.dat");
    const Extraction e = extractMeddling(dir / "flashcar.dat", dir / "out.mv", 10,
                                         [&] { fs::remove(dir / "flashcar.dat"); });
    EXPECT_EQ(e.result.status, flash::Status::done) << e.result.message;
    EXPECT_EQ(e.result.records, kRecords);
    expectWholeLines(e);
}

// A calibration file of 1 MB (a real one holds a few KB): every reader says it is none, and
// nothing is read into memory, written or done with its values.
TEST(InputsThatDoNotFit, ACalibrationFileLargerThanAnyRealOneIsNoneForEveryReader) {
    TempDir dir;
    const std::string calibration = fixtures::calibrationText("QV7", 1.0, 0);
    fixtures::writeFile(dir / "big.dat", calibration + std::string(1 << 20, ' '));
    fixtures::writeMinuteCard(dir / "card.dat", 3, 0, 10);
    ASSERT_EQ(::mkfifo((dir / "pipe.dat").c_str(), 0644), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"calibration", "check", "big.dat"},
        {"calibration", "rewrite", "big.dat", "calibrat.new"},
        {"setup", "--calibration", "big.dat"},
        {"setup", "--calibration", "big.dat", "--port", "3"},
        {"extract", "--calibration", "big.dat", "card.dat", "out.mv"},
        {"retrieve", "--calibration", "big.dat", "card.dat"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const faults::Outcome o = faults::runProgram(faults::kQorvent, args, dir.path(), "", {});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.text.find("big.dat is not a calibration file"), std::string::npos) << o.text;
        EXPECT_FALSE(fs::exists(dir / "out.mv") || fs::exists(dir / "retreive.dat") ||
                     fs::exists(dir / "calibrat.new"));
        EXPECT_EQ(fs::file_size(dir / "big.dat"), calibration.size() + (1 << 20));
    }
    // A pipe would never end.
    const faults::Outcome piped = faults::runProgram(
        faults::kQorvent, {"calibration", "check", "pipe.dat"}, dir.path(), "", {});
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.text.find("pipe.dat is a pipe"), std::string::npos) << piped.text;
}

}  // namespace
