// Times `qorvent convert` on a full card's worth of records, 120000 a minute apart in mV through
// the bundled calibration (two tracer tests, turbidity events after rain), beside `qorvent thin`
// n = 1 on the same file, which also reads it and writes as much (up to its 100000 records):
// whole processes started alike and interleaved. Also the parts in-process, to show where the time
// goes. Usage: convert_bench [repetitions]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/whole_process.h"
#include "plot/analysis/concentration.h"
#include "plot/analysis/ppb_file.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Two tracers on a full card, and a turbidity event every nine days.
fixtures::TracerFile fullCard() {
    fixtures::TracerFile f = fixtures::fullCard({5, 4});
    f.calibration = fixtures::exampleCalibration();
    for (long day = 3; day < 83; day += 9)
        f.turbidity.push_back({day * 86400, 20.0 * (day % 5 + 1)});
    f.unit = "mV";
    return f;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const fs::path dir = fs::temp_directory_path() / ("convert-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fixtures::TracerFile card = fullCard();
    fixtures::writeTracerFile(dir / "card.mv", card);
    if (!qv::writeCalibration(dir / "Calibrat.dat", *card.calibration, {2026, 6, 1})) return 1;

    const std::string qorvent = "'" QORVENT_PROGRAM "'";
    // thin keeps 100000 records, the most its file takes, and says so with exit status 1.
    const std::string thin = "{ " + qorvent + " thin card.mv 1 -o thin.mv || true; }";
    const std::string convert = qorvent + " convert card.mv";
    const std::string loadBefore = bench::loadAverage();
    std::vector<bench::Run> thinRuns, convertRuns;
    std::vector<double> tRead, tConvert;
    const concentration::Model model = *concentration::build(*card.calibration, {}).model;
    for (int i = 0; i < reps; ++i) {
        thinRuns.push_back(bench::timeRun(dir, thin));
        convertRuns.push_back(bench::timeRun(dir, convert));
        auto start = bench::Clock::now();
        const std::string text = readFile(dir / "card.mv");
        tRead.push_back(bench::msSince(start));
        start = bench::Clock::now();
        std::string out;
        if (ppb::convertText(text, model, out).records != 120000) return EXIT_FAILURE;
        tConvert.push_back(bench::msSince(start));
    }
    std::printf(
        "data file: 120000 records in mV, %ju bytes; %d repetitions, medians; load average %s "
        "before, %s after\n",
        static_cast<std::uintmax_t>(fs::file_size(dir / "card.mv")), reps, loadBefore.c_str(),
        bench::loadAverage().c_str());
    std::printf("%-34s %9s %9s %9s %9s\n", "", "wall ms", "x thin", "cpu ms", "x thin");
    bench::printRow("qorvent thin n=1", thinRuns, thinRuns);
    bench::printRow("qorvent convert", convertRuns, thinRuns);
    std::printf("%-34s %9.1f   (in-process)\n", "read the data file", bench::median(tRead));
    std::printf("%-34s %9.1f   (in-process)\n", "convert to .ppb text", bench::median(tConvert));
    fs::remove_all(dir);
    return 0;
}
