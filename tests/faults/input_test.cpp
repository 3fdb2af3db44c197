// An input file cut short or removed while a job reads it: the job ends with what it could
// read, every line it wrote is whole, and the user is told how many records were written.
#include <gtest/gtest.h>
#include <unistd.h>

#include "flash_datafile.h"
#include "flash_fixtures.h"
#include "flash_jobs.h"
#include "test_support.h"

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

}  // namespace
