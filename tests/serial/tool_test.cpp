// The terminal driven headless against the simulated instrument on a pseudo-terminal: the
// configuration, sends and captures, reports, quitting and the log deletion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/com/com.h"
#include "common/ui/headless_runtime.h"
#include "serial/app/serial_tool.h"
#include "serial/core/serial_texts.h"
#include "simulator/pty_simulator.h"
#include "tests/support/files.h"
#include "tests/support/poll.h"
#include "tests/support/qt_environment.h"

using namespace std::chrono_literals;
using namespace serial;
using Popup = ui::HeadlessRuntime::Popup;

namespace {

// The initializer runs before main, so gtest knows the environment before the first test starts.
// gtest takes ownership of the object; the pointer must not be deleted here.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kPort = 3;  // the simulator's number in the port map
// SetUp maps kPort alone, so this number leads to no device and applying it fails with error -5.
constexpr int kNoDevicePort = 39;

// A block is a CR, the text, then CR LF. blocks({"stale 1", "stale 2", "EOF"}) is therefore 10 +
// 10 + 6 = 26 bytes, a figure one of the tests below expects in the capture line.
std::string blocks(std::initializer_list<const char*> texts) {
    std::string out;
    for (const char* t : texts) out += sim::replyBlock(t);
    return out;
}

// One temporary folder plays two parts at once: the port map's folder and the tool's project
// folder. So comports.txt, serial.txt and the capture files lie side by side in it, while the
// instrument's own files are kept apart in the "served" folder below it.
class SerialTool : public ::testing::Test {
  protected:
    void SetUp() override {
        served_ = dir_ / "served";
        fs::create_directories(served_);
        sim::Settings s;
        // Tests whose reply has to last a while switch this to 9600 later, through update.
        s.baud = 0;
        s.serveDir = served_;
        sim_ = std::make_unique<sim::PtySimulator>(s);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        // This setting belongs to the com layer and not to the fixture, so it outlives the test
        // unless TearDown puts it back.
        com::SetPortMapDir(dir_.path());
        // The entry is written after the start because it holds the device path of the running
        // simulator.
        ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, sim_->devicePath()));
        rt_.SetProjectDir(dir_.path());
        // The tool's delays then cost no time, but DelayTotal still adds them up, so a test can
        // check how long the tool meant to wait.
        rt_.SetDelayScale(0);
        console_ = std::tmpfile();
        tool_.console = console_;
    }

    void TearDown() override {
        // The com layer's ports are not part of the fixture. One left open here would still be
        // open when the next test starts, and tests open different numbers, so the whole range is
        // closed while the simulator is still running.
        for (int port = 1; port <= com::kMaxPort; ++port) com::CloseCom(port);
        sim_->stop();
        com::SetPortMapDir({});
        std::fclose(console_);
    }

    // Kept out of SetUp so that a test can first write serial.txt, replace the port map or script
    // replies. The tool reads its remembered port and name at the start, so a file written later
    // would come too late.
    void startTool() {
        ASSERT_EQ(start(tool_), 0);
        panel_ = tool_.panel_handle;
    }

    // Opens the configuration panel; its handle.
    int openConfig() {
        // These are EXPECTs because a fatal ASSERT can only stand in a function that returns void,
        // and this one returns the handle.
        EXPECT_EQ(rt_.Click(panel_, PANEL_CONFIGURE), 0);
        // Closing discards the panel, so a handle from an earlier opening is of no use and has to
        // be looked up again after every click on Configure.
        const int config = rt_.FindPanel(kPanelFile, CONFIG);
        EXPECT_GT(config, 0);
        return config;
    }

    // Configures `port` with a short time-out and applies it.
    void configure(int port = kPort, double timeout = 0.5) {
        const int config = openConfig();
        // The ring is chosen by index, counted from 0 with COM1 first: COM3 is index 2.
        ASSERT_EQ(rt_.Choose(config, CONFIG_COMPORT, port - 1), 0);
        rt_.SetCtrlVal(config, CONFIG_TIMEOUT, timeout);
        // The close button is what applies the settings and opens the port. Whether the port did
        // open is not checked here, so that the helper also serves tests with a port that fails,
        // such as kNoDevicePort.
        ASSERT_EQ(rt_.Click(config, CONFIG_CLOSE), 0);
        EXPECT_EQ(rt_.FindPanel(kPanelFile, CONFIG), -1) << "the panel is discarded";
    }

    // Goes into the instrument's folder. The tool's capture of the same name lands one level up in
    // dir_, so the two files do not meet.
    void serve(const std::string& name, const std::string& content) {
        writeFile(served_ / name, content);
    }

    // The simulator is already running, so its settings are changed through update. The key is the
    // command without its terminator, such as "up -c f.txt", or a lone byte such as "O".
    void script(const std::string& request, const std::string& reply) {
        sim_->update([&](sim::Settings& s) { s.scriptedReplies[request] = reply; });
    }

    // Fetches `name` through the string send with the given terminators.
    void fetch(const std::string& name, int sendTerm = 1, int readTerm = 2) {
        rt_.SetCtrlVal(panel_, PANEL_FILE_NAME, name);
        // Index 0 sends no terminator and index 1 a CR: for data.txt that makes 14 or 15 bytes.
        rt_.SetCtrlIndex(panel_, PANEL_SEND_TERM, sendTerm);
        // Index 0 is no terminator. The tool then makes a single read of up to the read count
        // instead of going through the reply line by line.
        rt_.SetCtrlIndex(panel_, PANEL_READ_TERM, readTerm);
        // The click returns when the send and the capture after it have ended, so a caller can
        // look at the file, the popups and the text box at once. It also means that a test can act
        // during a capture only from a draw hook.
        ASSERT_EQ(rt_.Click(panel_, PANEL_SEND), 0);
    }

    // A control's value as the tool reads it (for a ring: the selected item's value).
    int value(int panel, int control) {
        // A read that leaves the variable alone shows up as -1 instead of as a chance value.
        int v = -1;
        rt_.GetCtrlVal(panel, control, v);
        return v;
    }

    // Reduced to title and text in the order shown, so that a test can compare the whole list with
    // one ==. An unexpected extra popup then fails the test too.
    std::vector<std::pair<std::string, std::string>> popups() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Popup& p : rt_.Popups()) out.emplace_back(p.title, p.text);
        return out;
    }

    std::string consoleText() {
        std::fflush(console_);
        // The tool writes to the same stream. Reading on to the end of the file leaves the
        // position there, so what the tool prints after this call still follows the earlier text,
        // and a later call returns everything again.
        std::rewind(console_);
        std::string text;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, console_)) > 0) text.append(buf, n);
        return text;
    }

    // Declared first and so destroyed last, after the simulator that serves files from it and the
    // tool that writes into it.
    TempDir dir_;
    fs::path served_;
    std::unique_ptr<sim::PtySimulator> sim_;
    ui::HeadlessRuntime rt_;
    // Holds on to rt_, so it has to be declared after it: members are destroyed in reverse order.
    Tool tool_{rt_};
    // Valid only after startTool; 0 before that.
    int panel_ = 0;
    std::FILE* console_ = nullptr;
};

// The same pair is expected from a capture that ends in silence and from the error button
// afterwards.
const std::pair<std::string, std::string> kTimeout = {
    kMessageTitle,
    "Timeout error.\n\nEither increase timeout value,\n       check COM Port setting, or\n       "
    "check device."};

TEST_F(SerialTool, StartsWithTheRememberedPortAndTheNameCutAtItsBlank) {
    // The line is the port number, a blank and the name. The name is read up to its next blank, so
    // "data 01.txt" comes back as "data".
    writeFile(dir_ / "serial.txt", "3 data 01.txt\r\n");
    startTool();
    EXPECT_EQ(tool_.port.comport, 3);
    EXPECT_EQ(tool_.copy_data, "data");
    EXPECT_EQ(rt_.Text(panel_, PANEL_FILE_NAME), "data");
    EXPECT_EQ(rt_.Ctrl(panel_, PANEL_FILE_NAME).maxEntryLength, 1998);
    EXPECT_EQ(rt_.Ctrl(panel_, PANEL_READ_COUNT).maxValue, 1999.0);
    EXPECT_TRUE(rt_.Popups().empty());
    // The remembered port is preselected when the configuration panel first opens.
    const int config = openConfig();
    EXPECT_EQ(value(config, CONFIG_COMPORT), 3);
}

// An empty file counts as nothing remembered: port 0, no name and no popup, as if there were no
// file.
TEST_F(SerialTool, ZeroByteSettingsFileIsIgnored) {
    writeFile(dir_ / "serial.txt", "");
    startTool();
    EXPECT_EQ(tool_.port.comport, 0);
    EXPECT_EQ(tool_.copy_data, "");
    EXPECT_EQ(rt_.Text(panel_, PANEL_FILE_NAME), "");
    EXPECT_TRUE(rt_.Popups().empty());
}

TEST_F(SerialTool, OverlongRememberedNameIsRefusedWithAPopup) {
    // The two parts are judged separately. The name of 2500 characters is far beyond the 1998 the
    // entry field takes and is dropped with a popup, but the port number 4 before it is still
    // used.
    writeFile(dir_ / "serial.txt", "4 " + std::string(2500, 'x') + "\r\n");
    startTool();
    EXPECT_EQ(tool_.port.comport, 4);
    EXPECT_EQ(tool_.copy_data, "");
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "serial.txt");
}

TEST_F(SerialTool, TheListOfPortsFoundShowsThePortChosenAndAClickInItChoosesIt) {
    // COM5 is the same instrument under another number: two ports are found. The other
    // numbers lead nowhere, so the probe never reaches the machine's own ports.
    std::string map;
    for (int port = com::kFirstProbedPort; port <= com::kLastProbedPort; ++port)
        map += std::to_string(port) + " " +
               (port == 3 || port == 5 ? sim_->devicePath() : (dir_ / "nowhere").string()) + "\n";
    // Replaces SetUp's map of one entry. It has to be in place before the configuration panel
    // opens, because the ports are looked up then.
    writeFile(dir_ / "comports.txt", map);
    writeFile(dir_ / "serial.txt", "5 data.txt\r\n");
    startTool();
    const int config = openConfig();
    std::vector<int> found;
    for (const ui::ListItem& item : rt_.Items(config, CONFIG_PORT_LIST))
        found.push_back(item.value);
    ASSERT_EQ(found, (std::vector<int>{3, 5}));
    EXPECT_EQ(value(config, CONFIG_COMPORT), 5);
    EXPECT_EQ(rt_.Index(config, CONFIG_PORT_LIST), 1) << "the remembered port, not the first";
    // The list holds COM3 at index 0 and COM5 at index 1, so this click has to move the ring from
    // 5 to 3.
    ASSERT_EQ(rt_.Choose(config, CONFIG_PORT_LIST, 0), 0);
    EXPECT_EQ(value(config, CONFIG_COMPORT), 3);
    // It works the other way round too: a port chosen in the ring that is not in the list leaves
    // the list without a selection, which reads as -1.
    ASSERT_EQ(rt_.Choose(config, CONFIG_COMPORT, 0), 0);  // COM1, not found
    EXPECT_EQ(rt_.Index(config, CONFIG_PORT_LIST), -1);
}

TEST_F(SerialTool, AtStartTheGroupOfTheOtherSendModeIsDimmed) {
    startTool();
    EXPECT_TRUE(rt_.Dimmed(panel_, PANEL_SEND_BYTE)) << "string mode at start";
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_FILE_NAME));
    // The mode control is 1 for string and 0 for byte; the toggle takes it from 1 to 0 and swaps
    // which group is dimmed.
    ASSERT_EQ(rt_.Toggle(panel_, PANEL_SEND_MODE), 0);
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_SEND_BYTE));
    EXPECT_TRUE(rt_.Dimmed(panel_, PANEL_FILE_NAME));
}

TEST_F(SerialTool, OnceTheCableIsBackTheNextSendOpensThePortAgain) {
    // The port map names the adapter by a link, as a system names a USB adapter again by its
    // name when it is plugged back in.
    const fs::path link = dir_ / "ttyQV0";
    fs::create_symlink(sim_->devicePath(), link);
    // Replaces the entry for the same number, which SetUp pointed at the device itself. Through
    // the link, the name can later lead to another device without a change to the map.
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, link.string()));
    serve("data.txt", "12:00 1.5\r\n");
    startTool();
    configure();
    fetch("data.txt");
    EXPECT_EQ(readFile(dir_ / "data.txt"), "12:00 1.5\r\n");

    sim_->hangUp();  // pulled out
    fetch("data.txt");
    ASSERT_FALSE(rt_.Popups().empty());
    EXPECT_NE(rt_.Popups().back().text.find("cable"), std::string::npos)
        << rt_.Popups().back().text;

    // Plugged back in: another instrument end under the same name.
    sim::Settings s = sim_->settings();
    // The copied settings make the second instrument serve the same folder, so data.txt can be
    // fetched from it as well.
    sim::PtySimulator again(s);
    std::string error;
    ASSERT_TRUE(again.start(&error)) << error;
    // create_symlink fails on a name that exists, so the old link has to go first.
    fs::remove(link);
    fs::create_symlink(again.devicePath(), link);
    rt_.ClearPopups();
    fetch("data.txt");
    EXPECT_TRUE(rt_.Popups().empty()) << rt_.Popups().front().text;
    // Two copies: one from before the cable was pulled and one from after. The fetch in between
    // added nothing to the file.
    EXPECT_EQ(readFile(dir_ / "data.txt"), "12:00 1.5\r\n12:00 1.5\r\n");
    EXPECT_EQ(rt_.Text(panel_, PANEL_CAPTURE_INFO), "1 line appended to data.txt");
    // The port now leads to the local simulator, which is gone before TearDown runs, so it is
    // closed here while that one still stands.
    com::CloseCom(kPort);
    again.stop();
}

TEST_F(SerialTool, ConfigurationListsFoundPortsAndKeepsTheLastApply) {
    startTool();
    int config = openConfig();
    bool listed = false;
    for (const ui::ListItem& item : rt_.Items(config, CONFIG_PORT_LIST))
        if (item.label == "COM3" && item.value == 3) listed = true;
    EXPECT_TRUE(listed);
    // First opening: the panel's own defaults.
    EXPECT_EQ(value(config, CONFIG_BAUDRATE), 9600);
    EXPECT_EQ(value(config, CONFIG_INPUTQ), 512);
    rt_.Choose(config, CONFIG_COMPORT, kPort - 1);
    rt_.SetCtrlVal(config, CONFIG_BAUDRATE, 19200);
    rt_.SetCtrlVal(config, CONFIG_INPUTQ, 1024);
    rt_.SetCtrlVal(config, CONFIG_TIMEOUT, 2.5);
    rt_.Click(config, CONFIG_CLOSE);
    // The values applied here are the ones the next opening has to show, instead of the panel's
    // defaults of 9600 and 512.
    EXPECT_EQ(tool_.port_open, 1);
    EXPECT_EQ(tool_.port.devicename, "COM3");
    EXPECT_EQ(tool_.port.baudrate, 19200);

    // A failed apply is shown, and the next opening still shows what it read.
    config = openConfig();
    EXPECT_EQ(value(config, CONFIG_BAUDRATE), 19200);
    rt_.Choose(config, CONFIG_COMPORT, kNoDevicePort - 1);
    rt_.SetCtrlVal(config, CONFIG_INPUTQ, 2048);
    rt_.Click(config, CONFIG_CLOSE);
    // A failed apply does not fall back on the port that was open before: COM3 is closed as well.
    EXPECT_EQ(tool_.port_open, 0);
    EXPECT_EQ(popups().back(),
              std::make_pair(std::string(kMessageTitle),
                             std::string("RS232 error number -5\n\nThere is no port COM39 on this "
                                         "computer: is the adapter plugged in?")));
    config = openConfig();
    EXPECT_EQ(value(config, CONFIG_COMPORT), kNoDevicePort);
    EXPECT_EQ(value(config, CONFIG_INPUTQ), 2048);
    // Not touched in the second opening, so it must have been carried over from the first apply.
    EXPECT_DOUBLE_EQ(rt_.Double(config, CONFIG_TIMEOUT), 2.5);
}

TEST_F(SerialTool, DimmedStatesFollowThePortAndTheSendMode) {
    startTool();
    // Toggled before a port is set up, so that the byte mode has to survive both the failed and
    // the successful apply.
    rt_.Toggle(panel_, PANEL_SEND_MODE);  // byte mode
    ASSERT_EQ(rt_.Int(panel_, PANEL_SEND_MODE), 0);
    configure(kNoDevicePort);  // fails
    // Without a port the send mode does not matter: the controls of both modes are dimmed, and
    // only configuring and quitting are checked to stay usable.
    for (int control : kWorkingControls) EXPECT_TRUE(rt_.Dimmed(panel_, control)) << control;
    for (int control : {PANEL_FILE_NAME, PANEL_SEND_TERM, PANEL_SEND_BYTE})
        EXPECT_TRUE(rt_.Dimmed(panel_, control)) << control;
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_CONFIGURE));
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_QUIT));

    configure();
    for (int control : kWorkingControls) {
        // The prefix belongs to the string send, so it stays dimmed in byte mode even with an open
        // port. The last check of this test sees it come back in string mode.
        if (control != PANEL_SEND_PREFIX) {
            EXPECT_FALSE(rt_.Dimmed(panel_, control)) << control;
        }
    }
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_SEND_BYTE));
    EXPECT_TRUE(rt_.Dimmed(panel_, PANEL_FILE_NAME));
    EXPECT_TRUE(rt_.Dimmed(panel_, PANEL_SEND_TERM));

    rt_.Toggle(panel_, PANEL_SEND_MODE);  // string mode
    EXPECT_TRUE(rt_.Dimmed(panel_, PANEL_SEND_BYTE));
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_FILE_NAME));
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_SEND_TERM));
    EXPECT_FALSE(rt_.Dimmed(panel_, PANEL_SEND_PREFIX));
}

TEST_F(SerialTool, FetchSendsFifteenBytesAndCapturesTwoLines) {
    serve("data.txt", "first line\r\nsecond\r\n");
    startTool();
    configure();
    fetch("data.txt");
    // "up -c " is 6 bytes, the name 8 and the CR 1, which makes the 15 shown as sent.
    EXPECT_EQ(sim_->receivedBytes(), "up -c data.txt\r");
    EXPECT_EQ(rt_.Int(panel_, PANEL_BYTES_SENT), 15);
    EXPECT_EQ(readFile(dir_ / "data.txt"), "first line\r\nsecond\r\n");
    // The end mark goes to the text box and not into the file, and the LF that ended the read is
    // left off. The echo of the command, which the instrument sends first, appears in neither.
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "\rEOF\r");
    EXPECT_EQ(consoleText(), "first line\r\nsecond\r\n");
    EXPECT_TRUE(rt_.Popups().empty());
    // A send in string mode also rewrites the settings file with the current port and name, for
    // the next start.
    EXPECT_EQ(readFile(dir_ / "serial.txt"), "3 data.txt\r\n");
    EXPECT_EQ(tool_.copy_data, "data.txt");

    // A second fetch appends; the text box grows by one block.
    fetch("data.txt");
    EXPECT_EQ(readFile(dir_ / "data.txt"), "first line\r\nsecond\r\nfirst line\r\nsecond\r\n");
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "\rEOF\r\rEOF\r");
    rt_.Click(panel_, PANEL_CLEAR);
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "");
}

TEST_F(SerialTool, CaptureFileIsMadeFromTheNamesLastComponentInsideTheProgramFolder) {
    serve("data.txt", "x\n");
    startTool();
    configure();
    fetch("../../data.txt");  // the instrument has no such file, the local name is still fenced
    // The command carries the name as typed; only the local file name is cut down to the last
    // component.
    EXPECT_EQ(sim_->commands().back(), "up -c ../../data.txt");
    EXPECT_TRUE(fs::exists(dir_ / "data.txt"));
    // This is where "../../data.txt" would lead if it were followed from the program folder.
    EXPECT_FALSE(fs::exists(dir_.path().parent_path().parent_path() / "data.txt"));
}

TEST_F(SerialTool, ReplyShapes) {
    struct Case {
        const char* what;
        std::string reply;
        // The whole capture file: the block's leading CR is gone, and a line ends in CR LF.
        std::string file;
        std::vector<std::pair<std::string, std::string>> popups;
        std::string textBox;
    } cases[] = {
        {"question mark after two lines",
         blocks({"up -c f.txt", "one", "two", "?"}),
         "one\r\ntwo\r\n",
         {{"", "No such file"}},
         "\r?\r"},
        {"lines that hold the marks are lines of the file",
         blocks({"up -c f.txt", "one", "EOF ?", "GEOFF 5", "??? 6", "EOF"}),
         "one\r\nEOF ?\r\nGEOFF 5\r\n??? 6\r\n",
         {},
         "\rEOF\r"},
        {"shorter block after a longer one",
         blocks({"up -c f.txt", "a rather longer line, no end marker", "ab", "EOF"}),
         "a rather longer line, no end marker\r\nab\r\n",
         {},
         "\rEOF\r"},
        {"the instrument falls silent", blocks({"up -c f.txt", "one"}), "one\r\n", {kTimeout}, ""},
    };
    startTool();
    configure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures append, so the file of the case before has to go or its lines would stand in
        // front.
        fs::remove(dir_ / "f.txt");
        rt_.ClearPopups();
        rt_.ResetTextBox(panel_, PANEL_READ_TEXT, "");
        // Bytes left over from the case before would otherwise be shown in the text box as having
        // come before the send.
        com::FlushInQ(kPort);
        script("up -c f.txt", c.reply);
        fetch("f.txt");
        EXPECT_EQ(readFile(dir_ / "f.txt"), c.file);
        EXPECT_EQ(popups(), c.popups);
        EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), c.textBox);
    }
}

TEST_F(SerialTool, ReadsOfFiveBytesStillGiveWholeLines) {
    serve("data.txt", "first line\r\nsecond\r\n");
    startTool();
    configure();
    // The block of "first line" is 1 + 10 + 2 = 13 bytes, so it takes at least three reads of
    // five. The parts have to be joined before a line is written, counted or compared with the end
    // mark.
    rt_.SetCtrlVal(panel_, PANEL_READ_COUNT, 5);
    fetch("data.txt");
    EXPECT_EQ(readFile(dir_ / "data.txt"), "first line\r\nsecond\r\n");
    EXPECT_EQ(consoleText(), "first line\r\nsecond\r\n");
    EXPECT_EQ(rt_.Text(panel_, PANEL_CAPTURE_INFO), "2 lines appended to data.txt");
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "\rEOF\r");
    EXPECT_TRUE(rt_.Popups().empty());
}

TEST_F(SerialTool, NoReadTerminatorMakesOneReadAndAnEmptyCaptureFile) {
    serve("data.txt", "first line\r\nsecond\r\n");
    startTool();
    configure();
    rt_.SetCtrlVal(panel_, PANEL_READ_COUNT, 20);
    fetch("data.txt", 1, 0);
    // The 20 bytes are the echo block, 1 + 14 + 2 = 17, and the first three of the next block, a
    // CR and "fi". The single read stops there, in the middle of a line.
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "\rup -c data.txt\r\n\rfi");
    EXPECT_TRUE(fs::exists(dir_ / "data.txt"));
    // Without a terminator there are no lines to tell apart, so what was read is shown in the text
    // box and the file, though made, stays empty.
    EXPECT_EQ(readFile(dir_ / "data.txt"), "");
    EXPECT_TRUE(rt_.Popups().empty());
}

TEST_F(SerialTool, SilentInstrumentEndsOnTheTimeOut) {
    startTool();
    configure();
    fetch("data.txt", 0);  // no send terminator: the instrument waits for the line's end
    // No answer tells when the instrument took the bytes in: wait for them.
    EXPECT_TRUE(pollUntil([&] { return sim_->receivedBytes() == "up -c data.txt"; }))
        << sim_->receivedBytes();
    EXPECT_EQ(rt_.Int(panel_, PANEL_BYTES_SENT), 14);
    // The time-out is the only popup: a capture that got nothing at all is reported once.
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{kTimeout}));
    EXPECT_EQ(readFile(dir_ / "data.txt"), "");
}

TEST_F(SerialTool, ByteModeUsesTheRememberedName) {
    writeFile(dir_ / "serial.txt", "3 log.txt\r\n");
    writeFile(dir_ / "log.txt", "old\r\n");
    // The "M" line stands where a string send has its echo. Like the echo it is passed over, so
    // the capture begins with "reading 1".
    script("O", "M\r\n" + blocks({"reading 1", "EOF"}));
    startTool();
    // A name in the entry field becomes the current one by a string send. The byte send below has
    // to go on using log.txt from the settings file.
    rt_.SetCtrlVal(panel_, PANEL_FILE_NAME, "typed-but-not-sent.txt");
    rt_.Toggle(panel_, PANEL_SEND_MODE);
    configure();
    rt_.SetCtrlVal(panel_, PANEL_SEND_BYTE, 'O');
    rt_.Click(panel_, PANEL_SEND);
    EXPECT_EQ(sim_->receivedBytes(), "O");
    EXPECT_EQ(rt_.Int(panel_, PANEL_BYTES_SENT), 1);
    EXPECT_EQ(readFile(dir_ / "serial.txt"), "3 log.txt\r\n");
    // The reading follows the old content, so the remembered file is appended to and not begun
    // again.
    EXPECT_EQ(readFile(dir_ / "log.txt"), "old\r\nreading 1\r\n");
    EXPECT_EQ(tool_.copy_data, "log.txt");
}

TEST_F(SerialTool, CaptureWithoutANameWritesNothingAndSaysSo) {
    script("O", "M\r\n" + blocks({"reading 1", "EOF"}));
    startTool();
    rt_.Toggle(panel_, PANEL_SEND_MODE);
    configure();
    rt_.SetCtrlVal(panel_, PANEL_SEND_BYTE, 'O');
    rt_.Click(panel_, PANEL_SEND);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Capture");
    EXPECT_NE(rt_.Popups()[0].text.find("no current file name"), std::string::npos);
    EXPECT_EQ(consoleText(), "reading 1\r\n");  // still shown
    // The port is remembered even without a name: the number, the blank and nothing after it.
    EXPECT_EQ(readFile(dir_ / "serial.txt"), "3 \r\n");
    // A capture file under some odd or empty name would show up here, since the folder may hold
    // these three entries and nothing else.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_TRUE(entry.path().filename() == "serial.txt" ||
                    entry.path().filename() == "comports.txt" ||
                    entry.path().filename() == "served")
            << entry.path();
}

TEST_F(SerialTool, CaptureFilesThatCannotTakeTheReplyAreRefusedBeforeAnythingIsSent) {
    serve("data.txt", "first line\r\n");
    writeFile(dir_ / "Calibrat.dat", "the calibration\r\n");
    // Opening a pipe for writing blocks until someone reads from it, so the tool has to look at
    // what the name stands for before it opens it.
    ASSERT_EQ(mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);  // a pipe would hang the open
    fs::create_directory(dir_ / "folder.txt");
    startTool();
    configure();
    struct Case {
        std::string name;
        const char* why;
    } cases[] = {
        {"Calibrat.dat", "calibration file"},
        {"CALIBRAT.DAT", "calibration file"},
        {"pipe.txt", "a pipe"},
        {"folder.txt", "a folder"},
        {std::string(300, 'n'), "File name too long"},  // no file the system can make
    };
    // All cases run on the same tool and port, so a refusal must also leave the tool ready for the
    // next send. The second case shows that the calibration file is recognised whatever the case
    // of its letters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        rt_.ClearPopups();
        fetch(c.name);
        ASSERT_EQ(rt_.Popups().size(), 1u);
        EXPECT_NE(rt_.Popups()[0].text.find(c.why), std::string::npos) << rt_.Popups()[0].text;
        EXPECT_NE(rt_.Popups()[0].text.find("Nothing was sent"), std::string::npos);
    }
    // Checked after the loop and so for all the names together: not one byte of any command went
    // out.
    EXPECT_EQ(sim_->receivedBytes(), "");
    EXPECT_EQ(readFile(dir_ / "Calibrat.dat"), "the calibration\r\n");
    // A refused name is not remembered either; the check on the file comes before the settings are
    // written.
    EXPECT_FALSE(fs::exists(dir_ / "serial.txt"));
}

TEST_F(SerialTool, ASettingsFileThatCannotBeWrittenIsToldAfterTheCapture) {
    serve("data.txt", "first line\r\n");
    fs::create_directory(dir_ / "serial.txt");  // a folder where the settings file belongs
    startTool();
    configure();
    fetch("data.txt");
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "serial.txt");
    EXPECT_NE(rt_.Popups()[0].text.find("not remembered"), std::string::npos);
    // The reply is safe in its file even though the name could not be remembered; that failure
    // does not stop the capture.
    EXPECT_EQ(readFile(dir_ / "data.txt"), "first line\r\n");
}

TEST_F(SerialTool, NamesThatCannotGoIntoTheCommandAreRefusedBeforeAnythingIsSent) {
    writeFile(dir_ / "serial.txt", "3 kept.txt\r\n");
    startTool();
    configure();
    // "up -c " and the CR add 7 bytes, so 1993 characters make 2000, one more than fits. The CR
    // inside the second name would end the command early and let "rm logrs0.txt" go out as a
    // command of its own. The tab stands for other control characters.
    for (const std::string& name :
         {std::string(1993, 'n'), std::string("data.txt\rrm logrs0.txt"), std::string("a\tb")}) {
        rt_.ClearPopups();
        fetch(name);
        ASSERT_EQ(rt_.Popups().size(), 1u);
        EXPECT_EQ(rt_.Popups()[0].title, kMessageTitle);
        EXPECT_NE(rt_.Popups()[0].text.find("Nothing was sent"), std::string::npos);
    }
    EXPECT_EQ(sim_->receivedBytes(), "");
    // The refused names must not push out the one remembered before them.
    EXPECT_EQ(tool_.copy_data, "kept.txt");
    EXPECT_EQ(readFile(dir_ / "serial.txt"), "3 kept.txt\r\n");
    // 1992 characters with the CR fill the buffer exactly and go out (the capture file is
    // named by the last part only, which the system takes).
    fetch(std::string(1986, 'n') + "/x.txt");
    ASSERT_TRUE(sim_->waitForCommands(1, 5s));
    EXPECT_EQ(sim_->receivedBytes().size(), 1999u);
}

// Lines of `count` numbered readings, as a log on the instrument holds them.
std::string logText(int count) {
    std::string text;
    // The minutes run from 10 to 59, so they have two digits: reading 1 is at 12:11, reading 49 at
    // 12:59 and reading 50 at 12:10. The running number makes the lines differ, so a lost, doubled
    // or swapped line shows in a comparison.
    for (int i = 1; i <= count; ++i)
        text += "12:" + std::to_string(10 + i % 50) + " reading " + std::to_string(i) + "\r\n";
    return text;
}

// Counts line ends, so a last line that was cut off before its LF does not count.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(SerialTool, AnUnreadablePortMapIsToldAndNoOtherDeviceIsTaken) {
    fs::remove(dir_ / "comports.txt");
    // A pipe without a writer would hang a plain open for reading, so the map's kind has to be
    // looked at first.
    ASSERT_EQ(::mkfifo((dir_ / "comports.txt").c_str(), 0600), 0);
    startTool();
    const int config = openConfig();
    ASSERT_EQ(rt_.Popups().size(), 1u);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The tests below use it where the rest of the text varies or does not matter.
    EXPECT_EQ(rt_.Popups()[0].text.rfind("No port was looked up: the port map cannot be read (" +
                                             (dir_ / "comports.txt").string() + " is a pipe",
                                         0),
              0u)
        << rt_.Popups()[0].text;
    EXPECT_TRUE(rt_.Items(config, CONFIG_PORT_LIST).empty());
    rt_.ClearPopups();
    // The ring still offers the number although the list is empty. The apply has to fail with the
    // reason instead of trying a device under a usual name.
    ASSERT_EQ(rt_.Choose(config, CONFIG_COMPORT, kPort - 1), 0);
    ASSERT_EQ(rt_.Click(config, CONFIG_CLOSE), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_NE(rt_.Popups()[0].text.find("COM3 is looked up in the port map, which cannot be read"),
              std::string::npos)
        << rt_.Popups()[0].text;
    EXPECT_EQ(tool_.port_open, 0);
}

TEST_F(SerialTool, AByteGoesOutAtOnceWhileTheInstrumentKeepsTalking) {
    startTool();
    configure();
    // Slowed down only after the port is set up, so that the talk is still going on when the byte
    // is sent.
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    std::string talk;
    for (int i = 0; i < 150; ++i) talk += sim::replyBlock("talking " + std::to_string(i));
    sim_->send(talk);  // some 2.5 s of lines, without a pause
    // Lets the first lines arrive before the click; the check of the text box below needs them
    // there.
    std::this_thread::sleep_for(200ms);
    rt_.SetCtrlVal(panel_, PANEL_SEND_MODE, 0);
    // 27 is the ESC character, "\x1b" below.
    rt_.SetCtrlVal(panel_, PANEL_SEND_BYTE, 27);
    ASSERT_EQ(rt_.Click(panel_, PANEL_SEND), 0);
    EXPECT_EQ(sim_->receivedBytes(), "\x1b");
    EXPECT_EQ(rt_.Int(panel_, PANEL_BYTES_SENT), 1);
    // The talk may bring up other popups, which do not matter here. What must not happen is that
    // the byte is held back until the line is quiet.
    for (const Popup& p : rt_.Popups())
        EXPECT_EQ(p.text.find("still sending"), std::string::npos) << p.text;
    // What it said before the byte is in the text box, and counted.
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT).rfind("\rtalking 0\r\n", 0), 0u);
    EXPECT_NE(
        rt_.Text(panel_, PANEL_CAPTURE_INFO).find("that came before the send are in the text box"),
        std::string::npos)
        << rt_.Text(panel_, PANEL_CAPTURE_INFO);
}

TEST_F(SerialTool, ANameHoldingEofIsFetchedWholeAndWhatWasLeftOnTheLineIsNotCaptured) {
    serve("XEOF.txt", logText(3));
    startTool();
    configure();
    // The rest of an earlier reply, still waiting when the next fetch is sent.
    sim_->send(blocks({"stale 1", "stale 2", "EOF"}));
    // The old reply has to be out completely before the fetch. A part of it that came after the
    // send would be taken for the answer, and its EOF would end the capture early.
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    fetch("XEOF.txt");
    // The echo "up -c XEOF.txt" holds the letters EOF and must not be taken for the end mark, and
    // none of the stale lines may be in the file.
    EXPECT_EQ(readFile(dir_ / "XEOF.txt"), logText(3));
    // It is shown and counted, not dropped unseen.
    EXPECT_EQ(rt_.Text(panel_, PANEL_CAPTURE_INFO),
              "3 lines appended to XEOF.txt (26 bytes that came before the send are in the text "
              "box)");
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT).rfind(blocks({"stale 1", "stale 2", "EOF"}), 0),
              0u);
    EXPECT_TRUE(rt_.Popups().empty());
    // Nothing of this reply is left for the next fetch either.
    serve("next.txt", "next\r\n");
    // Had the first fetch stopped before its own end mark, the rest would turn up here, in
    // next.txt.
    fetch("next.txt");
    EXPECT_EQ(readFile(dir_ / "next.txt"), "next\r\n");
}

// A file-size limit for a scope, as `ulimit -f` sets one; a write past it fails with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default this signal ends the process on a write past the limit. Ignored, it leaves
        // the write to fail with EFBIG, which is what the tool has to deal with. It stays ignored
        // after the scope.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit holds for the whole process and for whatever file it writes, so the object should
    // live no longer than the fetch it is meant for.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }

  private:
    rlimit before_{};
};

TEST_F(SerialTool, AFailedWriteKeepsWholeLinesStopsAndCountsWhatIsInTheFile) {
    serve("big.txt", logText(3000));
    startTool();
    configure();
    {
        // A line is 16 bytes and its number's digits, so 3000 lines come to 58893 bytes, far
        // beyond the 8192 allowed.
        FileSizeLimit limit(8192);
        fetch("big.txt");
    }
    const std::string file = readFile(dir_ / "big.txt");
    ASSERT_FALSE(file.empty());
    // How many lines fit is not fixed here; the file only has to be an unbroken beginning of the
    // log.
    EXPECT_EQ(file, logText(3000).substr(0, file.size())) << "whole lines, in order";
    // The number is counted from the file itself, so the message has to agree with what is really
    // there and not with what was received.
    const std::string info = std::to_string(lineCount(file)) +
                             " lines appended to big.txt; the file is incomplete: the file could "
                             "not be written: ";
    EXPECT_EQ(rt_.Text(panel_, PANEL_CAPTURE_INFO).substr(0, info.size()), info);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Capture");
    EXPECT_NE(rt_.Popups()[0].text.find("File too large"), std::string::npos);
    // The question before a deletion says so first.
    rt_.QueueConfirm(0);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    EXPECT_EQ(rt_.Popups().back().text.rfind("The last fetch of big.txt is incomplete: the file "
                                             "could not be written",
                                             0),
              0u)
        << rt_.Popups().back().text;
}

TEST_F(SerialTool, AFileThatTakesNotEvenTheFirstLineIsNotLeftBehind) {
    serve("big.txt", logText(30));
    startTool();
    configure();
    {
        // With a limit of 0 not even one byte can be written. The file made for the capture has to
        // be removed again, or an empty one would stay behind.
        FileSizeLimit limit(0);
        fetch("big.txt");
    }
    EXPECT_FALSE(fs::exists(dir_ / "big.txt"));
    EXPECT_EQ(rt_.Text(panel_, PANEL_CAPTURE_INFO)
                  .rfind("0 lines appended to big.txt; the file is incomplete: the file could "
                         "not be written",
                         0),
              0u)
        << rt_.Text(panel_, PANEL_CAPTURE_INFO);
}

TEST_F(SerialTool, QuittingMidCaptureStopsItKeepsWholeLinesAndEnds) {
    serve("long.txt", logText(400));
    sim_->update([](sim::Settings& s) { s.baud = 9600; });  // about 15 s for the whole reply
    startTool();
    configure(kPort, 2.0);
    std::vector<std::string> shown;
    // fetch does not return until the capture is over, so the test gets its chance to act from
    // this hook, which runs inside the capture whenever the tool draws.
    rt_.SetDrawHook([&] {
        const std::string info = rt_.Text(panel_, PANEL_CAPTURE_INFO);
        if (shown.empty() || shown.back() != info) shown.push_back(info);
        const std::string receiving = "Receiving long.txt: ";
        // Waits for a progress text that counts at least five lines; atoi reads the number right
        // behind the prefix and stops at the word after it.
        if (info.rfind(receiving, 0) != 0 || std::atoi(info.c_str() + receiving.size()) < 5) return;
        EXPECT_LT(rt_.Click(panel_, PANEL_SEND), 0) << "clicks are dropped meanwhile";
        // Closing the window asks the running capture to stop. The lines already complete must
        // still end up in the file.
        rt_.Close(panel_);
    });
    fetch("long.txt");
    // The hook refers to locals of this test, and rt_ outlives them, so it is taken out before
    // they go.
    rt_.SetDrawHook({});
    // A single command: the click made during the capture sent nothing.
    EXPECT_EQ(sim_->commands(), std::vector<std::string>{"up -c long.txt"});
    const std::string file = readFile(dir_ / "long.txt");
    const int kept = lineCount(file);
    EXPECT_GE(kept, 5);
    EXPECT_LT(kept, 400);
    // Equal to a log of exactly that many lines, so the file ends with a whole line and not in the
    // middle of one.
    EXPECT_EQ(file, logText(kept));
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].text, std::to_string(kept) +
                                        " lines appended to long.txt; the file is incomplete: "
                                        "the capture was stopped before the end of the reply.");
    EXPECT_TRUE(rt_.QuitCalled());
    EXPECT_EQ(com::GetInQLen(kPort), com::kErrPortNotOpen);
    // The progress went by as it came: lines and bytes.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[1].rfind("Receiving long.txt: ", 0), 0u) << shown[1];
    EXPECT_NE(shown[1].find(" bytes so far"), std::string::npos) << shown[1];
}

TEST_F(SerialTool, PortCommandsAreDimmedUntilAPortIsOpen) {
    startTool();
    for (int control : kPortCommands) EXPECT_TRUE(rt_.Dimmed(panel_, control)) << control;
    EXPECT_LT(rt_.Click(panel_, PANEL_SEND), 0);
    // Even when called, a send without a port says so once, and writes and creates nothing.
    rt_.SetCtrlVal(panel_, PANEL_FILE_NAME, "data.txt");
    // Fire calls the control's callback although it is dimmed, which Click refuses to do. So the
    // callback's own check for an open port is reached.
    rt_.Fire(panel_, PANEL_SEND, ui::EVENT_COMMIT);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kMessageTitle, *errorText(com::kErrPortNotOpen)}}));
    EXPECT_FALSE(fs::exists(dir_ / "serial.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "data.txt"));
    configure();
    for (int control : kPortCommands) EXPECT_FALSE(rt_.Dimmed(panel_, control)) << control;
}

TEST_F(SerialTool, DeleteLogThatCannotGoOutSaysTheLogWasNotDeletedAndStays) {
    writeFile(dir_ / "serial.txt", "3 data.txt\r\n");
    startTool();
    // No port open.
    rt_.Fire(panel_, PANEL_DELETE_LOG, ui::EVENT_COMMIT);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].text.rfind("The log was not deleted: no port is open", 0), 0u);
    EXPECT_FALSE(rt_.QuitCalled());
    // The cable pulled before the commands go.
    configure();
    rt_.ClearPopups();
    sim_->hangUp();
    rt_.QueueConfirm(1);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    // The question, answered with Yes, and then the failure.
    ASSERT_EQ(rt_.Popups().size(), 2u);
    EXPECT_EQ(rt_.Popups()[1].text.rfind("The log was not deleted: nothing went out,", 0), 0u)
        << rt_.Popups()[1].text;
    // A deletion that works ends the tool; one that fails has to leave it running so that the user
    // can try again.
    EXPECT_FALSE(rt_.QuitCalled());
}

TEST_F(SerialTool, DeleteLogHeldByXoffTakesTheCommandsBackAndSaysNothingWentOut) {
    writeFile(dir_ / "serial.txt", "3 data.txt\r\n");
    startTool();
    const int config = openConfig();
    rt_.Choose(config, CONFIG_COMPORT, kPort - 1);
    rt_.SetCtrlVal(config, CONFIG_TIMEOUT, 0.3);
    // The XOFF stops the tool's output only with this flow control switched on; without it the
    // commands would go out.
    rt_.SetCtrlVal(config, CONFIG_XMODE, 1);
    rt_.Click(config, CONFIG_CLOSE);
    // The byte after the XOFF tells when the line took it in.
    sim_->holdLink(true);
    sim_->send("x");
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 1; }));
    // The second click shows that the first left no commands in the queue and the port still
    // usable: it must end in the same message and not in twice the output.
    for (int click = 0; click < 2; ++click) {
        rt_.ClearPopups();
        rt_.QueueConfirm(1);
        rt_.Click(panel_, PANEL_DELETE_LOG);
        ASSERT_EQ(rt_.Popups().size(), 2u);
        EXPECT_EQ(rt_.Popups()[1].text,
                  "The log was not deleted: nothing went out, and nothing is left to go out "
                  "later. They could not leave COM3 within 1 s: the instrument holds the line "
                  "(XOFF) while it is busy, or the cable is loose.");
        EXPECT_FALSE(rt_.QuitCalled());
        EXPECT_EQ(com::GetOutQLen(kPort), 0) << "taken back";
    }
    // The instrument lets go of the line: none of the commands comes after all.
    sim_->holdLink(false);
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    // That nothing arrives cannot be polled for, so late commands are given some time to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim_->receivedBytes(), "");
}

TEST_F(SerialTool, DeleteLogAfterAnIncompleteFetchSaysSoFirstInTheNextSessionToo) {
    serve("data.txt", logText(20));
    // The instrument falls silent after 5 of the 20 lines, so the fetch ends on the time-out
    // without an end mark.
    sim_->update([](sim::Settings& s) { s.stopAfterLines = 5; });
    startTool();
    configure(kPort, 0.3);
    fetch("data.txt");
    EXPECT_EQ(readFile(dir_ / "data.txt"), logText(5));
    EXPECT_EQ(
        rt_.Text(panel_, PANEL_CAPTURE_INFO)
            .rfind("5 lines appended to data.txt; the file is incomplete: the instrument did not "
                   "answer on COM3 within the time-out (0.3 s)",
                   0),
        0u)
        << rt_.Text(panel_, PANEL_CAPTURE_INFO);
    rt_.ClearPopups();
    rt_.QueueConfirm(0);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].text.rfind("The last fetch of data.txt is incomplete: the "
                                         "instrument did not answer",
                                         0),
              0u)
        << rt_.Popups()[0].text;
    // With this preset a hasty Enter does not delete a log of which only a part was fetched.
    EXPECT_EQ(rt_.Popups()[0].preset, ui::CONFIRM_DEFAULT_NO);

    // Quit and start again: the next session says it too, also after a byte sent, which is
    // no fetch.
    const std::string warned = rt_.Popups()[0].text;
    {
        // A second runtime and tool share nothing with the first but the folder and the console,
        // so the warning can only come from what the first one left on disk.
        ui::HeadlessRuntime again;
        again.SetProjectDir(dir_.path());
        again.SetDelayScale(0);
        Tool next(again);
        next.console = console_;
        ASSERT_EQ(start(next), 0);
        // The fixture's helpers work on rt_ and panel_, so this session is configured by hand.
        again.Click(next.panel_handle, PANEL_CONFIGURE);
        const int config = again.FindPanel(kPanelFile, CONFIG);
        again.Choose(config, CONFIG_COMPORT, kPort - 1);
        again.SetCtrlVal(config, CONFIG_TIMEOUT, 0.3);
        again.Click(config, CONFIG_CLOSE);
        again.SetCtrlVal(next.panel_handle, PANEL_SEND_MODE, 0);
        again.SetCtrlVal(next.panel_handle, PANEL_SEND_BYTE, 'O');
        // A byte send captures as well, but it must not replace the record of the incomplete
        // fetch.
        again.Click(next.panel_handle, PANEL_SEND);
        again.ClearPopups();
        again.QueueConfirm(0);
        again.Click(next.panel_handle, PANEL_DELETE_LOG);
        ASSERT_EQ(again.Popups().size(), 1u);
        EXPECT_EQ(again.Popups()[0].text, warned);
        // Closed so that the first tool can open the port again below.
        com::CloseCom(kPort);
    }

    // A whole fetch of the same name clears it.
    configure(kPort, 0.3);
    // -1 lifts the limit, so the instrument sends the whole file.
    sim_->update([](sim::Settings& s) { s.stopAfterLines = -1; });
    fetch("data.txt");
    rt_.ClearPopups();
    rt_.QueueConfirm(0);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    // The popup now begins with the question itself; no warning stands before it.
    EXPECT_EQ(rt_.Popups()[0].text.rfind(kDeleteQuestion, 0), 0u);
}

TEST_F(SerialTool, APortInUseByAnotherProgramIsToldInPlainWords) {
    // Another program holds the port: a fetch waiting on a reply that does not come.
    script("up -c held.txt", sim::replyBlock("up -c held.txt"));
    const std::string program = QORVENT_BIN_DIR "/cli/qorvent";
    const std::string device = sim_->devicePath();
    // The strings are made before the fork. The process may have other threads, and in the child
    // of such a process only async-signal-safe calls are allowed until exec, which rules out
    // allocating memory.
    const std::string output = (dir_ / "other.out").string();
    const pid_t other = fork();
    if (other == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT, 0600);  // safe after a fork
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), "fetch", "--device", device.c_str(), "--into",
              dir_.path().c_str(), "--timeout", "3", "held.txt", static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit ends the child without running
        // the parent's exit handlers or flushing its copied buffers, and 127 is the shell's usual
        // code for a command that could not be run.
        _exit(127);
    }
    ASSERT_GT(other, 0);
    // Once the command has arrived, the other program surely has the port open. Trying earlier
    // would be a race for it.
    ASSERT_TRUE(sim_->waitForCommands(1, 5s));
    startTool();
    configure();
    // Ended before the checks, so that it is gone whatever they find; waitpid then keeps it from
    // staying as a zombie.
    kill(other, SIGTERM);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(tool_.port_open, 0);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kMessageTitle,
                             "RS232 error number -6\n\nCOM3 is used by another program (or "
                             "another window of this one): close that program, or choose "
                             "another port."}}));
}

// The status and error buttons report the line and the port's last error: nothing on a fresh
// port, the time-out once a silent instrument has ended a capture on it.
TEST_F(SerialTool, StatusAndErrorReports) {
    startTool();
    configure();
    rt_.Click(panel_, PANEL_COM_STATUS);
    rt_.Click(panel_, PANEL_ERROR);
    fetch("data.txt", 0);  // no send terminator: the instrument waits for the line's end
    rt_.Click(panel_, PANEL_ERROR);
    // The third popup comes from the capture itself and the fourth from the error button, which
    // has to name the same error afterwards.
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kMessageTitle, "No status bits are set."},
                            {kMessageTitle, "No errors."},
                            kTimeout,
                            kTimeout,
                        }));
}

TEST_F(SerialTool, InputBeyondTheQueueSizeIsKeptAndNoLossIsReported) {
    startTool();
    const int config = openConfig();
    rt_.Choose(config, CONFIG_COMPORT, kPort - 1);
    // The queue size asked for is well below the 100 bytes sent, so a loss would show both in the
    // length and in the status.
    rt_.SetCtrlVal(config, CONFIG_INPUTQ, 28);
    rt_.Click(config, CONFIG_CLOSE);
    sim_->send(std::string(100, 'z'));
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 100; }));
    rt_.Click(panel_, PANEL_GET_INQ);
    rt_.Click(panel_, PANEL_COM_STATUS);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kMessageTitle, "Input queue length = 100"},
                            {kMessageTitle, "No status bits are set."},
                        }));
}

TEST_F(SerialTool, QueuesFlushAndReport) {
    startTool();
    configure();
    sim_->send("abcdef");
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    // The buttons answer with one popup apiece, so the list below follows the clicks: 6 bytes
    // waiting, the flush, then 0.
    for (int control :
         {PANEL_GET_INQ, PANEL_FLUSH_IN, PANEL_GET_INQ, PANEL_FLUSH_OUT, PANEL_GET_OUTQ})
        rt_.Click(panel_, control);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kMessageTitle, "Input queue length = 6"},
                            {kMessageTitle, "Input queue flushed."},
                            {kMessageTitle, "Input queue length = 0"},
                            {kMessageTitle, "Output queue flushed."},
                            {kMessageTitle, "Output queue length = 0"},
                        }));
}

TEST_F(SerialTool, RightClicksShowHelpAndDoNotQuit) {
    startTool();
    // A right click asks for help and must not reach the button's own action, which would end the
    // tool here.
    rt_.RightClick(panel_, PANEL_QUIT);
    EXPECT_FALSE(rt_.QuitCalled());
    const int config = openConfig();
    rt_.RightClick(config, CONFIG_INPUTQ);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kQuitHelpTitle, kQuitHelp},
                            {kInputQueueHelpTitle, kInputQueueHelp},
                        }));
}

TEST_F(SerialTool, QuitWithAnEmptyQueueClosesThePortAndEnds) {
    startTool();
    configure();
    rt_.Click(panel_, PANEL_QUIT);
    EXPECT_TRUE(rt_.QuitCalled());
    EXPECT_TRUE(rt_.Popups().empty());
    // The error for a port that is not open shows that quitting closed it.
    EXPECT_EQ(com::GetInQLen(kPort), com::kErrPortNotOpen);
}

TEST_F(SerialTool, TheLineStatusShowsTheInstrumentsXoff) {
    startTool();
    const int config = openConfig();
    rt_.Choose(config, CONFIG_COMPORT, kPort - 1);
    // Needed for the line to take the XOFF as flow control; otherwise it would be an ordinary byte
    // of input.
    rt_.SetCtrlVal(config, CONFIG_XMODE, 1);
    rt_.Click(config, CONFIG_CLOSE);
    sim_->holdLink(true);
    sim_->send("x");
    // One byte and not two: the XOFF is taken out by the line and only the "x" reaches the queue.
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 1; }));
    rt_.Click(panel_, PANEL_COM_STATUS);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{
                            {kMessageTitle, statusText(com::kStatRemoteXoff)}}));
    // The check above compares with the tool's own statusText; this one holds the wording itself.
    EXPECT_EQ(rt_.Popups()[0].text.rfind("Remote XOFF: An XOFF character was received.", 0), 0u);
}

TEST_F(SerialTool, QuitIsRefusedWhileOutputWaits) {
    startTool();
    const int config = openConfig();
    rt_.Choose(config, CONFIG_COMPORT, kPort - 1);
    rt_.SetCtrlVal(config, CONFIG_XMODE, 1);
    rt_.Click(config, CONFIG_CLOSE);
    ASSERT_EQ(tool_.port_open, 1);
    // The instrument holds the link; the byte after the XOFF tells when the line took it in.
    sim_->holdLink(true);
    sim_->send("x");
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 1; }));
    // The write is accepted in full although the line is held. The three bytes wait in the output
    // queue, which is the state that quitting has to refuse.
    ASSERT_EQ(com::ComWrt(kPort, "abc", 3), 3);
    ASSERT_EQ(com::GetOutQLen(kPort), 3);
    rt_.Click(panel_, PANEL_QUIT);
    EXPECT_FALSE(rt_.QuitCalled());
    EXPECT_EQ(popups(),
              (std::vector<std::pair<std::string, std::string>>{{kMessageTitle, kQuitRefused}}));
    EXPECT_EQ(com::GetOutQLen(kPort), 3) << "nothing closed or flushed";

    sim_->holdLink(false);
    // Letting go of the line empties the queue in the background, so the second click must wait
    // for that or it would be refused too.
    ASSERT_TRUE(pollUntil([] { return com::GetOutQLen(kPort) == 0; }));
    rt_.Click(panel_, PANEL_QUIT);
    EXPECT_TRUE(rt_.QuitCalled());
    // An empty output queue means the bytes left, not that the instrument has read them yet.
    EXPECT_TRUE(pollUntil([&] { return sim_->receivedBytes() == "abc"; })) << sim_->receivedBytes();
}

TEST_F(SerialTool, ClosingTheWindowQuitsAsTheQuitButtonDoes) {
    startTool();
    configure();
    rt_.Close(panel_);
    EXPECT_TRUE(rt_.QuitCalled());
    EXPECT_EQ(com::GetInQLen(kPort), com::kErrPortNotOpen);
}

TEST_F(SerialTool, QuitWithoutAPortEnds) {
    startTool();
    // With no port there is no output queue to ask about, and that must not count as a reason to
    // refuse.
    rt_.Click(panel_, PANEL_QUIT);
    EXPECT_TRUE(rt_.QuitCalled());
}

TEST_F(SerialTool, DeleteLogSendsTheFiveCommandsAndEnds) {
    writeFile(dir_ / "serial.txt", "3 data.txt\r\n");
    startTool();
    configure();
    // A mark to show that the deletion leaves the count of bytes sent alone; it must still be 77
    // at the end.
    rt_.SetCtrlVal(panel_, PANEL_BYTES_SENT, 77);
    const std::string question =
        "No fetch of data.txt is on record beside this program.\n\n" +
        std::string(kDeleteQuestion) +
        "\n\nThis deletes data.txt and the log logrs0.txt on the instrument. They cannot be "
        "brought back.";
    // First No: the question is shown, nothing is sent and the tool stays. The same click with Yes
    // follows.
    rt_.QueueConfirm(0);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    EXPECT_FALSE(rt_.QuitCalled());
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{{"", question}}));
    EXPECT_EQ(rt_.Popups()[0].preset, ui::CONFIRM_DEFAULT_NO);
    EXPECT_EQ(sim_->receivedBytes(), "");

    rt_.ClearPopups();
    rt_.QueueConfirm(1);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    ASSERT_TRUE(sim_->waitForCommands(5, 5s));
    // Unlike a fetch, these commands end in LF. Their lengths are 12 + 14 + 3 + 3 + 28 = 60 bytes.
    EXPECT_EQ(sim_->receivedBytes(),
              "rm data.txt\nrm logrs0.txt\nuc\nzc\nrs0=d,9600,logrs0.txt,300,0\n");
    EXPECT_EQ(sim_->receivedBytes().size(), 60u);
    EXPECT_EQ(popups(), (std::vector<std::pair<std::string, std::string>>{{"", question},
                                                                          {"", kRestartMessage}}));
    EXPECT_TRUE(rt_.QuitCalled());
    EXPECT_EQ(rt_.Int(panel_, PANEL_BYTES_SENT), 77);
}

TEST_F(SerialTool, DeleteLogWithAnEmptyNameSendsABareRm) {
    startTool();
    configure();
    rt_.QueueConfirm(1);
    rt_.Click(panel_, PANEL_DELETE_LOG);
    // Only the first four bytes are compared, so there is no need to wait for the last command.
    ASSERT_TRUE(sim_->waitForCommands(4, 5s));
    EXPECT_EQ(sim_->receivedBytes().substr(0, 4), "rm \n");
}

TEST_F(SerialTool, FixedFileCaptureWaitsPerLineAndEndsTheToolAtEof) {
    writeFile(dir_ / "f047.txt", "before\r\n");
    startTool();
    configure();
    // "start" is the first line and is not captured, like the echo of a fetch. "what?" ends in a
    // question mark but is data, as in the other captures.
    sim_->send("start\n" + blocks({"what?", "line 2", "EOF"}));
    rt_.Click(panel_, PANEL_READ);
    // Here the CR before the LF stays part of the line and CR LF is written after it, which gives
    // the doubled CR. A fetch by name writes a single one.
    EXPECT_EQ(readFile(dir_ / "f047.txt"), "before\r\nwhat?\r\r\nline 2\r\r\n");
    // Two lines went into the file, and the delays asked for add up to 2.0; neither "start" nor
    // the end mark adds to them.
    EXPECT_DOUBLE_EQ(rt_.DelayTotal(), 2.0);
    EXPECT_TRUE(rt_.QuitCalled());
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "\rEOF\r");
    EXPECT_FALSE(fs::exists(dir_ / "serial.txt"));
}

TEST_F(SerialTool, FixedFileCaptureIntoWhatIsNoFileReadsNothing) {
    fs::create_directory(dir_ / "f047.txt");  // a folder where the file belongs
    startTool();
    configure();
    // Kept in a variable because its size, 6 + 9 + 6 = 21 bytes, is compared with the input queue
    // at the end.
    const std::string sent = "start\n" + blocks({"line 1", "EOF"});
    sim_->send(sent);
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    rt_.Click(panel_, PANEL_READ);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_NE(rt_.Popups()[0].text.find("is a folder"), std::string::npos) << rt_.Popups()[0].text;
    EXPECT_NE(rt_.Popups()[0].text.find("Nothing was read."), std::string::npos);
    EXPECT_FALSE(rt_.QuitCalled());
    // What came stays for a read into a file that can take it.
    EXPECT_TRUE(pollUntil([&] { return com::GetInQLen(kPort) == static_cast<int>(sent.size()); }));
}

TEST_F(SerialTool, FixedFileCaptureWithoutTerminatorDoesNotEnd) {
    startTool();
    configure();
    rt_.SetCtrlIndex(panel_, PANEL_READ_TERM, 0);
    // Five bytes are exactly the "\rEOF\r" in front of the LF. The text box then looks as it does
    // after a real end mark, but without a terminator this is no line, so the tool must not quit.
    rt_.SetCtrlVal(panel_, PANEL_READ_COUNT, 5);
    sim_->send("\rEOF\r\n");
    rt_.Click(panel_, PANEL_READ);
    EXPECT_FALSE(rt_.QuitCalled());
    EXPECT_EQ(rt_.Text(panel_, PANEL_READ_TEXT), "\rEOF\r");
    EXPECT_EQ(readFile(dir_ / "f047.txt"), "");
}

}  // namespace
