// The fieldsetup tool on the headless panel runtime: start-up, cb2, select, the launch of the
// field program and the port probe against the simulated instrument on a pseudo-terminal.
#include "fieldsetup/app/fieldsetup_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ui/headless_runtime.h"
#include "fieldsetup/core/fieldsetup_calibration.h"
#include "simulator/pty_simulator.h"
#include "tests/fieldsetup_app/fieldsetup_test_support.h"

namespace {

using namespace fieldsetup;
using namespace fieldsetup_test;
using Popup = ui::HeadlessRuntime::PopupKind;

// The initialiser runs before main, so the Qt application is registered as a global environment
// before the first test starts. googletest takes ownership of the object; the pointer is kept only
// to give the call a place to run, and nothing here may delete it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplication);

// The selected value of a ring, as the tool reads it.
int ringValue(ui::Runtime& runtime, int panel, int control) {
    // The preset -1 comes back if the call leaves the value untouched. No test here expects a
    // negative ring value, so such a result cannot pass for a real selection.
    int value = -1;
    runtime.GetCtrlVal(panel, control, value);
    return value;
}

// googletest builds this fixture anew for each test, so a test starts with an empty program
// folder, a fresh runtime and a tool that has not been started. The calibration file and the port
// map have to be written before start(tool), which reads the one and probes the ports of the
// other. After that, a test drives the tool by choosing ring entries and clicking controls, then
// checks three things: the popups, the panel and the bytes on disk.
class FieldsetupTool : public ::testing::Test {
  protected:
    void SetUp() override {
        program = dir / "program";
        fs::create_directories(program);
        ui.SetProjectDir(program);
        ui.SetUnansweredLimit(5);
        // The map begins empty, so the probe lists no port unless a test writes its own map before
        // starting the tool. Tests that expect "no port found" rely on this.
        writePortMap(dir.path(), {});
    }
    // The port map folder is set through a free function and not held by the fixture, so it would
    // outlast the test. Clearing it keeps the next user of the com layer from looking in a
    // temporary folder that is gone.
    void TearDown() override { com::SetPortMapDir({}); }

    // Writes the working file, the one beside the program that the tool reads and select rewrites.
    // It may also be called while the tool runs: several tests swap the file this way between
    // start-up and a click.
    void calibration(const std::string& text, const std::string& name = "Calibrat.dat") {
        writeText(program / name, text);
    }
    // Starts the tool and picks the given entries, as the operator would before `select`.
    void startWith(int loggerIndex) {
        // A failed ASSERT in a helper leaves only the helper, so the calling test would carry on
        // without the entry chosen. Choose takes a position in the ring, not a value; for the
        // logger ring the two agree, position 2 being logger type 2.
        ASSERT_EQ(start(tool), 0);
        ui.Choose(tool.panel, PANEL_LOGGER_TYPE, loggerIndex);
    }
    // Joins each popup as "title: text" in the order shown, so a single comparison with a list
    // checks the number of popups, their order, their titles and their full wording.
    std::vector<std::string> popupTexts() const {
        std::vector<std::string> texts;
        for (const auto& p : ui.Popups()) texts.push_back(p.title + ": " + p.text);
        return texts;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: the runtime has to exist before the tool that is given it and must outlive it, and
    // the folder goes last, after everything that may use files in it.
    TempDir dir;
    fs::path program;
    ui::HeadlessRuntime ui;
    Tool tool{ui};
};

// The header check is case-sensitive and wants the word at the very start, yet a bad header only
// brings a warning: the identifier, port and logger type are still read and shown in all three
// cases.
TEST_F(FieldsetupTool, ShowsTheFileBesideItAndWarnsOnlyOfABadHeader) {
    struct Case {
        const char* name;
        std::string firstWord;
        bool warned;
    };
    for (const Case& c : std::vector<Case>{
             {"standard", "Calibration", false},
             {"lower case", "calibration", true},
             {"prefixed", "XCalibration", true},
         }) {
        // Each case has its own runtime and tool in place of the fixture's, so a popup from the
        // case before cannot be counted in this one.
        ui::HeadlessRuntime runtime;
        runtime.SetProjectDir(program);
        std::string text = calibrationText("A123", 4, 2);
        text.replace(text.find("Calibration"), 11, c.firstWord);
        // The upper-case name is the only calibration file in the folder. The tool has to find it
        // regardless of case and then report the name as it stands on disk, which the check of
        // calibrationPath below proves.
        calibration(text, "CALIBRAT.DAT");
        Tool t(runtime);
        ASSERT_EQ(start(t), 0) << c.name;
        EXPECT_EQ(runtime.Text(t.panel, PANEL_IDENTIFIER), "A123") << c.name;
        EXPECT_EQ(runtime.Int(t.panel, PANEL_PORT_IN_USE), 4) << c.name;
        EXPECT_EQ(ringValue(runtime, t.panel, PANEL_LOGGER_TYPE), 2) << c.name;
        EXPECT_EQ(t.calibrationPath, program / "CALIBRAT.DAT") << c.name;
        ASSERT_EQ(runtime.Popups().size(), c.warned ? 1u : 0u) << c.name;
        if (c.warned) {
            EXPECT_EQ(runtime.Popups()[0].title, "Calibrat.dat");
            EXPECT_EQ(runtime.Popups()[0].text, "Corrupted or not present. Select a valid one.");
        }
    }
}

TEST_F(FieldsetupTool, StartsWithoutACalibrationFileAndWritesNothingFromNothing) {
    ASSERT_EQ(start(tool), 0);
    EXPECT_EQ(popupTexts(), std::vector<std::string>{
                                "Calibrat.dat: Corrupted or not present. Select a valid one."});
    EXPECT_EQ(ui.Text(tool.panel, PANEL_IDENTIFIER), "");
    // With no file read, the port in use is shown as 0, which stands for none; the same value
    // appears later for a file that has no port line.
    EXPECT_EQ(ui.Int(tool.panel, PANEL_PORT_IN_USE), 0);
    const auto& labels = ui.Items(tool.panel, PANEL_LOGGER_TYPE);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].label + "|" + labels[1].label + "|" + labels[2].label,
              "with datalogger|no datalogger|Tavolex logger");
    EXPECT_TRUE(ui.Items(tool.panel, PANEL_PORT_LIST).empty());

    // Drops the start-up warning, so the count of one below belongs to the click alone.
    ui.ClearPopups();
    ui.Click(tool.panel, PANEL_SELECT);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_NE(ui.Popups()[0].text.find("Nothing was written"), std::string::npos);
    EXPECT_NE(ui.Popups()[0].text.find((program / "Calibrat.dat").string()), std::string::npos);
    EXPECT_FALSE(fs::exists(program / "Calibrat.dat"));
}

TEST_F(FieldsetupTool, ProbeListsThePortsThatOpenAndReleasesThem) {
    sim::PtySimulator instrument, other;
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    ASSERT_TRUE(other.start(&error)) << error;
    // The map ties port numbers to the simulators' pseudo-terminals. The simulators must be
    // running first, because the device paths come from them, and the map must be in place before
    // start, which does the probing.
    writePortMap(dir.path(), {{3, instrument.devicePath()}, {12, other.devicePath()}});
    calibration(calibrationText("A123", 1, 0));
    ASSERT_EQ(start(tool), 0);

    const auto& ports = ui.Items(tool.panel, PANEL_PORT_LIST);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].label, "COM3");
    EXPECT_EQ(ports[0].value, 3);
    EXPECT_EQ(ports[1].label, "COM12");
    EXPECT_EQ(ports[1].value, 12);
    // The port in use, COM1, is none of them: the ring stands on none, and says so.
    int index = 0;
    // The index is preset to 0, a valid position, so the -1 expected below can only have come from
    // the call.
    ui.GetCtrlIndex(tool.panel, PANEL_PORT_LIST, index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(ui.Text(tool.panel, PANEL_PORT_NOTE),
              "COM1, the port in use, is not among the ports found on this computer: pick the "
              "instrument's port, or Write leaves the port as it is.");
    // Closed again, so that the field program can open the instrument's port.
    EXPECT_EQ(com::GetInQLen(3), com::kErrPortNotOpen);
    EXPECT_EQ(com::GetInQLen(12), com::kErrPortNotOpen);

    // Port 12 and the Tavolex logger written over port 1 and logger 0, and confirmed.
    ui.Choose(tool.panel, PANEL_PORT_LIST, 1);
    // The line above picks position 1 of the port ring, which is COM12 in the list checked
    // earlier, not port 1.
    ui.Choose(tool.panel, PANEL_LOGGER_TYPE, 2);
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(popupTexts(), std::vector<std::string>{
                                "Calibrat.dat: Written to " + (program / "Calibrat.dat").string() +
                                ": serial port 12, logger type 2 (Tavolex logger)."});
    // The expected text comes from rewriteSettings applied to the original file. This shows that
    // the tool writes what the core function yields; the layout itself is checked against
    // hand-made text in the LF test further down.
    EXPECT_EQ(readFile(program / "Calibrat.dat"),
              rewriteSettings(calibrationText("A123", 1, 0), {12, 2}).text);
    EXPECT_EQ(ui.Int(tool.panel, PANEL_PORT_IN_USE), 12);

    // A file without a "Serial port" line takes no port: the window says so and shows the
    // file's own (none), not the port picked.
    std::string noPortLine = calibrationText("A123", 1, 0);
    // Both phrases are 11 characters long, so only the key disappears and the rest of the file
    // keeps its place.
    noPortLine.replace(noPortLine.find("Serial port"), 11, "Serial line");
    // The file changes under a running tool. The click has to read it again from disk: working
    // from what was loaded at start-up, it would still believe there is a port line.
    calibration(noPortLine);
    ui.ClearPopups();
    ui.Choose(tool.panel, PANEL_LOGGER_TYPE, 1);
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(popupTexts(), std::vector<std::string>{
                                "Calibrat.dat: Written to " + (program / "Calibrat.dat").string() +
                                ": logger type 1 (no datalogger).\nThe file has no line holding "
                                "\"Serial port\": no port was written."});
    EXPECT_EQ(readFile(program / "Calibrat.dat"), rewriteSettings(noPortLine, {12, 1}).text);
    EXPECT_EQ(ui.Int(tool.panel, PANEL_PORT_IN_USE), 0);
    instrument.stop();
    other.stop();
}

// A water named "mydatalogger": Write would have turned that name into a logger type. Nothing
// is written, and the popup names the line.
TEST_F(FieldsetupTool, WriteRefusesAFileWhoseKeyStandsOnAnotherLine) {
    std::string text = calibrationText("A123", 1, 0);
    text.replace(text.find("Water"), 5, "mydatalogger");
    calibration(text);
    startWith(1);
    ui.ClearPopups();
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(popupTexts(),
              std::vector<std::string>{
                  "Calibrat.dat: Nothing was written; the calibration file is as it was.\n" +
                  (program / "Calibrat.dat").string() +
                  ": line 8 holds \"datalogger\" besides line 68, the logger line; only that "
                  "line may hold it (a name or the identifier must not)"});
    EXPECT_EQ(readFile(program / "Calibrat.dat"), text);
}

// Files of LF lines, and of UTF-16: Write changes the two values and nothing else, writes
// nothing when the file already holds them, and leaves a file it cannot read alone; each time
// the popup says what was done.
TEST_F(FieldsetupTool, WriteChangesOnlyTheTwoValuesAndSaysWhatItDid) {
    sim::PtySimulator instrument;
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    writePortMap(dir.path(), {{12, instrument.devicePath()}});
    std::string lf = calibrationText("A123", 1, 0);
    // Removes only the carriage return of each pair. The search starts again from the front each
    // time and ends because every pass leaves one pair fewer.
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    calibration(lf);
    startWith(2);
    ui.Choose(tool.panel, PANEL_PORT_LIST, 0);
    const fs::path file = program / "Calibrat.dat";
    ui.ClearPopups();
    ui.Click(tool.panel, PANEL_SELECT);
    std::string expected = lf;
    // Two characters give way to two: "1" and the blank after it become "12", so the label stays
    // in its column. Inserting a digit instead would push the label one place to the right and the
    // comparison would fail.
    expected.replace(expected.find("1               Serial port"), 2, "12");
    // The search runs from the end of the file to reach the logger line, and only its leading 0 is
    // changed to 2. Building this text by hand checks the result independently of rewriteSettings.
    expected[expected.rfind("0               1=")] = '2';
    EXPECT_EQ(popupTexts(), std::vector<std::string>{"Calibrat.dat: Written to " + file.string() +
                                                     ": serial port 12, logger type 2 (Tavolex "
                                                     "logger)."});
    EXPECT_EQ(readFile(file), expected) << "LF lines stay LF lines";

    // A rewrite with the same content would leave equal bytes, so the modification time is what
    // shows that the second click did not touch the file.
    const auto writtenAt = fs::last_write_time(file);
    ui.ClearPopups();
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(popupTexts(),
              std::vector<std::string>{"Calibrat.dat: Nothing was written: " + file.string() +
                                       " already holds serial port 12 and logger type 2 (Tavolex "
                                       "logger)."});
    EXPECT_EQ(fs::last_write_time(file), writtenAt);

    // UTF-16, as `qorvent setup` refuses it.
    std::string utf16 = "\xFF\xFE";
    // Each character is followed by a NUL byte, as in little-endian UTF-16: "C" becomes 43 00. The
    // braces build a two-character string; from a plain C string the NUL would be lost.
    for (const char c : calibrationText("A123", 1, 0)) utf16 += std::string{c, '\0'};
    calibration(utf16);
    ui.ClearPopups();
    ui.Click(tool.panel, PANEL_SELECT);
    ASSERT_FALSE(ui.Popups().empty());
    EXPECT_EQ(ui.Popups().front().text,
              "Nothing was written; the calibration file is as it was.\n" + file.string() +
                  ": the file is not plain text: it holds NUL bytes (UTF-16 text?), which no "
                  "tool reads as a calibration file; save it as plain text (ASCII or UTF-8)");
    EXPECT_EQ(readFile(file), utf16);
    instrument.stop();
}

// The ring stands on the port in use when the probe found it, so that a Write meant for the
// logger type keeps the port; when it is not found, the ring stands on none and says so.
TEST_F(FieldsetupTool, ThePortRingShowsThePortInUse) {
    sim::PtySimulator one, other;
    std::string error;
    ASSERT_TRUE(one.start(&error)) << error;
    ASSERT_TRUE(other.start(&error)) << error;
    // Port 12 is the second entry on purpose. A ring that merely stood on its first entry would
    // show 3, and the next Write would move the file to the wrong port.
    writePortMap(dir.path(), {{3, one.devicePath()}, {12, other.devicePath()}});
    calibration(calibrationText("A123", 12, 0));
    startWith(1);
    EXPECT_EQ(ringValue(ui, tool.panel, PANEL_PORT_LIST), 12);
    EXPECT_EQ(ui.Text(tool.panel, PANEL_PORT_NOTE), "");
    ui.ClearPopups();
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(readFile(program / "Calibrat.dat"),
              rewriteSettings(calibrationText("A123", 12, 0), {12, 1}).text);
    EXPECT_EQ(popupTexts(), std::vector<std::string>{
                                "Calibrat.dat: Written to " + (program / "Calibrat.dat").string() +
                                ": logger type 1 (no datalogger). It held serial port 12 "
                                "already."});

    // A file whose port the probe did not find: Write leaves the port and says so.
    ui::HeadlessRuntime runtime;
    // A second runtime and tool start on the same folder while both simulators still run, so the
    // probe finds ports 3 and 12 but not the 5 that the file holds.
    runtime.SetProjectDir(program);
    calibration(calibrationText("A123", 5, 0));
    Tool t(runtime);
    ASSERT_EQ(start(t), 0);
    int index = 0;
    runtime.GetCtrlIndex(t.panel, PANEL_PORT_LIST, index);
    EXPECT_EQ(index, -1);
    EXPECT_NE(runtime.Text(t.panel, PANEL_PORT_NOTE).find("COM5, the port in use, is not among"),
              std::string::npos);
    runtime.Choose(t.panel, PANEL_LOGGER_TYPE, 2);
    runtime.Click(t.panel, PANEL_SELECT);
    // An empty port in the settings means "leave the port line alone", so the expected text
    // differs from the file only in the logger type.
    EXPECT_EQ(readFile(program / "Calibrat.dat"),
              rewriteSettings(calibrationText("A123", 5, 0), {std::nullopt, 2}).text);
    ASSERT_FALSE(runtime.Popups().empty());
    EXPECT_NE(runtime.Popups().back().text.find(
                  "No port was picked: the serial port was left as it was."),
              std::string::npos)
        << runtime.Popups().back().text;
    one.stop();
    other.stop();
}

// A port map that is there but cannot be read lists no port: the note says why, not an empty
// list alone.
TEST_F(FieldsetupTool, APortMapThatCannotBeReadIsNamedBesideTheEmptyList) {
    fs::remove(dir / "comports.txt");
    // The path exists but is a pipe. Opening a pipe for reading normally waits until someone
    // writes to it, so the tool has to look at the kind of file first; a plain open would leave
    // this test hanging.
    ASSERT_EQ(mkfifo((dir / "comports.txt").c_str(), 0600), 0);
    calibration(calibrationText("A123", 3, 0));
    ASSERT_EQ(start(tool), 0);
    EXPECT_TRUE(ui.Items(tool.panel, PANEL_PORT_LIST).empty());
    const std::string note = ui.Text(tool.panel, PANEL_PORT_NOTE);
    EXPECT_EQ(note, "No port is listed: the port map " + (dir / "comports.txt").string() +
                        " is a pipe, not a file; make it a file this user may read.");
    // The usual note about the port in use must not appear as well: it would suggest that the
    // ports had been looked through and COM3 not found, when the map could not be read at all.
    EXPECT_EQ(note.find("COM3, the port in use"), std::string::npos) << note;
}

TEST_F(FieldsetupTool, SelectWithoutAPortWritesTheLoggerAndSaysSo) {
    calibration(calibrationText("A123", 5, 0));
    startWith(1);
    ui.Click(tool.panel, PANEL_SELECT);
    // The popups were not cleared after start-up, so the count of one also shows that a good
    // calibration file starts without a warning.
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_NE(ui.Popups()[0].text.find("No serial port was found"), std::string::npos);
    // Comparing with a whole file made for port 5 and logger 1 shows that the logger type changed
    // and that the port and all other text did not.
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("A123", 5, 1));
    EXPECT_EQ(ui.Int(tool.panel, PANEL_PORT_IN_USE), 5);
}

// A file without a "datalogger" line takes no logger type: the write says so, and the panel
// shows that the file gives none instead of the type picked.
TEST_F(FieldsetupTool, AFileWithoutADataloggerLineIsToldAndShownAsGivingNone) {
    std::string noLoggerLine = calibrationText("A123", 5, 0);
    // Every occurrence has to go, since one left anywhere would still match the key. The loop ends
    // because the replacement "logger" does not itself contain "datalogger".
    for (size_t at; (at = noLoggerLine.find("datalogger")) != std::string::npos;)
        noLoggerLine.replace(at, 10, "logger");
    calibration(noLoggerLine);
    startWith(2);
    ui.Click(tool.panel, PANEL_SELECT);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_NE(ui.Popups()[0].text.find(
                  "The file has no line holding \"datalogger\": no logger type was written."),
              std::string::npos)
        << ui.Popups()[0].text;
    EXPECT_EQ(readFile(program / "Calibrat.dat"), noLoggerLine);
    // Type 2 was picked before the click, but the panel is refreshed from the file, which gives no
    // type. Leaving the ring on 2 would suggest that it had been stored.
    EXPECT_EQ(ui.Index(tool.panel, PANEL_LOGGER_TYPE), -1);
    EXPECT_NE(ui.Text(tool.panel, PANEL_LOGGER_NOTE).find("no line holding \"datalogger\""),
              std::string::npos);
}

// A logger type the ring does not hold shows no selection and says so, at start-up and after
// another file is chosen; select then writes the file's type back unchanged instead of the one
// shown before.
TEST_F(FieldsetupTool, ALoggerTypeOutsideTheRingIsShownPlainlyAndKept) {
    const fs::path known = dir / "known" / "Calibrat.dat";
    const fs::path unknown = dir / "unknown" / "Calibrat.dat";
    fs::create_directories(known.parent_path());
    fs::create_directories(unknown.parent_path());
    writeText(known, calibrationText("K7", 5, 2));
    writeText(unknown, calibrationText("U9", 5, 7));
    calibration(calibrationText("A123", 5, 3));
    ASSERT_EQ(start(tool), 0);
    EXPECT_EQ(ui.Index(tool.panel, PANEL_LOGGER_TYPE), -1);
    EXPECT_NE(ui.Text(tool.panel, PANEL_LOGGER_NOTE).find("logger type 3"), std::string::npos);
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("A123", 5, 3));

    auto choose = [&](const fs::path& file) {
        // The answers are queued before the click because the popups are opened and answered
        // during it. They are used in order: first the file, then 1 for "keep this file".
        ui.QueueFile(file);
        ui.QueueConfirm(1);
        ui.Click(tool.panel, PANEL_CHOOSE_FILE);
    };
    choose(known);
    EXPECT_EQ(ringValue(ui, tool.panel, PANEL_LOGGER_TYPE), 2);
    EXPECT_EQ(ui.Text(tool.panel, PANEL_LOGGER_NOTE), "");
    choose(unknown);
    EXPECT_EQ(ui.Index(tool.panel, PANEL_LOGGER_TYPE), -1) << "not the 2 shown before";
    EXPECT_NE(ui.Text(tool.panel, PANEL_LOGGER_NOTE).find("logger type 7"), std::string::npos);
    // Choosing a file copies it over the working file, so this click works on the U9 copy. With no
    // ring entry selected, type 7 has to survive instead of turning into the 2 shown for the file
    // before.
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("U9", 5, 7));

    // Picking one writes it, and the note goes.
    ui.Choose(tool.panel, PANEL_LOGGER_TYPE, 1);
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("U9", 5, 1));
    EXPECT_EQ(ui.Text(tool.panel, PANEL_LOGGER_NOTE), "");
}

TEST_F(FieldsetupTool, ChoosingAFileAsksUntilOneIsKeptAndCopiesOnlyThatOne) {
    calibration(calibrationText("A123", 1, 0));
    const fs::path rejected = dir / "rejected" / "Calibrat.dat";
    const fs::path kept = dir / "kept" / "Calibrat.dat";
    fs::create_directories(rejected.parent_path());
    fs::create_directories(kept.parent_path());
    // The header begins with a small "c", so this file brings the warning before the question
    // whether to keep it.
    writeText(rejected, "calibration constants - QORVENT-9 fluorometer R1\r\n2 Serial port\r\n");
    writeText(kept, calibrationText("K7", 6, 2));
    ASSERT_EQ(start(tool), 0);

    ui.QueueFile(rejected);
    ui.QueueConfirm(0);
    ui.QueueFile(kept);
    ui.QueueConfirm(1);
    ui.Click(tool.panel, PANEL_CHOOSE_FILE);

    const auto& popups = ui.Popups();
    // One click leads through two rounds: file dialogue, warning and question for the rejected
    // file (0, 1, 2), then dialogue and question for the kept one (3, 4). The kept file has a good
    // header and so adds no warning.
    ASSERT_EQ(popups.size(), 5u);
    for (size_t at : {0u, 3u}) {
        const ui::FileSelect& request = popups[at].request;
        EXPECT_EQ(popups[at].kind, Popup::FileSelect);
        EXPECT_EQ(request.title, "Read an existing calibration file");
        // The second dialogue opens in the program folder again, not in the folder of the file
        // just rejected.
        EXPECT_EQ(request.directory, program);
        EXPECT_EQ(request.defaultFile, "Calibrat.dat");
        EXPECT_EQ(request.typeList, "Calibrat.dat");
        EXPECT_TRUE(request.restrictExtension);
        EXPECT_TRUE(request.allowCancel);
        EXPECT_FALSE(request.allowMakeDirectory);
    }
    EXPECT_EQ(popups[1].title + popups[1].text,
              "Calibrat.datCorrupted or not present. Select a valid one.");
    for (size_t at : {2u, 4u}) {
        EXPECT_EQ(popups[at].kind, Popup::Confirm);
        EXPECT_EQ(popups[at].title, "");
        EXPECT_EQ(popups[at].text, "Keep this file?");
    }
    // The panel names the working file, the one `select` writes, no longer the file chosen.
    EXPECT_EQ(tool.calibrationPath, program / "Calibrat.dat");
    EXPECT_EQ(ui.Text(tool.panel, PANEL_CALIBRATION), (program / "Calibrat.dat").string());
    EXPECT_EQ(ui.Text(tool.panel, PANEL_IDENTIFIER), "K7");
    EXPECT_EQ(ui.Int(tool.panel, PANEL_PORT_IN_USE), 6);
    EXPECT_EQ(ringValue(ui, tool.panel, PANEL_LOGGER_TYPE), 2);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("K7", 6, 2));

    // `select` writes the working copy beside the program; the chosen file stays as it was.
    ui.Choose(tool.panel, PANEL_LOGGER_TYPE, 0);
    ui.Click(tool.panel, PANEL_SELECT);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("K7", 6, 0));
    EXPECT_EQ(readFile(kept), calibrationText("K7", 6, 2));
}

// The stick holding the chosen file is pulled before the copy: the panel shows what is really
// in place, not the file that could not be copied.
TEST_F(FieldsetupTool, AFailedCopyShowsTheFileInPlace) {
    // The override removes the file at the moment the question is asked. By then the tool has read
    // and accepted it, but has not yet copied it, so the failure falls exactly between the two
    // steps.
    struct PulledAtTheQuestion : ui::HeadlessRuntime {
        fs::path pulled;
        int ConfirmPopup(const std::string& title, const std::string& question,
                         ui::ConfirmDefault preset) override {
            fs::remove(pulled);
            return HeadlessRuntime::ConfirmPopup(title, question, preset);
        }
    } runtime;
    runtime.SetProjectDir(program);
    Tool t(runtime);
    calibration(calibrationText("A123", 1, 0));
    runtime.pulled = dir / "stick" / "Calibrat.dat";
    fs::create_directories(runtime.pulled.parent_path());
    writeText(runtime.pulled, calibrationText("K7", 6, 2));
    ASSERT_EQ(start(t), 0);

    runtime.QueueFile(runtime.pulled);
    runtime.QueueConfirm(1);
    runtime.Click(t.panel, PANEL_CHOOSE_FILE);
    // The file dialogue, the question and the failure message. No warning stands among them,
    // because the file could still be read when it was chosen.
    ASSERT_EQ(runtime.Popups().size(), 3u);
    EXPECT_NE(runtime.Popups()[2].text.find("was not copied"), std::string::npos);
    EXPECT_NE(runtime.Popups()[2].text.find(runtime.pulled.string()), std::string::npos);
    EXPECT_EQ(runtime.Text(t.panel, PANEL_CALIBRATION), (program / "Calibrat.dat").string());
    // The K7 data had already been read when the copy failed. The panel must go back to A123,
    // otherwise the next select would appear to change a file that is not the one on disk.
    EXPECT_EQ(runtime.Text(t.panel, PANEL_IDENTIFIER), "A123");
    EXPECT_EQ(runtime.Int(t.panel, PANEL_PORT_IN_USE), 1);
    EXPECT_EQ(ringValue(runtime, t.panel, PANEL_LOGGER_TYPE), 0);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("A123", 1, 0));
}

// A file far larger than a calibration file is not read: the warning says why.
TEST_F(FieldsetupTool, AFileTooLargeToBeACalibrationFileIsNamed) {
    // The text starts as a valid calibration file, so only its size can cause the refusal: the
    // 40000 added characters alone exceed 32 KB, which is 32768 bytes.
    calibration(calibrationText("A123", 1, 0) + std::string(40000, '-'));
    ASSERT_EQ(start(tool), 0);
    ASSERT_EQ(ui.Popups().size(), 1u);
    EXPECT_EQ(ui.Popups()[0].text, "Corrupted or not present. Select a valid one.\n" +
                                       (program / "Calibrat.dat").string() +
                                       " is not a calibration file: it is larger than 32 KB, "
                                       "and a calibration file holds a few KB");
    EXPECT_EQ(ui.Text(tool.panel, PANEL_IDENTIFIER), "");
}

TEST_F(FieldsetupTool, ACancelledChoiceChangesNothing) {
    calibration(calibrationText("A123", 1, 0));
    const fs::path other = dir / "Calibrat.dat";
    writeText(other, calibrationText("B7", 9, 2));
    ASSERT_EQ(start(tool), 0);

    ui.QueueFile(other);
    ui.QueueConfirm(0);
    ui.QueueFileCancel();
    ui.Click(tool.panel, PANEL_CHOOSE_FILE);

    // Dialogue, question answered with 0, then the second dialogue, which is cancelled. Cancelling
    // ends the round, and the B7 file, though read once, leaves no trace on disk or on the panel.
    EXPECT_EQ(ui.Popups().size(), 3u);
    EXPECT_EQ(readFile(program / "Calibrat.dat"), calibrationText("A123", 1, 0));
    EXPECT_EQ(tool.calibrationPath, program / "Calibrat.dat");
    EXPECT_EQ(ui.Text(tool.panel, PANEL_IDENTIFIER), "A123");
    EXPECT_EQ(ui.Int(tool.panel, PANEL_PORT_IN_USE), 1);
    EXPECT_EQ(ringValue(ui, tool.panel, PANEL_LOGGER_TYPE), 0);
}

TEST_F(FieldsetupTool, StartsTheFieldProgramBesideItAndEnds) {
    calibration(calibrationText());
    writeStandInFieldrun(program);
    ASSERT_EQ(start(tool), 0);
    ui.Click(tool.panel, PANEL_START_FIELDRUN);
    EXPECT_TRUE(ui.Popups().empty());
    EXPECT_TRUE(ui.QuitCalled());
    // The field program runs as a process of its own, so its file may appear only after the click
    // has returned; reading it without waiting would be a race.
    ASSERT_TRUE(waitForFile(program / "started.txt"));
    // The program path is resolved before comparing, so that a temporary folder reached through a
    // symbolic link still matches.
    EXPECT_EQ(readFile(program / "started.txt"), fs::canonical(program).string() + " 0\n");
}

TEST_F(FieldsetupTool, AFieldProgramThatCannotStartIsToldAndTheToolStaysOpen) {
    calibration(calibrationText());
    ASSERT_EQ(start(tool), 0);
    // The plus turns each lambda into a plain function pointer. Without it the three would have
    // three different types and could not share one list. The cases build on each other: no file,
    // then a file that is no program, then a folder of that name.
    for (auto prepare : {+[](const fs::path&) {},
                         +[](const fs::path& p) { writeText(p / "fieldrun", "not a program"); },
                         +[](const fs::path& p) {
                             // The text file of the case before has to go first, since a folder
                             // cannot be created where a file of the same name stands.
                             fs::remove(p / "fieldrun");
                             fs::create_directory(p / "fieldrun");
                         }}) {
        prepare(program);
        ui.ClearPopups();
        ui.Click(tool.panel, PANEL_START_FIELDRUN);
        ASSERT_EQ(ui.Popups().size(), 1u);
        EXPECT_EQ(ui.Popups()[0].title, "fieldrun");
        EXPECT_NE(ui.Popups()[0].text.find((program / "fieldrun").string()), std::string::npos)
            << ui.Popups()[0].text;
        EXPECT_FALSE(ui.QuitCalled());
    }
    // After three failed launches the tool must still react: Off closes it as usual.
    ui.Click(tool.panel, PANEL_OFF);
    EXPECT_TRUE(ui.QuitCalled());
}

TEST_F(FieldsetupTool, CallbacksActOnCommitOnly) {
    calibration(calibrationText());
    writeStandInFieldrun(program);
    ASSERT_EQ(start(tool), 0);
    for (int control : {PANEL_CHOOSE_FILE, PANEL_SELECT, PANEL_START_FIELDRUN, PANEL_OFF})
        EXPECT_EQ(ui.Fire(tool.panel, control, ui::EVENT_LEFT_CLICK), 0);
    EXPECT_TRUE(ui.Popups().empty());
    EXPECT_FALSE(ui.QuitCalled());
    EXPECT_FALSE(fs::exists(program / "started.txt"));
    // Closing the window is tied to the Off control, so both ways of leaving go through the same
    // callback.
    EXPECT_EQ(panelDef().closeControl, PANEL_OFF);
}

}  // namespace
