// The simulated instrument's dialogue: measurement lines per logger type, the file fetch, the
// log-deletion commands, and the qorvent-sim program on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "common/com/com.h"
#include "flash/core/flash_decoder.h"
#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"
#include "tests/support/device_node.h"
#include "tests/support/files.h"
#include "tests/support/qt_environment.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks the simulated instrument at two levels. The sim_instrument and sim_files tests build a
// sim::Instrument from a sim::Settings, feed it bytes through request() and compare the reply
// text, with decode() turning measurement lines back into millivolts. The sim_program tests run
// the real qorvent-sim: they fork it, read the device path from its standard output as the sign
// that it is ready, and only then look at the port map or link. They stop it with a signal and
// wait for its exit before checking what it left behind.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What a tool decodes from a measurement line: the four lamp blocks after the prefix.
struct Lamp {
    std::string tag;
    double firstMv, netMv;
};

// Cuts four blocks of 22 characters, the first starting at prefix, and turns each pair of high and
// low words into millivolts. One count is 625/4194304, about 0.00015 mV, and one high unit is
// 65536 counts or 9.765625 mV, so a high word of 20 with a low word of 0 gives 195.3125 mV.
std::array<Lamp, 4> decode(const std::string& line, int prefix) {
    std::array<Lamp, 4> lamps{};
    for (int q = 0; q < 4; ++q) {
        char tag[3] = {};
        // These start at zero because the check on sscanf below does not stop the function: a
        // block that parses only in part still yields defined numbers.
        long h1 = 0, l1 = 0, h2 = 0, l2 = 0;
        std::string block = line.substr(static_cast<size_t>(prefix + 22 * q), 22);
        // The field widths 2+3+6+5+6 add up to the block's 22 characters, so a change to one width
        // moves every field after it.
        EXPECT_EQ(std::sscanf(block.c_str(), "%2s%3ld%6ld%5ld%6ld", tag, &h1, &l1, &h2, &l2), 5)
            << block;
        double first = (h1 * 65536 + l1) * 625.0 / 4194304.0;
        double second = (h2 * 65536 + l2) * 625.0 / 4194304.0;
        lamps[q] = {tag, first, second - first};
    }
    return lamps;
}

// Feeds the bytes one at a time, as a serial line would, and joins whatever each byte brings back.
// Several commands can go in one call; their replies then come back as one string.
std::string request(sim::Instrument& inst, const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += inst.receive(c);
    return out;
}

TEST(sim_instrument, MeasurementLineFramingByLoggerType) {
    struct Case {
        int loggerType, prefix, length;
    };
    // Lengths leave out the CR LF. The lamps take 4 x 22 = 88 characters after the prefix, which
    // leaves 60 characters behind them for type 0 (148 - 88) and 23 for types 1 (112 - 89) and 2
    // (131 - 108).
    for (Case c : {Case{0, 0, 148}, Case{1, 1, 112}, Case{2, 20, 131}}) {
        SCOPED_TRACE(c.loggerType);
        sim::Settings s;
        s.loggerType = c.loggerType;
        s.signalsMv = {200.4, 12.5, 0.75, 3000.0};
        sim::Instrument inst(s);
        std::string line = request(inst, "O");
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        line.resize(line.size() - 2);
        EXPECT_EQ(static_cast<int>(line.size()), c.length);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        auto lamps = decode(line, c.prefix);
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(lamps[q].tag, "L" + std::to_string(q + 1));
            EXPECT_GT(lamps[q].firstMv, 0.0);
            // The line carries whole counts of about 0.00015 mV, so a signal comes back rounded;
            // 0.001 mV leaves room for a few counts.
            EXPECT_NEAR(lamps[q].netMv, s.signalsMv[q], 0.001);
        }
        // The longer accepted length carries the conductivity block; extra characters make a
        // bad length.
        inst.settings().longLine = true;
        // The settings are changed on the live instrument and count from the next line on. For
        // type 0 this is 148 + 22 + 2 = 172 characters, the last two being CR LF.
        EXPECT_EQ(static_cast<int>(inst.measurementLine().size()), c.length + 22 + 2);
        inst.settings().longLine = false;
        inst.settings().extraChars = 1;
        // longLine has to be off again here, or the 22 extra characters would hide the single one
        // under test: 148 + 1 + 2 = 151 for type 0.
        EXPECT_EQ(static_cast<int>(inst.measurementLine().size()), c.length + 1 + 2);
    }
}

// The line is the logger record of its type: the suite's one decoder of logger records reads
// the supply, the conductivity, the R flag and, where the type has one, the instrument's own
// clock in its time stamp.
TEST(sim_instrument, MeasurementLinesAreLoggerRecords) {
    // Noon on 1 June 2026 in local time: tm_year counts from 1900 and tm_mon from 0. With tm_isdst
    // at -1, mktime works out daylight saving itself, so the expected stamp does not depend on the
    // time zone of the machine.
    std::tm noon{};
    noon.tm_year = 126;
    noon.tm_mon = 5;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const auto fixed = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    struct Case {
        int loggerType, prefix;
        const char* time;  // the time text after the record, "" where the line has no stamp
    };
    for (Case c :
         {Case{0, 0, "26/06/01-12:01:30"}, Case{1, 1, ""}, Case{2, 20, "26/06/01-12:01:30"}}) {
        for (bool longLine : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.loggerType << (longLine ? " long" : ""));
            sim::Settings s;
            s.loggerType = c.loggerType;
            s.longLine = longLine;
            s.batteryVolts = 12.5;
            s.temperature = 18.6;
            // The decoded conductivity expected below, 0.45, is 450 / 1000. It appears only with
            // longLine set; the short line leaves it at 0.
            s.conductivityReadings = {1000, 450};
            s.rFlag = '*';
            // A frozen clock makes the stamp exact: noon plus the offset of 90 seconds gives the
            // 12:01:30 of the table.
            s.systemClock = [fixed] { return fixed; };
            s.clockOffsetSeconds = 90;
            sim::Instrument inst(s);
            std::string line = inst.measurementLine();
            line.resize(line.size() - 2);
            flash::DecoderState d = flash::startState(c.loggerType);
            // The decoder's return value tells whether the line held a time stamp, so it must be
            // false for type 1, whose expected text is empty.
            EXPECT_EQ(flash::decodeMeasurementLine(d, line, c.loggerType, c.prefix, longLine),
                      *c.time != '\0');
            if (*c.time) {
                EXPECT_EQ(d.timeString(), c.time);
            }
            // signalsMv is not set in this test, so the 90 mV comes from the defaults of
            // sim::Settings and has to follow them if they change.
            EXPECT_NEAR(d.net[1], 90.0, 0.001);
            EXPECT_NEAR(d.battery(), 12.5, 0.005);
            EXPECT_NEAR(d.temperature(), 18.6, 0.005);
            EXPECT_NEAR(d.conductivity, longLine ? 0.45 : 0.0, 1e-6);
            if (c.loggerType != 2) {
                EXPECT_EQ(d.rFlag(), 1);  // no R flag in a Tavolex line
            }
        }
    }
}

TEST(sim_instrument, FaultModeAnswersWithThe13CharacterLine) {
    sim::Settings s;
    s.fault = true;
    sim::Instrument inst(s);
    // The fault line replaces the measurement in answer to the same request. kFaultLine holds the
    // 13 characters without the CR LF that follows them on the wire.
    EXPECT_EQ(request(inst, "O"), "CF card error\r\n");
    EXPECT_EQ(sim::kFaultLine.size(), 13u);
}

TEST(sim_instrument, DriftMovesTheSignalAndNoiseScattersIt) {
    sim::Settings s;
    s.signalsMv = {100.0, 100.0, 100.0, 100.0};
    s.driftMvPerLine = 10.0;
    sim::Instrument drifting(s);
    // Drift counts from the second line: the first still shows 100 mV, then come 110 and 120.
    for (int n = 0; n < 3; ++n)
        EXPECT_NEAR(decode(drifting.measurementLine(), 0)[0].netMv, 100.0 + 10.0 * n, 0.001);

    s.driftMvPerLine = 0.0;
    s.noiseMv = 20.0;
    sim::Instrument noisy(s);
    // Start values far outside the possible readings, so that the first line sets both limits.
    double lo = 1e9, hi = -1e9;
    for (int n = 0; n < 20; ++n) {
        double v = decode(noisy.measurementLine(), 0)[2].netMv;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GT(hi - lo, 10.0);  // far beyond a 5 % stability band of 100 mV

    // Steady settings repeat the same signals line after line.
    s.noiseMv = 0.0;
    // A type 0 line carries the time, so with a running clock two lines made on either side of a
    // full second would differ although the signals are the same.
    const auto now = std::chrono::system_clock::now();
    s.systemClock = [now] { return now; };
    sim::Instrument steady(s);
    EXPECT_EQ(steady.measurementLine(), steady.measurementLine());
}

TEST(sim_instrument, FlowControlBytesDoNotSpoilTheNextRequest) {
    sim::Instrument inst;
    // The two bytes are XOFF and XON, which must neither answer nor become part of the command.
    // The escape \x11 ends at the O because O is not a hexadecimal digit. 150 is the 148
    // characters plus CR LF.
    EXPECT_EQ(request(inst, "\x13\x11O").size(), 150u);
    EXPECT_EQ(inst.log(), std::vector<std::string>{"O"});
}

TEST(sim_instrument, ScriptedRepliesReplaceTheUsualAnswer) {
    sim::Settings s;
    // The key is the command without its line end. replyBlock puts a CR before the text and CR LF
    // after it, as the expected string below spells out.
    s.scriptedReplies["up -c both.txt"] =
        sim::replyBlock("up -c both.txt") + sim::replyBlock("EOF?");
    s.scriptedReplies["O"] = "scripted\r\n";
    sim::Instrument inst(s);
    EXPECT_EQ(request(inst, "up -c both.txt\r"), "\rup -c both.txt\r\n\rEOF?\r\n");
    EXPECT_EQ(request(inst, "O"), "scripted\r\n");
    // The first 18 characters are the echo block: 15 for the command, one CR before it and CR LF
    // after it.
    EXPECT_EQ(request(inst, "up -c other.txt\r").substr(18), "\r?\r\n");  // not scripted
    EXPECT_EQ(inst.log(), (std::vector<std::string>{"up -c both.txt", "O", "up -c other.txt"}));
}

// Gives each test a fresh folder with two files and an instrument serving it. Members are
// destroyed in reverse order, so inst_ goes before folder_, and new members that use the folder
// belong below folder_.
class sim_files : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = folder_.path();
        // Mixes a CR LF line, an empty line and a line ending in LF alone, so that the replies
        // show each line end turned into the same framing. The temporary stream closes at the end
        // of the statement, before the instrument can read the file.
        std::ofstream(dir_ / "data.txt", std::ios::binary) << "12:00 1.5\r\n\r\n12:10 1.7\n";
        std::ofstream(dir_ / "logrs0.txt", std::ios::binary) << "log\n";
        sim::Settings s;
        s.serveDir = dir_;
        inst_ = std::make_unique<sim::Instrument>(s);
    }

    TempDir folder_;
    fs::path dir_;
    std::unique_ptr<sim::Instrument> inst_;
};

TEST_F(sim_files, FetchRepliesBlockPerLineThenEof) {
    // A command may end in CR, LF or both. The log checked after the loop holds three entries,
    // which shows that the LF of a CR LF pair does not count as a further, empty command.
    for (const char* end : {"\r", "\n", "\r\n"}) {
        SCOPED_TRACE(end);
        EXPECT_EQ(request(*inst_, std::string("up -c data.txt") + end),
                  "\rup -c data.txt\r\n\r12:00 1.5\r\n\r\r\n\r12:10 1.7\r\n\rEOF\r\n");
    }
    EXPECT_EQ(inst_->log(),
              (std::vector<std::string>{"up -c data.txt", "up -c data.txt", "up -c data.txt"}));
}

TEST_F(sim_files, FetchRepliesThatMisbehaveOnRequest) {
    struct Case {
        const char* what;
        std::function<void(sim::Settings&)> set;
        // The exact bytes expected. With stopAfterLines = 1 the EOF block is absent too; with
        // xoffXonEveryLines = 2 only the second of the three lines, the empty one, carries the
        // XOFF and XON pair.
        std::string reply;
    } cases[] = {
        {"stops mid-file", [](sim::Settings& s) { s.stopAfterLines = 1; },
         "\rup -c data.txt\r\n\r12:00 1.5\r\n"},
        {"XOFF and XON inside every second line", [](sim::Settings& s) { s.xoffXonEveryLines = 2; },
         "\rup -c data.txt\r\n\r12:00 1.5\r\n\r\x13\x11\r\n\r12:10 1.7\r\n\rEOF\r\n"},
        {"echoes another name", [](sim::Settings& s) { s.echoName = "XEOF?.txt"; },
         "\rup -c XEOF?.txt\r\n\r12:00 1.5\r\n\r\r\n\r12:10 1.7\r\n\rEOF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the fixture's settings to keep serveDir, and builds a new instrument, so that one
        // case's misbehaviour does not carry over into the next.
        sim::Settings s = inst_->settings();
        c.set(s);
        sim::Instrument inst(s);
        EXPECT_EQ(request(inst, "up -c data.txt\r"), c.reply);
    }
}

TEST_F(sim_files, FetchOfAMissingOrOutsideFileRepliesQuestionMark) {
    for (const char* name : {"missing.txt", "../data.txt", "..", ""}) {
        SCOPED_TRACE(name);
        std::string reply = request(*inst_, std::string("up -c ") + name + "\n");
        // The echo block varies in length with the name, so only the last four characters, the
        // whole question mark block, are compared.
        EXPECT_EQ(reply.substr(reply.size() - 4), "\r?\r\n");
        EXPECT_EQ(reply.find("EOF"), std::string::npos);
    }
}

TEST_F(sim_files, LogDeletionCommandsRemoveAndRecord) {
    std::string out =
        request(*inst_, "rm data.txt\nrm logrs0.txt\nuc\nzc\nrs0=d,9600,logrs0.txt,300,0\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(dir_ / "data.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "logrs0.txt"));
    // Commands other than the deletions are recorded word for word and in order, while log()
    // counts all five, the two rm included.
    EXPECT_EQ(inst_->settingsCommands(),
              (std::vector<std::string>{"uc", "zc", "rs0=d,9600,logrs0.txt,300,0"}));
    EXPECT_EQ(inst_->log().size(), 5u);
    EXPECT_EQ(request(*inst_, "up -c data.txt\r").substr(17), "\r?\r\n");
    // "rm " with no name (an empty current file name) removes nothing.
    std::ofstream(dir_ / "keep.txt") << "x\n";
    request(*inst_, "rm \n");
    EXPECT_TRUE(fs::exists(dir_ / "keep.txt"));
}

// The program as a person starts it: device path on standard output, the port map entry while
// it runs, a measurement and a fetch through the serial layer, the entry gone after it stops.
TEST(sim_program, ServesAMappedPortUntilStopped) {
    const TempDir temp;
    const fs::path dir = temp.path();
    std::ofstream(dir / "f.txt", std::ios::binary) << "one\n";
    fs::path map = dir / "comports.txt";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::string exe = std::string(QORVENT_BIN_DIR) + "/simulator/qorvent-sim";
        execl(exe.c_str(), exe.c_str(), "--logger-type", "2", "--serve", dir.c_str(), "--map",
              map.c_str(), "--port", "9", "--baud", "38400", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers and buffers
        // inherited from the test process; the pipe then closes with nothing written, and the
        // check for /dev/ fails in the parent.
        _exit(127);
    }
    // The parent must give up its copy of the write end: while that is open, read would never
    // report the end of the pipe, and a child that died early would leave the loop below waiting.
    close(out[1]);
    std::string device;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') device += c;
    close(out[0]);
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    // Can be read at once because the program prints its device only after the entry is in the
    // map. Printing first would turn this into a race.
    EXPECT_EQ(com::ReadPortMap(map), (std::map<int, std::string>{{9, device}}));

    com::SetPortMapDir(dir);
    ASSERT_EQ(com::OpenCom(9, ""), 0);
    ASSERT_EQ(com::SetComTime(9, 5.0), 0);
    ASSERT_EQ(com::ComWrtByte(9, 'O'), 1);
    char buf[300];
    EXPECT_EQ(com::ComRdTerm(9, buf, 300, '\n'), 132);  // 131 characters and the CR
    ASSERT_EQ(com::ComWrt(9, "up -c f.txt\n", 12), 12);
    std::vector<std::string> blocks;
    // Three blocks: the echo, the file's one line and EOF. ComRdTerm drops the LF it stops at, so
    // each keeps its leading and its closing CR.
    for (int i = 0; i < 3; ++i) {
        int n = com::ComRdTerm(9, buf, 300, '\n');
        ASSERT_GT(n, 0);
        blocks.emplace_back(buf, n);
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"\rup -c f.txt\r", "\rone\r", "\rEOF\r"}));
    EXPECT_EQ(com::CloseCom(9), 0);
    // The map folder is state of the whole process, so it is reset before other tests open ports.
    com::SetPortMapDir({});

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit with 0 shows that the program handled SIGTERM itself; ended by the signal, it
    // would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(com::ReadPortMap(map).empty());
}

// Simulators started and stopped together, each on its own port of one map: every one keeps its
// entry while it runs, and the map holds none once all are gone.
TEST(sim_program, SimulatorsStartedTogetherAllKeepTheirEntries) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path map = dir / "comports.txt";
    const std::string exe = std::string(QORVENT_BIN_DIR) + "/simulator/qorvent-sim";
    constexpr int kTogether = 4;
    // The rounds share one folder, so later ones start with the lock file of the earlier ones
    // already in place.
    for (int round = 0; round < 5; ++round) {
        pid_t pids[kTogether];
        int outs[kTogether];
        for (int i = 0; i < kTogether; ++i) {
            int out[2];
            ASSERT_EQ(pipe(out), 0);
            const int discard = discardedOutput();
            pids[i] = fork();
            ASSERT_GE(pids[i], 0);
            if (pids[i] == 0) {
                dup2(out[1], 1);
                close(out[0]);
                dup2(discard, 2);
                const std::string port = std::to_string(i + 1);
                execl(exe.c_str(), exe.c_str(), "--map", map.c_str(), "--port", port.c_str(),
                      "--baud", "0", static_cast<char*>(nullptr));
                _exit(127);
            }
            close(out[1]);
            close(discard);
            outs[i] = out[0];
        }
        std::map<int, std::string> announced;
        // Runs only after all four are started, so that their writes to the map can overlap.
        // Having every device line in hand means that every entry has been written.
        for (int i = 0; i < kTogether; ++i) {
            std::string device;
            char c;
            while (read(outs[i], &c, 1) == 1 && c != '\n') device += c;
            close(outs[i]);
            announced[i + 1] = device;
        }
        EXPECT_EQ(com::ReadPortMap(map), announced) << "round " << round;
        // Signals all of them before waiting for any, so that the removals overlap as well.
        for (pid_t pid : pids) kill(pid, SIGINT);
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_TRUE(com::ReadPortMap(map).empty()) << "round " << round;
        // The single directory entry is the lock, so neither an empty map nor any temporary file
        // may be left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "round " << round << ": the lock stays behind";
    }
}

struct SimRun {
    int status = -1;
    std::string err;
};

// Runs qorvent-sim to its end (it ends at once on every refusal), standard error captured.
SimRun runSim(const std::string& args, const fs::path& dir) {
    const testproc::Outcome o =
        testproc::run(QORVENT_BIN_DIR "/simulator/qorvent-sim", testproc::shellWords(args), dir);
    return {o.status, o.err};
}

TEST(sim_program, RejectsOptionsTheInstrumentCannotDo) {
    const TempDir temp;
    const fs::path dir = temp.path();
    EXPECT_EQ(runSim("--help", dir).status, 0);
    // Pairs of arguments and a piece of text that standard error must contain. Wrong options end
    // with status 2, whereas a map or link that cannot be used ends with 1 in the tests below.
    // Number parsers commonly accept nan and inf, which is why they have cases of their own.
    const std::pair<const char*, const char*> cases[] = {
        {"--baud fast", "--baud"},
        {"--logger-type 7", "--logger-type: Value 7 not in range 0 to 2"},
        {"--noise nan", "--noise: nan is not a number from 0 to 100000"},
        {"--noise -1", "--noise: -1 is not a number"},
        {"--drift inf", "--drift: inf is not a number"},
        {"--extra 1000000000", "--extra: Value 1000000000 not in range 0 to 2000"},
        {"--signals 1,2,nan,4", "--signals: nan is not a number"},
        {"--signals 1,2,3", "--signals"},
        {"--baud 99999999", "--baud: Value 99999999 not in range 0 to 4000000"},
        {"--pause 3601", "--pause: 3601 is not a number from 0 to 3600"},
        {"--pause -1", "--pause"},
        {"--clock-offset nan", "--clock-offset"},
        {"--port 3", "--port requires --map"},
        {"--map m.txt --port 0", "--port"},
        {"--bogus", "--bogus"},
    };
    for (const auto& [args, message] : cases) {
        const SimRun run = runSim(args, dir);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find(message), std::string::npos) << args << ": " << run.err;
    }
}

TEST(sim_program, RefusesAPortMapItMustNotWrite) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path full = dir / "full";
    if (makeFullDevice(full)) {
        const SimRun device = runSim("--map '" + full.string() + "'", dir);
        EXPECT_EQ(device.status, 1);
        EXPECT_NE(device.err.find(full.string() + " is not a regular file"), std::string::npos)
            << device.err;
    } else {
        std::printf("[  NOTE    ] %s: the device case skips\n", kNoDeviceNode);
    }

    const fs::path map = dir / "comports.txt";
    std::ofstream(map, std::ios::binary) << "1 /dev/ttyUSB0\r\n";
    fs::permissions(map, fs::perms::owner_read);
    // An account such as root may write whatever the file mode says, and the refusal could not be
    // seen, so the rest of the test is skipped.
    if (access(map.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "running with rights over every file";
    }
    const SimRun readOnly = runSim("--map '" + map.string() + "' --port 2", dir);
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_NE(readOnly.err.find("Permission denied"), std::string::npos) << readOnly.err;
    // Both the bytes, CR included, and the mode must be as before: the program may not get round
    // the missing right by changing or replacing the file.
    EXPECT_EQ(readFile(map), "1 /dev/ttyUSB0\r\n");
    EXPECT_EQ(fs::status(map).permissions(), fs::perms::owner_read);
    fs::permissions(map, fs::perms::owner_all);
}

// qorvent-sim started in the background, its standard error discarded.
struct Spawned {
    pid_t pid = -1;
    int out = -1;  // its standard output
    Spawned() = default;
    // Lets spawnSim return by value. The source's out becomes -1 so that the descriptor is closed
    // once; pid is simply copied, as the destructor does not use it.
    Spawned(Spawned&& other) noexcept : pid(other.pid), out(std::exchange(other.out, -1)) {}
    Spawned(const Spawned&) = delete;
    ~Spawned() {
        if (out >= 0) close(out);
    }
    // The first line it prints: its device.
    std::string deviceLine() const {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
};

Spawned spawnSim(const std::vector<std::string>& args) {
    const std::string exe = std::string(QORVENT_BIN_DIR) + "/simulator/qorvent-sim";
    // execv wants pointers to non-const characters and a null pointer at the end. The pointers
    // lead into exe and args, which must stay unchanged until the child has called execv.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    Spawned sim;
    // pid is still -1 here, as it is after a failed fork, so callers can test it for both.
    if (pipe(out) != 0) return sim;
    const int discard = discardedOutput();
    sim.pid = fork();
    if (sim.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        dup2(discard, 2);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(discard);
    sim.out = out[0];
    return sim;
}

// The program started with --link, as a serial adapter keeps its name when it is plugged in
// again: the link names the device while it runs, a simulator killed outright and started again
// takes the name over, and the link goes when the simulator stops.
TEST(sim_program, KeepsALinkToItsDeviceThatARestartTakesOver) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path link = dir / "ttyQV0";
    // Starts the program; its pid and its device, once it has printed it.
    auto start = [&](std::string& device) {
        const Spawned sim = spawnSim({"--link", link.string(), "--baud", "0"});
        device = sim.deviceLine();
        return sim.pid;
    };
    std::string first, second;
    const pid_t killed = start(first);
    ASSERT_EQ(fs::read_symlink(link), first);
    // SIGKILL cannot be caught, so the program has no chance to clean up. The wait that follows
    // makes sure it is gone before the second one claims the name.
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    ASSERT_TRUE(fs::is_symlink(link)) << "a killed simulator cannot take its link away";

    const pid_t pid = start(second);
    ASSERT_EQ(fs::read_symlink(link), second);
    ASSERT_EQ(com::OpenCom(3, link.string()), 0);
    ASSERT_EQ(com::SetComTime(3, 5.0), 0);
    ASSERT_EQ(com::ComWrtByte(3, 'O'), 1);
    char buf[300];
    EXPECT_EQ(com::ComRdTerm(3, buf, 300, '\n'), 149);  // 148 characters and the CR
    EXPECT_EQ(com::CloseCom(3), 0);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // symlink_status looks at the link itself. A plain exists(link) would follow it and also
    // report false for a link left pointing at a vanished device.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // Something other than a link where the link would go is no one's to replace.
    writeFile(link, "a file\n");
    const SimRun refused = runSim("--link '" + link.string() + "'", dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is not a symbolic link"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_regular_file(link));
}

// A stop signal at any moment of the start leaves no entry behind: the handlers are in place
// before the entry is written.
TEST(sim_program, AStopDuringTheStartLeavesNoStaleEntry) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path map = dir / "comports.txt";
    for (int attempt = 0; attempt < 40; ++attempt) {
        const Spawned sim = spawnSim({"--map", map.string(), "--baud", "0"});
        ASSERT_GE(sim.pid, 0);
        // Half the runs are stopped as soon as possible, half once the entry is announced.
        if (attempt % 2 == 1) sim.deviceLine();
        kill(sim.pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(sim.pid, &status, 0), sim.pid);
        // Only the map is checked, not the exit status: a signal that comes before the handlers
        // are in place ends the program by the default action, which is fine as long as no entry
        // was written.
        EXPECT_TRUE(com::ReadPortMap(map).empty()) << "attempt " << attempt;
    }
}

}  // namespace
