// How a calibrator-style poll behaves on the panel and serial layers: a timer control whose
// callback takes in at most one byte per tick and asks for the next measurement line when one
// ends, against the simulated instrument at 9600 baud. Reports ticks per second, lines per
// second against what the line can carry, and the CPU the user-interface thread spent.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/com/com.h"
#include "common/ui/qt_runtime.h"
#include "simulator/pty_simulator.h"

namespace {

constexpr int kPort = 1;
constexpr int kTimer = 1;
constexpr int kBaud = 9600;

// Counters filled by the timer callback and read after the event loop ends. length is the number
// of characters taken in since the last CR or LF.
struct Poll {
    ui::Runtime* rt = nullptr;
    long ticks = 0;
    long bytes = 0;
    long lines = 0;
    int length = 0;
};

// Each tick takes at most one byte, so the tick rate caps the byte rate: keeping up with 9600 baud
// at 10 bits a byte needs at least 960 ticks per second.
int acqchk(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_TIMER_TICK) return 0;
    auto* s = static_cast<Poll*>(data);
    ++s->ticks;
    // An empty queue ends the tick here, so the read below is tried only when a byte is waiting.
    if (com::GetInQLen(kPort) <= 0) return 0;
    int byte = com::ComRdByte(kPort);
    if (byte < 0) return 0;
    ++s->bytes;
    if (byte != '\n' && byte != '\r') {
        ++s->length;
        return 0;
    }
    // A line ends in CR and LF. The first of them finds length 148, counts the line and requests
    // the next; the second finds the length already reset to 0 and does nothing, so a line counts
    // once.
    if (s->length == 148) {
        ++s->lines;
        com::ComWrtByte(kPort, 'O');
    }
    s->length = 0;
    return 0;
}

// Covers the calling thread only, so it must be called on the thread that runs the event loop.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    // The default of 0.0004 s asks for 2500 ticks per second, well above the 960 bytes per second
    // the line carries.
    const double interval = argc > 2 ? std::atof(argv[2]) : 0.0004;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    sim::Settings settings;
    settings.baud = kBaud;
    sim::PtySimulator instrument(settings);
    std::string error;
    if (!instrument.start(&error)) {
        std::fprintf(stderr, "bench_poll: no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("qorvent-bench-poll-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The map entry ties port 1 to the simulator's pseudo-terminal, so it is written before the
    // port is opened.
    com::SetPortMapDir(dir);
    com::WritePortMapEntry(dir / "comports.txt", kPort, instrument.devicePath());

    int qargc = 1;
    char name[] = "bench_poll";
    char* qargv[] = {name, nullptr};
    ui::QtRuntime rt(qargc, qargv);
    if (!rt.Started()) {
        std::fprintf(stderr, "bench_poll: no display\n");
        return 1;
    }
    const com::WaitHookScope painted([&rt] { rt.ProcessDrawEvents(); });  // as the tools do
    rt.RegisterPanel({"poll.uir", 1, {{kTimer, "", ui::ControlKind::Timer, acqchk}}});
    rt.RegisterWidgetFactory("poll.uir", 1, [] { return new QWidget; });
    Poll state;
    state.rt = &rt;
    const int panel = rt.LoadPanel(0, "poll.uir", 1);
    // The callback gets this pointer as its data, so state must outlive the event loop.
    rt.SetCallbackData(panel, &state);
    rt.SetCtrlAttribute(panel, kTimer, ui::ATTR_INTERVAL, interval);

    com::OpenComConfig(kPort, "", kBaud, 0, 8, 1, 512, 512);
    com::SetComTime(kPort, 0.0);
    com::SetXMode(kPort, 1);
    // The first request starts the exchange; the callback sends another only after a complete
    // line.
    com::ComWrtByte(kPort, 'O');

    QTimer::singleShot(static_cast<int>(seconds * 1000), [&rt] { rt.QuitUserInterface(0); });
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuSeconds();
    rt.RunUserInterface();
    const double cpu = threadCpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // 148 characters, CR and LF at 10 bits a byte.
    const double lineBound = kBaud / 10.0 / 150.0;
    std::printf("interval asked      %.4f s\n", interval);
    std::printf("ticks per second    %.0f\n", state.ticks / wall);
    std::printf("bytes per second    %.0f (line carries %d)\n", state.bytes / wall, kBaud / 10);
    std::printf("lines per second    %.2f (line bound %.2f)\n", state.lines / wall, lineBound);
    std::printf("CPU of the UI thread %.1f %%\n", 100.0 * cpu / wall);
    com::CloseCom(kPort);
    rt.DiscardPanel(panel);
    instrument.stop();
    std::filesystem::remove_all(dir);
    return 0;
}
