// The calibrator window, offscreen, against the simulated instrument paced at 9600 baud:
// frames per second during a lamp measurement against what the link can carry, and the CPU the
// tool spends while measuring and while no measurement runs. The tool's share is that of the
// thread its event loop runs on; the whole process also holds the simulated instrument.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "calibrator/app/calibrator_tool.h"
#include "calibrator/app/calibrator_widgets.h"
#include "common/calfile.h"
#include "common/com/com.h"
#include "simulator/pty_simulator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBaud = 9600;
constexpr int kPort = 1;

// Processor time of the whole process (the simulated instrument's thread included), or of
// the calling thread alone: the tool's, since the event loop runs on it.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Share {
    double tool = 0;     // of one core, the tool's thread
    double process = 0;  // of one core, the whole process
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop for `seconds`; gives the CPU share of one core meanwhile.
Share runFor(ui::QtRuntime& rt, double seconds, double& wall) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), [&rt] { rt.QuitUserInterface(0); });
    const double t0 = now(), tool0 = cpuSeconds(RUSAGE_THREAD), all0 = cpuSeconds(RUSAGE_SELF);
    rt.RunUserInterface();
    wall = now() - t0;
    return {(cpuSeconds(RUSAGE_THREAD) - tool0) / wall, (cpuSeconds(RUSAGE_SELF) - all0) / wall};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    sim::Settings settings;
    settings.baud = kBaud;
    sim::PtySimulator instrument(settings);
    std::string error;
    if (!instrument.start(&error)) {
        std::fprintf(stderr, "bench_calibrator: no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    const fs::path maps =
        fs::temp_directory_path() / ("qorvent-bench-calibrator-" + std::to_string(getpid()));
    fs::create_directories(maps);
    com::SetPortMapDir(maps);
    com::WritePortMapEntry(maps / "comports.txt", kPort, instrument.devicePath());

    int qargc = 1;
    char name[] = "bench_calibrator";
    char* qargv[] = {name, nullptr};
    ui::QtRuntime rt(qargc, qargv);
    if (!rt.Started()) {
        std::fprintf(stderr, "bench_calibrator: no display\n");
        return 1;
    }
    const com::WaitHookScope painted([&rt] { rt.ProcessDrawEvents(); });  // as the tool does
    // The tool reads its calibration file beside the executable.
    const fs::path calibration = rt.GetProjectDir() / "Calibrat.dat";
    const bool ownCalibration = !fs::exists(calibration);
    if (ownCalibration) {
        qv::Calibration cal;
        cal.identifier = "BENCH";
        cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
        cal.serialPort = kPort;
        qv::writeCalibration(calibration, cal, {2026, 1, 1});
    }
    calibrator::registerWidgets(rt);
    calibrator::Tool tool(rt);
    if (calibrator::start(tool) < 0) return 1;
    // PERIOD=seconds tries another timer period.
    double period = calibrator::kTickSeconds;
    if (const char* asked = std::getenv("PERIOD")) period = std::atof(asked);
    if (period != calibrator::kTickSeconds)
        rt.SetCtrlAttribute(tool.panel, calibrator::CAL_TIMER, ui::ATTR_INTERVAL, period);

    double idleWall = 0, measureWall = 0;
    const Share idleCpu = runFor(rt, seconds / 2, idleWall);

    tool.selected = 0;
    calibrator::calibr(tool.panel, calibrator::CAL_START, ui::EVENT_LEFT_CLICK, &tool, 0, 0);
    const Share measureCpu = runFor(rt, seconds, measureWall);
    const int frames = tool.mean.frames;

    // 148 characters, CR and LF at 10 bits a byte; the request byte travels the other way.
    const double linkBound = kBaud / 10.0 / 150.0;
    const double rate = frames / measureWall;
    std::printf("timer period            %.3f ms\n", period * 1000);
    std::printf("frames per second       %.3f (link carries %.3f: %.1f %%)\n", rate, linkBound,
                100.0 * rate / linkBound);
    std::printf("CPU while measuring     %.2f %% of one core (whole process %.2f %%)\n",
                100.0 * measureCpu.tool, 100.0 * measureCpu.process);
    std::printf("CPU while idle          %.2f %% of one core (whole process %.2f %%, %.0f s)\n",
                100.0 * idleCpu.tool, 100.0 * idleCpu.process, idleWall);
    double load[3] = {};
    if (getloadavg(load, 3) > 0) std::printf("load average            %.2f\n", load[0]);

    rt.DiscardPanel(tool.panel);
    com::CloseCom(kPort);
    instrument.stop();
    if (ownCalibration) fs::remove(calibration);
    fs::remove_all(maps);
    return 0;
}
