// `qorvent plot` run as a process: the pictures it writes show the series, and every wrong
// input ends with a message and without touching any file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/calfile.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"
#include "tests/plot/data_fixture.h"
#include "tests/plot/qt_application.h"
#include "tests/support/files.h"
#include "tests/support/qorvent_run.h"

namespace {

using Outcome = QorventOutcome;

// The command runs with the test's own folder, so the tests name files relatively and the expected
// messages hold names such as run.mv without a path that changes from run to run. The arguments
// are one command line: a value with a space in it needs quotes, as the injection time of the
// breakthrough case has.
Outcome qorvent(const TempDir& dir, const std::string& args) {
    return runQorvent(dir.path(), args);
}

// A variable of this process's environment, which the programs it starts inherit, set (or taken
// out, without a value) for the object's life.
class EnvironmentVariable {
  public:
    // The name is kept as a bare pointer and is used again by the destructor, so it must outlive
    // the object; a string literal does.
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The earlier value is copied before the variable changes, since the text getenv points to
        // may not survive setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is taken out again, not left behind empty: a program
    // can tell the two apart.
    ~EnvironmentVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, at the end of its own life, possibly over
    // a value set since.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Pixels of a colour (lines and legend marks; axes, grid and text are grey) in the upper half
// of the picture, and the pixel columns they stand in.
struct Coloured {
    int pixels = 0;
    std::set<int> columns;
};
// Rows are counted from the top, so a 400 pixel picture is searched in rows 0 to 199, where the
// high values of a rising axis stand.
Coloured colouredInUpperHalf(const QImage& image) {
    Coloured found;
    for (int y = 0; y < image.height() / 2; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey has equal red, green and blue and gives 0, while pure red gives 255 + 0 = 255.
            // The margin of 60 leaves out faint tints, such as the palest edge pixels of a
            // smoothed line.
            if (std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()) > 60) {
                ++found.pixels;
                found.columns.insert(x);
            }
        }
    return found;
}

// Draws the SVG at one pixel per unit of its view box, so its size and columns can be held against
// the same limits as a PNG's. An unreadable file is recorded as a failure, but the function still
// goes on, because it has to return an image.
QImage svgImage(const fs::path& path) {
    QSvgRenderer svg(QString::fromStdString(path.string()));
    EXPECT_TRUE(svg.isValid());
    QImage image(svg.viewBox().size(), QImage::Format_RGB32);
    // A QImage made from a size alone has undefined pixels; without the fill, leftovers could
    // count as coloured.
    image.fill(Qt::white);
    QPainter painter(&image);
    svg.render(&painter);
    return image;
}

// Each test gets a fixture object of its own and with it a fresh folder, so file names can repeat
// between tests. The application is made once, before the first test, because Qt needs one to draw
// an SVG's text in this process.
class plotCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    TempDir dir;
};

TEST_F(plotCli, AOneRecordPeakInAFullCardReachesThePicture) {
    // 120000 records near 100 mV and one of 2000 mV: the value axis reaches to the peak, the
    // other records stay low, and the upper half holds the peak's narrow spike alone.
    plotfixtures::writeDataFile(dir / "card.mv", 120000, 77777, 2000);
    plotfixtures::writeDataFile(dir / "flat.mv", 120000);
    for (const char* format : {"png", "svg"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("card.") + format;
        // At 800 pixels some 150 records share each column (120000 / 800), so a plot that drew
        // only a sample of them would most likely lose record 77777.
        const Outcome o = qorvent(dir, "plot card.mv --columns tracer1 --size 800x400 -o " + out);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("120000 records plotted in " + out), std::string::npos) << o.out;
        const QImage image = std::string(format) == "png"
                                 ? QImage(QString::fromStdString((dir / out).string()))
                                 : svgImage(dir / out);
        EXPECT_EQ(image.size(), QSize(800, 400));
        const Coloured upper = colouredInUpperHalf(image);
        // The lower limit proves that the spike is tall enough to be seen, the column limit that
        // nothing else coloured reaches the upper half: a spike is a few pixels wide, a raised
        // line would cover hundreds of columns.
        EXPECT_GT(upper.pixels, 40);
        EXPECT_LE(upper.columns.size(), 6u);
    }
    // No output is named here, so the picture takes the data file's name and becomes flat.png. Its
    // tracer moves only between 100 and 103 mV.
    ASSERT_EQ(qorvent(dir, "plot flat.mv --columns tracer1 --size 800x400").status, 0);
    const QImage flat(QString::fromStdString((dir / "flat.png").string()));
    EXPECT_EQ(flat.size(), QSize(800, 400));
    // Without the peak the axis fits the ripple, which then fills the width.
    EXPECT_GT(colouredInUpperHalf(flat).columns.size(), 400u);
}

TEST_F(plotCli, DefaultPictureIsBesideTheDataAndShowsTheTracersAndTurbidity) {
    plotfixtures::writeDataFile(dir / "run.mv", 500);
    const Outcome o = qorvent(dir, "plot run.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    const QImage image(QString::fromStdString((dir / "run.png").string()));
    EXPECT_EQ(image.size(), QSize(1200, 700));
    // Four lines of four colours.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()) > 120)
                colours.insert(c.rgb());
        }
    // Exact colour values are counted, so the blended edge pixels of one line may add more of
    // them. Hence at least four, not exactly four.
    EXPECT_GE(colours.size(), 4u);
}

// The texts an SVG picture shows, in the order drawn.
std::vector<std::string> svgTexts(const fs::path& path) {
    const std::string svg = readFile(path);
    std::vector<std::string> texts;
    // The body moves the position on to the closing tag, from which the next search starts. That
    // tag cannot match again, because a slash stands between its bracket and its name.
    for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at)) {
        const size_t from = svg.find('>', at) + 1;
        at = svg.find("</text>", from);
        texts.push_back(svg.substr(from, at - from));
    }
    return texts;
}

// Texts are compared whole, so a wanted "1" is not satisfied by "0.1" or "100".
bool holds(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

TEST_F(plotCli, ADayFirstFileIsReadInItsDays) {
    // 43 hourly records of a comma-separated export from 14/12/17 08:00: read year first,
    // they would spread over two years.
    plotfixtures::writeDataFile(dir / "export.mv", 44, 0, 0, {3600, true});
    const Outcome o = qorvent(dir, "plot export.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    // The 44 records span 43 hours: 08:00 on the 14th plus 43 hours is 03:00 on the 16th.
    EXPECT_NE(o.out.find("(first 2017-12-14 08:00:00, last 2017-12-16 03:00:00)"),
              std::string::npos)
        << o.out;
    // Told otherwise, the dates are read as told.
    const Outcome told = qorvent(dir, "plot export.mv --dates ymd");
    // The same fields read year first: 14/12/17 becomes 17 December 2014 and 16/12/17 becomes 17
    // December 2016, with the times of day unchanged.
    EXPECT_NE(told.out.find("(first 2014-12-17 08:00:00, last 2016-12-17 03:00:00)"),
              std::string::npos)
        << told.out;
}

TEST_F(plotCli, TheTimeAxisTicksOnRoundHoursAndTheTemperatureAxisSaysWhatItHolds) {
    plotfixtures::writeDataFile(dir / "run.mv", 44, 0, 0, {3600});
    const Outcome o = qorvent(dir, "plot run.mv -o run.svg --columns tracer1,temperature");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto texts = svgTexts(dir / "run.svg");
    std::vector<std::string> ticks;
    for (const auto& t : texts)
        if (t.rfind("2017-", 0) == 0) ticks.push_back(t);
    // The records run from 08:00 on the 14th to 03:00 on the 16th, so six-hour ticks begin at
    // 12:00 and end at midnight of the 16th. A tick at midnight shows the date alone.
    EXPECT_EQ(ticks, (std::vector<std::string>{"2017-12-14 12:00", "2017-12-14 18:00", "2017-12-15",
                                               "2017-12-15 06:00", "2017-12-15 12:00",
                                               "2017-12-15 18:00", "2017-12-16"}));
    // The file holds the temperature channel's mV divided by 10, not degrees.
    EXPECT_TRUE(holds(texts, "Temperature channel (mV ÷ 10)"));
}

TEST_F(plotCli, ACalibrationDrawsTheTracersInPpbAndTurbidityInNtu) {
    // A day of clear water and a turbidity event of 100 NTU, in mV as an instrument of the
    // bundled calibration measures them.
    fixtures::TracerFile f;
    f.records = 288;
    f.tracers = {};
    f.calibration = fixtures::exampleCalibration();
    f.turbidity = {{6 * 3600, 100}};
    f.unit = "mV";
    fixtures::writeTracerFile(dir / "run.mv", f);
    ASSERT_TRUE(qv::writeCalibration(dir / "cal.dat", *f.calibration, {2026, 6, 1}));
    const Outcome mv = qorvent(dir, "plot run.mv -o mv.svg");
    ASSERT_EQ(mv.status, 0) << mv.err;
    // This run without a calibration shows that the mV title is really drawn, which gives the
    // later check for its absence a meaning.
    EXPECT_TRUE(holds(svgTexts(dir / "mv.svg"), "Signal (mV)"));
    const Outcome ppb = qorvent(dir, "plot run.mv -o ppb.svg --calibration cal.dat");
    ASSERT_EQ(ppb.status, 0) << ppb.err;
    EXPECT_NE(ppb.out.find("The tracers in ppb and turbidity in NTU, through the calibration "
                           "file cal.dat: the water blank, the cross-talk"),
              std::string::npos)
        << ppb.out;
    const auto texts = svgTexts(dir / "ppb.svg");
    EXPECT_TRUE(holds(texts, "Tracers (ppb)"));
    EXPECT_TRUE(holds(texts, "Turbidity (NTU)"));
    EXPECT_FALSE(holds(texts, "Signal (mV)"));
    EXPECT_TRUE(holds(texts, "100")) << "the turbidity axis reaches the event's 100 NTU";

    // What the calibration cannot convert is refused before anything is drawn.
    qv::Calibration alike = *f.calibration;
    // Entries 2 and 3 of each lamp become copies of entry 1, so the three respond alike to every
    // lamp and no set of readings can be divided among them.
    for (auto& lamp : alike.lamp)
        for (int k = 2; k <= 3; ++k) lamp[k] = lamp[1];
    ASSERT_TRUE(qv::writeCalibration(dir / "alike.dat", alike, {2026, 6, 1}));
    const Outcome refused = qorvent(dir, "plot run.mv -o refused.svg --calibration alike.dat");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot be told apart"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "refused.svg"));
}

TEST_F(plotCli, ALogAxisLabelsItsLowestDecadeBelowOne) {
    // A conductivity ratio of 0.45: the decades 0.1 and 1.
    plotfixtures::writeDataFile(dir / "run.mv", 50);
    // The logarithm of 0.45 is about -0.35, which lies between the decades -1 and 0, so the axis
    // needs the labels 0.1 and 1. A label rounded to whole numbers would show the lower one as 0.
    ASSERT_EQ(qorvent(dir, "plot run.mv -o run.svg --log --columns conductivity").status, 0);
    const auto texts = svgTexts(dir / "run.svg");
    EXPECT_TRUE(holds(texts, "0.1"));
    EXPECT_TRUE(holds(texts, "1"));
}

TEST_F(plotCli, OneRecordIsCountedAsOne) {
    plotfixtures::writeDataFile(dir / "one.mv", 1);
    const Outcome o = qorvent(dir, "plot one.mv");
    ASSERT_EQ(o.status, 0) << o.err;
    // The singular is part of the check: "1 records plotted" would not match. A single record also
    // leaves the time axis without any span of its own.
    EXPECT_NE(o.out.find("1 record plotted in one.png"), std::string::npos) << o.out;
}

TEST_F(plotCli, SaysNothingOfQtsRuntimeFolderWhenNoneIsSetAndLeavesNoneBehind) {
    plotfixtures::writeDataFile(dir / "run.mv", 20);
    fs::create_directory(dir / "tmp");
    // Qt programs may warn on stderr when this variable is missing, and the run must stay silent
    // even then. Both variables have to be set before the run, which inherits them, and go back
    // when the test ends.
    const EnvironmentVariable noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
    const EnvironmentVariable temporaryFolder("TMPDIR", (dir / "tmp").string());
    const Outcome o = qorvent(dir, "plot run.mv");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // The picture goes beside run.mv, outside tmp, so anything found in here would be a leftover
    // of the run.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(plotCli, WrongInputsSayWhyAndLeaveEveryFileAsItWas) {
    plotfixtures::writeDataFile(dir / "run.mv", 20);
    {
        std::FILE* f = std::fopen((dir / "header.mv").c_str(), "wb");
        std::fputs(plotfixtures::kHeader, f);
        std::fclose(f);
        f = std::fopen((dir / "card.dat").c_str(), "wb");
        // The bytes 0 to 250 in turn include line feeds, so the file does break into lines, none
        // of which is a record.
        for (int i = 0; i < 2000; ++i) std::fputc(i % 251, f);
        std::fclose(f);
        f = std::fopen((dir / "kept.png").c_str(), "wb");
        // This text is no picture at all, so any write to kept.png, even of a valid image, shows
        // in the comparison after each case.
        std::fputs("an earlier picture", f);
        std::fclose(f);
    }
    fs::create_directory(dir / "folder");
    {
        std::FILE* f = std::fopen((dir / "huge.mv").c_str(), "wb");
        std::fputs(plotfixtures::kHeader, f);
        std::fclose(f);
        // The file must be closed first, so that the buffered header is on disk before the size is
        // set. 3 × 2^30 is 3221225472 bytes, which the message gives as 3.2 GB.
        fs::resize_file(dir / "huge.mv", std::uintmax_t{3} << 30);  // sparse
    }
    const std::string data = readFile(dir / "run.mv");
    struct Case {
        const char* args;
        int status;
        const char* says;
    };
    // Status 2 stands for a command line that cannot be carried out, 1 for an input that cannot be
    // read as data, and 3 for a proper data file without records. The spelling ./run.mv checks
    // that the output is recognised as the data file even when the two names differ as text.
    const Case cases[] = {
        {"plot run.mv -o run.mv", 2, "would overwrite the data file"},
        {"plot run.mv -o ./run.mv", 2, "would overwrite the data file"},
        {"plot run.mv -o folder", 2, "is a folder"},
        {"plot run.mv -o run.jpg", 2, ".png or .svg"},
        {"plot run.mv -o kept.png --columns tracer4", 2, "no column \"tracer4\""},
        {"plot run.mv -o kept.png --size 800", 2, "--size"},
        {"plot run.mv -o kept.png --dates mdy", 2, "--dates"},
        {"plot missing.mv -o kept.png", 1, "cannot open missing.mv"},
        {"plot folder -o kept.png", 1, "is a folder"},
        {"plot card.dat -o kept.png", 1, "not one line of card.dat is a record"},
        {"plot header.mv -o kept.png", 3, "holds no records"},
        {"plot huge.mv -o kept.png", 1,
         "huge.mv is 3.2 GB, more than a data file holds (at most 250 MB"},
        {"breakthrough huge.mv --injection '2024-06-01 00:00'", 1,
         "huge.mv is 3.2 GB, more than a data file holds"},
    };
    for (const auto& c : cases) {
        const Outcome o = qorvent(dir, c.args);
        EXPECT_EQ(o.status, c.status) << c.args << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << ": " << o.err;
        EXPECT_EQ(readFile(dir / "run.mv"), data) << c.args;
        EXPECT_EQ(readFile(dir / "kept.png"), "an earlier picture") << c.args;
    }
    // These are names a refused run might have fallen back on: the default beside the data, and
    // the output with the unsupported ending.
    EXPECT_FALSE(fs::exists(dir / "run.png"));
    EXPECT_FALSE(fs::exists(dir / "run.jpg"));
    EXPECT_FALSE(fs::exists(dir / "header.png"));
}

// A retrieval of a card the logger wrote twice, its clock set back between: the two runs cover
// the same times, and the plot says so.
TEST_F(plotCli, RunsThatCoverTheSameTimesAreNamed) {
    {
        fixtures::CardImageWriter card(dir / "card.dat");
        for (int run = 0; run < 2; ++run) {
            // The first run covers 08:00 to 09:59 and the second 09:00 to 10:59, at one record a
            // minute, so they share the hour from 09:00.
            fixtures::Stamp stamp{17, 12, 14, static_cast<int>(8 + run), 0, 0};
            for (int i = 0; i < 120; ++i) {
                fixtures::CardRecord r;
                r.stamp = stamp;
                card.slot(fixtures::cardSlot(r));
                stamp = fixtures::advance(stamp, 60);
            }
        }
        card.blanks(12);
    }
    fixtures::writeFile(dir / "cal.dat", fixtures::calibrationText("QV7", 10.0, 0));
    ASSERT_EQ(qorvent(dir, "retrieve --calibration cal.dat card.dat").status, 0);
    const Outcome o = qorvent(dir, "plot retreive.dat -o runs.png");
    // The overlap is a warning only: the picture is still drawn and the status stays 0.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err,
              "qorvent: retreive.dat: The records 1 to 120 (2017-12-14 08:00:00 to 2017-12-14 "
              "09:59:00) and the records 121 to 240 (2017-12-14 09:00:00 to 2017-12-14 10:59:00) "
              "cover the same times: runs of the logger whose times overlap, drawn over each "
              "other. A card's extraction (qorvent extract, and --from-slot for the runs after the "
              "first) gives each run a data file of its own.\n");
}

TEST_F(plotCli, AFolderThatTakesNoFileKeepsTheEarlierPicture) {
    plotfixtures::writeDataFile(dir / "run.mv", 20);
    fs::create_directory(dir / "locked");
    {
        std::FILE* f = std::fopen((dir / "locked" / "run.png").c_str(), "wb");
        std::fputs("an earlier picture", f);
        std::fclose(f);
    }
    // Without the write right no file can be created or renamed in the folder, yet run.png itself
    // stays writable. A plot that wrote straight into the old picture would therefore succeed and
    // destroy it, and this test would fail.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Root, for one, may write here in spite of the permissions, and then the expected failure
    // could not happen.
    if (::access((dir / "locked").c_str(), W_OK) == 0) GTEST_SKIP() << "running with every right";
    const Outcome o = qorvent(dir, "plot run.mv -o locked/run.png");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("locked"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(dir / "locked" / "run.png"), "an earlier picture");
}

TEST_F(plotCli, UnreadableLinesAreNamedAndTheRestIsDrawn) {
    plotfixtures::writeDataFile(dir / "run.mv", 20);
    {
        std::FILE* f = std::fopen((dir / "run.mv").c_str(), "ab");
        std::fputs("   21 17/12/14-08:03:\r\nnot a record\r\n", f);
        std::fclose(f);
    }
    const Outcome o = qorvent(dir, "plot run.mv");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("2 lines of run.mv could not be read and are left out (line 24, 25)"),
              std::string::npos)
        << o.err;
    // The count covers the records drawn, not the lines found: 20, not 22.
    EXPECT_NE(o.out.find("20 records plotted"), std::string::npos);
}

}  // namespace
