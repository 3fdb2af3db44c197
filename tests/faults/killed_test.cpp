// A process killed while it rewrites a file leaves the old file or the new one, never a part.
// The child is stopped as soon as its temporary file shows, so the kill lands mid-write; the
// test then checks the target before and after the kill.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calfile.h"
#include "fault_support.h"
#include "fieldsetup_calibration.h"
#include "flash_fixtures.h"
#include "test_support.h"

namespace {

bool holdsTemporaryFile(const fs::path& dir, const std::string& target) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != target && name.ends_with(".tmp")) return true;
    }
    return false;
}

struct Kill {
    bool midWrite = false;  // the temporary file was there when the child was stopped
    std::string targetWhileStopped;
};

// Starts `rewrite` in a child, stops it once its temporary file shows (or it ended), reads the
// target, then kills it.
Kill killDuringRewrite(const fs::path& dir, const std::string& target,
                       const std::function<void()>& rewrite) {
    // The temporary file of an earlier kill stays behind; only a new one counts.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".tmp")) fs::remove(e.path());
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        rewrite();
        ::_exit(0);
    }
    Kill kill;
    int raw = 0;
    for (;;) {
        if (holdsTemporaryFile(dir, target)) {
            // The signal lands later: only once the child shows as stopped is the state known.
            ::kill(pid, SIGSTOP);
            ::waitpid(pid, &raw, WUNTRACED);
            if (WIFEXITED(raw)) return kill;
            kill.midWrite = holdsTemporaryFile(dir, target);
            break;
        }
        if (::waitpid(pid, &raw, WNOHANG) == pid) return kill;
        std::this_thread::yield();
    }
    kill.targetWhileStopped = readFile(dir / target);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return kill;
}

// A calibration file of about 16 MB: the header and values, then long comment lines.
std::string largeCalibration(const std::string& identifier, int loggerType) {
    std::string text = fixtures::calibrationText(identifier, 1.0, loggerType);
    const std::string comment = std::string(1000, 'c') + "\r\n";
    text.reserve(text.size() + 16000 * comment.size());
    for (int i = 0; i < 16000; ++i) text += comment;
    return text;
}

TEST(KilledRewrite, SelectLeavesTheOldCalibrationFile) {
    TempDir dir;
    const fs::path target = dir / "Calibrat.dat";
    const std::string old = largeCalibration("OLD", 0);
    const std::string chosen = largeCalibration("NEW", 2);
    fixtures::writeFile(dir / "chosen.dat", chosen);
    const std::string rewritten = fieldsetup::rewriteSettings(chosen, {5, 1});

    int midWrite = 0;
    for (int attempt = 0; attempt < 5 && midWrite == 0; ++attempt) {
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

}  // namespace
