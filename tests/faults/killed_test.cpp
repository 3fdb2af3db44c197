// A process killed while it rewrites a file leaves the old file or the new one, never a part;
// one interrupted (Ctrl-C, a termination) also removes its temporary file. The child is
// stopped as soon as its temporary file shows, so the signal lands mid-write; the test then
// checks the target before and after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "common/calfile.h"
#include "fieldsetup/core/fieldsetup_calibration.h"
#include "flash/core/flash_jobs.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/fault_support.h"
#include "tests/support/files.h"

namespace {

bool holdsTemporaryFile(const fs::path& dir, const std::string& target) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != target && name.ends_with(".tmp")) return true;
    }
    return false;
}

// Watches the child `pid` until a temporary file for `target` shows in `dir`, then stops it.
// Nothing when the child ended first (`raw` then holds its status); otherwise whether the
// temporary file was still there once it stood still, so a signal now lands mid-write.
std::optional<bool> stopOnceTemporaryFileShows(pid_t pid, const fs::path& dir,
                                               const std::string& target, int& raw) {
    for (;;) {
        if (holdsTemporaryFile(dir, target)) {
            // The signal lands later: only once the child shows as stopped is the state known.
            ::kill(pid, SIGSTOP);
            ::waitpid(pid, &raw, WUNTRACED);
            if (!WIFSTOPPED(raw)) return std::nullopt;
            return holdsTemporaryFile(dir, target);
        }
        if (::waitpid(pid, &raw, WNOHANG) == pid) return std::nullopt;
        // A short sleep, not a yield: on a busy machine a sleeper is woken promptly, where a
        // yielding poller waits behind every other runnable task while the child finishes.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// The temporary file of an earlier attempt stays behind; only a new one counts.
void removeTemporaryFiles(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".tmp")) fs::remove(e.path());
}

struct Kill {
    bool midWrite = false;  // the temporary file was there when the child was stopped
    std::string targetWhileStopped;
};

// Starts `rewrite` in a child, stops it once its temporary file shows (or it ended), reads the
// target, then kills it.
Kill killDuringRewrite(const fs::path& dir, const std::string& target,
                       const std::function<void()>& rewrite) {
    removeTemporaryFiles(dir);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        rewrite();
        ::_exit(0);
    }
    Kill kill;
    int raw = 0;
    const std::optional<bool> stopped = stopOnceTemporaryFileShows(pid, dir, target, raw);
    if (!stopped) return kill;
    kill.midWrite = *stopped;
    kill.targetWhileStopped = readFile(dir / target);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return kill;
}

// A calibration file as large as one may be (a larger one is refused unread): the header and
// values, then long comment lines.
std::string largeCalibration(const std::string& identifier, int loggerType) {
    std::string text = fixtures::calibrationText(identifier, 1.0, loggerType);
    const std::string comment = std::string(1000, 'c') + "\r\n";
    while (text.size() + comment.size() <= qv::kCalibrationFileLimit) text += comment;
    return text;
}

TEST(KilledRewrite, SelectLeavesTheOldCalibrationFile) {
    TempDir dir;
    const fs::path target = dir / "Calibrat.dat";
    const std::string old = largeCalibration("OLD", 0);
    const std::string chosen = largeCalibration("NEW", 2);
    fixtures::writeFile(dir / "chosen.dat", chosen);
    const std::string rewritten = fieldsetup::rewriteSettings(chosen, {5, 1}).text;

    int midWrite = 0;
    for (int attempt = 0; attempt < 20 && midWrite == 0; ++attempt) {
        fixtures::writeFile(target, old);
        const Kill k = killDuringRewrite(dir.path(), "Calibrat.dat", [&] {
            (void)fieldsetup::writeSettings(dir / "chosen.dat", target, {5, 1});
        });
        const std::string after = readFile(target);
        EXPECT_TRUE(after == old || after == rewritten)
            << "a partial file, " << after.size() << " bytes";
        if (k.midWrite) {
            ++midWrite;
            EXPECT_EQ(k.targetWhileStopped, old);
            EXPECT_EQ(after, old);
        }
    }
    EXPECT_GT(midWrite, 0) << "no kill landed while the file was being written";
}

TEST(KilledRewrite, CalibrationWriterLeavesTheOldFileOrTheNew) {
    TempDir dir;
    const fs::path target = dir / "calibrat.new";
    qv::Calibration cal;
    cal.identifier = "QV142";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    const std::string old = "an earlier calibrat.new\r\n";
    const std::string written = qv::formatCalibration(cal, {2026, 6, 1});
    // The file is small: most kills land before or after the write; none may leave a part.
    for (int attempt = 0; attempt < 20; ++attempt) {
        fixtures::writeFile(target, old);
        const Kill k = killDuringRewrite(dir.path(), "calibrat.new", [&] {
            (void)qv::writeCalibration(target, cal, {2026, 6, 1});
        });
        const std::string after = readFile(target);
        EXPECT_TRUE(after == old || after == written)
            << "a partial file, " << after.size() << " bytes";
        if (k.midWrite) {
            EXPECT_EQ(after, old);
        }
    }
}

struct Interruption {
    bool midWrite = false;  // the temporary file was there when the signal was sent
    int endedBy = 0;        // the signal that ended the program, 0 when it exited
    std::string said;       // its standard error
};

// Starts `program`, stops it once a temporary file for `target` shows, sends `signal` and lets
// it go on to its end.
Interruption interruptDuringWrite(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& input, const fs::path& dir,
                                  const std::string& target, int signal) {
    removeTemporaryFiles(dir);
    const faults::Started started = faults::startProgram(program, args, dir, input, {});
    Interruption result;
    int raw = 0;
    const std::optional<bool> stopped = stopOnceTemporaryFileShows(started.pid, dir, target, raw);
    if (stopped) {
        result.midWrite = *stopped;
        ::kill(started.pid, signal);
        ::kill(started.pid, SIGCONT);
        result.said = faults::drain(started.errRead);
        ::waitpid(started.pid, &raw, 0);
    } else {
        ::close(started.errRead);
    }
    result.endedBy = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return result;
}

TEST(InterruptedJob, TemporaryFileGoesAndTheEarlierOutputStays) {
    TempDir dir;
    fixtures::writeMinuteCard(dir / "card.dat", 3000, 0, 10);
    fixtures::writeFile(dir / "cal.dat", fixtures::calibrationText("QV7", 10.0, 0));
    fixtures::writeFile(dir / "run.mv", faults::dataFile(300000));
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string input, target;
        int signal;
    };
    const Case cases[] = {
        {faults::kQorvent,
         {"extract", "--calibration", "cal.dat", "card.dat", "out.mv"},
         "",
         "out.mv",
         SIGINT},
        {faults::kQorvent,
         {"retrieve", "--calibration", "cal.dat", "card.dat"},
         "",
         "retreive.dat",
         SIGTERM},
        {faults::kThinout, {}, "run.mv\n1\n", "run1.mv", SIGINT},
        {faults::kThinout, {}, "run.mv\n1\n", "run1.mv", SIGHUP},
        {faults::kQorvent, {"thin", "run.mv", "1"}, "", "run1.mv", SIGTERM},
    };
    const std::string earlier = "an earlier file, whole\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + strsignal(c.signal));
        int midWrite = 0;
        // On a loaded machine a child may finish before it is caught; it is started again.
        for (int attempt = 0; attempt < 20 && midWrite == 0; ++attempt) {
            fixtures::writeFile(dir / c.target, earlier);
            const Interruption i =
                interruptDuringWrite(c.program, c.args, c.input, dir.path(), c.target, c.signal);
            EXPECT_FALSE(holdsTemporaryFile(dir.path(), c.target));
            if (!i.midWrite) continue;
            ++midWrite;
            EXPECT_EQ(i.endedBy, c.signal);
            EXPECT_EQ(readFile(dir / c.target), earlier);
            EXPECT_EQ(i.said, "interrupted: " + c.target + " was not written; the earlier " +
                                  c.target + " is as it was.\n");
        }
        EXPECT_GT(midWrite, 0) << "no signal landed while the file was being written";
    }
}

// A job killed outright cannot clean up: its temporary file stays until the next job that
// writes the same file, which removes it.
TEST(InterruptedJob, TheNextJobRemovesWhatAKilledOneLeft) {
    TempDir dir;
    fixtures::writeMinuteCard(dir / "card.dat", 3000, 0, 10);
    fixtures::writeFile(dir / "cal.dat", fixtures::calibrationText("QV7", 10.0, 0));
    const std::vector<std::string> args = {"extract", "--calibration", "cal.dat", "card.dat",
                                           "out.mv"};
    int left = 0;
    for (int attempt = 0; attempt < 20 && left == 0; ++attempt) {
        const Interruption i =
            interruptDuringWrite(faults::kQorvent, args, "", dir.path(), "out.mv", SIGKILL);
        if (i.midWrite && holdsTemporaryFile(dir.path(), "out.mv")) ++left;
    }
    ASSERT_GT(left, 0) << "no kill landed while the data file was being written";
    // Left an hour ago: only a job that began well after the killed one removes its file.
    for (const auto& e : fs::directory_iterator(dir.path()))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const faults::Outcome next =
        faults::runProgram(faults::kQorvent, args, dir.path().string(), "", {});
    EXPECT_EQ(next.status, 0) << next.text;
    EXPECT_FALSE(holdsTemporaryFile(dir.path(), "out.mv"));
}

// A file under the card image's name is blanked in place (a card has no room for a second
// image): an interrupt cannot leave the old one, so it says what it left.
TEST(InterruptedJob, AnInterruptedFormatSaysTheCardIsOnlyPartlyBlank) {
    TempDir dir;
    const fs::path image = dir / "flashcar.dat";
    constexpr uintmax_t kFull = 61440000;
    const std::string old = "old";
    int caught = 0;
    for (int attempt = 0; attempt < 20 && caught == 0; ++attempt) {
        fixtures::writeFile(image, old);
        const faults::Started started =
            faults::startProgram(faults::kQorvent, {"format", "--yes", "."}, dir.path(), "", {});
        int raw = 0;
        bool ended = false;
        std::error_code ec;
        while (!(fs::exists(image, ec) && fs::file_size(image, ec) > old.size())) {
            if (::waitpid(started.pid, &raw, WNOHANG) == started.pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (!ended) {
            ::kill(started.pid, SIGSTOP);
            ::waitpid(started.pid, &raw, WUNTRACED);
            const bool midWrite = fs::file_size(image, ec) < kFull;
            ::kill(started.pid, SIGINT);
            ::kill(started.pid, SIGCONT);
            const faults::Outcome o = faults::waitFor(started.pid, started.errRead);
            if (midWrite) {
                ++caught;
                EXPECT_NE(o.text.find("interrupted: ./flashcar.dat is only partly blank"),
                          std::string::npos)
                    << o.text;
            }
        } else {
            ::close(started.errRead);
        }
        fs::remove(image, ec);
    }
    EXPECT_GT(caught, 0) << "no interrupt landed while the card image was being written";
}

// Where no card image stood, formatting writes under a temporary name: a kill leaves nothing
// under the image's name that the next format, or the logger, could take for an image.
TEST(KilledRewrite, AFormatKilledWhereNoImageStoodLeavesNoImage) {
    TempDir dir;
    int midWrite = 0;
    for (int attempt = 0; attempt < 20 && midWrite == 0; ++attempt) {
        const Kill k = killDuringRewrite(
            dir.path(), "flashcar.dat", [&] { (void)flash::writeBlankCard(dir / "flashcar.dat"); });
        if (!k.midWrite) {
            fs::remove(dir / "flashcar.dat");
            continue;
        }
        ++midWrite;
        EXPECT_FALSE(fs::exists(dir / "flashcar.dat"));
    }
    EXPECT_GT(midWrite, 0) << "no kill landed while the card image was being written";
    const faults::Outcome again =
        faults::runProgram(faults::kQorvent, {"format", "."}, dir.path().string(), "", {});
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_EQ(fs::file_size(dir / "flashcar.dat"), 61440000u);
}

}  // namespace
