// The reader on data files written by flash's own extraction, by the real thinout program and
// on files with broken lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "flash/core/flash_jobs.h"
#include "flash/core/flash_settings.h"
#include "plot/core/datafile_reader.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/plot/data_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

using plot::Column;

// The tests below get their instrument and unit from this title: the reader must find "QV7" and
// "mV" in the header that flash writes from it.
flash::Settings cardSettings() {
    flash::Settings s;
    s.identifier = "QV7";
    s.title = flash::dataFileTitle("QV7");
    s.gain = 10.0f;
    return s;
}

// A card of `count` records one minute apart from 17/12/14 08:00:00; record i has tracer 1
// at 10 + i mV and turbidity at 400 mV.
void writeCard(const fs::path& path, int count) {
    // The stamp is advanced only after a record is written, so record 0 carries the default stamp
    // of the fixtures. The expected times below rest on that default being 17/12/14 08:00:00;
    // battery and temperature likewise come from the defaults of CardRecord.
    fixtures::CardImageWriter card(path);
    fixtures::Stamp stamp;
    for (int i = 0; i < count; ++i) {
        fixtures::CardRecord r;
        r.lamps = {fixtures::lampBlockOf(40, 10 + i), fixtures::lampBlockOf(40, 200),
                   fixtures::lampBlockOf(40, 300), fixtures::lampBlockOf(40, 400)};
        r.stamp = stamp;
        card.slot(fixtures::cardSlot(r));
        stamp = fixtures::advance(stamp, 60);
    }
    card.blanks(12);
    // The card must be closed before extractCard hands its path to flash, so that everything
    // written is in the file.
    card.close();
}

// Writes card.dat, has flash extract it and returns the path of run.mv, the name that the callback
// gives flash for its output. Both files lie in the caller's directory, so that must outlive every
// use of the path.
fs::path extractCard(const TempDir& dir, int count) {
    writeCard(dir / "card.dat", count);
    flash::DecoderState state = flash::startState(0);
    const auto result = flash::extract(state, cardSettings(), dir / "card.dat",
                                       [&] { return std::optional<fs::path>(dir / "run.mv"); });
    // An EXPECT, because googletest allows the ASSERT macros only in functions that return
    // nothing. After a failed extraction the test goes on with a path that may have no file.
    EXPECT_EQ(result.status, flash::Status::done) << result.message;
    return dir / "run.mv";
}

// Reads a file that is meant to be readable. On failure the reader's error is reported and an
// empty DataFile returned, so a caller must check size() with an ASSERT before it indexes the
// columns.
plot::DataFile read(const fs::path& path) {
    auto r = plot::readDataFile(path);
    EXPECT_TRUE(r.file) << r.error;
    return r.file ? std::move(*r.file) : plot::DataFile{};
}

// Seconds since 2000-01-01 of 2017-12-14 08:00:00.
constexpr int64_t k20171214 = 566553600;

// Takes a card through flash's real extraction and back through the reader, so a change in either
// one's idea of the line layout shows here.
TEST(plotReader, FlashOutputGivesEveryRecordWithTimeAndColumns) {
    TempDir dir;
    const auto file = read(extractCard(dir, 5));
    EXPECT_EQ(file.instrument, "QV7");
    EXPECT_EQ(file.signalUnit, "mV");
    EXPECT_EQ(file.layout, plot::Layout::Flash);
    EXPECT_EQ(file.dateOrder, plot::DateOrder::YearFirst);
    EXPECT_EQ(file.unreadable, 0);
    ASSERT_EQ(file.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        // k20171214 is 6557 days of 86400 s plus 28800 s for eight o'clock, and each record adds a
        // minute: record 4 is due at 566553840.
        EXPECT_EQ(file.time[i], k20171214 + 60 * static_cast<int64_t>(i));
        EXPECT_NEAR(file[Column::Tracer1][i], 10.0 + i, 0.01);
        EXPECT_NEAR(file[Column::Turbidity][i], 400.0, 0.01);
        EXPECT_NEAR(file[Column::Battery][i], 12.0, 0.01);
        EXPECT_NEAR(file[Column::Temperature][i], 18.5, 0.01);
    }
    EXPECT_EQ(plot::timeText(file.time[0]), "2017-12-14 08:00:00");
}

TEST(plotReader, ThinoutOutputReadsDayFirstWithTheSameTimes) {
    TempDir dir;
    const auto original = read(extractCard(dir, 7));
    ASSERT_EQ(
        testproc::run(QORVENT_BIN_DIR "/thinout/thinout", {}, dir.path(), "run.mv\n2\n").status, 0);
    const auto thinned = read(dir / "run1.mv");
    EXPECT_EQ(thinned.layout, plot::Layout::Converted);
    EXPECT_EQ(thinned.dateOrder, plot::DateOrder::DayFirst);
    EXPECT_EQ(thinned.instrument, "QV7");
    EXPECT_EQ(thinned.unreadable, 0);
    // Data lines 2, 4 and 6 are kept.
    ASSERT_EQ(thinned.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(thinned.time[k], original.time[2 * k + 1]);
        EXPECT_EQ(thinned[Column::Tracer1][k], original[Column::Tracer1][2 * k + 1]);
    }
}

const std::string kHeader =
    "                           QORVENT Fluorometer       A -   Signals in mV\r\n"
    "                           -------------------------------------------\r\n"
    "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline Battery V     T"
    "    Conductiv\r\n";

// One record in flash's column widths. With a number of up to five digits, a 17-character time and
// a signal of up to seven characters the line is exactly 103 characters; anything wider pushes the
// end past that and is cut off, as 0.450 becomes 0.45.
std::string recordLine(int number, const char* time, double tracer1) {
    char line[200];
    std::snprintf(line, sizeof line, "%5d %16s %1d %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.3f",
                  number, time, 0, tracer1, 2.0, 3.0, 4.0, 5.0, 12.5, 18.5, 0.45);
    return std::string(line, std::min<size_t>(std::strlen(line), 103));
}

TEST(plotReader, BrokenLinesAreCountedWithTheirNumbersAndNeverGuessed) {
    const std::string good = recordLine(1, "17/12/14-08:11:13", 1.5);
    // Sixty characters end just after the "4" of turbidity's 4.00. What is left still looks like a
    // whole number, so only the four missing fields after it give the line away.
    const std::string text = kHeader + good + "\r\n" + good.substr(0, 60) +
                             "\r\n" +                                          // line 5: cut short
                             recordLine(3, "17/13/14-08:11:13", 1) + "\r\n" +  // 6: month 13
                             recordLine(4, "17/02/30-08:11:13", 1) + "\r\n" +  // 7: 30 February
                             recordLine(5, "17/12/14-24:00:00", 1) + "\r\n" +  // 8: hour 24
                             "\r\n" +                                          // 9: empty
                             "garbage\n" +                                     // 10
                             recordLine(8, "17/12/14 08:11:13", 1) + "\r\n" +  // 11: other layout
                             good + " 7\r\n" +                                 // 12: extra field
                             recordLine(100000, "17/12/14-08:11:14", 2.5) + "\n" +
                             recordLine(9, "17/12/14-08:11:15", 12345.67);  // no line end
    const auto file = plot::parseDataFile(text);
    EXPECT_EQ(file.unreadable, 8);
    EXPECT_EQ(file.unreadableLines, (std::vector<int64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
    // The three good records are numbered 1, 100000 and 9, so the reader must not demand that
    // record numbers run on.
    ASSERT_EQ(file.size(), 3u);
    EXPECT_FLOAT_EQ(file[Column::Tracer1][0], 1.5f);
    // A six-digit record number and an eight-character signal push the line right and cut
    // the conductivity short; the values are still whole.
    EXPECT_FLOAT_EQ(file[Column::Tracer1][1], 2.5f);
    EXPECT_FLOAT_EQ(file[Column::Conductivity][1], 0.45f);
    EXPECT_FLOAT_EQ(file[Column::Tracer1][2], 12345.67f);
    EXPECT_EQ(file.time[2] - file.time[0], 2);
}

// The fixed list holds the edges: 16777217 is the first whole number a float cannot hold,
// 3.4028235e38 is the largest float, and others have many digits, an exponent or nothing on one
// side of the point.
TEST(plotReader, ValuesAreTheNearestFloatsOfTheirDecimals) {
    // Short decimals take a quick path; every value must still be what from_chars makes of it.
    std::vector<std::string> fields = {"0",         "-0.00",      "5.",         ".5",
                                       "16777216",  "16777217",   "1677721.7",  "0.000000001",
                                       "123456789", "1234567890", "12.3456789", "1e3",
                                       "-2.5E-3",   "99999.999",  "0.1",        "3.4028235e38"};
    // Steps of 7 make i alternate between even and odd, so both formats get their share: odd i is
    // written as hundredths, even i as thousandths. For example -199993 gives "-1999.93" and
    // -200000 gives "-200.000".
    for (int i = -200000; i <= 200000; i += 7) {
        char text[32];
        std::snprintf(text, sizeof text, i % 2 ? "%.2f" : "%.3f", i / (i % 2 ? 100.0 : 1000.0));
        fields.push_back(text);
    }
    std::string data = kHeader;
    // Fields are parted by single blanks here instead of being set in flash's columns, so a long
    // value such as 3.4028235e38 fits without being cut. All records share one time, and each must
    // still be kept.
    for (size_t i = 0; i < fields.size(); ++i)
        data += std::to_string(i + 1) + " 17/12/14-08:11:13 0 " + fields[i] + " 1 2 3 4 5 6 7\r\n";
    const auto file = plot::parseDataFile(data);
    ASSERT_EQ(file.size(), fields.size());
    EXPECT_EQ(file.unreadable, 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        float expected = 0;
        std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), expected);
        // Compares bits because == takes -0.0 and 0.0 for equal, which would let "-0.00" lose its
        // sign unnoticed.
        EXPECT_EQ(std::bit_cast<uint32_t>(file[Column::Tracer1][i]),
                  std::bit_cast<uint32_t>(expected))
            << fields[i];
    }
}

TEST(plotReader, OneDaysDatesFollowTheLayoutAndWhatTheCallerKnows) {
    // One record cannot tell the orders apart by time: a date that reads one way only does,
    // then the order the caller says flash wrote, exchanged in thinout's layout.
    using plot::DateOrder;
    // `asked` is the order demanded for this very file, and Auto leaves the choice to the reader.
    // `written` is the order flash wrote, which the reader must exchange when a blank instead of a
    // dash between date and time marks thinout's layout.
    struct Case {
        const char* name;
        const char* time;
        DateOrder asked, written, expected;
        const char* when;
    };
    // "14/02/30" shows the date outranking the caller: year first it would be 30 February, so it
    // is read as 14 February 2030 although `written` says year first. In the last row `asked` is
    // taken as it stands, not exchanged for the converted layout; otherwise 17/12/14 would become
    // 17 December 2014.
    const Case cases[] = {
        {"card", "17/12/14-08:11:13", DateOrder::Auto, DateOrder::YearFirst, DateOrder::YearFirst,
         "2017-12-14 08:11:13"},
        {"converted card", "14/12/17 08:11:13", DateOrder::Auto, DateOrder::YearFirst,
         DateOrder::DayFirst, "2017-12-14 08:11:13"},
        {"export day first", "14/02/30-08:11:13", DateOrder::Auto, DateOrder::YearFirst,
         DateOrder::DayFirst, "2030-02-14 08:11:13"},
        {"export, flash says day first", "14/12/17-08:11:13", DateOrder::Auto, DateOrder::DayFirst,
         DateOrder::DayFirst, "2017-12-14 08:11:13"},
        {"converted export, flash says day first", "17/12/14 08:11:13", DateOrder::Auto,
         DateOrder::DayFirst, DateOrder::YearFirst, "2017-12-14 08:11:13"},
        {"export asked for", "14/12/17-08:11:13", DateOrder::DayFirst, DateOrder::YearFirst,
         DateOrder::DayFirst, "2017-12-14 08:11:13"},
        {"converted export asked for", "17/12/14 08:11:13", DateOrder::YearFirst,
         DateOrder::YearFirst, DateOrder::YearFirst, "2017-12-14 08:11:13"},
    };
    for (const auto& c : cases) {
        const auto file =
            plot::parseDataFile(kHeader + recordLine(1, c.time, 1) + "\r\n", c.asked, c.written);
        ASSERT_EQ(file.size(), 1u) << c.name;
        EXPECT_EQ(file.dateOrder, c.expected) << c.name;
        EXPECT_EQ(plot::timeText(file.time[0]), c.when) << c.name;
    }
}

TEST(plotReader, DayFirstRecordsOverTwoDaysAreReadDayFirstWhateverTheLayout) {
    // 43 hours of a comma-separated export from 01/06/26 08:00: read year first they would
    // spread over two years.
    std::string dayFirst = kHeader, converted = kHeader;
    // Hours run on past midnight and are split by 24: the last record has hour 51, which gives day
    // 3 at 03:00. Year first, the days 01 to 03 would be the years 2001 to 2003.
    for (int k = 0; k <= 43; ++k) {
        const int hour = 8 + k;
        char time[32];
        std::snprintf(time, sizeof time, "%02d/06/26-%02d:00:00", 1 + hour / 24, hour % 24);
        dayFirst += recordLine(k + 1, time, k) + "\r\n";
        // thinout's layout exchanges the first and third field: year first.
        std::snprintf(time, sizeof time, "26/06/%02d %02d:00:00", 1 + hour / 24, hour % 24);
        converted += recordLine(k + 1, time, k) + "\r\n";
    }
    // Both texts hold the same moments, so one set of expected times serves for both and only the
    // order found differs.
    for (const auto& [text, order] : {std::pair{dayFirst, plot::DateOrder::DayFirst},
                                      std::pair{converted, plot::DateOrder::YearFirst}}) {
        const auto file = plot::parseDataFile(text);
        ASSERT_EQ(file.size(), 44u);
        EXPECT_EQ(file.dateOrder, order);
        EXPECT_EQ(plot::timeText(file.time.front()), "2026-06-01 08:00:00");
        EXPECT_EQ(plot::timeText(file.time.back()), "2026-06-03 03:00:00");
    }
    // Told otherwise, the reader reads as told.
    const auto told = plot::parseDataFile(dayFirst, plot::DateOrder::YearFirst);
    EXPECT_EQ(plot::timeText(told.time.front()), "2001-06-26 08:00:00");
}

TEST(plotReader, FilesThatAreNoDataFilesSayWhy) {
    TempDir dir;
    EXPECT_NE(plot::readDataFile(dir / "missing.mv").error.find("cannot open"), std::string::npos);
    EXPECT_NE(plot::readDataFile(dir.path()).error.find("not a regular file"), std::string::npos);
    fixtures::writeFile(dir / "short.mv", "one line\r\n");
    EXPECT_NE(plot::readDataFile(dir / "short.mv").error.find("header"), std::string::npos);
    // One endless line (the zeros of a sparse file) is no data file either, and is not held a
    // second time as the title.
    const plot::DataFile endless = plot::parseDataFile(std::string(1 << 20, '\0'));
    EXPECT_EQ(endless.lines, 1);
    EXPECT_EQ(endless.title.size(), 104u);
    // A file larger than any data file (a disk image named .mv) is refused before it is read:
    // it would be held whole in memory.
    fixtures::writeFile(dir / "huge.mv", kHeader);
    fs::resize_file(dir / "huge.mv", plot::kDataFileLimit + 1);  // sparse: no room taken
    EXPECT_EQ(plot::readDataFile(dir / "huge.mv").error,
              (dir / "huge.mv").string() +
                  " is 250 MB, more than a data file holds (at most 250 MB, some 2.4 million "
                  "records; a full card's is 12.6 MB): not read. Is it a data file? One this large "
                  "is thinned out first (qorvent thin).");
    // A header alone is a data file without records.
    fixtures::writeFile(dir / "empty.mv", kHeader);
    const auto empty = plot::readDataFile(dir / "empty.mv");
    ASSERT_TRUE(empty.file);
    EXPECT_EQ(empty.file->size(), 0u);
    EXPECT_EQ(empty.file->unreadable, 0);
}

// Where the time goes back, the runs it splits the file into are compared: the first two that
// cover the same times are named; runs that follow one another or lie apart are not.
TEST(plotReader, RunsThatCoverTheSameTimesAreFound) {
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        std::optional<std::pair<plot::TimeRun, plot::TimeRun>> runs;
        size_t count = 0;
    };
    const Case cases[] = {
        {"in order", {0, 10, 20, 20, 30}, std::nullopt},
        {"a second run before the first", {100, 110, 120, 0, 10, 20}, std::nullopt},
        {"a second run within the first",
         {0, 10, 20, 30, 15, 25},
         std::pair{plot::TimeRun{1, 4, 0, 30}, plot::TimeRun{5, 6, 15, 25}},
         2},
        {"the third over the first, the second apart from it",
         {100, 110, 120, 0, 10, -50, 105, -200},
         std::pair{plot::TimeRun{1, 3, 100, 120}, plot::TimeRun{6, 7, -50, 105}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plot::DataFile file;
        file.time.assign(c.times.begin(), c.times.end());
        const auto found = plot::overlappingRuns(file);
        ASSERT_EQ(found.has_value(), c.runs.has_value());
        if (!found) continue;
        for (const auto& [got, want] :
             {std::pair{found->earlier, c.runs->first}, std::pair{found->later, c.runs->second}}) {
            EXPECT_EQ(got.first, want.first);
            EXPECT_EQ(got.last, want.last);
            EXPECT_EQ(got.from, want.from);
            EXPECT_EQ(got.to, want.to);
        }
        EXPECT_EQ(found->runs, c.count);
    }
    plot::DataFile many;  // every record earlier than the one before: no quadratic search
    for (int64_t t = 200000; t > 0; --t) many.time.push_back(t);
    EXPECT_FALSE(plot::overlappingRuns(many));
}

// Besides the keys, the headings of the data file are accepted, and "conductiv" without its
// capital. An unknown name must give nothing rather than the nearest column.
TEST(plotReader, ColumnsByKeyOrHeading) {
    EXPECT_EQ(plot::columnNamed("tracer1"), Column::Tracer1);
    EXPECT_EQ(plot::columnNamed("Tracer 3"), Column::Tracer3);
    EXPECT_EQ(plot::columnNamed("Battery V"), Column::Battery);
    EXPECT_EQ(plot::columnNamed("T"), Column::Temperature);
    EXPECT_EQ(plot::columnNamed("conductiv"), Column::Conductivity);
    EXPECT_EQ(plot::columnNamed("tracer4"), std::nullopt);
}

TEST(plotReader, TypedTimesReadInTheLoggersClockAndNothingElse) {
    // Read back by timeText, a time typed is the same time of the records' clock.
    const struct {
        const char* typed;
        const char* read;  // nullptr: not a time
    } cases[] = {
        {"2026-06-01 08:00", "2026-06-01 08:00:00"},
        {" 2026-06-01 08:00:30 ", "2026-06-01 08:00:30"},
        {"2026-06-01T23:59:59", "2026-06-01 23:59:59"},
        {"2028-02-29 00:00", "2028-02-29 00:00:00"},
        {"2027-02-29 00:00", nullptr},
        {"2026-06-31 08:00", nullptr},
        {"2026-6-1 08:00", nullptr},
        {"2026-06-01 24:00", nullptr},
        {"2026-06-01 08:60", nullptr},
        {"1999-12-31 23:00", nullptr},
        {"2026-06-01", nullptr},
        {"01.06.2026 08:00", nullptr},
        {"2026-06-01 08:00:0", nullptr},
    };
    for (const auto& c : cases) {
        const auto time = plot::timeOfText(c.typed);
        EXPECT_EQ(time ? plot::timeText(*time) : "not a time", c.read ? c.read : "not a time")
            << c.typed;
    }
}

}  // namespace

namespace {

// The lines of a data file's records as flash and thinout lay them out, with values of every
// width and sign and record numbers past 99999 (which push the line right, cut at 103
// characters), then each with one character replaced.
std::vector<std::string> recordLines(unsigned seed, size_t count) {
    std::mt19937 random(seed);
    const auto pick = [&](std::vector<double> values) {
        return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        double v[8];
        for (double& x : v)
            x = pick({0, -0.004, 0.01, -1.5, 12.34, 999.99, -999.99, 9999.99, 12345.67, 123456.78,
                      -12345.67, 1234567.89});
        const int number = static_cast<int>(pick({1, 42, 99999, 100000, 123456, 1234567}));
        char line[200];
        const int n = std::snprintf(
            line, sizeof line, "%5d %s %1d %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.3f", number,
            i % 2 ? "26/06/01-08:11:13" : "01/06/26 23:59:59", static_cast<int>(i % 3), v[0], v[1],
            v[2], v[3], v[4], v[5], v[6], v[7]);
        std::string text(line, static_cast<size_t>(std::min(n, 103)));
        lines.push_back(text);
        for (int m = 0; m < 3; ++m) {
            std::string changed = text;
            const char with[] = " -.0123456789/:*xe+\t";
            changed[std::uniform_int_distribution<size_t>(0, changed.size() - 1)(random)] =
                with[std::uniform_int_distribution<size_t>(0, sizeof with - 2)(random)];
            lines.push_back(changed);
        }
    }
    return lines;
}

}  // namespace

TEST(plotReader, FieldsOfARecordAreThoseTheReaderTakes) {
    // Where a record's fields stand, and their values in double precision, for every line the
    // reader takes as a record, and for no other but those whose date makes no date.
    for (const std::string& line : recordLines(3, 20000)) {
        const plot::DataFile file = plot::parseDataFile(
            std::string(plotfixtures::kHeader) + line + "\r\n", plot::DateOrder::YearFirst);
        plot::RecordFields f;
        const bool taken = plot::recordFieldsOf(line, f);
        if (file.size() == 1) {
            ASSERT_TRUE(taken) << line;
        } else if (taken) {
            std::string dated = line;
            dated.replace(f.timeBegin, 8, "26/06/01");
            EXPECT_EQ(plot::parseDataFile(std::string(plotfixtures::kHeader) + dated + "\r\n",
                                          plot::DateOrder::YearFirst)
                          .size(),
                      1u)
                << line;
        }
        if (!taken) continue;
        EXPECT_NE(line.substr(f.timeBegin, f.timeEnd - f.timeBegin).find(':'), std::string::npos);
        for (size_t c = 0; c < plot::kColumnCount; ++c) {
            const auto [begin, end] = f.values[c];
            double exact = 0;
            std::from_chars(line.data() + begin, line.data() + end, exact);
            EXPECT_EQ(f.value[c], exact) << line << ", column " << c;
            if (file.size() == 1) {
                EXPECT_EQ(static_cast<float>(exact), file.values[c][0]) << line << ", column " << c;
            }
            EXPECT_TRUE(end == line.size() || line[end] == ' ' || line[end] == '\t') << line;
        }
    }
}
