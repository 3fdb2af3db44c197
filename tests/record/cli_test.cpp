// `qorvent record` run as a process against the simulated instrument on a pseudo-terminal: the
// records are flash's to the byte, a pulled cable gives a told gap, a recorder killed outright
// leaves whole lines, and what is no record is counted, never written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "flash/core/flash_datafile.h"
#include "simulator/pty_simulator.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/fault_support.h"
#include "tests/support/files.h"

namespace {

using namespace std::chrono_literals;

// The simulator as a program of its own, for the tests that start and end it as a process; the
// other tests hold a sim::PtySimulator and can read the commands it received. QORVENT_BIN_DIR is a
// string literal, joined to the rest at compile time.
const std::string kSim = QORVENT_BIN_DIR "/simulator/qorvent-sim";

// The record lines of a data file, or of what a recording has written so far.
std::vector<std::string> recordLines(const fs::path& path) {
    std::vector<std::string> lines = crlfLines(readFile(path));
    // The first three lines are the file's heading. A file with no more than those gives no
    // records, and the return also keeps begin() + 3 from running past the end.
    if (lines.size() <= 3) return {};
    return {lines.begin() + 3, lines.end()};
}

// Waits until the file holds `count` records; false after `limit`.
bool waitForRecords(const fs::path& path, size_t count, std::chrono::milliseconds limit = 10s) {
    // The file is read afresh about every 20 ms, and `count` is the total in the file, not the
    // number added since the call. A caller that appends passes the earlier total plus what it
    // waits for.
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        if (recordLines(path).size() >= count) return true;
    return false;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count as well: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The number in "N what" of the recorder's report, 0 when it names none.
long countOf(const std::string& text, const std::string& what) {
    std::smatch m;
    // `what` becomes part of the pattern, so a caller can write "lines?" to match both "1 line"
    // and "4 lines". The first match decides.
    if (!std::regex_search(text, m, std::regex("(\\d+) " + what))) return 0;
    return std::stol(m[1]);
}

// A folder with the instrument's calibration file, where the recorder runs.
class RecordRun : public ::testing::Test {
  protected:
    void SetUp() override { useLoggerType(1); }

    void useLoggerType(int loggerType) {
        // Writes over the file of an earlier call, so a test can change the type SetUp chose as
        // long as it does so before the recorder starts.
        fixtures::writeFile(dir_ / "Calibrat.dat",
                            fixtures::calibrationText("QV142", 1.0, loggerType));
    }
    // qorvent record on `device` into run.mv, with `args` besides; standard output into out.txt.
    faults::Started start(const std::string& device, std::vector<std::string> args) {
        std::vector<std::string> all = {"record", "--device", device};
        // Without an "-o" in args, both "-o" and "run.mv" are added: {"--every", "1"} becomes
        // {"--every", "1", "-o", "run.mv"}. With {"-o", "Calibrat.dat", "--append"} the last
        // argument is not "-o", so the caller's own output name stands.
        if (std::find(args.begin(), args.end(), "-o") == args.end()) args.push_back("-o");
        if (args.back() == "-o") args.push_back("run.mv");
        all.insert(all.end(), args.begin(), args.end());
        // The program runs inside dir_, which is why run.mv and Calibrat.dat can be given as bare
        // names.
        return faults::startProgram(faults::kQorvent, all, dir_.path().string(), "", {},
                                    (dir_ / "out.txt").string());
    }
    // Returns once the recorder has ended, so args must hold a --for or be something the recorder
    // refuses.
    faults::Outcome run(const std::string& device, std::vector<std::string> args) {
        return faults::finish(start(device, std::move(args)));
    }
    std::string out() const { return readFile(dir_ / "out.txt"); }
    fs::path data() const { return dir_ / "run.mv"; }

    TempDir dir_;
};

// The lines a simulator of these settings sends, one per request, as the data logger would have
// stored them on a card: the same lamp, supply and conductivity blocks, then the tail with the R
// flag and the time stamp of the record.
std::string cardSlotOf(std::string line, const std::string& time) {
    line.resize(line.size() - 2);  // CR LF
    // Drops the first character and the last one, which is the R flag: "xABCf" leaves "ABC", and
    // "f" goes into the tail below.
    std::string record = line.substr(1, line.size() - 2);
    record[0] = 'O';  // the lamp pattern: all four lamps
    std::string tail(38, ' ');
    tail[1] = line.back();
    tail[7] = '1';
    // Takes the six pairs of digits and skips the single character between them: "01/02/03
    // 04:05:06" gives "010203040506".
    const std::string digits = time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2) +
                               time.substr(9, 2) + time.substr(12, 2) + time.substr(15, 2);
    // Twelve characters replace twelve, so the tail stays 38 long and what follows the stamp keeps
    // its column.
    tail.replace(19, 12, digits);
    record += tail + "\r\n";
    // The padding comes after the CR LF and fills the slot to its 512 bytes.
    record.resize(512, ' ');
    return record;
}

// The expected file is built from a second instrument with the same settings and seed, which
// yields the same series of lines. This holds only while one line is drawn for each record, in the
// order of the records.
TEST_F(RecordRun, NRequestsGiveNRecordsByteForByteAsFlashWritesThem) {
    sim::Settings s;
    s.loggerType = 1;
    s.longLine = true;  // with the conductivity block
    // Noise and drift make successive lines differ, so a record lost, repeated or out of order
    // would show in the comparison.
    s.noiseMv = 3.0;
    s.driftMvPerLine = 1.5;
    s.seed = 11;
    s.rFlag = '*';
    sim::PtySimulator simulator(s);
    ASSERT_TRUE(simulator.start());
    const faults::Outcome o = run(simulator.devicePath(), {"--every", "1", "--for", "4.5s"});
    ASSERT_EQ(o.status, 0) << o.text;
    const std::vector<std::string> records = recordLines(data());
    // The simulator's own count is the measure, since the exact number of requests in 4.5 s
    // depends on timing.
    const size_t requests = simulator.commands().size();
    ASSERT_GE(requests, 4u);
    EXPECT_EQ(records.size(), requests) << o.text;
    EXPECT_NE(out().find(std::to_string(requests) + " records written to run.mv (first "),
              std::string::npos)
        << out();

    // The same logger records on a card, extracted by flash: the same file to the byte.
    sim::Instrument twin(s);
    {
        fixtures::CardImageWriter card(dir_ / "card.dat");
        for (const std::string& r : records)
            card.slot(cardSlotOf(twin.measurementLine(), r.substr(6, 17)));
        card.blanks(10);
        card.close();
    }
    const faults::Outcome flash = faults::runProgram(
        faults::kQorvent, {"extract", "--calibration", "Calibrat.dat", "card.dat", "flash.mv"},
        dir_.path().string(), "", {});
    ASSERT_EQ(flash.status, 0) << flash.text;
    EXPECT_EQ(readFile(dir_ / "flash.mv"), readFile(data()));
}

TEST_F(RecordRun, ASimulatorKilledAndStartedAgainOnTheSameNameGivesAToldGap) {
    const std::string link = (dir_ / "ttyQV0").string();
    auto startSim = [&] {
        const faults::Started sim = faults::startProgram(
            kSim, {"--logger-type", "1", "--link", link}, dir_.path().string(), "", {});
        // Waits up to 2 s for the link, so that the recorder has a name to open.
        for (int i = 0; i < 200 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(10ms);
        return sim;
    };
    faults::Started first = startSim();
    const faults::Started recorder = start(link, {"--every", "0.5", "--for", "10s"});
    // The kill must fall in a running recording, not in its start.
    ASSERT_TRUE(waitForRecords(data(), 3));
    ::kill(first.pid, SIGKILL);
    faults::finish(first);
    std::this_thread::sleep_for(1s);
    // Counted while no simulator runs, so whatever exceeds it was answered by the second one.
    const size_t before = recordLines(data()).size();
    const faults::Started second = startSim();
    const faults::Outcome o = faults::finish(recorder);
    ::kill(second.pid, SIGTERM);
    faults::finish(second);

    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("the port is gone"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("the port is open again after"), std::string::npos) << o.text;
    // One outage is one gap, however many requests fell into it.
    EXPECT_EQ(countOf(o.text, "gap"), 1) << o.text;
    const std::vector<std::string> records = recordLines(data());
    EXPECT_GT(records.size(), before + 3) << "records after the gap";
    // The record numbers run on from 1 without a jump; the gap is told in the report, not in the
    // numbering.
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(std::stoi(records[i].substr(0, 5)), static_cast<int>(i) + 1);
}

// SIGKILL cannot be caught, so the recorder has no chance to finish a line or close its file. All
// rounds append to the same run.mv, and each one checks the whole file again.
TEST_F(RecordRun, KilledAtAnyMomentItLeavesWholeLinesAndAppendNumbersOn) {
    const std::string link = (dir_ / "ttyQV0").string();
    const faults::Started sim = faults::startProgram(
        kSim, {"--logger-type", "1", "--baud", "0", "--link", link}, dir_.path().string(), "", {});
    for (int i = 0; i < 200 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(10ms);
    // The fixed seed gives the same series of delays in each run of the test.
    std::mt19937 rng(5);
    for (int round = 0; round < 10; ++round) {
        const size_t before = recordLines(data()).size();
        const faults::Started recorder = start(link, {"--every", "0", "--append"});
        // Most rounds are killed while records come, two while it starts.
        if (round % 5 != 0) waitForRecords(data(), before + 1);
        // Rounds 0 and 5 wait 0 to 399 ms from the start of the process, the others 0 to 49 ms
        // after a new record was seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (round % 5 ? 50 : 400)));
        ::kill(recorder.pid, SIGKILL);
        faults::finish(recorder);
        if (!fs::exists(data())) continue;  // killed before it made the file
        const std::string text = readFile(data());
        SCOPED_TRACE("round " + std::to_string(round));
        // An empty file is allowed: the recorder may die after making the file and before writing
        // its heading.
        ASSERT_TRUE(text.empty() || text.ends_with("\r\n")) << "a torn last line";
        const std::vector<std::string> records = recordLines(data());
        for (size_t i = 0; i < records.size(); ++i) {
            // 103 characters is a whole record without its CR LF. The number check shows that each
            // --append continued after the last record on disk, neither repeating nor skipping a
            // number.
            ASSERT_EQ(records[i].size(), 103u);
            ASSERT_EQ(std::stoi(records[i].substr(0, 5)), static_cast<int>(i) + 1);
        }
    }
    // Taken after the last kill. With 40 records kept, the closing report must begin its range at
    // 41.
    const size_t kept = recordLines(data()).size();
    const faults::Outcome o = run(link, {"--every", "0.2", "--for", "1", "--append"});
    ::kill(sim.pid, SIGTERM);
    faults::finish(sim);
    ASSERT_EQ(o.status, 0) << o.text;
    const std::vector<std::string> records = recordLines(data());
    ASSERT_GT(records.size(), kept);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(std::stoi(records[i].substr(0, 5)), static_cast<int>(i) + 1);
    EXPECT_NE(out().find("added to run.mv (numbers " + std::to_string(kept + 1) + " to "),
              std::string::npos)
        << out();
}

// The 3 s run has three phases of about a second: good lines, lines one character too long, then
// fault lines. The settings change while the recorder runs, so one process meets all three.
TEST_F(RecordRun, LinesOfAnotherLengthAndFaultLinesAreCountedNotWritten) {
    sim::PtySimulator simulator;
    simulator.update([](sim::Settings& s) { s.loggerType = 1; });
    ASSERT_TRUE(simulator.start());
    const faults::Started recorder =
        start(simulator.devicePath(), {"--every", "0.2", "--for", "3s"});
    std::this_thread::sleep_for(1s);
    simulator.update([](sim::Settings& s) { s.extraChars = 1; });
    std::this_thread::sleep_for(1s);
    simulator.update([](sim::Settings& s) { s.fault = true; });
    const faults::Outcome o = faults::finish(recorder);
    ASSERT_EQ(o.status, 0) << o.text;

    // Several such lines arrive, yet the message comes once; how many there were is in the closing
    // count.
    EXPECT_EQ(occurrences(o.text, "a line of 113 characters, but logger type 1 (no datalogger)"),
              1u)
        << o.text;
    EXPECT_EQ(occurrences(o.text, "the instrument reports a hardware fault (\"CF card error\")"),
              1u)
        << o.text;
    const long wrong = countOf(o.text, "lines? of another length");
    const long faults = countOf(o.text, "hardware-fault lines?");
    const long records = static_cast<long>(recordLines(data()).size());
    EXPECT_GT(wrong, 1);
    EXPECT_GT(faults, 1);
    EXPECT_GT(records, 1);
    // Each request must end up in exactly one of the three counts, so a line dropped silently or
    // counted twice breaks the sum.
    EXPECT_EQ(records + wrong + faults, static_cast<long>(simulator.commands().size())) << o.text;
    for (const std::string& line : recordLines(data())) EXPECT_EQ(line.size(), 103u);
}

TEST_F(RecordRun, LinesSentUnaskedAreCountedAndNeverTakenForAnAnswer) {
    sim::PtySimulator simulator;
    simulator.update([](sim::Settings& s) { s.loggerType = 1; });
    ASSERT_TRUE(simulator.start());
    const faults::Started recorder = start(simulator.devicePath(), {"--every", "1", "--for", "3"});
    // After the first record there is about a second until the next request, and the unasked lines
    // are sent in that pause.
    ASSERT_TRUE(waitForRecords(data(), 1));
    // Between two requests, two lines of the instrument's own accord with other signals.
    sim::Settings other;
    other.loggerType = 1;
    // Values unlike the simulator's own 150.00, so a record made from an unasked line would be
    // recognised at column 26.
    other.signalsMv = {1, 1, 1, 1};
    sim::Instrument own(other);
    simulator.send(own.measurementLine() + own.measurementLine());
    const faults::Outcome o = faults::finish(recorder);
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(countOf(o.text, "lines? the instrument sent unasked"), 2) << o.text;
    EXPECT_EQ(occurrences(o.text, "sends lines without being asked"), 1u) << o.text;
    const std::vector<std::string> records = recordLines(data());
    // Equal counts show that the two lines added no record; the signal check below shows that they
    // replaced none.
    EXPECT_EQ(records.size(), simulator.commands().size());
    for (const std::string& r : records) EXPECT_EQ(r.substr(26, 7), " 150.00") << r;
}

TEST_F(RecordRun, CtrlCEndsItAndSaysHowManyRecordsFromWhenToWhen) {
    useLoggerType(0);
    sim::PtySimulator simulator;
    // 90 s is the "1 min 30 s ahead" expected below.
    simulator.update([](sim::Settings& s) { s.clockOffsetSeconds = 90; });
    ASSERT_TRUE(simulator.start());
    // No --for is given, so the recording runs until the signal.
    const faults::Started recorder = start(simulator.devicePath(), {"--every", "0.2"});
    ASSERT_TRUE(waitForRecords(data(), 3));
    ::kill(recorder.pid, SIGINT);
    const faults::Outcome o = faults::finish(recorder);
    EXPECT_EQ(o.status, 0) << o.text;
    const std::vector<std::string> records = recordLines(data());
    ASSERT_GE(records.size(), 3u);
    // The whole of standard output is compared, so nothing but this one line may be printed there.
    EXPECT_EQ(out(), std::to_string(records.size()) + " records written to run.mv (first " +
                         records.front().substr(6, 17) + ", last " + records.back().substr(6, 17) +
                         ")\n");
    EXPECT_EQ(occurrences(o.text, "the instrument's clock is 1 min 30 s ahead of this computer's"),
              1u)
        << o.text;
}

TEST_F(RecordRun, ASilentInstrumentIsToldAndGivesNoRecords) {
    sim::Settings s;
    s.loggerType = 1;
    s.scriptedReplies["O"] = "";
    sim::PtySimulator simulator(s);
    ASSERT_TRUE(simulator.start());
    // Four seconds outlast the 3 s of silence named in the message; a shorter run could end before
    // it is told.
    const faults::Outcome o = run(simulator.devicePath(), {"--every", "1", "--for", "4"});
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("no answer from the instrument for 3 s"), std::string::npos) << o.text;
    // The silence counts as a gap even though no record came before it.
    EXPECT_EQ(countOf(o.text, "gap"), 1) << o.text;
    EXPECT_GE(countOf(o.text, "requests? unanswered"), 1) << o.text;
    EXPECT_TRUE(recordLines(data()).empty());
    // With no records the report leaves out the first and last times.
    EXPECT_EQ(out(), "0 records written to run.mv\n");
}

TEST_F(RecordRun, TheLiveWindowShowsWhileItRecordsAndWantsADisplay) {
    sim::PtySimulator simulator;
    simulator.update([](sim::Settings& s) { s.loggerType = 1; });
    ASSERT_TRUE(simulator.start());
    // Offscreen, as the tests run Qt.
    const faults::Outcome shown =
        run(simulator.devicePath(),
            {"--every", "0.5", "--for", "2", "--show", "--injection", "2026-06-01 08:00"});
    EXPECT_EQ(shown.status, 0) << shown.text;
    EXPECT_GE(recordLines(data()).size(), 3u);
    // Removed so that the next run is not refused for an existing file, and so that a file found
    // afterwards could only be its own.
    fs::remove(data());
    // The baseline for the refusals below: the simulator's count must still be this at the end.
    const size_t asked = simulator.commands().size();

    // No display at all: refused before anything is sent or made.
    std::map<std::string, std::string> kept;
    // The recorder takes its environment from this process. Each value is copied into `kept`
    // before unsetenv, after which the pointer from getenv may no longer be used.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name)) kept[name] = value, ::unsetenv(name);
    const faults::Outcome none = run(simulator.devicePath(), {"--show"});
    // Put back at once, so that the runs below are refused for --injection and not for the lack of
    // a display.
    for (const auto& [name, value] : kept) ::setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.text.find("--show needs a display"), std::string::npos) << none.text;
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_EQ(simulator.commands().size(), asked);

    // First --injection without --show, then with a time that cannot be read; both must be refused
    // with a message that names the option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--injection", "2026-06-01 08:00"},
          std::vector<std::string>{"--show", "--injection", "soon"}}) {
        const faults::Outcome o = run(simulator.devicePath(), args);
        EXPECT_EQ(o.status, 2) << o.text;
        EXPECT_NE(o.text.find("--injection"), std::string::npos) << o.text;
    }
    EXPECT_EQ(simulator.commands().size(), asked);
}

// Everything refused is refused before the instrument is asked for anything.
TEST_F(RecordRun, RefusalsComeBeforeAnythingIsSent) {
    sim::PtySimulator simulator;
    ASSERT_TRUE(simulator.start());
    const std::string kept = "an earlier run\r\n";
    // `prepare` sets up the folder just before the run. In these cases status 2 goes with an
    // argument that cannot be used, status 1 with what the files hold or which file is named.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"an existing file without --append",
         [&] { fixtures::writeFile(data(), kept); },
         {},
         1,
         "run.mv exists already: continue it with --append, or choose another name. Nothing was "
         "sent."},
        {"the calibration file as the output",
         [] {},
         {"-o", "Calibrat.dat", "--append"},
         1,
         "is the calibration file"},
        {"a duration that is no time", [] {}, {"--for", "soon"}, 2, "--for takes a time"},
        {"a negative interval", [] {}, {"--every", "-1"}, 2, "--every"},
        {"an interval that is no number",
         [] {},
         {"--every", "nan"},
         2,
         "--every: a number of seconds from 0 to 86400, not nan"},
        {"logger type 3",
         [&] {
             fixtures::writeFile(dir_ / "Calibrat.dat", fixtures::calibrationText("QV142", 1.0, 3));
         },
         {},
         1,
         "frames no measurement line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const faults::Outcome o = run(simulator.devicePath(), c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
        EXPECT_TRUE(simulator.commands().empty());
        // Only the first case has a data file beforehand, and it must come through unchanged. A
        // file made by any other refused run would differ from `kept` and fail here too.
        if (fs::exists(data())) {
            EXPECT_EQ(readFile(data()), kept);
        }
        // Undoes what `prepare` did, so that no case inherits the file or the logger type of the
        // one before. Removing a file that is not there is no error.
        fs::remove(data());
        useLoggerType(1);
    }
    // A port that does not open leaves no data file behind.
    const faults::Outcome o = run((dir_ / "no-such-device").string(), {});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("No data file was made."), std::string::npos) << o.text;
    EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
