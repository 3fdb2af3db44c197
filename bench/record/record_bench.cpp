// `qorvent record` as a whole process, at one request a second, against the simulated
// instrument on a pseudo-terminal at 9600 baud (the simulator runs in this process, so its
// processor time is not counted): the user and system time the system gives for the recorder,
// over a short and a long run. Their difference over the difference of their lengths is what
// one more second of recording costs; the short run's time is mostly the start (Qt's libraries).
// A day is the start plus 86400 such seconds, as a share of one core.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/whole_process.h"
#include "simulator/pty_simulator.h"
#include "tests/fixtures/flash_fixtures.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const double shortRun = argc > 2 ? std::atof(argv[1]) : 20.0;
    const double longRun = argc > 2 ? std::atof(argv[2]) : 120.0;
    const fs::path dir =
        fs::temp_directory_path() / ("qorvent-record-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fixtures::writeFile(dir / "Calibrat.dat", fixtures::calibrationText("QV142", 1.0, 1));
    sim::Settings settings;
    settings.loggerType = 1;
    settings.noiseMv = 2.0;
    sim::PtySimulator simulator(settings);
    std::string error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return EXIT_FAILURE;
    }
    auto timeRecording = [&](double seconds) {
        fs::remove(dir / "run.mv");
        char length[32];
        std::snprintf(length, sizeof length, "%g", seconds);
        return bench::timeRun(dir, "'" QORVENT_BIN_DIR "/cli/qorvent' record --device '" +
                                       simulator.devicePath() + "' --every 1 -o run.mv --for " +
                                       length);
    };
    std::printf("qorvent record --every 1, whole process; load average %s\n",
                bench::loadAverage().c_str());
    const bench::Run a = timeRecording(shortRun);
    const bench::Run b = timeRecording(longRun);
    // Milliseconds of processor time per second of recording.
    const double perSecond = (b.cpuMs - a.cpuMs) / ((b.wallMs - a.wallMs) / 1000.0);
    const double start = a.cpuMs - perSecond * a.wallMs / 1000.0;
    const double dayMs = start + perSecond * 86400.0;
    std::printf("%6.0f s run: %8.1f ms processor time (%.3f %% of a core)\n", a.wallMs / 1e3,
                a.cpuMs, 100.0 * a.cpuMs / a.wallMs);
    std::printf("%6.0f s run: %8.1f ms processor time (%.3f %% of a core)\n", b.wallMs / 1e3,
                b.cpuMs, 100.0 * b.cpuMs / b.wallMs);
    std::printf("one second of recording: %.3f ms; the start: %.0f ms\n", perSecond, start);
    std::printf("a day at one record a second: %.1f s of processor time, %.3f %% of a core\n",
                dayMs / 1e3, 100.0 * dayMs / 86400e3);
    simulator.stop();
    fs::remove_all(dir);
    return 0;
}
