// Times `qorvent breakthrough` on a full card's worth of records, 120000 a minute apart with a
// tracer test on each of the three tracers, beside thinout n = 1 on the same file, which also
// reads it whole: as a table, as JSON and with a picture, and with the transport fit (--fit)
// against the table without it, whole processes started alike and interleaved. Also the reader,
// the analysis and the fit in-process, to show where the time goes.
// Usage: breakthrough_bench [repetitions]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/whole_process.h"
#include "plot/analysis/breakthrough.h"
#include "plot/analysis/transport_fit.h"
#include "plot/core/datafile_reader.h"
#include "tests/fixtures/tracer_fixtures.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const fs::path dir =
        fs::temp_directory_path() / ("breakthrough-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Mean transit times of 25, 31 and 42 days, all ended before the file's 83rd day.
    const fixtures::TracerFile card = fixtures::fullCard({5, 4, 3});
    fixtures::writeTracerFile(dir / "card.ppb", card);

    const std::string thinout = "printf 'card.ppb\\n1\\n' | '" THINOUT_PROGRAM "'";
    const std::string analysis = "'" QORVENT_PROGRAM
                                 "' breakthrough card.ppb --tracer all "
                                 "--injection '" +
                                 fixtures::injectionText(card) +
                                 "' --distance 3000 --discharge 100 --mass 2000";
    const std::string loadBefore = bench::loadAverage();
    std::vector<bench::Run> thin, table, json, png, fit, fitPng;
    std::vector<double> tRead, tAnalyse, tFit;
    for (int i = 0; i < reps; ++i) {
        thin.push_back(bench::timeRun(dir, thinout));
        table.push_back(bench::timeRun(dir, analysis));
        json.push_back(bench::timeRun(dir, analysis + " --json"));
        png.push_back(bench::timeRun(dir, analysis + " -o card.png"));
        fit.push_back(bench::timeRun(dir, analysis + " --fit"));
        fitPng.push_back(bench::timeRun(dir, analysis + " --fit -o card.png"));
        auto start = bench::Clock::now();
        const auto read = plot::readDataFile(dir / "card.ppb");
        tRead.push_back(bench::msSince(start));
        start = bench::Clock::now();
        const auto& file = *read.file;
        const int64_t injection = *plot::timeOfText(fixtures::injectionText(card));
        std::vector<breakthrough::CurveRecords> records(3);
        std::vector<breakthrough::Curve> curves;
        for (plot::Column c :
             {plot::Column::Tracer1, plot::Column::Tracer2, plot::Column::Tracer3}) {
            const auto a =
                breakthrough::analyse(file.time, file[c], {}, {injection, file.time.back()},
                                      std::nullopt, 0.01, &records[curves.size()]);
            if (!a.curve) return EXIT_FAILURE;
            curves.push_back(*a.curve);
        }
        tAnalyse.push_back(bench::msSince(start));
        start = bench::Clock::now();
        for (size_t t = 0; t < 3; ++t)
            if (breakthrough::fitTransport(records[t], curves[t]).problem !=
                breakthrough::FitProblem::None)
                return EXIT_FAILURE;
        tFit.push_back(bench::msSince(start));
    }
    std::printf(
        "data file: 120000 records, three tracers, %ju bytes; %d repetitions, medians; load "
        "average %s before, %s after\n",
        static_cast<std::uintmax_t>(fs::file_size(dir / "card.ppb")), reps, loadBefore.c_str(),
        bench::loadAverage().c_str());
    std::printf("%-34s %9s %9s %9s %9s\n", "", "wall ms", "x thinout", "cpu ms", "x thinout");
    bench::printRow("thinout n=1", thin, thin);
    bench::printRow("qorvent breakthrough (table)", table, thin);
    bench::printRow("qorvent breakthrough --json", json, thin);
    bench::printRow("qorvent breakthrough -o card.png", png, thin);
    bench::printRow("qorvent breakthrough --fit", fit, thin);
    bench::printRow("breakthrough --fit -o card.png", fitPng, thin);
    std::printf("%-34s %9s %9s\n", "", "", "x table");
    bench::printRow("--fit against the table", fit, table);
    bench::printRow("--fit -o against -o", fitPng, png);
    std::printf("%-34s %9.1f   (in-process)\n", "read the data file", bench::median(tRead));
    std::printf("%-34s %9.1f   (in-process, 3 tracers)\n", "analyse", bench::median(tAnalyse));
    std::printf("%-34s %9.1f   (in-process, 3 tracers)\n", "fit", bench::median(tFit));
    fs::remove_all(dir);
    return 0;
}
