// Times `qorvent fetch` of a file from the simulated instrument on a pseudo-terminal: paced at a
// real line speed, against the link's own time for the reply (bytes x 10 bits / baud), and
// unpaced, which leaves the tool's own cost. Unpaced, the instrument sends faster than any line
// and the reply piles up in the port's input queue; that run fetches a quarter of the file.
// Every fetched file is checked byte for byte. The paced run has its
// standard error on a terminal (a pseudo-terminal read by this program), so its progress line
// is drawn as a person sees it. Then the serial window's own capture of the same file, paced
// alike, offscreen, with its progress line repainted as it comes.
// Usage: bench_serial [kilobytes=1024] [baud=115200]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/com/com.h"
#include "common/ui/qt_runtime.h"
#include "serial/app/serial_tool.h"
#include "serial/app/serial_widgets.h"
#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"

namespace {

namespace fs = std::filesystem;

// Data-file-like lines of 103 characters and CR LF, up to about `bytes`.
std::string fileText(long bytes) {
    std::string text;
    char line[128];
    for (long m = 1; static_cast<long>(text.size()) < bytes; ++m) {
        std::snprintf(line, sizeof line,
                      "%5ld 17/%02ld/%02ld-%02ld:%02ld:%02ld %1ld %7.2f%10.2f%10.2f%10.2f%10.2f"
                      "%10.2f%10.2f%10.3f",
                      m % 100000, 1 + m % 12, 1 + m % 28, m / 3600 % 24, m / 60 % 60, m % 60, m % 2,
                      m * 0.01, 1.5 * (m % 1000), -2.25, 300.0 + m % 50, 12.5, 12.1, 18.7,
                      0.001 * (m % 997));
        text.append(line, 103);
        text += "\r\n";
    }
    return text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A pseudo-terminal for a child's standard error, read to its end on a thread of its own;
// the bytes read are counted.
struct TerminalSink {
    int master = -1;
    std::string slavePath;
    long bytes = 0;
    std::thread reader;

    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        slavePath = ptsname(master);
        return true;
    }
    void start() {
        reader = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) bytes += n;
        });
    }
    void finish() {
        if (reader.joinable()) reader.join();
        if (master >= 0) close(master);
    }
};

// Runs qorvent with `args`, output to /dev/null and its standard error to `terminal` when
// given; wall seconds, or a negative value on failure.
double timeQorvent(const std::vector<std::string>& args, TerminalSink* terminal = nullptr) {
    const std::string program = QORVENT_BIN_DIR "/cli/qorvent";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (terminal && !terminal->open()) return -1.0;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        if (terminal && !freopen(terminal->slavePath.c_str(), "w", stderr)) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (terminal) terminal->start();
    int status = 0;
    waitpid(pid, &status, 0);
    if (terminal) terminal->finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

struct Run {
    double seconds;
    bool identical;
    long progress;  // what the progress display drew: bytes of the line, or window repaints
};

// The instrument serving `served`, paced at `baud`.
std::unique_ptr<sim::PtySimulator> startSimulator(const fs::path& served, int baud) {
    sim::Settings settings;
    settings.baud = baud;
    settings.serveDir = served;
    auto simulator = std::make_unique<sim::PtySimulator>(settings);
    std::string error;
    if (!simulator->start(&error)) {
        std::fprintf(stderr, "bench_serial: %s\n", error.c_str());
        std::exit(1);
    }
    return simulator;
}

Run fetch(const fs::path& dir, const std::string& text, int baud) {
    std::ofstream(dir / "served" / "big.txt", std::ios::binary | std::ios::trunc) << text;
    const auto simulator = startSimulator(dir / "served", baud);
    const fs::path into = dir / "fetched";
    fs::remove_all(into);
    fs::create_directories(into);
    TerminalSink terminal;
    const double seconds = timeQorvent(
        {"fetch", "--device", simulator->devicePath(), "--into", into.string(), "big.txt"},
        baud > 0 ? &terminal : nullptr);
    simulator->stop();
    return {seconds, readFile(into / "big.txt") == text, terminal.bytes};
}

// The window's send and capture of big.txt, in this process: wall seconds of the send callback.
Run windowFetch(const fs::path& dir, const std::string& text, int baud) {
    const auto simulator = startSimulator(dir / "served", baud);
    const fs::path into = dir / "window";
    fs::create_directories(into);
    com::SetPortMapDir(into);
    com::WritePortMapEntry(into / "comports.txt", 1, simulator->devicePath());
    static int argc = 1;
    static char name[] = "serial";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Run run{-1.0, false, 0};
    {
        ui::QtRuntime runtime(argc, argv);
        const com::WaitHookScope painted([&runtime] { runtime.ProcessDrawEvents(); });
        serial::registerWidgets(runtime);
        serial::Tool tool(runtime);
        if (!runtime.Started() || serial::start(tool) != 0) return run;
        tool.proj_dir = into;
        tool.console = std::fopen((into / "console.txt").c_str(), "w");
        tool.port.comport = 1;
        tool.port.timeout = 10.0;
        if (com::OpenComConfig(1, "", baud, 0, 8, 1, 512, 512) != 0) return run;
        com::SetComTime(1, tool.port.timeout);
        tool.port_open = 1;
        serial::EnablePanelControls(tool, 0);
        runtime.SetCtrlVal(tool.panel_handle, serial::PANEL_FILE_NAME, "big.txt");
        const int repaintsBefore = runtime.RepaintCount();
        const auto start = std::chrono::steady_clock::now();
        serial::SendCallBack(tool.panel_handle, serial::PANEL_SEND, ui::EVENT_COMMIT, &tool, 0, 0);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.progress = runtime.RepaintCount() - repaintsBefore;
        com::CloseCom(1);
        std::fclose(tool.console);
        runtime.DiscardPanel(tool.panel_handle);
    }
    simulator->stop();
    com::SetPortMapDir({});
    run.identical = readFile(into / "big.txt") == text;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const long kilobytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const int baud = argc > 2 ? std::atoi(argv[2]) : 115200;
    if (kilobytes <= 0 || baud <= 0) {
        std::fprintf(stderr, "usage: bench_serial [kilobytes=1024] [baud=115200]\n");
        return 2;
    }
    std::random_device seed;
    const fs::path dir =
        fs::temp_directory_path() / ("qorvent-bench-serial-" + std::to_string(seed()));
    fs::create_directories(dir / "served");
    const std::string text = fileText(kilobytes * 1024);
    const std::string quarter = fileText(kilobytes * 256);
    std::ofstream(dir / "served" / "big.txt", std::ios::binary) << text;

    // The reply exactly as the instrument sends it, for the link's own time.
    sim::Settings settings;
    settings.serveDir = dir / "served";
    sim::Instrument instrument(settings);
    std::string reply;
    for (char c : std::string("up -c big.txt\r")) reply += instrument.receive(c);
    const double linkSeconds = static_cast<double>(reply.size()) * 10.0 / baud;

    const Run paced = fetch(dir, text, baud);
    const Run unpaced = fetch(dir, quarter, 0);
    std::ofstream(dir / "served" / "big.txt", std::ios::binary | std::ios::trunc) << text;
    const Run window = windowFetch(dir, text, baud);
    fs::remove_all(dir);

    std::printf("file %zu bytes, reply %zu bytes at %d baud\n", text.size(), reply.size(), baud);
    std::printf("link time (bytes x 10 / baud)   %8.3f s\n", linkSeconds);
    std::printf("qorvent fetch, paced            %8.3f s  (%+.2f %% of link time)%s\n",
                paced.seconds, 100.0 * (paced.seconds - linkSeconds) / linkSeconds,
                paced.identical ? "" : "  OUTPUT DIFFERS");
    std::printf("  with the progress line on a terminal: %ld bytes of it drawn\n", paced.progress);
    std::printf("qorvent fetch, unpaced          %8.3f s  for %zu bytes (the tool's own cost)%s\n",
                unpaced.seconds, quarter.size(), unpaced.identical ? "" : "  OUTPUT DIFFERS");
    std::printf("serial window, send and capture %8.3f s  (%+.2f %% of link time)%s\n",
                window.seconds, 100.0 * (window.seconds - linkSeconds) / linkSeconds,
                window.identical ? "" : "  OUTPUT DIFFERS");
    std::printf("  with its progress line: %ld repaints\n", window.progress);
    return paced.seconds > 0 && unpaced.seconds > 0 && window.seconds > 0 && paced.identical &&
                   unpaced.identical && window.identical
               ? 0
               : 1;
}
