// Times `qorvent plot` (PNG and SVG) on a full card's data file, 120000 records, beside
// thinout n = 1 on the same file, which also reads it whole; both as whole processes started
// alike, interleaved, in wall time and in processor time (the steadier figure on a shared
// machine; the load average is printed with the figures). Also the reader and the reduction
// in-process, to show where the time goes. Usage: plot_bench [repetitions]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/whole_process.h"
#include "plot/core/datafile_reader.h"
#include "plot/core/reduction.h"
#include "tests/plot/data_fixture.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::msSince;
using bench::Run;

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const fs::path dir = fs::temp_directory_path() / ("plot-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    plotfixtures::writeDataFile(dir / "card.mv", 120000, 60000, 2000);

    // The shell's own start is in every figure alike.
    const std::string thinout = "printf 'card.mv\\n1\\n' | '" THINOUT_PROGRAM "'";
    const std::string pngPlot = "'" QORVENT_PROGRAM "' plot card.mv -o card.png";
    const std::string svgPlot = "'" QORVENT_PROGRAM "' plot card.mv -o card.svg";
    const std::string loadBefore = bench::loadAverage();
    std::vector<Run> thin, png, svg;
    std::vector<double> tRead, tReduce;
    for (int i = 0; i < reps; ++i) {
        thin.push_back(bench::timeRun(dir, thinout));
        png.push_back(bench::timeRun(dir, pngPlot));
        svg.push_back(bench::timeRun(dir, svgPlot));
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
    std::printf(
        "data file: 120000 records, %ju bytes; %d repetitions, medians; load average "
        "%s before, %s after\n",
        static_cast<std::uintmax_t>(fs::file_size(dir / "card.mv")), reps, loadBefore.c_str(),
        bench::loadAverage().c_str());
    std::printf("%-34s %9s %9s %9s %9s\n", "", "wall ms", "x thinout", "cpu ms", "x thinout");
    bench::printRow("thinout n=1", thin, thin);
    bench::printRow("qorvent plot -o card.png", png, thin);
    bench::printRow("qorvent plot -o card.svg", svg, thin);
    std::printf("%-34s %9.1f   (in-process)\n", "read the data file", bench::median(tRead));
    std::printf("%-34s %9.1f   (in-process, 4 columns)\n", "reduce to 1200 columns",
                bench::median(tReduce));
    fs::remove_all(dir);
    return 0;
}
