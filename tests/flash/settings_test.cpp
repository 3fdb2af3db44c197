/*
 * Checks the calibration file reader and the data file title. Calibration texts are written to a
 * real file through readText() and read back as a report, whose found flags, values and problem
 * text are then compared. Whole texts come from a fixture, while faulty ones are put together from
 * a head line, a marker line and tail(), so that the fault sits at a chosen point. The title cases
 * need no file and compare complete strings.
 */
#include <gtest/gtest.h>

#include "flash/core/flash_settings.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/files.h"

namespace {

// The name is the same for each call, so the loops below rely on writeFile() replacing the earlier
// text and not adding to it.
flash::SettingsReport readText(const TempDir& dir, const std::string& text) {
    const fs::path path = dir / "Calibrat.dat";
    fixtures::writeFile(path, text);
    return flash::readSettings(path);
}

TEST(flashSettings, ReadsIdentifierGainAndLoggerTypeFromACalibratorFile) {
    TempDir dir;
    for (int type : {0, 1, 2, 3}) {
        const auto report = readText(dir, fixtures::calibrationText("SN-4711", 12.5, type));
        EXPECT_TRUE(report.complete()) << report.problem();
        EXPECT_EQ(report.settings.identifier, "SN-4711");
        // 12.5 has an exact float form, so plain equality is enough.
        EXPECT_EQ(report.settings.gain, 12.5f);
        EXPECT_EQ(report.settings.loggerType, type);
        EXPECT_EQ(report.problem(), "");
    }
    // A gain of 0 that stands in the file counts as found; it must not be mistaken for a missing
    // gain, which also leaves 0 in the settings.
    const auto zero = readText(dir, fixtures::calibrationText("A", 0.0, 0));
    EXPECT_TRUE(zero.complete());
    EXPECT_EQ(zero.settings.gain, 0.0f);
}

// The tail of a calibration file after its tracer-concentration line's marker.
std::string tail(const std::string& gainLine, const std::string& typeLine) {
    // One line stands between the marker line and the gain, and two between the gain and the
    // logger type. The reader has to step over them, so their number matters here and their text
    // does not.
    return "------\n" + gainLine + "\n  1.0 0.0 0.0   Non-linearity correction\n-----\n" +
           typeLine + "\n";
}

TEST(flashSettings, MarkerPairSearch) {
    TempDir dir;
    const std::string head = "Calibration constants - QORVENT-9 fluorometer ID7\n";
    struct Case {
        const char* name;
        std::string body;
        // Decides the expected gain as well: 7.5 from the tail with the marker found, 0 without
        // it.
        bool marker;
        int type;
    };
    const Case cases[] = {
        {"plain", "used in L1 to L4 lines\n", true, 2},
        {"inside longer tokens", "xxL4yy XlinesX\n", true, 2},
        {"L4 followed by a number", "L4 12.00 ---- name\nL1 to L4 lines\n", true, 2},
        // After "L4" and a token without "lines", the token after that may restart the pair.
        {"restart on the third token", "L4 x L4 lines\n", true, 2},
        // The token right after a failed "L4" is never taken as a new "L4".
        {"second L4 passed over", "L4 L4 lines\n", false, 0},
        {"no marker", "L1 to L3 lines\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tail is well formed and holds no "L4" of its own, so a missing gain or logger type
        // can only come from the marker search in the body.
        const auto r =
            readText(dir, head + c.body + tail("  7.5  1.0 0.020  0.00000 FL", "2  logger"));
        EXPECT_TRUE(r.identifierFound);
        EXPECT_EQ(r.markerFound, c.marker);
        EXPECT_EQ(r.loggerTypeFound, c.marker);
        EXPECT_EQ(r.settings.loggerType, c.type);
        EXPECT_EQ(r.settings.gain, c.marker ? 7.5f : 0.0f);
        if (!c.marker) {
            EXPECT_NE(r.problem().find("\"L1 to L4 lines\""), std::string::npos);
        }
    }
}

TEST(flashSettings, MissingValuesAreReportedAndTheReadingEndsAtTheEndOfTheFile) {
    TempDir dir;
    const std::string head = "Calibration constants - QORVENT-9 fluorometer ID7\nL4 lines\n";
    struct Case {
        const char* name;
        std::string text;
        bool gain, type;
        const char* mentions;
    };
    // The binary case passes its length, 14, because the literal holds NULs at which a plain C
    // string would end.
    const Case cases[] = {
        {"gain not a number", head + tail("FL gain", "3 x"), false, true, "gain"},
        {"type not a number", head + tail("5.0 FL", "x logger"), true, false, "logger type"},
        {"ends inside the skipped lines", head + "----\n 5.0 FL gain\n 1.0 0.0", true, false,
         "logger type"},
        {"ends after the marker", head, false, false, "gain"},
        {"ends before the marker", "Calibration constants - QORVENT-9 fluorometer", false, false,
         "identifier"},
        {"empty", "", false, false, "identifier"},
        {"binary", std::string("\0\x01\xff L4\0 lines", 14) + std::string(3000, '\x7f'), false,
         false, "L4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = readText(dir, c.text);
        EXPECT_TRUE(r.opened);
        EXPECT_FALSE(r.complete());
        EXPECT_EQ(r.gainFound, c.gain);
        EXPECT_EQ(r.loggerTypeFound, c.type);
        EXPECT_NE(r.problem().find(c.mentions), std::string::npos) << r.problem();
    }
    // An unreadable gain does not end the reading: the type line after it still gives 3, while the
    // gain stays 0.
    const auto r = readText(dir, head + tail("FL gain", "3 x"));
    EXPECT_EQ(r.settings.loggerType, 3);
    EXPECT_EQ(r.settings.gain, 0.0f);
}

TEST(flashSettings, UnreadableFileSaysWhy) {
    TempDir dir;
    // The file is never created, so opened must be false, unlike for the empty file above, which
    // opens and merely lacks its values.
    const auto r = flash::readSettings(dir / "none.dat");
    EXPECT_FALSE(r.opened);
    EXPECT_NE(r.problem().find("none.dat"), std::string::npos);
}

TEST(flashTitle, IdentifierRightAlignedFromColumn48) {
    struct Case {
        const char* id;
        const char* title;
    };
    // The identifier fills columns 48 to 52 from the right, so "7" has four blanks before it in
    // its field. A longer one starts at column 48 and runs over what follows: ABCDEFG covers the
    // dash. The title stays 70 characters long, which leaves 70 - 47 = 23 of the 26 letters, A to
    // W.
    const Case cases[] = {
        {"", "                           QORVENT Fluorometer       -   Signals in mV"},
        {"7", "                           QORVENT Fluorometer     7 -   Signals in mV"},
        {"ABC", "                           QORVENT Fluorometer   ABC -   Signals in mV"},
        {"ABCDE", "                           QORVENT Fluorometer ABCDE -   Signals in mV"},
        {"ABCDEFG", "                           QORVENT Fluorometer ABCDEFG   Signals in mV"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "                           QORVENT Fluorometer ABCDEFGHIJKLMNOPQRSTUVW"},
    };
    for (const Case& c : cases) {
        const std::string title = flash::dataFileTitle(c.id);
        EXPECT_EQ(title, c.title) << c.id;
        EXPECT_EQ(title.size(), 70u);
    }
}

}  // namespace
