// `qorvent` run as a process on generated inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/path_text.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/device_node.h"
#include "tests/support/files.h"
#include "tests/support/qorvent_run.h"

namespace {

using Outcome = QorventOutcome;

// Runs the program with `dir` as its current folder, so a plain name in `args` is a file of the
// test's own folder. `args` is a single string: a path that may hold a space has to be quoted in
// it, as the bundled example does.
Outcome qorvent(const TempDir& dir, const std::string& args) {
    return runQorvent(dir.path(), args);
}

// qorvent in `dir` as a program that may write files of at most `limit` bytes, as on a full
// disk; nothing where the system sets no such limit.
std::optional<Outcome> qorventWithFileLimit(const TempDir& dir, std::vector<std::string> args,
                                            std::uintmax_t limit) {
    // The arguments are separate strings here, not one line as in qorvent(). The program's path is
    // joined from adjacent literals, so QORVENT_BIN_DIR has to be a string literal.
    return testproc::runWithFileLimit(QORVENT_BIN_DIR "/cli/qorvent", args, dir.path(), limit);
}

// Names in `dir` other than those listed: what a job may have left behind.
std::vector<std::string> otherFiles(const TempDir& dir, const std::vector<std::string>& known) {
    // The order of the names is whatever the folder iterator gives. The tests compare the result
    // with an empty list, so the order does not matter to them.
    std::vector<std::string> others;
    // The iterator does not descend into folders, but a folder left behind in `dir` is itself
    // reported.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

// Record lines of a data file without its three header lines: title, underline and column names.
// The check is an EXPECT because an ASSERT can only stand in a function that returns void. For a
// file that is too short the result is empty, so that begin() + 3 is not formed past the end and
// the caller's count fails too.
std::vector<std::string> records(const fs::path& file) {
    auto lines = crlfLines(readFile(file));
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return {};
    return {lines.begin() + 3, lines.end()};
}

// The first line in which `got` differs from `expected`, both shown.
std::string firstDifference(const std::string& got, const std::string& expected) {
    const auto a = crlfLines(got), b = crlfLines(expected);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // The text that has run out has no line `i`; it is shown as the words no line, without quotes,
    // so that it differs from an empty line, which shows as two quotes.
    const auto line = [i](const std::vector<std::string>& lines) {
        return i < lines.size() ? '"' + lines[i] + '"' : std::string("no line");
    };
    // `i` counts from 0, and the message counts lines from 1.
    return "line " + std::to_string(i + 1) + ": " + line(a) + ", expected " + line(b);
}

// Records made here differ only in their stamp, so the tests tell them apart by the time column of
// the output.
fixtures::CardRecord cardRecord(fixtures::Stamp stamp) {
    fixtures::CardRecord r;
    r.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(40, 200),
               fixtures::lampBlockOf(40, 300), fixtures::lampBlockOf(40, 400)};
    r.stamp = stamp;
    return r;
}

// Card images from a list of slots: a stamp for a record, nothing for a blank slot.
void writeCard(const fs::path& path, const std::vector<std::optional<fixtures::Stamp>>& slots) {
    // Slot numbers in the messages are indexes into `slots`, counted from 0, because the writer
    // puts one slot per entry from the start of the file.
    fixtures::CardImageWriter card(path);
    for (const auto& s : slots)
        card.slot(s ? fixtures::cardSlot(cardRecord(*s)) : fixtures::blankSlot());
    // Ten blank slots in a row end an extraction. With twelve after the last entry the end is
    // always reached by that rule, and as no record follows them, such a stop is not reported.
    card.blanks(12);
    card.close();
}

// Gives each test a folder with three calibration files. The calibration file, not the input,
// decides how the input is read: the tests use cal0.dat for card images, cal2.dat for Tavolex text
// and cal3.dat for comma-separated text.
class flashCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // The digit in the file name repeats the last argument, the logger type, which is what
        // picks the way the input is read.
        fixtures::writeFile(dir / "cal0.dat", fixtures::calibrationText("QV7", 10.0, 0));
        fixtures::writeFile(dir / "cal2.dat", fixtures::calibrationText("QV7", 10.0, 2));
        fixtures::writeFile(dir / "cal3.dat", fixtures::calibrationText("QV7", 10.0, 3));
    }
    // GoogleTest builds a new fixture object for each test, so no test sees files that another one
    // wrote.
    TempDir dir;
};

// Each case writes a card, extracts it and checks the exit status, the message, the record lines
// and the summary. The status is 0 when nothing is left behind and 1 when records follow the stop,
// although the data file is written in both cases.
TEST_F(flashCli, CardPathFindsTheFirstRecordAndEndsAtTenBlanksOrAnOlderStamp) {
    using S = fixtures::Stamp;
    // An empty optional is a blank slot to writeCard.
    const std::optional<S> blank;
    struct Case {
        const char* name;
        std::vector<std::optional<S>> slots;
        std::vector<std::string> times;
        // Left empty, it means that the error output must be empty and the status 0.
        std::string told = "";  // the stop, when records follow it on the card (exit status 1)
    };
    const S a{17, 12, 14, 8, 0, 0}, b{17, 12, 14, 8, 0, 1};
    std::vector<std::optional<S>> nine{a}, ten{a};
    // In `nine` the record `a` is slot 0, the blanks are slots 1 to 9 and `b` is slot 10, still
    // within reach. In `ten` the blanks are slots 1 to 10, so the stop is at slot 10, the tenth
    // blank, and `b` in slot 11 is the one record that follows.
    nine.insert(nine.end(), 9, blank);
    ten.insert(ten.end(), 10, blank);
    nine.push_back(b);
    ten.push_back(b);
    // A stop at blanks resumes after them, while a stop at an older stamp resumes at that very
    // record: slots 1 and 2 are the two records counted, hence --from-slot 1. In the last case the
    // day falls from 31 to 1 while the month rises, so the stamps must be compared as whole dates
    // for both records to be kept.
    const Case cases[] = {
        {"first record at byte 512", {blank, a, b}, {"17/12/14-08:00:00", "17/12/14-08:00:01"}},
        {"nine blank slots", nine, {"17/12/14-08:00:00", "17/12/14-08:00:01"}},
        {"ten blank slots",
         ten,
         {"17/12/14-08:00:00"},
         "qorvent: The extraction stopped at slot 10 of flashcar.dat: ten blank slots in a row end "
         "the records there. 1 more record follows on the card from slot 11, not in out.mv. "
         "Extract them into a second data file: qorvent extract --calibration cal0.dat "
         "flashcar.dat out-slot11.mv --from-slot 11\n"},
        {"older stamp ends the card",
         {a, S{17, 12, 14, 7, 59, 59}, S{17, 12, 15, 0, 0, 0}},
         {"17/12/14-08:00:00"},
         "qorvent: The extraction stopped at slot 1 of flashcar.dat: the record there is stamped "
         "17/12/14-07:59:59, before the 17/12/14-08:00:00 of the record before it (the logger's "
         "clock was set back). 2 more records follow on the card from slot 1, not in out.mv. "
         "Extract them into a second data file: qorvent extract --calibration cal0.dat "
         "flashcar.dat out-slot1.mv --from-slot 1\n"},
        {"the 31st, then the 1st",
         {S{17, 1, 31, 23, 0, 0}, S{17, 2, 1, 1, 0, 0}},
         {"17/01/31-23:00:00", "17/02/01-01:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the card of the one before, and the extraction then replaces the
        // earlier out.mv.
        writeCard(dir / "flashcar.dat", c.slots);
        const Outcome o = qorvent(dir, "extract --calibration cal0.dat flashcar.dat out.mv");
        // The out.mv of the previous case is still in the folder. Going on after a failed run
        // could check those old lines, so the test ends here instead.
        ASSERT_EQ(o.status, c.told.empty() ? 0 : 1) << o.err;
        EXPECT_EQ(o.err, c.told);
        const auto lines = records(dir / "out.mv");
        ASSERT_EQ(lines.size(), c.times.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // The record number fills columns 0 to 4, right-aligned. Four spaces and one digit
            // hold only up to record 9, which is enough for these cases.
            EXPECT_EQ(lines[i].substr(0, 5), std::string(4, ' ') + std::to_string(i + 1));
            // Column 5 is a space, and the 17 characters of the time begin at column 6.
            EXPECT_EQ(lines[i].substr(6, 17), c.times[i]);
            EXPECT_EQ(lines[i].size(), 103u);
        }
        // The summary has to say "1 record" but "2 records".
        const size_t n = c.times.size();
        EXPECT_EQ(o.out, std::to_string(n) + (n == 1 ? " record" : " records") +
                             " written to out.mv (first " + c.times.front() + ", last " +
                             c.times.back() + ")\n");
    }
}

// One slot of 0xFF among 1000 records stops the extraction, as the card's rules have it; the
// message names the slot and gives the command that takes the 899 records after it.
TEST_F(flashCli, TheCommandToldAfterAStopExtractsTheRestOfTheCard) {
    {
        // The inner block ends the writer's life before the program reads the card.
        fixtures::CardImageWriter card(dir / "card.dat");
        fixtures::Stamp stamp;
        for (int i = 0; i < 1000; ++i) {
            // The stamp moves on for the bad slot as well, so the record in slot `i` is stamped
            // `i` minutes after the first one. Slot 100 is the bad one: 100 records stand before
            // it and 1000 - 101 = 899 after it.
            card.slot(i == 100 ? std::string(512, '\xff') : fixtures::cardSlot(cardRecord(stamp)));
            stamp = fixtures::advance(stamp, 60);
        }
        card.blanks(12);
    }
    const Outcome first = qorvent(dir, "extract --calibration cal0.dat card.dat run.mv");
    EXPECT_EQ(first.status, 1);
    // The 30 characters end with the space after run.mv; the times that follow are left unchecked
    // here.
    EXPECT_EQ(first.out.substr(0, 30), "100 records written to run.mv ");
    // The same string is expected in the message and then run below, so the advice is checked to
    // work and not only to read well. The output name is built from the first one, with the slot
    // added before the extension.
    const std::string command =
        "qorvent extract --calibration cal0.dat card.dat run-slot101.mv --from-slot 101";
    EXPECT_EQ(first.err,
              "qorvent: The extraction stopped at slot 100 of card.dat: it holds no record (its "
              "first byte is 0xFF). 899 more records follow on the card from slot 101, not in "
              "run.mv. Extract them into a second data file: " +
                  command + "\n");
    EXPECT_EQ(records(dir / "run.mv").size(), 100u);

    // qorvent() supplies the program itself, so the first word of the command is cut off.
    const Outcome rest = qorvent(dir, command.substr(command.find(' ') + 1));
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.err, "");
    const auto lines = records(dir / "run-slot101.mv");
    ASSERT_EQ(lines.size(), 899u);
    // Numbering starts again at 1 in the second file. Its first record is from slot 101, 101
    // minutes after 08:00, which is 09:41.
    EXPECT_EQ(lines.front().substr(0, 23), "    1 17/12/14-09:41:00");

    // Retrieval reads on past such a slot, and its help promises no more than it does.
    const Outcome all = qorvent(dir, "retrieve --calibration cal0.dat card.dat");
    EXPECT_EQ(all.status, 0) << all.err;
    // Of the 1000 slots only the 0xFF one gives no record.
    EXPECT_EQ(records(dir / "retreive.dat").size(), 999u);
    const Outcome help = qorvent(dir, "retrieve --help");
    EXPECT_EQ(help.out.find("every record"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("at most 60000 slots"), std::string::npos) << help.out;

    // A slot below 0 is no slot (it would wrap round to a huge one), nor is one past 2^40.
    for (const char* slot : {"-5", "1099511627777", "seven"}) {
        // 1099511627777 is 2^40 + 1, the first value past the limit, and "seven" is no number at
        // all.
        const Outcome wrong = qorvent(
            dir, std::string("extract --calibration cal0.dat card.dat x.mv --from-slot ") + slot);
        // Status 2 stands for a command line that cannot be accepted, where a job that was started
        // and failed gives 1. Nothing may have been written by then.
        EXPECT_EQ(wrong.status, 2) << slot;
        EXPECT_NE(wrong.err.find("--from-slot: Value"), std::string::npos) << wrong.err;
        EXPECT_FALSE(fs::exists(dir / "x.mv"));
    }
    // cal3.dat makes this an extraction from comma-separated text, which has no slots. The option
    // is refused although card.dat itself is a card image.
    const Outcome onExport =
        qorvent(dir, "extract --calibration cal3.dat card.dat x.mv --from-slot 3");
    EXPECT_EQ(onExport.status, 2);
    EXPECT_NE(onExport.err.find("--from-slot is for card images"), std::string::npos);
}

// Four data lines stand between text that is none. The first accepted line gives no record but
// still takes number 1, so the output has three records, numbered 2 to 4.
TEST_F(flashCli, TavolexExportDropsCarriageReturnsAndSkipsTheFirstAcceptedLine) {
    // Neither this heading nor the closing line of the export may count as a data line; otherwise
    // the numbers below would shift.
    std::string text = "Tavolex export, logger 12\r\n\r\n";
    fixtures::Stamp stamp{14, 12, 17, 8, 0, 0};
    for (int i = 0; i < 4; ++i) {
        fixtures::TavolexLine l;
        // The third line names no lamp, so its own value of 102 must not appear in the output.
        l.pattern = i == 2 ? '@' : 'A';  // '@': a 65-character line
        // Line `i` carries 100 + i for the first lamp, which lets the Tracer 1 column show which
        // line a record came from.
        l.lamps[0] = fixtures::lampBlockOf(40, 100 + i);
        l.stamp = stamp;
        // The last line has the short prefix, and its time and signal must still be found.
        l.shortPrefix = i == 3;
        std::string line = fixtures::tavolexLine(l);
        // A tab and a byte outside ASCII go into the middle of the second line. Unless they are
        // dropped before the line is taken apart, the columns after them sit two places too far
        // right.
        if (i == 1) line.insert(30, "\t\xe9");  // dropped by the filter
        text += line + "\r\n";
        stamp = fixtures::advance(stamp, 60);
    }
    text += "end of export\r\n";
    fixtures::writeFile(dir / "export.txt", text);
    const Outcome o = qorvent(dir, "extract --calibration cal2.dat export.txt out.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = records(dir / "out.mv");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 24), "    2 14/12/17-08:01:00 ");
    EXPECT_EQ(lines[1].substr(0, 24), "    3 14/12/17-08:02:00 ");
    EXPECT_EQ(lines[2].substr(0, 24), "    4 14/12/17-08:03:00 ");
    // Columns 26 to 32 hold Tracer 1.
    EXPECT_EQ(lines[0].substr(26, 7), " 101.00");
    EXPECT_EQ(lines[1].substr(26, 7), " 101.00");  // no lamp: Tracer 1 repeats
    EXPECT_EQ(lines[2].substr(26, 7), " 103.00");
    // The last ten columns, from 93 on, hold the conductivity.
    EXPECT_EQ(lines[0].substr(93), "     0.450");
}

// Unlike the Tavolex export, this one loses no data line: both header lines are passed over
// without taking a number, and the first data line becomes record 1.
TEST_F(flashCli, CommaSeparatedExportSkipsItsHeaderLines) {
    std::string text = "Date,Id,a,b,T1,T2,T3,Base,Turb,Batt,Temp\r\nx,units\r\n";
    for (int i = 0; i < 3; ++i) {
        fixtures::CsvLine l;
        // The stamp {17, 12, 14} comes out as 14/12/17, the reverse of the order in which a card
        // record prints the same stamp.
        l.stamp = {17, 12, 14, 8, 11, 13 + i};
        // The four values land in Tracer 1 to 3 and Turbidity. Only the first changes, from 1.50
        // to 3.50 over the three lines.
        l.net = {1.5 + i, 2.5, 3.5, 4.5};
        text += fixtures::csvLine(l) + "\r\n";
    }
    fixtures::writeFile(dir / "export.csv", text);
    const Outcome o = qorvent(dir, "extract --calibration cal3.dat export.csv out.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = records(dir / "out.mv");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "    1 14/12/17-08:11:13 0    1.50      2.50      3.50      4.50      0.00     12.50"
              "     18.50     0.000");
    EXPECT_EQ(lines[2].substr(0, 33), "    3 14/12/17-08:11:15 0    3.50");

    fixtures::writeFile(dir / "header-only.csv", "Date,Id\r\n");
    const Outcome none = qorvent(dir, "extract --calibration cal3.dat header-only.csv none.mv");
    // Status 3 means that the input was read but held no record; no empty data file is left in
    // that case.
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("No data line"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "none.mv"));
}

// Retrieval reads past both a blank slot and an older stamp, either of which matters to an
// extraction, and it needs no output name.
TEST_F(flashCli, RetrieveWritesRetreiveDatInTheCurrentFolder) {
    writeCard(dir / "card.dat", {fixtures::Stamp{17, 12, 14, 8, 0, 0}, std::nullopt,
                                 fixtures::Stamp{17, 12, 14, 7, 0, 0}});
    // The second run finds the file of the first and must replace it, not add to it or refuse.
    for (int run = 0; run < 2; ++run) {
        const Outcome o = qorvent(dir, "retrieve --calibration cal0.dat card.dat");
        ASSERT_EQ(o.status, 0) << o.err;
        const auto lines = records(dir / "retreive.dat");
        ASSERT_EQ(lines.size(), 2u);
        // The blank slot takes no number, so the record in the third slot is number 2.
        EXPECT_EQ(lines[1].substr(0, 23), "    2 17/12/14-07:00:00");
    }
    // A name after the input takes the place of the default one; the content stays the same.
    const Outcome named = qorvent(dir, "retrieve --calibration cal0.dat card.dat other.dat");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(readFile(dir / "other.dat"), readFile(dir / "retreive.dat"));
}

// Goes through what can stand under the image's name: nothing, a blank image, one with records, a
// foreign file, a pipe and a folder. The steps build on each other, since each starts from the
// file the previous one left.
TEST_F(flashCli, FormatWritesABlankCardImageThatHoldsNoRecord) {
    fs::create_directory(dir / "card");
    const Outcome o = qorvent(dir, "format card");
    ASSERT_EQ(o.status, 0) << o.err;
    // 61440000 bytes are 120000 slots of 512 bytes.
    EXPECT_EQ(fs::file_size(dir / "card" / "flashcar.dat"), 61440000u);
    const Outcome e = qorvent(dir, "extract --calibration cal0.dat card/flashcar.dat out.mv");
    EXPECT_EQ(e.status, 3);
    EXPECT_FALSE(fs::exists(dir / "out.mv"));
    // The folder has to exist already; formatting does not make it.
    EXPECT_NE(qorvent(dir, "format no-such-folder").status, 0);

    // What stands under the image's name is replaced only with --yes, and named as it is.
    const fs::path image = dir / "card" / "flashcar.dat";
    // Messages give the path as it follows from the command line, relative to the current folder,
    // not in its absolute form.
    const std::string shown = "qorvent: " + qv::pathText(fs::path("card") / "flashcar.dat");
    const Outcome blank = qorvent(dir, "format card");
    EXPECT_EQ(blank.status, 2);
    EXPECT_EQ(blank.err, shown + " is a blank card image (no record); add --yes to replace it\n");
    writeCard(image, {fixtures::Stamp{}, fixtures::Stamp{17, 12, 14, 9, 0, 0}});
    // writeCard leaves 2 + 12 slots, 7168 bytes. A file counts as a card image only at the full
    // size, so it is extended before the message about its records can be expected.
    fs::resize_file(image, 61440000);
    const std::string card = readFile(image);
    const Outcome refused = qorvent(dir, "format card");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, shown +
                               " is a card image holding 2 records, the first at slot 0, which "
                               "formatting erases (extract them first); add --yes to replace it\n");
    EXPECT_EQ(readFile(image), card);
    fixtures::writeFile(image, "hello");
    const Outcome other = qorvent(dir, "format card");
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err,
              shown +
                  " is not a card image: it holds 5 bytes, where a card image holds 61440000 "
                  "(a format that was cut short, or another file), and no record; add --yes "
                  "to replace it\n");
    EXPECT_EQ(readFile(image), "hello");
    // With --yes even a file of five bytes is replaced, and the result has the full size.
    ASSERT_EQ(qorvent(dir, "format card --yes").status, 0);
    EXPECT_EQ(fs::file_size(image), 61440000u);

    // A pipe or a folder there is no card image, whatever --yes says.
    for (const bool pipe : {true, false}) {
        // The first pass removes the image, the second the pipe. If no pipe could be made, there
        // is nothing to remove, which is not an error for fs::remove.
        fs::remove(image);
        if (pipe && !makeFifo(image)) {
            std::printf("[  NOTE    ] %s: the pipe's case skips\n", kNoFifo);
            continue;
        }
        if (!pipe) fs::create_directory(image);
        const Outcome inTheWay = qorvent(dir, "format card --yes");
        // The command line is in order, since --yes is given, so this is a failed job with status
        // 1 and not a refusal with status 2.
        EXPECT_EQ(inTheWay.status, 1);
        EXPECT_EQ(inTheWay.err, shown + " is " + (pipe ? "a pipe" : "a folder") +
                                    ", not a card image, and stands where formatting writes one; "
                                    "remove it, or format another folder\n");
    }
    // By now an empty folder stands there, which fs::remove deletes just as it does a file.
    fs::remove(image);
}

TEST_F(flashCli, CalibrationLookupAndErrors) {
    writeCard(dir / "card.dat", {fixtures::Stamp{}});
    // Without --calibration: "Calibrat.dat" in any case, in the current folder.
    const Outcome none = qorvent(dir, "extract card.dat out.mv");
    EXPECT_NE(none.status, 0);
    // The message must say both which folder was searched and which name was looked for.
    EXPECT_NE(none.err.find(dir.path().string()), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("Calibrat.dat"), std::string::npos);
    // The upper-case copy is found by the same command that failed just before, so only the lookup
    // can have made the difference.
    fs::copy_file(dir / "cal0.dat", dir / "CALIBRAT.DAT");
    EXPECT_EQ(qorvent(dir, "extract card.dat out.mv").status, 0);

    // A calibration file without a logger type: a warning, and the card path.
    fixtures::writeFile(dir / "short.dat",
                        "Calibration constants - QORVENT-9 fluorometer X\nL4 lines\n---\n5.0\n");
    // A missing logger type is no error: the input is then read as a card image, which card.dat
    // is.
    const Outcome warned = qorvent(dir, "extract --calibration short.dat card.dat out.mv");
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.err.find("warning"), std::string::npos);
    EXPECT_NE(warned.err.find("logger type"), std::string::npos);

    const Outcome missing = qorvent(dir, "extract --calibration cal0.dat nothing.dat out.mv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.dat"), std::string::npos);
    const Outcome folder = qorvent(dir, "extract --calibration cal0.dat card.dat no/out.mv");
    // An output folder that does not exist is reported, not created.
    EXPECT_FALSE(fs::exists(dir / "no"));
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("cannot create"), std::string::npos);

    const Outcome help = qorvent(dir, "--help");
    // Help that was asked for is a success and goes to the standard output.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("extract"), std::string::npos);
    for (const char* command : {"extract", "retrieve", "format"}) {
        const Outcome sub = qorvent(dir, std::string(command) + " --help");
        EXPECT_EQ(sub.status, 0) << command;
        EXPECT_NE(sub.out.find(std::string("Usage: qorvent ") + command), std::string::npos);
    }
    // No command, a missing argument, an unknown command and an unknown option are all mistakes in
    // the command line and give status 2. CALIBRAT.DAT is in the folder by now, so a missing
    // calibration file cannot be the cause.
    EXPECT_EQ(qorvent(dir, "").status, 2);
    EXPECT_EQ(qorvent(dir, "extract onlyone").status, 2);
    EXPECT_EQ(qorvent(dir, "frobnicate").status, 2);
    EXPECT_EQ(qorvent(dir, "extract --bogus a b").status, 2);
}

TEST_F(flashCli, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    writeCard(dir / "c.dat", {fixtures::Stamp{}, fixtures::Stamp{17, 12, 14, 8, 0, 1}});
    // A second name for the same file, with neither name a part of the other: comparing paths
    // would not notice it.
    fs::create_hard_link(dir / "c.dat", dir / "link.dat");
    fixtures::writeFile(dir / "export.txt", fixtures::tavolexLine({}) + "\n");
    fixtures::writeFile(dir / "export.csv", fixtures::csvLine({}) + "\n");
    // Retrieval without an output name writes retreive.dat, so a card image of that name is input
    // and output at once.
    fs::copy_file(dir / "c.dat", dir / "retreive.dat");
    struct Case {
        const char* args;
        const char* message;
    };
    // The last case names a file that does not exist. It is refused for its name alone, whatever
    // the case of its letters.
    const Case cases[] = {
        {"extract --calibration cal0.dat c.dat c.dat", "is the input file"},
        {"extract --calibration cal0.dat c.dat ./c.dat", "is the input file"},
        {"extract --calibration cal0.dat c.dat link.dat", "is the input file"},
        {"retrieve --calibration cal0.dat c.dat c.dat", "is the input file"},
        {"retrieve --calibration cal0.dat retreive.dat", "is the input file"},
        {"extract --calibration cal2.dat export.txt export.txt", "is the input file"},
        {"extract --calibration cal3.dat export.csv export.csv", "is the input file"},
        {"extract --calibration cal0.dat c.dat cal0.dat", "is the calibration file"},
        {"retrieve --calibration cal0.dat c.dat FlashCar.dat", "is named as a card image"},
    };
    const std::vector<std::string> files = {"c.dat",        "link.dat", "export.txt", "export.csv",
                                            "retreive.dat", "cal0.dat", "cal2.dat",   "cal3.dat"};
    std::vector<std::string> before;
    // before[i] belongs to files[i]; both lists keep the same order for the comparison below.
    for (const auto& f : files) before.push_back(readFile(dir / f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = qorvent(dir, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        // The whole set is compared after each case, so damage to a file that the command did not
        // even name shows as well.
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(readFile(dir / files[i]), before[i]);
        // Neither the output nor a temporary file may remain.
        EXPECT_EQ(otherFiles(dir, files), std::vector<std::string>{});
    }
}

TEST_F(flashCli, SwappedArgumentsOnATextExportLeaveBothFilesWhole) {
    writeCard(dir / "flashcar.dat", {fixtures::Stamp{}});
    // out.mv has to be a real data file, as it is the input of the swapped command.
    ASSERT_EQ(qorvent(dir, "extract --calibration cal0.dat flashcar.dat out.mv").status, 0);
    const std::string card = readFile(dir / "flashcar.dat"), data = readFile(dir / "out.mv");
    // The card image's name is no data file's: refused before the input is read.
    const Outcome o = qorvent(dir, "extract --calibration cal2.dat out.mv flashcar.dat");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("flashcar.dat is named as a card image"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(dir / "flashcar.dat"), card);
    EXPECT_EQ(readFile(dir / "out.mv"), data);
}

// The same job is run for both commands with a file-size limit in place of a full disk. An output
// already in the folder must survive a write that fails halfway.
TEST_F(flashCli, AFullDiskLeavesTheEarlierFileWholeAndNothingPartial) {
    std::vector<std::optional<fixtures::Stamp>> slots;
    fixtures::Stamp stamp{17, 12, 14, 8, 0, 0};
    // More lines than the writer gathers before its first write: the disk fills in the middle
    // of the job, not only when the file is closed.
    for (int i = 0; i < 2000; ++i, stamp = fixtures::advance(stamp, 1)) slots.push_back(stamp);
    writeCard(dir / "card.dat", slots);
    fixtures::writeFile(dir / "out.mv", "earlier data file\r\n");
    fixtures::writeFile(dir / "retreive.dat", "earlier retrieval\r\n");
    const std::vector<std::string> files = {"card.dat", "out.mv",   "retreive.dat",
                                            "cal0.dat", "cal2.dat", "cal3.dat"};
    const std::string card = readFile(dir / "card.dat");
    for (const char* command : {"extract", "retrieve"}) {
        SCOPED_TRACE(command);
        // Retrieval gets no output name and so aims at retreive.dat, the other of the two earlier
        // files.
        std::vector<std::string> args = {command, "--calibration", "cal0.dat", "card.dat"};
        if (command == std::string("extract")) args.push_back("out.mv");
        // Room for 40 record lines of the 2000.
        const std::optional<Outcome> limited = qorventWithFileLimit(dir, args, 40 * 105);
        if (!limited) GTEST_SKIP() << testproc::kNoFileLimit;
        const Outcome& o = *limited;
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(
            o.err.find("cannot write " +
                       std::string(command == std::string("extract") ? "out.mv" : "retreive.dat") +
                       ": File too large"),
            std::string::npos)
            << o.err;
        EXPECT_EQ(o.out, "");
        // Both earlier files are checked after each command, the one it aimed at and the one it
        // had no business with.
        EXPECT_EQ(readFile(dir / "out.mv"), "earlier data file\r\n");
        EXPECT_EQ(readFile(dir / "retreive.dat"), "earlier retrieval\r\n");
        EXPECT_EQ(readFile(dir / "card.dat"), card);
        // The partly written output must be gone too, under whatever name it was written.
        EXPECT_EQ(otherFiles(dir, files), std::vector<std::string>{});
    }
}

TEST_F(flashCli, FormatWithoutRoomForTheImageLeavesTheOldCardWhole) {
    fs::create_directory(dir / "card");
    writeCard(dir / "card" / "flashcar.dat", {fixtures::Stamp{}});
    const std::string card = readFile(dir / "card" / "flashcar.dat");
    // The file-size limit is named as such, not as room on a disk that has plenty.
    const std::optional<Outcome> limited =
        qorventWithFileLimit(dir, {"format", "card", "--yes"}, 10'000'000);
    if (!limited) GTEST_SKIP() << testproc::kNoFileLimit;
    const Outcome& o = *limited;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "qorvent: A card image of 61440000 bytes is larger than the largest file this "
              "program may write, 10000000 bytes (the file-size limit, ulimit -f); raise the limit "
              "and format again. The card was not touched.\n");
    EXPECT_EQ(readFile(dir / "card" / "flashcar.dat"), card);

    // With room, the old image is overwritten in place and cut to the image's size.
    fixtures::writeFile(dir / "card" / "flashcar.dat", std::string(70'000'000, 'O'));
    ASSERT_EQ(qorvent(dir, "format card --yes").status, 0);
    const std::string blank = readFile(dir / "card" / "flashcar.dat");
    EXPECT_EQ(blank.size(), 61440000u);
    // A blank image consists of spaces from end to end.
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos);
}

// A pipe without a writer would block the program and a zero device would never end, so each has
// to be recognised before it is read. The same holds for the calibration file, and outputs are
// checked as well.
TEST_F(flashCli, InputsThatAreNotRegularFilesAreRefused) {
    writeCard(dir / "card.dat", {fixtures::Stamp{}});
    fs::create_directory(dir / "folder");
    const bool fifo = makeFifo(dir / "pipe");
    if (!fifo) std::printf("[  NOTE    ] %s: the pipe's cases skip\n", kNoFifo);
    // `message` also decides whether a case can run: the loop looks for the words device and pipe
    // in it. A new case that needs either must have the word in its message.
    struct Case {
        std::string args, message;
    };
    // Devices of the test's own, with the numbers of the zero and the null device.
    const bool root = makeCharacterDevice(dir / "zero", 1, 5);
    if (root) {
        // Once one node could be made, failure on the second is an error and no reason to skip.
        ASSERT_TRUE(makeCharacterDevice(dir / "null", 1, 3));
    } else {
        std::printf("[  NOTE    ] %s; the device cases skip\n", kNoDeviceNode);
    }
    const Case cases[] = {
        {"extract --calibration cal0.dat zero z.mv", "zero is a device"},
        {"extract --calibration cal2.dat zero z.mv", "zero is a device"},
        {"extract --calibration cal0.dat folder z.mv", "folder is a folder"},
        {"extract --calibration cal3.dat pipe z.mv", "pipe is a pipe"},
        {"retrieve --calibration cal0.dat pipe z.mv", "pipe is a pipe"},
        {"extract --calibration folder card.dat z.mv", "calibration file: folder is a folder"},
        {"extract --calibration zero card.dat z.mv", "zero is a device"},
        {"extract --calibration cal0.dat card.dat folder", "folder is a folder"},
        {"extract --calibration cal0.dat card.dat null", "null is a device"},
    };
    for (const Case& c : cases) {
        if (!root && std::string(c.message).find("device") != std::string::npos) continue;
        if (!fifo && std::string(c.message).find("pipe") != std::string::npos) continue;
        SCOPED_TRACE(c.args);
        const Outcome o = qorvent(dir, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir / "z.mv"));
    }
    // The folder and the null device were also given as outputs; they must still be what they were
    // and not have been replaced by a data file.
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    if (root) {
        EXPECT_TRUE(fs::is_character_file(dir / "null"));
    }
}

// The demo's output, byte for byte: the bundled card's 260 records, a pause of the logger and
// every lamp pattern it holds among them.
TEST(flashExample, BundledExampleExtracts) {
    TempDir dir;
    const std::string source = QORVENT_SOURCE_DIR;
    const Outcome o =
        qorvent(dir, "extract --calibration '" + source + "/examples/Calibrat.dat' '" + source +
                         "/examples/flashcar.dat' demo.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "260 records written to demo.mv (first 26/06/01-08:00:00, last "
              "26/06/03-03:10:00)\n");
    const std::string got = readFile(dir / "demo.mv");
    const std::string expected = readFile(source + "/tests/flash/bundled_example.mv");
    // Comparing with EXPECT_TRUE keeps a failure short: only the first differing line is shown,
    // where EXPECT_EQ would print both files.
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
}

}  // namespace
