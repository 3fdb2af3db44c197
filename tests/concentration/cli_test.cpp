// `qorvent convert` and `qorvent export` run as processes on data files made from known
// concentrations through the forward model: the .ppb file read back by every tool of the suite,
// and the CSV in both its dialects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/calfile.h"
#include "common/path_text.h"
#include "plot/core/datafile_reader.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/qorvent_run.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Water;

// Each test gets a folder of its own, writes its calibration and data files there, runs the tool
// on them by relative name and judges the exit status, both output streams and the files left
// behind.
class ConvertCli : public ::testing::Test {
  protected:
    QorventOutcome run(const std::string& args) const { return runQorvent(dir, args); }

    // Must stand before dir, which is initialized from it: members are initialized in the order of
    // their declaration.
    const TempDir temp;
    const fs::path dir = temp.path();
};

// A data file as flash writes it, a record every ten minutes from 2026-06-01 00:00, with the
// signals given and the temperatures (the T column) given.
void writeDataFile(const fs::path& path, const std::vector<std::array<double, 4>>& signals,
                   const std::vector<double>& temperatures = {}) {
    std::ofstream out(path, std::ios::binary);
    // Three heading lines come before the records, so record i, counted from 0, is line i + 4 of
    // the file. The line numbers expected in the tool's messages rest on this.
    out << "                           QORVENT Fluorometer QV142 -   Signals in mV\r\n"
           "                           -------------------------------------------\r\n"
           "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline "
           "Battery V     T    Conductiv\r\n";
    for (size_t i = 0; i < signals.size(); ++i) {
        const auto& s = signals[i];
        char line[160];
        // Number, time and flag fill the first 26 characters; the signals then end at columns 33,
        // 43, 53 and 63, followed by baseline, battery, temperature and conductivity. The time
        // comes from the index at six records an hour and 144 a day: i = 149 gives day 02, hour
        // 00, minute 50. The month is fixed, so a file can hold 30 days, 4320 records.
        // Temperatures, if given, need one value for each record.
        std::snprintf(line, sizeof line,
                      "%5zu 26/06/%02zu-%02zu:%02zu:00 0 %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f"
                      "%10.3f",
                      i + 1, 1 + i / 144, i / 6 % 24, i % 6 * 10, s[0], s[1], s[2], s[3], 40.0,
                      12.3, temperatures.empty() ? 18.5 : temperatures[i], 0.45);
        out << line << "\r\n";
    }
}

// Water drawn at random from a tracer test: each tracer from background to hundreds of ppb (in
// log, so every decade gets its share, a tenth of them none at all), turbidity from clear water
// to beyond the highest standard; only what the instrument's range of 9000 mV holds.
std::vector<Water> randomWater(const qv::Calibration& cal, unsigned seed, size_t count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0, 1);
    // The exponent runs from -1 to -1 + decades, so 3.5 decades give 0.1 to about 316 ppb and 3.3
    // decades give 0.1 to about 200 NTU. The first draw decides on none at all, and only otherwise
    // is a second one taken.
    const auto amount = [&](double decades) {
        return share(random) < 0.1 ? 0.0 : std::pow(10.0, -1 + decades * share(random));
    };
    std::vector<Water> water;
    while (water.size() < count) {
        // The braces fix the order of the draws from left to right, so a seed gives the same water
        // on each run. Without a fourth lamp the turbidity is 0 and takes no draw.
        const Water w{{amount(3.5), amount(3.5), amount(3.5)},
                      cal.lampCount == 4 ? amount(3.3) : 0};
        const auto s = fixtures::signalsOf(cal, w);
        // Water out of range is dropped and drawn again, so the result holds exactly count
        // entries. The calibration must leave room for such water below 9000 mV, or the loop would
        // not end.
        if (std::all_of(s.begin(), s.end(), [](double v) { return v < 9000; })) water.push_back(w);
    }
    return water;
}

TEST_F(ConvertCli, GivesBackTheConcentrationsTheSignalsWereMadeFrom) {
    // Twelve calibrations of 500 records each. Every round writes the same three names again, and
    // convert finds Calibrat.dat without being told of it.
    for (int lamps : {3, 4})
        for (bool decades : {false, true})
            for (unsigned seed : {11u, 12u, 13u}) {
                SCOPED_TRACE(testing::Message()
                             << lamps << " lamps, decades " << decades << ", seed " << seed);
                const qv::Calibration cal = fixtures::randomCalibration(seed, decades, lamps);
                ASSERT_TRUE(qv::writeCalibration(dir / "Calibrat.dat", cal, {2026, 6, 1}));
                const std::vector<Water> water = randomWater(cal, seed, 500);
                std::vector<std::array<double, 4>> signals;
                for (const Water& w : water) signals.push_back(fixtures::signalsOf(cal, w));
                writeDataFile(dir / "run.mv", signals);
                const auto o = run("convert run.mv");
                // The run.ppb of the round before is still in the folder, so a failed conversion
                // must stop the test here, or the old numbers would be read.
                ASSERT_EQ(o.status, 0) << o.err;
                const auto read = plot::readDataFile(dir / "run.ppb");
                // The plot program's reader is used, so the file is judged by a tool that did not
                // write it.
                ASSERT_TRUE(read.file) << read.error;
                const plot::DataFile& f = *read.file;
                ASSERT_EQ(f.size(), water.size());
                EXPECT_EQ(f.unreadable, 0);
                EXPECT_EQ(f.signalUnit, "ppb");
                for (size_t i = 0; i < f.size(); ++i) {
                    const Water& w = water[i];
                    // The fixed part of the tolerance covers the rounding of the signals to 0.01
                    // mV in the data file, which weighs most near zero; the share of 0.5 % covers
                    // the high end. At 100 ppb the result may be off by 0.52.
                    for (size_t t = 0; t < 3; ++t)
                        ASSERT_NEAR(f.values[t][i], w.ppb[t], 0.02 + 0.005 * w.ppb[t])
                            << "record " << i + 1 << ", tracer " << t + 1;
                    // With three lamps the water was made with no turbidity, so there is nothing
                    // to compare. At 100 NTU the result may be off by 1.1.
                    if (lamps == 4) {
                        ASSERT_NEAR(f[plot::Column::Turbidity][i], w.ntu, 0.1 + 0.01 * w.ntu)
                            << "record " << i + 1;
                    }
                }
            }
}

TEST_F(ConvertCli, KeepsTheLayoutAndEveryToolReadsTheFile) {
    fixtures::TracerFile f;
    f.calibration = fixtures::exampleCalibration();
    f.unit = "mV";
    f.instrument = "QV142";
    f.turbidity = {{30 * 3600, 100}};
    fixtures::writeTracerFile(dir / "run.mv", f);
    ASSERT_TRUE(qv::writeCalibration(dir / "Calibrat.dat", *f.calibration, {2026, 6, 1}));
    const auto o = run("convert run.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Converted file: run.ppb, 864 records in ppb and NTU"), std::string::npos)
        << o.out;
    const std::string mv = readFile(dir / "run.mv"), ppb = readFile(dir / "run.ppb");
    std::istringstream mvLines(mv), ppbLines(ppb);
    std::string a, b;
    // Both files are read in step. getline takes off the line feed alone, so the carriage return
    // must still be the last character.
    for (int n = 1; std::getline(mvLines, a) && std::getline(ppbLines, b); ++n) {
        ASSERT_EQ(b.back(), '\r') << n;
        // The title differs from the data file's in its unit alone; the two heading lines after it
        // are copied unchanged.
        if (n == 1) {
            EXPECT_EQ(b,
                      "                           QORVENT Fluorometer QV142 -   Signals in ppb\r");
            continue;
        }
        if (n <= 3) {
            EXPECT_EQ(a, b);
            continue;
        }
        // Number, time and flag as they were, the values in the signals' columns with three
        // decimals, the rest as it was.
        ASSERT_EQ(b.size(), a.size()) << n << "\n" << a << "\n" << b;
        EXPECT_EQ(b.substr(0, 26), a.substr(0, 26)) << n;
        EXPECT_EQ(b.substr(63), a.substr(63)) << n;
        // Each value ends just before column end, counted from 0, and its three decimals put the
        // point at end - 4: the first field covers 26 to 32 with its point at 29.
        for (size_t end : {33u, 43u, 53u, 63u}) {
            EXPECT_EQ(b[end - 4], '.') << n << "\n" << b;
            // The blank before each value keeps neighbours apart for readers that split at white
            // space. The first field is 7 wide, so its blank at 25 is the one after the flag; the
            // others are 10 wide and must start with a blank, which leaves nine characters for the
            // value.
            EXPECT_EQ(b[end - (end == 33 ? 8 : 10)], ' ') << n << "\n" << b;
        }
    }
    // The loop ends at the data file's last line without reading from the .ppb file, so a surplus
    // line there would show up here. The count of 864 records below covers the other direction.
    EXPECT_FALSE(std::getline(ppbLines, b));

    // thinout takes it by its columns, qorvent thin the same way, the reader by its fields.
    ASSERT_EQ(testproc::run(QORVENT_BIN_DIR "/thinout/thinout", {}, dir, "run.ppb\n1\n").status, 0);
    const std::string thinned = readFile(dir / "run1.ppb");
    // thinout writes the time as day/month/year with a space before the hour. Finding the first
    // record in that form shows that it read the time from the right columns.
    EXPECT_NE(thinned.find("\r\n    1 31/05/26 08:00:00 0 "), std::string::npos)
        << thinned.substr(0, 400);
    ASSERT_EQ(run("thin run.ppb 1 -o thin.ppb").status, 0);
    EXPECT_EQ(readFile(dir / "thin.ppb"), thinned);
    const auto again = plot::readDataFile(dir / "run1.ppb");
    ASSERT_TRUE(again.file);
    EXPECT_EQ(again.file->size(), 864u);
    EXPECT_EQ(again.file->unreadable, 0);
    EXPECT_EQ(again.file->signalUnit, "ppb");
    const auto bt = run("breakthrough run.ppb --tracer 1 --injection '" +
                        fixtures::injectionText(f) + "' --json");
    ASSERT_EQ(bt.status, 0) << bt.err;
    EXPECT_NE(bt.out.find("\"unit\": \"ppb\""), std::string::npos);
    // An empty error stream means that breakthrough took the concentrations without a remark.
    EXPECT_EQ(bt.err, "");
}

TEST_F(ConvertCli, TellsWhatItLeavesOutAndWhatItExtrapolates) {
    qv::Calibration cal = fixtures::exampleCalibration();
    // The first index is the lamp, the second the standard, with water at 0: this is the third
    // tracer's standard on L3. In curve the tracers count from 0, so its column there is 2.
    cal.lamp[2][3] = 0;  // no tinopal standard, and no decade point
    for (auto& row : cal.curve) row[2] = 0;
    ASSERT_TRUE(qv::writeCalibration(dir / "cal.dat", cal, {2026, 6, 1}));
    // Clear water, then uranine of 2 ppm, beyond its highest point, and 150 NTU.
    std::vector<std::array<double, 4>> s;
    for (const Water& w : {Water{{0, 0, 0}, 0}, Water{{2000, 0, 0}, 0}, Water{{2100, 0, 0}, 150},
                           Water{{0, 5, 0}, 0}})
        s.push_back(fixtures::signalsOf(cal, w));
    writeDataFile(dir / "run.mv", s);
    const auto o = run("convert run.mv --calibration cal.dat -o out.ppb");
    ASSERT_EQ(o.status, 0) << o.err;
    // These remarks go to the error stream while the exit status stays 0: a tracer left out or an
    // extrapolated value does not stop the conversion.
    for (const char* says :
         {"Tracer 3 (Tinopal) is left out: the calibration file holds no standard for it (0.00 mV "
          "on L3) and no decade point, its column holds 0",
          "Tracer 1 (Uranine): 2 records lie above 1 ppm, its highest calibration point, "
          "extrapolated along the last segment of its curve (the first at line 5, "
          "26/06/01-00:10:00)",
          "Turbidity: 1 record lies above 100 NTU, the highest turbidity standard, extrapolated "
          "along the last segment (the first at line 6, 26/06/01-00:20:00)"})
        EXPECT_NE(o.err.find(says), std::string::npos) << says << "\n" << o.err;
    const auto read = plot::readDataFile(dir / "out.ppb");
    ASSERT_TRUE(read.file);
    // The first index is the tracer, the second the record. The value lies at twice the highest
    // calibration point and still comes back within 10 ppb, since extrapolation goes along the
    // curve's last segment.
    EXPECT_NEAR(read.file->values[0][1], 2000, 10);
    EXPECT_NEAR(read.file->values[1][3], 5, 0.02);
    EXPECT_EQ(read.file->values[2][3], 0);

    // Left out when asked: its column holds 0, nothing is said of it.
    const auto asked =
        run("convert run.mv --calibration cal.dat -o out.ppb --tracer 1,2 --no-turbidity");
    ASSERT_EQ(asked.status, 0) << asked.err;
    // Turbidity left out on request is still mentioned, unlike the tracer, because the column of
    // zeros could be taken for clear water.
    EXPECT_NE(asked.err.find("turbidity is not taken out, as asked, its column holds 0"),
              std::string::npos)
        << asked.err;
    EXPECT_EQ(asked.err.find("Tinopal"), std::string::npos) << asked.err;
}

TEST_F(ConvertCli, RefusesWhatCannotBeConvertedAndWritesNothing) {
    qv::Calibration cal = fixtures::exampleCalibration();
    // Second lamp, second tracer. The example's water standard gives 5.31 mV on this lamp, so 5.00
    // leaves the tracer no signal of its own to calibrate with.
    cal.lamp[1][2] = 5.0f;  // the sulforhodamine standard below water on its lamp
    ASSERT_TRUE(qv::writeCalibration(dir / "Calibrat.dat", cal, {2026, 6, 1}));
    writeDataFile(dir / "run.mv", {{10, 10, 10, 20}});
    const auto o = run("convert run.mv");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(qv::pathText(dir / "Calibrat.dat") +
                         " gives L2 = 5.00 mV for the "
                         "standard of Tracer 2 (Sulforhodamine), not above the water standard's "
                         "5.31 mV on that lamp; calibrate the tracer again, or leave it out with "
                         "--tracer 1,3"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("nothing written"), std::string::npos);
    // Has to be checked before the next run, which succeeds and writes this very file.
    EXPECT_FALSE(fs::exists(dir / "run.ppb"));
    // The way out that the message names must work: without the second tracer its bad standard no
    // longer matters.
    EXPECT_EQ(run("convert run.mv --tracer 1,3").status, 0);

    // The old bundled example: every standard alike on every lamp.
    fixtures::writeFile(dir / "alike.dat", fixtures::calibrationText("QV142", 10.0, 0));
    // A separate output name is needed, as run.ppb now exists from the run above. With equal
    // standards the lamps' equations are all the same and have no single solution.
    const auto alike = run("convert run.mv --calibration alike.dat -o alike.ppb");
    EXPECT_EQ(alike.status, 1);
    EXPECT_NE(alike.err.find("cannot be told apart on the lamps"), std::string::npos) << alike.err;
    EXPECT_NE(alike.err.find("the condition number of their equations is infinite"),
              std::string::npos)
        << alike.err;
    EXPECT_FALSE(fs::exists(dir / "alike.ppb"));
}

TEST_F(ConvertCli, KeepsToTheFileRules) {
    ASSERT_TRUE(
        qv::writeCalibration(dir / "Calibrat.dat", fixtures::exampleCalibration(), {2026, 6, 1}));
    writeDataFile(dir / "run.mv", {{10, 10, 10, 20}, {11, 10, 10, 20}});
    // The heading alone is enough here, since the title's unit is what gets this file refused,
    // whatever its name says.
    std::ofstream(dir / "ppb.mv", std::ios::binary)
        << "                           QORVENT Fluorometer QV142 -   Signals in ppb\r\n-\r\n#\r\n";
    std::ofstream(dir / "broken.mv", std::ios::binary)
        << readFile(dir / "run.mv") << "    3 26/06/01-00:20:00 0   12.00 cut\r\n";
    // A folder under the output's name makes the writing fail after a conversion that is otherwise
    // in order.
    fs::create_directory(dir / "folder.ppb");
    const std::string before = readFile(dir / "run.mv");
    // Status 2 marks a command line that is refused as given, status 1 a file that cannot be used.
    // run.ppb does not exist here, so it is refused by its name alone, while ppb.mv has to be
    // opened for its title to be seen.
    const struct {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"run.mv -o run.mv", 2, "run.mv is the data file itself; name another output"},
        {"run.mv -o Calibrat.dat", 2, "Calibrat.dat is the calibration file; name another output"},
        {"run.ppb", 2, "run.ppb holds ppb already"},
        {"ppb.mv -o x.ppb", 1, "the title of ppb.mv says \"Signals in ppb\""},
        {"run.mv -o folder.ppb", 1, "folder.ppb"},
        {"absent.mv", 1, "absent.mv"},
        {"run.mv --calibration absent.dat", 1, "absent.dat"},
        {"run.mv --temperature-coefficient 0.0036,0.029,0", 2,
         "takes both --temperature-coefficient n1,n2,n3 and --reference-temperature"},
        {"run.mv --temperature-coefficient 0.0036 --reference-temperature 20", 2,
         "one coefficient per tracer, n1,n2,n3 per °C (0 leaves a tracer as it is), not 1"},
        {"run.mv --tracer 4", 2, "--tracer"},
    };
    for (const auto& c : cases) {
        const auto o = run("convert " + c.args);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << "\n" << o.err;
    }
    // Checked after all the cases, above all the one that names the data file as its own output.
    EXPECT_EQ(readFile(dir / "run.mv"), before);
    // A line that is no record is left out and named; the rest is converted.
    const auto broken = run("convert broken.mv");
    ASSERT_EQ(broken.status, 0) << broken.err;
    EXPECT_NE(broken.err.find("1 line of broken.mv could not be read as a record and is left out "
                              "(line 6)"),
              std::string::npos)
        << broken.err;
    EXPECT_NE(broken.out.find("2 records"), std::string::npos);
}

// The CSV's lines, each split at `separator`; every line must end in CR LF.
std::vector<std::vector<std::string>> csvOf(const std::string& text, char separator) {
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        // An EXPECT, since the fatal ASSERT forms cannot be used in a function that returns a
        // value. The break below then ends the loop, as there is no line end to go on from.
        EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
        if (end == std::string::npos) break;
        // Starting with one empty cell keeps empty ones: "a,," gives "a" and two empty cells.
        // Quotes are not treated specially, so the cells must not contain the separator.
        std::vector<std::string> cells(1);
        for (char c : text.substr(at, end - at))
            if (c == separator)
                cells.emplace_back();
            else
                cells.back() += c;
        rows.push_back(cells);
        at = end + 2;
    }
    return rows;
}

TEST_F(ConvertCli, ExportsTheSignalsAndTheConcentrationsInBothDialects) {
    fixtures::TracerFile f;
    f.calibration = fixtures::exampleCalibration();
    f.unit = "mV";
    f.records = 300;
    f.turbidity = {{20 * 3600, 60}};
    fixtures::writeTracerFile(dir / "run.mv", f);
    ASSERT_TRUE(qv::writeCalibration(dir / "cal.dat", *f.calibration, {2026, 6, 1}));
    // Writes run.ppb, against which the concentration columns of the CSV are held further down.
    ASSERT_EQ(run("convert run.mv --calibration cal.dat").status, 0);

    const auto o = run("export run.mv --calibration cal.dat");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Exported: run.csv, 300 records; commas, a full stop as decimal point"),
              std::string::npos)
        << o.out;
    const auto rows = csvOf(readFile(dir / "run.csv"), ',');
    ASSERT_EQ(rows.size(), 301u);
    // Column 0 is the time, 1 the flag, 2 to 9 the measured values and 10 to 13 the
    // concentrations. The loops below rely on these positions.
    EXPECT_EQ(rows[0], (std::vector<std::string>{
                           "time", "R", "tracer1_mV", "tracer2_mV", "tracer3_mV", "turbidity_mV",
                           "baseline_mV", "battery_V", "temperature_C", "conductivity",
                           "tracer1_ppb", "tracer2_ppb", "tracer3_ppb", "turbidity_NTU"}));
    EXPECT_EQ(rows[1][0], "2026-05-31T08:00:00");
    // The records are five minutes apart: 299 steps after the first make 24 hours and 55 minutes.
    EXPECT_EQ(rows[300][0], "2026-06-01T08:55:00");
    // The signals as the data file holds them, the concentrations as the .ppb file does.
    std::istringstream mv(readFile(dir / "run.mv")), ppb(readFile(dir / "run.ppb"));
    std::string a, b;
    // Skips the three heading lines of both files, so that the first line read below belongs to
    // row 1.
    for (int n = 0; n < 3; ++n) std::getline(mv, a), std::getline(ppb, b);
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_TRUE(std::getline(mv, a) && std::getline(ppb, b));
        std::istringstream fields(a), converted(b);
        std::string number, date, flag, value;
        fields >> number >> date >> flag;
        ASSERT_EQ(rows[r][1], flag);
        // Compared as text and not as numbers, so a digit lost or added in the export would show.
        for (size_t c = 2; c < 10; ++c) {
            ASSERT_TRUE(fields >> value);
            ASSERT_EQ(rows[r][c], value);
        }
        converted >> number >> date >> flag;
        // In the .ppb file the concentrations are the first four values after the flag, so they
        // are read from there on without skipping.
        for (size_t c = 10; c < 14; ++c) {
            ASSERT_TRUE(converted >> value);
            ASSERT_EQ(rows[r][c], value) << r << ", " << c;
        }
    }

    // For spreadsheets of comma-decimal locales: the same numbers with a decimal comma.
    const auto semi = run("export run.mv --calibration cal.dat --semicolon -o semi.csv");
    ASSERT_EQ(semi.status, 0) << semi.err;
    const auto cells = csvOf(readFile(dir / "semi.csv"), ';');
    ASSERT_EQ(cells.size(), rows.size());
    EXPECT_EQ(cells[0], rows[0]);
    for (size_t r = 1; r < rows.size(); ++r) {
        std::string time = rows[r][0];
        // Character 10 is the T between date and time, which this dialect replaces with a space:
        // 2026-05-31 08:00:00.
        time[10] = ' ';
        ASSERT_EQ(cells[r][0], time);
        for (size_t c = 1; c < 14; ++c) {
            std::string comma = rows[r][c];
            std::replace(comma.begin(), comma.end(), '.', ',');
            ASSERT_EQ(cells[r][c], comma);
        }
    }

    // A .ppb file is exported in its units, and takes no calibration.
    ASSERT_EQ(run("export run.ppb -o ppb.csv").status, 0);
    const auto fromPpb = csvOf(readFile(dir / "ppb.csv"), ',');
    EXPECT_EQ(fromPpb[0][2], "tracer1_ppb");
    EXPECT_EQ(fromPpb[0][5], "turbidity_NTU");
    // No concentration columns are added, because the measured columns hold them already: time,
    // flag and eight values.
    EXPECT_EQ(fromPpb[0].size(), 10u);
    EXPECT_EQ(fromPpb[150][2], rows[150][10]);
    const auto twice = run("export run.ppb --calibration cal.dat -o twice.csv");
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("it holds concentrations already"), std::string::npos) << twice.err;
    EXPECT_FALSE(fs::exists(dir / "twice.csv"));
}

TEST_F(ConvertCli, ExportKeepsToTheFileRules) {
    writeDataFile(dir / "run.mv", {{10, 10, 10, 20}, {11, 10, 10, 20}});
    std::string text = readFile(dir / "run.mv");
    // The last "10.00" in the file is the third tracer of the second record. The replacement is
    // also five characters long, so the columns after it stay in place.
    text.replace(text.rfind("10.00"), 5, "  nan");
    std::ofstream(dir / "nan.mv", std::ios::binary) << text << "no record\r\n";
    const struct {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"run.mv -o run.mv", 2, "run.mv is the data file itself"},
        {"run.mv --calibration absent.dat", 1, "absent.dat"},
        {"run.mv --calibration run.mv", 1, "run.mv"},
        {"absent.mv", 1, "absent.mv"},
        {"run.mv --reference-temperature 20", 2, "takes both"},
    };
    for (const auto& c : cases) {
        const auto o = run("export " + c.args);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << "\n" << o.err;
    }
    // run.csv is the name that export would choose for run.mv by itself, so the refused runs left
    // no output under it.
    EXPECT_FALSE(fs::exists(dir / "run.csv"));
    // No number is an empty cell, and a line that is no record is named and left out.
    const auto o = run("export nan.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("1 line of nan.mv could not be read and is left out (line 6)"),
              std::string::npos)
        << o.err;
    const auto rows = csvOf(readFile(dir / "nan.csv"), ',');
    // The heading and two records. Column 3 of the second record keeps its 10.00, while column 4,
    // the nan, is left empty and does not cost the record its other values.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][3], "10.00");
    EXPECT_EQ(rows[2][4], "");
}

}  // namespace
