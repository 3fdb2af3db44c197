/*
 * Runs whole jobs on files in a temporary folder: extraction from cards and text exports,
 * retrieval, and the writing of a blank card. Small helpers turn a layout string into a card
 * image, one character to a slot, and extractWith runs an extraction while noting how often the
 * output path was asked for and which progress values came. The tests then compare status, record
 * count, stop details and the bytes of the output. A job opens its input before asking for the
 * output, and creates the output after a first record is found, so both orders are checked through
 * side effects.
 */
#include <gtest/gtest.h>

#include <random>

#include "flash/core/flash_datafile.h"
#include "flash/core/flash_jobs.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/device_node.h"
#include "tests/support/files.h"

namespace {

using flash::Status;

// Each lamp has a first reading of 40 and net signals of 100 to 400, so a value in the wrong
// column shows at once.
fixtures::CardRecord record(fixtures::Stamp stamp, char pattern = 'O', bool conductivity = false) {
    fixtures::CardRecord r;
    r.pattern = pattern;
    r.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(40, 200),
               fixtures::lampBlockOf(40, 300), fixtures::lampBlockOf(40, 400)};
    r.conductivityBlock = conductivity;
    r.stamp = stamp;
    return r;
}

// "R" for a record slot (rising time stamps), "." for a blank slot.
void writeCard(const fs::path& path, const std::string& layout) {
    // The time moves on with records and not with blank slots. "R..R" therefore gives stamps one
    // minute apart, and the last stamp follows from the number of records alone.
    fixtures::CardImageWriter card(path);
    fixtures::Stamp stamp;
    for (char c : layout) {
        if (c == '.') {
            card.slot(fixtures::blankSlot());
        } else {
            card.slot(fixtures::cardSlot(record(stamp)));
            stamp = fixtures::advance(stamp, 60);
        }
    }
    card.close();
}

// What one extraction returned and what it called on the way; asked stays 0 if the job ends before
// it wants an output path.
struct JobRun {
    flash::Result result;
    int asked = 0;
    std::vector<int> progress;
};

// An output of nullopt plays a user who cancels the popup. Each call starts from a fresh decoder
// state, so runs made through this helper cannot pass values on to each other.
JobRun extractWith(const flash::Settings& settings, const fs::path& input,
                   std::optional<fs::path> output) {
    JobRun run;
    flash::DecoderState state = flash::startState(settings.loggerType);
    run.result = flash::extract(
        state, settings, input,
        [&] {
            // Both callbacks write into run by reference, which holds because run outlives the
            // call to extract.
            ++run.asked;
            return output;
        },
        [&](int m) { run.progress.push_back(m); });
    return run;
}

// The default gain is not zero, since a gain of 0 makes the conductivity column read 0.000 even
// for a record that has the block.
flash::Settings settingsFor(int loggerType, float gain = 10.0f) {
    flash::Settings s;
    s.identifier = "ID";
    s.title = flash::dataFileTitle("ID");
    s.loggerType = loggerType;
    s.gain = gain;
    return s;
}

TEST(flashCardExtraction, AsksForTheOutputBeforeTheSearchAndWritesNothingWithoutARecord) {
    TempDir dir;
    writeCard(dir / "card.dat", "..........");
    const JobRun run = extractWith(settingsFor(0), dir / "card.dat", dir / "out.mv");
    // The popup comes before the search for a record, so it is counted even on a card of ten blank
    // slots. The file must still not appear, because nothing was found to write.
    EXPECT_EQ(run.asked, 1);
    EXPECT_EQ(run.result.status, Status::noFirstRecord);
    EXPECT_FALSE(fs::exists(dir / "out.mv"));

    writeCard(dir / "card.dat", "RRR");
    // This card does hold records, so the cancelled status can only stem from the missing path.
    const JobRun cancelled = extractWith(settingsFor(0), dir / "card.dat", std::nullopt);
    EXPECT_EQ(cancelled.result.status, Status::cancelled);
    EXPECT_EQ(cancelled.asked, 1);
}

TEST(flashCardExtraction, ProgressCountsAndTimes) {
    TempDir dir;
    // Gaps of two and of nine blank slots are bridged; it takes ten in a row to end the
    // extraction. That makes 4 + 2 + 1 = 7 records.
    writeCard(dir / "card.dat", "RRRR..RR.........R");
    const JobRun run = extractWith(settingsFor(0), dir / "card.dat", dir / "out.mv");
    ASSERT_EQ(run.result.status, Status::done) << run.result.message;
    EXPECT_EQ(run.result.records, 7);
    EXPECT_EQ(run.progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(run.result.firstTime, "17/12/14-08:00:00");
    // Seven records one minute apart from 08:00:00 end at 08:06:00, whatever the gaps between
    // them.
    EXPECT_EQ(run.result.lastTime, "17/12/14-08:06:00");
    // Three header lines come before the seven records.
    EXPECT_EQ(crlfLines(readFile(dir / "out.mv")).size(), 10u);
}

TEST(flashCardExtraction, StopsAfter120000Slots) {
    TempDir dir;
    {
        fixtures::CardImageWriter card(dir / "card.dat");
        fixtures::Stamp stamp;
        // Five records more than the limit are written, so the count shows that the limit ended
        // the job and not the end of the card.
        for (int i = 0; i < flash::kCardSlots + 5; ++i) {
            card.slot(fixtures::cardSlot(record(stamp)));
            stamp = fixtures::advance(stamp, 1);
        }
        card.close();
    }
    const JobRun run = extractWith(settingsFor(0), dir / "card.dat", dir / "out.mv");
    ASSERT_EQ(run.result.status, Status::done);
    EXPECT_EQ(run.result.records, flash::kCardSlots);
    const std::string text = readFile(dir / "out.mv");
    // Three header lines of 72, 72 and 106 bytes, then 105 bytes for each record: 12600250 bytes
    // for 120000 records. A single lost or doubled line would change the sum.
    EXPECT_EQ(text.size(), 72u + 72u + 106u + 105u * flash::kCardSlots);
}

// "R" a record a minute after the one before, "C" the same with a conductivity block, "B" one
// an hour before the one before (a clock set back), "S" one stamped as the one before, "F" and
// "Z" slots filled with 0xFF and 0x00, "." a blank slot.
void writeStoppingCard(const fs::path& path, const std::string& layout) {
    fixtures::CardImageWriter card(path);
    // stamp is the time the next "R" gets, last the time of the latest record written. Slots
    // without a record leave both alone.
    fixtures::Stamp stamp, last;
    for (char c : layout) {
        if (c == '.') {
            card.slot(fixtures::blankSlot());
        } else if (c == 'F' || c == 'Z') {
            card.slot(std::string(flash::kSlotSize, c == 'F' ? '\xff' : '\0'));
        } else {
            const fixtures::Stamp at = c == 'B'   ? fixtures::advance(last, -3600)
                                       : c == 'S' ? last
                                                  : stamp;
            card.slot(fixtures::cardSlot(record(at, 'O', c == 'C')));
            last = at;
            // The next time follows the record just written, also after a "B". In "RRRRRBRRR" the
            // records run to 08:04, drop to 07:04 and go on from 07:05, so there is a single step
            // backwards.
            stamp = fixtures::advance(at, 60);
        }
    }
    card.close();
}

// A stop the extraction makes before the end of the card names its cause and slot, and the
// records after it; a second extraction from that slot takes them.
TEST(flashCardExtraction, AStopBeforeTheEndNamesTheRecordsThatFollowAndWhere) {
    TempDir dir;
    struct Case {
        const char* layout;
        flash::StopReason reason;
        uint64_t slot, nextSlot;
        int after;
        const char* cause;
    };
    // nextSlot equals slot where the slot that ended the job is itself a usable record, as with a
    // clock set back, a repeated time or another layout; that record then counts among those
    // after. For a slot without a record it is one further. In the last case slots 5 to 14 are
    // blank, the tenth blank is slot 14, and the records resume at 15.
    const Case cases[] = {
        {"RRRRRBRRR..........", flash::StopReason::clockSetBack, 5, 5, 4,
         "the record there is stamped 17/12/14-07:04:00, before the 17/12/14-08:04:00 of the "
         "record before it (the logger's clock was set back)"},
        {"RRRRRSRRR", flash::StopReason::repeatedTime, 5, 5, 4,
         "the record there repeats the time stamp 17/12/14-08:04:00 of the record before it"},
        {"RRRRRFRRR", flash::StopReason::noRecord, 5, 6, 3,
         "it holds no record (its first byte is 0xFF)"},
        {"..RRRRRZRRR", flash::StopReason::noRecord, 7, 8, 3,
         "it holds no record (its first byte is 0x00)"},
        {"RRRRRCCCC", flash::StopReason::otherLayout, 5, 5, 4,
         "the record there (stamped 17/12/14-08:05:00) is laid out with a conductivity block, the "
         "records before it without one (the logger's settings were changed)"},
        {"RRRRR..........RRRR", flash::StopReason::blankSlots, 14, 15, 4,
         "ten blank slots in a row end the records there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        writeStoppingCard(dir / "card.dat", c.layout);
        const JobRun run = extractWith(settingsFor(0), dir / "card.dat", dir / "out.mv");
        ASSERT_EQ(run.result.status, Status::done) << run.result.message;
        EXPECT_EQ(run.result.records, 5);
        const flash::Stop& stop = run.result.stop;
        EXPECT_EQ(stop.reason, c.reason);
        EXPECT_EQ(stop.slot, c.slot);
        // This is the slot to restart from, which the second extraction below relies on.
        EXPECT_EQ(stop.nextSlot, c.nextSlot);
        EXPECT_EQ(stop.recordsAfter, c.after);
        EXPECT_EQ(flash::recordsLeftOnCard(run.result, "extraction", dir / "card.dat"),
                  "The extraction stopped at slot " + std::to_string(c.slot) +
                      " of card.dat: " + c.cause + ". " + std::to_string(c.after) +
                      " more records follow on the card from slot " + std::to_string(c.nextSlot) +
                      ", not in out.mv.");

        // The rest, from the slot named.
        flash::DecoderState state = flash::startState(0);
        // A new state and an empty progress callback are used. The run starts at the named slot,
        // so the record that ended the first job has no predecessor to clash with and is taken as
        // the first one.
        const flash::Result rest = flash::extract(
            state, settingsFor(0), dir / "card.dat",
            [&] { return std::optional<fs::path>(dir / "rest.mv"); }, {}, c.nextSlot);
        ASSERT_EQ(rest.status, Status::done) << rest.message;
        // The two runs together cover the card's records without gap or overlap.
        EXPECT_EQ(rest.records, c.after);
        EXPECT_EQ(rest.stop.recordsAfter, 0);
        // With no records left over there is no message at all, not an empty text.
        EXPECT_FALSE(flash::recordsLeftOnCard(rest, "extraction", dir / "card.dat"));
    }

    // A card that ends in blank slots leaves nothing behind, and says nothing.
    writeStoppingCard(dir / "card.dat", "RRRRR" + std::string(200, '.'));
    const JobRun whole = extractWith(settingsFor(0), dir / "card.dat", dir / "out.mv");
    EXPECT_EQ(whole.result.stop.reason, flash::StopReason::blankSlots);
    // Ending on blank slots is the normal end of a card; the same stop reason leads to a message
    // only when records follow.
    EXPECT_FALSE(flash::recordsLeftOnCard(whole.result, "extraction", dir / "card.dat"));

    // From a slot past every record: none found, and said so.
    flash::DecoderState state = flash::startState(0);
    const flash::Result none = flash::extract(
        state, settingsFor(0), dir / "card.dat",
        [&] { return std::optional<fs::path>(dir / "none.mv"); }, {}, 100);
    EXPECT_EQ(none.status, Status::noFirstRecord);
    // The message names the starting slot, so that a user can tell a wrong start from an empty
    // card.
    EXPECT_NE(none.message.find("No record found from slot 100 on in "), std::string::npos)
        << none.message;
}

TEST(flashRetrieval, RecordsPastItsSixtyThousandSlotsAreNamed) {
    TempDir dir;
    // Two leading blank slots show that the limit counts from the first record and not from slot
    // 0: slots 2 to 60001 are read, and the seven records in 60002 to 60008 are left.
    writeStoppingCard(dir / "card.dat", ".." + std::string(flash::kRetrievalSlots + 7, 'R'));
    flash::DecoderState state = flash::startState(0);
    const auto r = flash::retrieve(state, settingsFor(0), dir / "card.dat", dir / "retreive.dat");
    ASSERT_EQ(r.status, Status::done);
    EXPECT_EQ(r.records, flash::kRetrievalSlots);
    EXPECT_EQ(flash::recordsLeftOnCard(r, "retrieval", dir / "card.dat"),
              "The retrieval stopped at slot 60001 of card.dat: one job reads at most 60000 slots "
              "from its first record (slots 2 to 60001). 7 more records follow on the card from "
              "slot 60002, not in retreive.dat.");
    // Starting at nextSlot, 60002, picks up exactly the seven that were left.
    const auto rest = flash::retrieve(state, settingsFor(0), dir / "card.dat", dir / "rest.dat", {},
                                      r.stop.nextSlot);
    EXPECT_EQ(rest.records, 7);
}

// A comma-separated export gives the same data file whatever its line ends (LF, CR LF, or CR
// alone as old spreadsheets write them), and its blank lines, trailing or between records, are
// no records.
TEST(flashCommaSeparated, LineEndsOfEveryKindAndBlankLinesGiveTheSameRecords) {
    TempDir dir;
    const std::vector<std::string> rows = [] {
        // The two heading rows hold no numbers and must not count as records; the 2000 rows after
        // them must.
        std::vector<std::string> r = {"Date,Id,a,b,T1,T2,T3,Base,Turb,Batt,Temp", "x,units"};
        for (int i = 0; i < 2000; ++i) {
            fixtures::CsvLine l;
            l.stamp = fixtures::advance({17, 12, 14, 8, 0, 0}, 60L * i);
            // The first net signal grows by 1 from row to row and the time by a minute, so a
            // dropped, doubled or merged row would alter the data file.
            l.net = {1.5 + i, 2.5, 3.5, 4.5};
            r.push_back(fixtures::csvLine(l));
        }
        return r;
    }();
    auto joined = [&](const std::string& end, int blankAt = -1, const std::string& blank = "") {
        std::string text;
        for (size_t i = 0; i < rows.size(); ++i) {
            // blankAt is an index into rows, headings included: 700 puts the blank line between
            // two records. The default -1 matches no index, so no line is added.
            if (static_cast<int>(i) == blankAt) text += blank + end;
            text += rows[i] + end;
        }
        return text;
    };
    fixtures::writeFile(dir / "lf.csv", joined("\n"));
    // The plain LF file serves as the reference that the other inputs are compared with, byte for
    // byte.
    const JobRun reference = extractWith(settingsFor(3), dir / "lf.csv", dir / "lf.mv");
    ASSERT_EQ(reference.result.records, 2000);
    const std::string expected = readFile(dir / "lf.mv");
    const std::pair<const char*, std::string> inputs[] = {
        {"CR LF", joined("\r\n")},
        {"CR alone", joined("\r")},
        {"trailing empty lines", joined("\r\n") + "\r\n\r\n\r\n"},
        {"trailing blanks and CRs", joined("\n") + "   \n\t\n\r\r\r"},
        {"a blank line among records", joined("\r\n", 700, "  ")},
    };
    for (const auto& [name, text] : inputs) {
        SCOPED_TRACE(name);
        fixtures::writeFile(dir / "in.csv", text);
        const JobRun run = extractWith(settingsFor(3), dir / "in.csv", dir / "out.mv");
        ASSERT_EQ(run.result.status, Status::done) << run.result.message;
        EXPECT_EQ(run.result.records, 2000);
        EXPECT_EQ(run.result.lastTime, reference.result.lastTime);
        // EXPECT_TRUE on the comparison keeps a failure from printing two files of 2000 records
        // each.
        EXPECT_TRUE(readFile(dir / "out.mv") == expected) << "the data files differ";
    }
}

TEST(flashCardExtraction, ConductivityOnlyWithTheBlockAndANonZeroGain) {
    TempDir dir;
    {
        fixtures::CardImageWriter card(dir / "card.dat");
        card.slot(fixtures::cardSlot(record({}, 'O', true)));
        card.close();
    }
    // The same card is read twice, so the gain is the one thing that differs between the two runs.
    for (float gain : {10.0f, 0.0f}) {
        const JobRun run = extractWith(settingsFor(0, gain), dir / "card.dat", dir / "out.mv");
        ASSERT_EQ(run.result.records, 1);
        const auto lines = crlfLines(readFile(dir / "out.mv"));
        EXPECT_EQ(lines[3].substr(93), gain != 0 ? "     0.450" : "     0.000");
    }
}

TEST(flashFaults, InputThatCannotBeOpenedIsReportedBeforeAnyPopup) {
    TempDir dir;
    for (int type : {0, 2, 3}) {
        // A folder is tried as well as a missing file, since on some systems a folder can be
        // opened and fails only when it is read.
        for (const fs::path& input : {dir / "missing.dat", dir.path()}) {
            const JobRun run = extractWith(settingsFor(type), input, dir / "out.mv");
            EXPECT_EQ(run.result.status, Status::cannotOpenInput) << type;
            // A job that cannot read its input must not bother the user for an output path first.
            EXPECT_EQ(run.asked, 0);
            EXPECT_NE(run.result.message.find(input.filename().string()), std::string::npos);
        }
    }
    flash::DecoderState state;
    EXPECT_EQ(flash::retrieve(state, settingsFor(0), dir / "missing.dat", dir / "r.dat").status,
              Status::cannotOpenInput);
    EXPECT_FALSE(fs::exists(dir / "r.dat"));
}

TEST(flashFaults, OutputThatCannotBeCreatedStopsTheJob) {
    TempDir dir;
    writeCard(dir / "card.dat", "RRR");
    fixtures::writeFile(dir / "tav.txt", fixtures::tavolexLine({}) + "\n");
    fixtures::writeFile(dir / "csv.txt", fixtures::csvLine({}) + "\n");
    // The parent folder does not exist, so creating the file fails, while each input below opens.
    const fs::path nowhere = dir / "no-such-folder" / "out.mv";
    const std::pair<int, fs::path> inputs[] = {
        {0, dir / "card.dat"}, {2, dir / "tav.txt"}, {3, dir / "csv.txt"}};
    for (const auto& [type, input] : inputs) {
        const JobRun run = extractWith(settingsFor(type), input, nowhere);
        EXPECT_EQ(run.result.status, Status::cannotCreateOutput) << type;
        // No progress may be reported for records that have nowhere to go.
        EXPECT_TRUE(run.progress.empty());
        EXPECT_NE(run.result.message.find("no-such-folder"), std::string::npos);
    }
    flash::DecoderState state;
    EXPECT_EQ(flash::retrieve(state, settingsFor(0), dir / "card.dat", nowhere).status,
              Status::cannotCreateOutput);

    int progress = 0, busy = 0;
    const flash::Result card = flash::writeBlankCard(
        dir / "no-such-folder" / "flashcar.dat", [&](int) { ++progress; }, [&](bool) { ++busy; });
    EXPECT_EQ(card.status, Status::cannotCreateOutput);
    EXPECT_EQ(progress, 0);
    // busy is not called even once, so a caller is not left in a busy state that no second call
    // would end.
    EXPECT_EQ(busy, 0);
}

// A full disk is had in the process tests, through a file-size limit.
TEST(flashFaults, ADeviceIsNoOutput) {
    TempDir dir;
    // Creating a device node can be refused to the user who runs the tests; the test is then
    // skipped and not failed.
    if (!makeFullDevice(dir / "full")) GTEST_SKIP() << kNoDeviceNode;
    writeCard(dir / "card.dat", "RRR");
    const JobRun run = extractWith(settingsFor(0), dir / "card.dat", dir / "full");
    EXPECT_EQ(run.result.status, Status::cannotCreateOutput);
    EXPECT_NE(run.result.message.find("is a device"), std::string::npos);
    EXPECT_TRUE(run.progress.empty());
    int busy = 0;
    const flash::Result card = flash::writeBlankCard(dir / "full", {}, [&](bool) { ++busy; });
    EXPECT_EQ(card.status, Status::cannotCreateOutput);
    EXPECT_EQ(busy, 0);
}

TEST(flashFaults, TruncatedEmptyAndJunkInputsNeverCrash) {
    TempDir dir;
    writeCard(dir / "card.dat", "RRRR");
    const std::string card = readFile(dir / "card.dat");
    // The seed is fixed and the standard defines the generator's output, so a failing input can be
    // had again on the next run.
    std::mt19937 random(42);
    std::string junk(200000, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    // Junk that looks like records now and then: pattern bytes and check characters.
    std::string patterned = junk;
    for (size_t at = 0; at + 256 <= patterned.size(); at += 256) {
        // Adding 0 to 31 gives '@' to '_', which covers each lamp pattern twice.
        patterned[at] = static_cast<char>('@' + random() % 32);
        // A step of 22, the length of a block, puts the '1' at the same place in successive
        // blocks. The last one falls at 183, inside the 256 bytes.
        for (size_t k = 29; k < 200; k += 22) patterned[at + k] = '1';
    }
    const std::pair<const char*, std::string> inputs[] = {
        {"empty", ""},
        {"one byte", "O"},
        {"cut in the first record", card.substr(0, 100)},
        {"cut in the third record", card.substr(0, 1024 + 60)},
        {"junk", junk},
        {"patterned junk", patterned},
        {"lines of junk", std::string(5000, '\n') + junk.substr(0, 3000)},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        fixtures::writeFile(dir / "in.dat", bytes);
        for (int type : {0, 2, 3}) {
            const JobRun run = extractWith(settingsFor(type), dir / "in.dat", dir / "out.mv");
            // Random bytes may or may not form a record, so either outcome is accepted; an open or
            // create error is not.
            EXPECT_TRUE(run.result.status == Status::done ||
                        run.result.status == Status::noFirstRecord)
                << type << ": " << run.result.message;
        }
        flash::DecoderState state;
        const auto r = flash::retrieve(state, settingsFor(0), dir / "in.dat", dir / "r.dat");
        EXPECT_TRUE(r.status == Status::done || r.status == Status::noFirstRecord);
    }
    fixtures::writeFile(dir / "in.dat", card.substr(0, 1024 + 60));
    const JobRun cut = extractWith(settingsFor(0), dir / "in.dat", dir / "out.mv");
    // The cut leaves two whole slots of 512 bytes and 60 bytes of a third, which is too little to
    // count.
    EXPECT_EQ(cut.result.records, 2);
}

TEST(flashRetrieval, WritesEveryRecordInSlotOrder) {
    TempDir dir;
    {
        fixtures::CardImageWriter card(dir / "card.dat");
        fixtures::Stamp stamp{17, 12, 14, 8, 0, 0};
        // Ten slots are filled, but the blank one and the one that starts with a digit yield no
        // record, which leaves eight. Neither ends the retrieval, and neither do the falling
        // times.
        for (int i = 0; i < 10; ++i) {
            if (i == 5) {
                card.slot(fixtures::blankSlot());
            } else if (i == 7) {
                card.slot("1" + fixtures::cardSlot(record(stamp)).substr(1));  // digit first
            } else {
                card.slot(fixtures::cardSlot(record(stamp)));
            }
            // Backward: every record one minute earlier than the one before.
            stamp = fixtures::advance(stamp, -60 + 0 * i);
        }
        card.blanks(9);
        // Nine blanks are bridged, so this is the ninth record. The ten blanks after it end the
        // job before the last slot.
        card.slot(fixtures::cardSlot(record({17, 1, 1, 0, 0, 0})));  // after nine blanks
        card.blanks(10);
        card.slot(fixtures::cardSlot(record({17, 1, 1, 0, 0, 0})));  // after ten: not reached
        card.close();
    }
    flash::DecoderState state = flash::startState(0);
    std::vector<int> progress;
    const auto r = flash::retrieve(state, settingsFor(0), dir / "card.dat", dir / "retreive.dat",
                                   [&](int m) { progress.push_back(m); });
    ASSERT_EQ(r.status, Status::done);
    EXPECT_EQ(r.records, 9);
    EXPECT_EQ(progress.size(), 9u);
    const auto lines = crlfLines(readFile(dir / "retreive.dat"));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[3].substr(0, 24), "    1 17/12/14-08:00:00 ");
    EXPECT_EQ(lines[4].substr(0, 24), "    2 17/12/14-07:59:00 ");
    // The time also moves back for slots that give no record, so the sixth record is from slot 6,
    // at 07:54, and the seventh from slot 8, at 07:52.
    EXPECT_EQ(lines[8].substr(0, 24), "    6 17/12/14-07:54:00 ");  // slot 5 blank
    EXPECT_EQ(lines[9].substr(0, 24), "    7 17/12/14-07:52:00 ");  // slot 7 digit-first
    EXPECT_EQ(lines[11].substr(0, 24), "    9 17/01/01-00:00:00 ");
}

TEST(flashBlankCard, SixtyThousandBlockPairsOfBlanksAndNoRecordInThem) {
    TempDir dir;
    EXPECT_EQ(flash::cardImagePathFor(dir / "data.dat"), dir / "flashcar.dat");
    int last = 0, calls = 0;
    std::vector<bool> busy;
    // The old image holds four records; if any of it survived, the search for a character other
    // than a blank below would find it.
    writeCard(dir / "flashcar.dat", "RRRR");  // an old card image is emptied
    const auto r = flash::writeBlankCard(
        dir / "flashcar.dat",
        [&](int i) {
            ++calls;
            // Progress has to count up from 1 without gaps, and does so even if the sum of calls
            // happened to be right.
            EXPECT_EQ(i, last + 1);
            last = i;
        },
        [&](bool on) { busy.push_back(on); });
    ASSERT_EQ(r.status, Status::done);
    EXPECT_EQ(calls, 60000);
    // Busy is switched on once and off once, around the whole job.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    const std::string image = readFile(dir / "flashcar.dat");
    // 60000 steps of 1024 bytes, two slots of 512 each, fill the 120000 slots that one extraction
    // reads.
    ASSERT_EQ(image.size(), 61440000u);
    EXPECT_EQ(image.find_first_not_of(' '), std::string::npos);

    const JobRun run = extractWith(settingsFor(0), dir / "flashcar.dat", dir / "out.mv");
    EXPECT_EQ(run.result.status, Status::noFirstRecord);
    EXPECT_FALSE(fs::exists(dir / "out.mv"));
}

TEST(flashDecoderState, ASecondExtractionStartsFromTheValuesTheFirstLeft) {
    TempDir dir;
    fixtures::CardImageWriter card(dir / "card.dat");
    card.slot(fixtures::cardSlot(record({})));
    card.close();
    fixtures::CardImageWriter second(dir / "second.dat");
    fixtures::CardRecord r = record({});
    // Only lamp 0 is lit, so this record brings a net signal for the first column and none for the
    // other three.
    r.pattern = 'A';
    r.lamps[0] = fixtures::lampBlockOf(40, 111);
    second.slot(fixtures::cardSlot(r));
    second.close();
    flash::DecoderState state = flash::startState(0);
    const auto out = [&] { return std::optional<fs::path>(dir / "out.mv"); };
    flash::extract(state, settingsFor(0), dir / "card.dat", out);
    // The same state object is passed again without a fresh start, which is what carries 200, 300
    // and 400 over.
    flash::extract(state, settingsFor(0), dir / "second.dat", out);
    const auto lines = crlfLines(readFile(dir / "out.mv"));
    // Three headings and one record: the second extraction replaced the first one's file and did
    // not append to it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].substr(26, 37), " 111.00    200.00    300.00    400.00");
}

}  // namespace
