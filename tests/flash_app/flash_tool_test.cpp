/*
 * Runs the flash tool on a headless runtime: a test writes a calibration file, queues answers for
 * the popups, starts the tool or clicks a control, and then checks the recorded popups, the panel
 * and the files on disk. Answers must be queued before the call that raises the popups, in the
 * order in which the tool will ask. The project folder stands for the tool's default directory,
 * while most card images and data files lie in the temporary folder above it. Recorded popups pile
 * up, so a test with several rounds clears them in between or looks at the last one.
 */
#include "flash/app/flash_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ui/headless_runtime.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/files.h"

namespace {

using Popup = ui::HeadlessRuntime::PopupKind;
using flash::PANEL_BUSY;
using flash::PANEL_EXTRACT;
using flash::PANEL_FORMAT;
using flash::PANEL_QUIT;
using flash::PANEL_RECORDS;
using flash::PANEL_RETRIEVE;

// Writes a card image whose records are one minute apart, so five of them run from 08:00:00 to
// 08:04:00 in the expected texts. Ten blank slots follow the records.
void writeCard(const fs::path& path, int records) {
    fixtures::CardImageWriter card(path);
    fixtures::Stamp stamp;
    for (int i = 0; i < records; ++i) {
        fixtures::CardRecord r;
        r.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(40, 200),
                   fixtures::lampBlockOf(40, 300), fixtures::lampBlockOf(40, 400)};
        r.stamp = stamp;
        card.slot(fixtures::cardSlot(r));
        stamp = fixtures::advance(stamp, 60);
    }
    // A run of ten blank slots is enough to end a reading; the retrieval test below puts records
    // behind such a run and sees them left out of the first file.
    card.blanks(10);
    card.close();
}

// Gives each test its own temporary folder, runtime and tool. SetUp() does not start the tool, so
// that a test can first put a calibration file in place or queue popup answers.
class FlashTool : public ::testing::Test {
  protected:
    void SetUp() override {
        project = dir.path() / "project";
        fs::create_directories(project);
        ui.SetProjectDir(project);
        // start() asks again and again until it has a calibration file, so a test that queues too
        // few answers needs this limit to come to an end.
        ui.SetUnansweredLimit(5);
    }

    // The identifier A123 and the gain 10 are fixed here; the title and panel texts expected below
    // rest on that identifier.
    void calibration(int loggerType, const std::string& name = "Calibrat.dat") {
        fixtures::writeFile(project / name, fixtures::calibrationText("A123", 10.0, loggerType));
    }

    int start() { return flash::start(tool); }

    // The order of these members matters: tool is built on ui, so ui must be declared before it
    // and outlives it. dir comes first and is therefore removed last.
    TempDir dir;
    fs::path project;
    ui::HeadlessRuntime ui;
    flash::Tool tool{ui};
};

TEST_F(FlashTool, StartsQuietlyWithTheCalibrationFileBesideIt) {
    // Upper case here, "Calibrat.dat" by default: the tool has to find the file under either
    // spelling, also where the file system tells them apart.
    calibration(0, "CALIBRAT.DAT");
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(ui.Popups().empty());
    EXPECT_EQ(tool.settings.identifier, "A123");
    // Offset 47 is column 48 of the title. A123 is right-aligned in five places, which gives one
    // blank before it, and the sixth character is the blank after the field.
    EXPECT_EQ(tool.settings.title.substr(47, 6), " A123 ");
    for (int c : {PANEL_EXTRACT, PANEL_RETRIEVE, PANEL_FORMAT, PANEL_QUIT})
        EXPECT_TRUE(ui.Visible(tool.panel, c)) << c;
    EXPECT_EQ(ui.Text(tool.panel, flash::PANEL_SOURCE), "Reading a card image of instrument A123");
}

TEST_F(FlashTool, TextExportsHideTheCardCommands) {
    for (int type : {2, 3}) {
        // Each type gets a new runtime and tool, so that nothing hidden or set for type 2 carries
        // over to type 3. The calibration file in the project folder is rewritten for each.
        ui::HeadlessRuntime runtime;
        runtime.SetProjectDir(project);
        calibration(type);
        flash::Tool t(runtime);
        ASSERT_EQ(flash::start(t), 0);
        EXPECT_FALSE(runtime.Visible(t.panel, PANEL_RETRIEVE));
        EXPECT_FALSE(runtime.Visible(t.panel, PANEL_FORMAT));
        EXPECT_TRUE(runtime.Visible(t.panel, PANEL_EXTRACT));
        // A text export starts the decoder with four lamps and the conductivity in block 1; an
        // input read as a card starts with 0 for both, as the test for logger type 4 checks.
        EXPECT_EQ(t.decoder.lamps.count, 4);
        EXPECT_EQ(t.decoder.conductivityBlock, 1);
        EXPECT_NE(runtime.Text(t.panel, flash::PANEL_SOURCE).find(type == 2 ? "Tavolex" : "comma"),
                  std::string::npos);
    }
}

TEST_F(FlashTool, AsksForACalibrationFileUntilOneIsChosen) {
    const fs::path elsewhere = dir.path() / "other.dat";
    fixtures::writeFile(elsewhere, fixtures::calibrationText("B7", 0.0, 1));
    // Three rounds are queued: a cancel with a "no" to ending flash, a file that does not exist,
    // and a good file. Each round shows a warning and a file popup, and the cancel adds one
    // question, so 3 * 2 + 1 = 7 popups are expected.
    ui.QueueFileCancel();
    ui.QueueConfirm(0);  // not ending flash
    ui.QueueFile(dir.path() / "missing.dat");
    ui.QueueFile(elsewhere);
    ASSERT_EQ(start(), 0);

    // A copy, not a reference, because the question at index 2 is taken out below to leave plain
    // pairs of warning and file popup for the loop.
    std::vector<ui::HeadlessRuntime::Popup> popups = ui.Popups();
    ASSERT_EQ(popups.size(), 7u);
    EXPECT_EQ(popups[2].kind, Popup::Confirm);
    EXPECT_EQ(popups[2].text,
              "No calibration file was chosen, and flash cannot work without one.\n\nEnd flash?");
    popups.erase(popups.begin() + 2);
    for (size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(popups[i].kind, Popup::Message);
        EXPECT_EQ(popups[i].title, "WARNING");
        EXPECT_EQ(popups[i].text, "There is no CALIBRAT.DAT file in the default directory.");
        const auto& request = popups[i + 1].request;
        EXPECT_EQ(request.title, "No CALIBRAT.DAT in default directory. Locate a valid one.");
        EXPECT_EQ(request.defaultFile, "*.dat");
        EXPECT_EQ(request.typeList, "Calibrat.dat");
        EXPECT_EQ(request.directory, project);
        EXPECT_FALSE(request.allowMakeDirectory);
    }
    EXPECT_EQ(tool.calibrationPath, elsewhere);
    EXPECT_EQ(tool.settings.identifier, "B7");
    EXPECT_EQ(tool.settings.loggerType, 1);
}

// Without a calibration file there is a way out that is no kill: a cancel offers to end flash,
// whether no file was there or the one there cannot be read.
TEST_F(FlashTool, WithoutACalibrationFileACancelEndsFlash) {
    for (bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "too large to be one" : "none there");
        // Blanks alone would lack every value too, but at 40000 bytes the file is turned down for
        // its size, which leads to the same popups as no file at all.
        if (unreadable) fixtures::writeFile(project / "Calibrat.dat", std::string(40000, ' '));
        ui::HeadlessRuntime runtime;
        runtime.SetProjectDir(project);
        runtime.QueueFileCancel();
        runtime.QueueConfirm(1);
        runtime.QueueEvent(-1, -1, 0);  // an event loop run would take it
        // Ending flash by choice is no failure, so run() returns 0 here as it does after a normal
        // quit.
        EXPECT_EQ(flash::run(runtime), 0);
        EXPECT_EQ(runtime.PendingEvents(), 1u) << "the event loop ran";
        ASSERT_EQ(runtime.Popups().size(), 3u);
        EXPECT_EQ(runtime.Popups()[2].kind, Popup::Confirm);
        // Both queued answers were enough: after the "yes" the tool must not go round and ask for
        // a file again.
        EXPECT_EQ(runtime.UnansweredPopups(), 0);
    }
}

// A "Calibrat.dat" far larger than any calibration file is not read: the user is told why and
// picks another.
TEST_F(FlashTool, ACalibrationFileTooLargeToBeOneIsNamedAndAnotherAsked) {
    // The text begins as a complete calibration file, so only the blanks that follow, and the size
    // they give it, can be the reason for refusing it.
    fixtures::writeFile(project / "Calibrat.dat",
                        fixtures::calibrationText("A123", 10.0, 0) + std::string(40000, ' '));
    const fs::path elsewhere = dir.path() / "other.dat";
    fixtures::writeFile(elsewhere, fixtures::calibrationText("B7", 0.0, 1));
    ui.QueueFile(elsewhere);
    ASSERT_EQ(start(), 0);
    // The warning and the file popup only: the first file chosen is good, so there is no second
    // round.
    ASSERT_EQ(ui.Popups().size(), 2u);
    EXPECT_EQ(ui.Popups()[0].title, "WARNING");
    EXPECT_NE(ui.Popups()[0].text.find((project / "Calibrat.dat").string() +
                                       " is not a calibration file"),
              std::string::npos)
        << ui.Popups()[0].text;
    EXPECT_EQ(tool.calibrationPath, elsewhere);
    EXPECT_EQ(tool.settings.identifier, "B7");
}

TEST_F(FlashTool, SaysWhatTheCalibrationFileLacks) {
    // The line ends after the identifier X, so the marker is missing and with it both values that
    // are looked for behind it.
    fixtures::writeFile(project / "Calibrat.dat",
                        "Calibration constants - QORVENT-9 fluorometer X\r\n");
    // An incomplete file is accepted, unlike a missing or oversized one: start() succeeds without
    // asking for another and one message names what was lacking.
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_EQ(ui.Popups()[0].title, "Calibrat.dat");
    EXPECT_EQ(ui.Popups()[0].text,
              "The calibration file lacks the line ending \"L1 to L4 lines\", the conductimeter "
              "gain, the logger type; the gain is taken as 0 and the logger type as 0.");
}

TEST_F(FlashTool, ExtractsACardIntoTheChosenDataFile) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    writeCard(dir.path() / "flashcar.dat", 5);
    // The tool asks for the input first and the output second, so the two files have to be queued
    // in this order.
    ui.QueueFile(dir.path() / "flashcar.dat");
    ui.QueueFile(dir.path() / "run.mv");
    ASSERT_EQ(ui.Click(tool.panel, PANEL_EXTRACT), 0);

    const auto& popups = ui.Popups();
    ASSERT_EQ(popups.size(), 3u);
    EXPECT_EQ(popups[0].request.title, "Read an existing FLASHCAR file");
    EXPECT_EQ(popups[0].request.defaultFile, "");
    EXPECT_EQ(popups[1].request.title, "Save data file as:");
    EXPECT_EQ(popups[1].request.typeList, "*.mv");
    EXPECT_EQ(popups[1].request.directory, project);
    // What was written, and where.
    EXPECT_EQ(popups[2].title, "Extraction");
    EXPECT_EQ(popups[2].text, "5 records written to " + (dir.path() / "run.mv").string() +
                                  " (first 17/12/14-08:00:00, last 17/12/14-08:04:00)");
    const auto lines = crlfLines(readFile(dir.path() / "run.mv"));
    // Three heading lines and five records make eight lines. Record n is therefore at index n + 2,
    // and the fifth is lines[7].
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], tool.settings.title);
    EXPECT_EQ(lines[7].substr(0, 23), "    5 17/12/14-08:04:00");
    EXPECT_EQ(ui.Int(tool.panel, PANEL_RECORDS), 5);
}

// A slot of 0xFF among the records stops the extraction; the user is told where and why, and
// asked whether to read the records after it into another data file.
TEST_F(FlashTool, AStopWithRecordsBehindItOffersThemInAnotherDataFile) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    writeCard(dir.path() / "flashcar.dat", 10);
    {
        // Opened for reading and writing to change the card in place; with out alone the stream
        // would empty the file first.
        std::fstream card(dir.path() / "flashcar.dat",
                          std::ios::in | std::ios::out | std::ios::binary);
        // Slots are 512 bytes long and counted from 0, so this overwrites the fifth record. Slots
        // 0 to 3 give the 4 records of run.mv, and slots 5 to 9 are the 5 that remain.
        card.seekp(4 * 512);
        card << std::string(512, '\xff');
    }
    for (int yes : {0, 1}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        // A run.mv left by the first round would bring up the question about replacing it, which
        // would take the answer queued for the rest of the card.
        fs::remove(dir.path() / "run.mv");
        ui.ClearPopups();
        ui.QueueFile(dir.path() / "flashcar.dat");
        ui.QueueFile(dir.path() / "run.mv");
        ui.QueueConfirm(yes);
        if (yes) ui.QueueFile(dir.path() / "rest.mv");
        ui.Click(tool.panel, PANEL_EXTRACT);
        const auto& popups = ui.Popups();
        // Input, output and question make three popups; a "yes" adds the second save popup and the
        // closing message.
        ASSERT_EQ(popups.size(), yes ? 5u : 3u);
        EXPECT_EQ(popups[2].kind, Popup::Confirm);
        EXPECT_EQ(popups[2].title, "Read the rest of the card?");
        EXPECT_EQ(popups[2].text,
                  "4 records written to " + (dir.path() / "run.mv").string() +
                      " (first 17/12/14-08:00:00, last 17/12/14-08:03:00)\n\nThe extraction "
                      "stopped at slot 4 of flashcar.dat: it holds no record (its first byte is "
                      "0xFF). 5 more records follow on the card from slot 5, not in run.mv.\n\n"
                      "Read them into another file?");
        EXPECT_EQ(crlfLines(readFile(dir.path() / "run.mv")).size(), 3u + 4u);
        if (!yes) continue;
        EXPECT_EQ(popups[3].request.title, "Save the records from slot 5 as:");
        EXPECT_EQ(popups[3].request.defaultFile, "run-slot5.mv");
        EXPECT_EQ(popups[3].request.directory, dir.path());
        EXPECT_EQ(popups[4].title, "Extraction");
        EXPECT_EQ(popups[4].text.substr(0, 21), "5 records written to ");
        EXPECT_EQ(crlfLines(readFile(dir.path() / "rest.mv")).size(), 3u + 5u);
        // The file written last is the one remembered, so after a "yes" this is the rest of the
        // card and no longer run.mv.
        EXPECT_EQ(tool.lastDataFile, dir.path() / "rest.mv");
    }
}

TEST_F(FlashTool, ATypedNameWithoutEndingBecomesADataFile) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    writeCard(dir.path() / "flashcar.dat", 2);
    ui.QueueFile(dir.path() / "flashcar.dat");
    ui.QueueFile(dir.path() / "run1");
    ui.Click(tool.panel, PANEL_EXTRACT);
    EXPECT_EQ(ui.Popups().size(), 3u);
    EXPECT_FALSE(fs::exists(dir.path() / "run1"));
    EXPECT_EQ(crlfLines(readFile(dir.path() / "run1.mv")).size(), 5u);

    // Replacing the earlier "run1.mv" is asked here, whether the name was typed without its
    // ending or in full: the save popup leaves that question to the tool.
    const std::string earlier = readFile(dir.path() / "run1.mv");
    // One record more than before, so a run1.mv replaced by mistake would differ from the copy in
    // earlier.
    writeCard(dir.path() / "flashcar.dat", 3);
    for (const char* typed : {"run1", "run1.mv"}) {
        SCOPED_TRACE(typed);
        ui.ClearPopups();
        ui.QueueFile(dir.path() / "flashcar.dat");
        ui.QueueFile(dir.path() / typed);
        ui.QueueConfirm(0);
        ui.QueueFileCancel();
        ui.Click(tool.panel, PANEL_EXTRACT);
        // Input, output, question and output again. The cancel in the last one ends the extraction
        // without a closing message.
        ASSERT_EQ(ui.Popups().size(), 4u);
        EXPECT_EQ(ui.Popups()[2].kind, Popup::Confirm);
        EXPECT_EQ(ui.Popups()[2].title, "Replace run1.mv?");
        EXPECT_EQ(ui.Popups()[2].text, "run1.mv already exists. Do you want to replace it?");
        EXPECT_EQ(ui.Popups()[2].preset, ui::CONFIRM_DEFAULT_NO) << "Enter replaces nothing";
        // "No" asks for another name, which the user may cancel.
        EXPECT_EQ(ui.Popups()[3].request.title, "Save data file as:");
        EXPECT_EQ(readFile(dir.path() / "run1.mv"), earlier);
    }
    // Another name after "no": the extraction goes on into it.
    ui.ClearPopups();
    // Here the answer after the "no" is a new name, so a closing message follows as the fifth
    // popup and run2.mv gets 3 heading lines and 3 records.
    ui.QueueFile(dir.path() / "flashcar.dat");
    ui.QueueFile(dir.path() / "run1.mv");
    ui.QueueConfirm(0);
    ui.QueueFile(dir.path() / "run2.mv");
    ui.Click(tool.panel, PANEL_EXTRACT);
    ASSERT_EQ(ui.Popups().size(), 5u);
    EXPECT_EQ(ui.Popups()[4].title, "Extraction");
    EXPECT_EQ(readFile(dir.path() / "run1.mv"), earlier);
    EXPECT_EQ(crlfLines(readFile(dir.path() / "run2.mv")).size(), 6u);

    // The card image's name typed for the data file: refused before any question, and the
    // card stays a card.
    const std::string card = readFile(dir.path() / "flashcar.dat");
    ui.ClearPopups();
    ui.QueueFile(dir.path() / "flashcar.dat");
    // The spelling differs from the card on disk, so on a file system that tells cases apart this
    // is a file that does not exist. The refusal therefore has to go by the name, whatever its
    // case, and not by comparing files.
    ui.QueueFile(dir.path() / "FLASHCAR.DAT");
    ui.Click(tool.panel, PANEL_EXTRACT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[2].title, "Extraction");
    EXPECT_NE(ui.Popups()[2].text.find("FLASHCAR.DAT is named as a card image"), std::string::npos)
        << ui.Popups()[2].text;
    EXPECT_EQ(readFile(dir.path() / "flashcar.dat"), card);
}

TEST_F(FlashTool, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    // The ending .mv keeps the rule about card image names out of this test, so that the refusal
    // can only come from output and input being one file.
    writeCard(dir.path() / "card.mv", 3);
    const std::string card = readFile(dir.path() / "card.mv");
    ui.QueueFile(dir.path() / "card.mv");
    // The extra "." makes the two paths unequal as written although they lead to the same file, so
    // comparing the paths as they stand would let the card be overwritten.
    ui.QueueFile(dir.path() / "." / "card.mv");
    ui.Click(tool.panel, PANEL_EXTRACT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[2].title, "Extraction");
    EXPECT_NE(ui.Popups()[2].text.find("is the input file"), std::string::npos);
    EXPECT_EQ(readFile(dir.path() / "card.mv"), card);
}

// One rule for a logger type flash does not know: its input is a card image, so the card's
// commands show and the decoder starts as for a card; the user is told the type is unknown.
TEST_F(FlashTool, LoggerTypesAboveThreeReadACardAndAreNamedUnknown) {
    // 4 is the first value above the known types 0 to 3.
    calibration(4);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_EQ(ui.Popups()[0].title, "Calibrat.dat");
    EXPECT_EQ(ui.Popups()[0].text,
              "The calibration file's logger type 4 is none flash knows (0 with datalogger, 1 no "
              "datalogger, 2 Tavolex logger, 3 comma-separated export): its input is read as a "
              "card image, as for 0 and 1.");
    EXPECT_EQ(ui.Text(tool.panel, flash::PANEL_SOURCE),
              "Reading a card image of instrument A123 (logger type 4 is unknown)");
    EXPECT_TRUE(ui.Visible(tool.panel, PANEL_RETRIEVE));
    EXPECT_TRUE(ui.Visible(tool.panel, PANEL_FORMAT));
    // These are the card's starting values; a text export would have 4 and 1 here.
    EXPECT_EQ(tool.decoder.lamps.count, 0);
    EXPECT_EQ(tool.decoder.conductivityBlock, 0);
    writeCard(dir.path() / "flashcar.dat", 2);
    ui.ClearPopups();
    ui.QueueFile(dir.path() / "flashcar.dat");
    ui.QueueFile(dir.path() / "run.mv");
    ui.Click(tool.panel, PANEL_EXTRACT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[0].request.title, "Read an existing FLASHCAR file");
    EXPECT_EQ(crlfLines(readFile(dir.path() / "run.mv")).size(), 5u);
}

TEST_F(FlashTool, TextExportsAskForATextFile) {
    calibration(2);
    ASSERT_EQ(start(), 0);
    // The cancel ends the extraction at its first popup, which is enough to see that the title
    // asks for a TXT file and not for a FLASHCAR file.
    ui.QueueFileCancel();
    ui.Click(tool.panel, PANEL_EXTRACT);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_EQ(ui.Popups()[0].request.title, "Read an existing TXT file");
}

TEST_F(FlashTool, CancelledOrFailedExtractionsWriteNothing) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    writeCard(dir.path() / "flashcar.dat", 3);

    ui.QueueFile(dir.path() / "flashcar.dat");
    // The input is chosen and only the output cancelled, so two popups are recorded and no message
    // follows them.
    ui.QueueFileCancel();
    ui.Click(tool.panel, PANEL_EXTRACT);
    EXPECT_EQ(ui.Popups().size(), 2u) << "a cancel is not an error";

    ui.ClearPopups();
    ui.QueueFile(dir.path() / "flashcar.dat");
    // The folder is not created on the way: the failure is reported with its path, and the disk
    // stays as it was.
    ui.QueueFile(dir.path() / "no-such-folder" / "run.mv");
    ui.Click(tool.panel, PANEL_EXTRACT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[2].title, "Extraction");
    EXPECT_NE(ui.Popups()[2].text.find("no-such-folder"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "no-such-folder"));
}

TEST_F(FlashTool, RetrievalWritesRetreiveDatInTheWorkingFolder) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    writeCard(dir.path() / "flashcar.dat", 4);
    // Retrieval writes into the current folder of the process, not into the project folder. That
    // folder is shared by all tests in the program, so it is put back right after the click,
    // before any check can leave the test early.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    ui.QueueFile(dir.path() / "flashcar.dat");
    ui.Click(tool.panel, PANEL_RETRIEVE);
    fs::current_path(before);

    EXPECT_EQ(ui.Popups()[0].request.title, "Read an existing FLASHCAR file");
    // Three heading lines and four records. No output name was asked for, which is why the popups
    // are just the input and the closing message.
    EXPECT_EQ(crlfLines(readFile(dir.path() / "retreive.dat")).size(), 7u);
    ASSERT_EQ(ui.Popups().size(), 2u);
    EXPECT_NE(ui.Popups()[1].text.find("4 records"), std::string::npos) << ui.Popups()[1].text;

    // Records after ten blank slots are offered, into a file of the user's choice.
    {
        fixtures::CardImageWriter card(dir.path() / "flashcar.dat");
        fixtures::Stamp stamp;
        for (int i = 0; i < 15; ++i) {
            fixtures::CardRecord r;
            r.stamp = stamp = fixtures::advance(stamp, 60);
            // Slots 0 to 2 hold records, 3 to 12 are the ten blanks, and 13 and 14 hold records
            // again. Hence 3 records in retreive.dat and an offer of 2 more from slot 13.
            card.slot(i >= 3 && i < 13 ? fixtures::blankSlot() : fixtures::cardSlot(r));
        }
        card.close();
    }
    ui.ClearPopups();
    fs::current_path(dir.path());
    ui.QueueFile(dir.path() / "flashcar.dat");
    ui.QueueConfirm(1);
    ui.QueueFile(dir.path() / "later.dat");
    ui.Click(tool.panel, PANEL_RETRIEVE);
    fs::current_path(before);
    // Input, offer, save popup and closing message. The retreive.dat of the first retrieval is
    // replaced without a question, or there would be a fifth popup.
    ASSERT_EQ(ui.Popups().size(), 4u);
    EXPECT_NE(ui.Popups()[1].text.find("2 more records follow on the card from slot 13, not in "
                                       "retreive.dat."),
              std::string::npos)
        << ui.Popups()[1].text;
    EXPECT_EQ(ui.Popups()[2].request.defaultFile, "retreive-slot13.dat");
    EXPECT_EQ(crlfLines(readFile(dir.path() / "retreive.dat")).size(), 3u + 3u);
    EXPECT_EQ(crlfLines(readFile(dir.path() / "later.dat")).size(), 3u + 2u);
}

TEST_F(FlashTool, FormattingAsksFirstAndWritesABlankImageBesideTheAcceptedName) {
    calibration(0);
    ASSERT_EQ(start(), 0);

    ui.QueueConfirm(0);
    ui.Click(tool.panel, PANEL_FORMAT);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_EQ(ui.Popups()[0].title, "Old data will be erased");
    EXPECT_EQ(ui.Popups()[0].text, "Initialize Compact Flash?");
    EXPECT_EQ(ui.Popups()[0].preset, ui::CONFIRM_DEFAULT_NO) << "Enter erases no card";
    // The busy sign has to be off again however the command ends; it is checked after a "no" here,
    // after a finished image below and after a failure in the next test.
    EXPECT_EQ(ui.Int(tool.panel, PANEL_BUSY), 0);

    ui.ClearPopups();
    ui.QueueConfirm(1);
    // Only the folder of the accepted name counts: the image is written beside it as flashcar.dat,
    // and data.dat itself is never created.
    ui.QueueFile(dir.path() / "data.dat");
    ui.Click(tool.panel, PANEL_FORMAT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[2].text,
              "Blank card image written to " + (dir.path() / "flashcar.dat").string());
    const auto& request = ui.Popups()[1].request;
    EXPECT_EQ(request.title, "Please locate your Flash card drive and accept file name");
    EXPECT_EQ(request.defaultFile, "flashcar.dat");
    EXPECT_TRUE(request.allowMakeDirectory);
    // Not a save popup, which would ask about replacing the old card a second time.
    EXPECT_EQ(request.button, ui::VAL_SELECT_BUTTON);
    // 61440000 bytes are 120000 slots of 512 bytes.
    EXPECT_EQ(fs::file_size(dir.path() / "flashcar.dat"), 61440000u);
    EXPECT_FALSE(fs::exists(dir.path() / "data.dat"));
    EXPECT_EQ(ui.Int(tool.panel, PANEL_RECORDS), 60000);
    EXPECT_EQ(ui.Int(tool.panel, PANEL_BUSY), 0);
}

TEST_F(FlashTool, FormattingIntoAMissingFolderIsReported) {
    calibration(0);
    ASSERT_EQ(start(), 0);
    ui.QueueConfirm(1);
    // The folder "gone" does not exist, so the third popup is the report of the failure instead of
    // the name of a finished image.
    ui.QueueFile(dir.path() / "gone" / "flashcar.dat");
    ui.Click(tool.panel, PANEL_FORMAT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[2].title, "Card formatting");
    EXPECT_EQ(ui.Int(tool.panel, PANEL_BUSY), 0);

    // A pipe under the image's name: named as what it is, and where to format instead.
    ASSERT_EQ(::mkfifo((dir.path() / "flashcar.dat").c_str(), 0644), 0);
    ui.ClearPopups();
    ui.QueueConfirm(1);
    // The name chosen is not the pipe's, but formatting writes to flashcar.dat in the same folder
    // and so meets the pipe there. Opening a pipe for writing can wait without end for a reader,
    // so it has to be recognised beforehand.
    ui.QueueFile(dir.path() / "card.dat");
    ui.Click(tool.panel, PANEL_FORMAT);
    ASSERT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(ui.Popups()[2].text, (dir.path() / "flashcar.dat").string() +
                                       " is a pipe, not a card image, and stands where formatting "
                                       "writes one; remove it, or format another folder");
}

TEST_F(FlashTool, QuitEndsTheRun) {
    EXPECT_EQ(flash::panelDef().closeControl, PANEL_QUIT);
    calibration(0);
    // run() is given only the runtime, so the fixture's own tool never learns the handle of the
    // panel it opens. The action is queued to run later and looks the panel up by its file and
    // number at that moment.
    ui.QueueAction([&] { ui.Click(ui.FindPanel(flash::kPanelFile, flash::PANEL), PANEL_QUIT); });
    EXPECT_EQ(flash::run(ui), 0);
    EXPECT_TRUE(ui.QuitCalled());
    const int panel = ui.FindPanel(flash::kPanelFile, flash::PANEL);
    EXPECT_EQ(panel, -1) << "the panel is discarded at the end";
}

}  // namespace

TEST_F(FlashTool, PlotOffersTheDataFileJustWrittenAndOpensTheChosenOne) {
    calibration(0);
    std::vector<fs::path> shown;
    // Takes the place of the plot window and records each data file it is given, so the test sees
    // both what would be shown and how often.
    tool.showPlot = [&](const fs::path& data, plot::DateOrder written,
                        const fs::path& calibration) {
        shown.push_back(data);
        EXPECT_EQ(written, plot::DateOrder::YearFirst);
        // The window offers concentrations through the calibration file in use.
        EXPECT_EQ(calibration, tool.calibrationPath);
        EXPECT_FALSE(calibration.empty());
    };
    ASSERT_EQ(start(), 0);
    // Before any extraction: the project directory's data files.
    ui.QueueFileCancel();
    // The cancelled popup must not reach showPlot; shown stays empty.
    ASSERT_EQ(ui.Click(tool.panel, flash::PANEL_PLOT), 0);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_EQ(ui.Popups()[0].request.title, "Plot a data file");
    EXPECT_EQ(ui.Popups()[0].request.directory, project);
    EXPECT_EQ(ui.Popups()[0].request.defaultFile, "*.mv");
    EXPECT_TRUE(shown.empty());

    writeCard(dir.path() / "flashcar.dat", 3);
    fs::create_directories(dir.path() / "runs");
    ui.QueueFile(dir.path() / "flashcar.dat");
    // A folder of its own, apart from the project folder and the card's folder, so that the
    // directory offered next can only come from the data file just written.
    ui.QueueFile(dir.path() / "runs" / "run.mv");
    ASSERT_EQ(ui.Click(tool.panel, PANEL_EXTRACT), 0);
    ui.QueueFile(dir.path() / "runs" / "run.mv");
    ASSERT_EQ(ui.Click(tool.panel, flash::PANEL_PLOT), 0);
    // Popups are not cleared in this test, so the latest request is at the back.
    const auto& request = ui.Popups().back().request;
    EXPECT_EQ(request.directory, dir.path() / "runs");
    EXPECT_EQ(request.defaultFile, "run.mv");
    EXPECT_FALSE(request.restrictExtension);
    EXPECT_EQ(shown, std::vector<fs::path>{dir.path() / "runs" / "run.mv"});

    // A pipe is named, not read: it would never end.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.mv").c_str(), 0644), 0);
    ui.QueueFile(dir.path() / "pipe.mv");
    ASSERT_EQ(ui.Click(tool.panel, flash::PANEL_PLOT), 0);
    EXPECT_EQ(ui.Popups().back().title, "Plot");
    EXPECT_EQ(ui.Popups().back().text,
              (dir.path() / "pipe.mv").string() + " is a pipe, not a file");
    // Still the one file from before: the pipe led to a message and never to showPlot.
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(FlashTool, PlotTellsThatACommaSeparatedExportsDatesAreDayFirst) {
    calibration(3);
    std::vector<plot::DateOrder> told;
    // Only the date order is of interest here, so the two paths are left unnamed.
    tool.showPlot = [&](const fs::path&, plot::DateOrder written, const fs::path&) {
        told.push_back(written);
    };
    ASSERT_EQ(start(), 0);
    // An empty file will do, since its content does not decide the date order: that follows from
    // logger type 3, while type 0 in the test above gives YearFirst for a file with the same
    // ending.
    fixtures::writeFile(dir.path() / "export.mv", "");
    ui.QueueFile(dir.path() / "export.mv");
    ASSERT_EQ(ui.Click(tool.panel, flash::PANEL_PLOT), 0);
    EXPECT_EQ(told, std::vector<plot::DateOrder>{plot::DateOrder::DayFirst});
}
