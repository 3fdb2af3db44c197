// Times `qorvent plot` (PNG and SVG) on a full card's data file, 120000 records, beside
// thinout n = 1 on the same file, which also reads it whole; both as whole processes started
// alike, interleaved. Also the reader and the reduction in-process, to show where the time
// goes. Usage: plot_bench [repetitions]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "datafile_reader.h"
#include "reduction.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `command` through the shell in `dir` with its output discarded; wall time in ms.
double timeRun(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("plot_bench");
        std::exit(EXIT_FAILURE);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "plot_bench: \"%s\" failed\n", command.c_str());
        std::exit(EXIT_FAILURE);
    }
    return ms;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const fs::path dir = fs::temp_directory_path() / ("plot-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    plotfixtures::writeDataFile(dir / "card.mv", 120000, 60000, 2000);

    // The shell's own start is in every figure alike.
    const std::string thinout = "printf 'card.mv\\n1\\n' | '" THINOUT_PROGRAM "'";
    const std::string png = "'" QORVENT_PROGRAM "' plot card.mv -o card.png";
    const std::string svg = "'" QORVENT_PROGRAM "' plot card.mv -o card.svg";
    std::vector<double> tThin, tPng, tSvg, tRead, tReduce;
    for (int i = 0; i < reps; ++i) {
        tThin.push_back(timeRun(dir, thinout));
        tPng.push_back(timeRun(dir, png));
        tSvg.push_back(timeRun(dir, svg));
        auto start = Clock::now();
        const auto read = plot::readDataFile(dir / "card.mv");
        tRead.push_back(msSince(start));
        start = Clock::now();
        size_t points = 0;
        for (plot::Column c : plot::defaultColumns())
            points += plot::reduce(
                          read.file->time, (*read.file)[c],
                          {double(read.file->time.front()), double(read.file->time.back()), 1200})
                          .size();
        tReduce.push_back(msSince(start));
        if (points == 0) return EXIT_FAILURE;
    }
    const double thin = median(tThin);
    std::printf("data file: 120000 records, %ju bytes; %d repetitions, median wall time\n",
                static_cast<std::uintmax_t>(fs::file_size(dir / "card.mv")), reps);
    std::printf("%-26s %8.1f ms\n", "thinout n=1", thin);
    std::printf("%-26s %8.1f ms   x%.2f of thinout\n", "qorvent plot -o card.png", median(tPng),
                median(tPng) / thin);
    std::printf("%-26s %8.1f ms   x%.2f of thinout\n", "qorvent plot -o card.svg", median(tSvg),
                median(tSvg) / thin);
    std::printf("%-26s %8.1f ms   (in-process)\n", "read the data file", median(tRead));
    std::printf("%-26s %8.1f ms   (in-process, 4 columns)\n", "reduce to 1200 columns",
                median(tReduce));
    fs::remove_all(dir);
    return 0;
}
