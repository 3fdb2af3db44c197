// Cost of the two bulk jobs of flash, side by side with the physical limits measured on the
// same machine in the same run:
//   - extraction of a full card image (120000 slots, every slot a record, time stamps rising)
//     against reading its 61,440,000 bytes;
//   - writing a blank card image against writing 61,440,000 bytes.
//   - `qorvent extract` on the same card as a whole process (start-up, calibration file, output
//     file and all) against the extraction in this process.
// Each figure is the best of several runs, with the card image in the page cache.
//
//   bench_flash [FOLDER [QORVENT]]   the figures; QORVENT defaults to the build tree's program
//   bench_flash --once FOLDER        one extraction of FOLDER/flashcar.dat in this process, as
//                                    `qorvent extract` does it, for timing from outside
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/calfile.h"
#include "flash/core/flash_datafile.h"
#include "flash/core/flash_decoder.h"
#include "flash/core/flash_input.h"
#include "flash/core/flash_jobs.h"
#include "flash/core/flash_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kImageBytes = size_t(flash::kCardSlots) * flash::kSlotSize;
constexpr int kRuns = 9;

// The best time of a job over the runs given to it.
struct Best {
    double seconds = 1e9;
    void run(const std::function<void()>& job, const std::function<void()>& prepare = {}) {
        if (prepare) prepare();
        const auto start = std::chrono::steady_clock::now();
        job();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds = std::min(seconds, took.count());
    }
};

double seconds(const std::function<void()>& job, const std::function<void()>& prepare = {}) {
    Best best;
    for (int i = 0; i < kRuns; ++i) best.run(job, prepare);
    return best.seconds;
}

// One record per slot with four lamps and a conductivity block; the time stamp rises by a
// second per slot (months of 28 days).
void writeFullCard(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    char slot[flash::kSlotSize];
    long t = 0;
    std::mt19937 random(1);
    for (int i = 0; i < flash::kCardSlots; ++i, ++t) {
        std::memset(slot, ' ', sizeof slot);
        char* p = slot;
        for (int q = 0; q < 4; ++q) {
            char block[32];
            std::snprintf(block, sizeof block, "%c%c%3d%6d%5d%6d", q == 0 ? 'O' : 'L', '1' + q, 5,
                          static_cast<int>(random() % 65536), 7 + q,
                          static_cast<int>(random() % 65536));
            std::memcpy(p, block, 22);
            p += 22;
        }
        char rest[128];
        const long s = t % 60, m = t / 60 % 60, h = t / 3600 % 24, day = t / 86400;
        std::snprintf(rest, sizeof rest,
                      "%5d%6d%5d%6d%5d%6d%5d%6d %c     1           %02d%02d%02d%02d%02d%02d"
                      "       \r\n",
                      207, static_cast<int>(random() % 65536), 18, 61000, 0, 1000, 0,
                      static_cast<int>(400 + random() % 100), i % 97 == 0 ? '*' : ' ',
                      static_cast<int>(20 + day / 336), static_cast<int>(1 + day / 28 % 12),
                      static_cast<int>(1 + day % 28), static_cast<int>(h), static_cast<int>(m),
                      static_cast<int>(s));
        std::memcpy(p, rest, std::strlen(rest));
        if (std::fwrite(slot, 1, sizeof slot, f) != sizeof slot) {
            std::perror("write");
            std::exit(1);
        }
    }
    std::fclose(f);
}

void readAll(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    static char buffer[1 << 16];
    size_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<size_t>(got);
    ::close(fd);
    if (total != kImageBytes) std::fprintf(stderr, "read %zu bytes\n", total);
}

void writeAll(const fs::path& path) {
    static char buffer[1 << 16];
    std::memset(buffer, ' ', sizeof buffer);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t left = kImageBytes;
    while (left > 0) {
        const size_t n = std::min(left, sizeof buffer);
        if (::write(fd, buffer, n) != static_cast<ssize_t>(n)) {
            std::perror("write");
            std::exit(1);
        }
        left -= n;
    }
    ::close(fd);
}

// The extraction's stages on their own, to show where its time goes: stepping through the
// slots, then decoding each record, then formatting each line into memory as well. No time
// order test and no file written.
enum class Stage { slots, decode, format };

void stages(const fs::path& path, Stage last) {
    flash::InputFile file;
    if (!file.open(path)) return;
    flash::CardReader in(file);
    flash::DecoderState state = flash::startState(0);
    state.lamps = flash::lampSetFrom('O');
    state.conductivityBlock = 1;
    char line[flash::kRecordLineCapacity];
    size_t bytes = 0;
    for (int slot = 0; slot < flash::kCardSlots; ++slot) {
        const std::string_view record = in.view(uint64_t(slot) * flash::kSlotSize, 170);
        if (record.empty()) break;
        bytes += static_cast<unsigned char>(record[0]);
        if (last == Stage::slots) continue;
        state.lamps = flash::lampSetFrom(static_cast<unsigned char>(record[0]));
        flash::decode(state, record, flash::Stamp::card);
        if (last == Stage::decode) continue;
        bytes += flash::formatRecordLine(line, flash::recordValues(slot + 1, state));
    }
    if (bytes == 0) std::fprintf(stderr, "nothing read\n");
}

// The calibration file the extractions read: gain 10, logger type 0.
void writeCalibrationFile(const fs::path& path) {
    qv::Calibration cal;
    cal.identifier = "BENCH";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    cal.conductimeter = {10.0f, 1.0f, 0.02f, 0.0f};
    if (!qv::writeCalibration(path, cal, {2026, 1, 1})) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// One extraction as `qorvent extract` runs it: the calibration file read, the card extracted.
// The records written.
int extractOnce(const fs::path& calibration, const fs::path& card, const fs::path& data) {
    const flash::SettingsReport settings = flash::readSettings(calibration);
    flash::DecoderState state = flash::startState(settings.settings.loggerType);
    int shown = 0;
    const flash::Result r = flash::extract(
        state, settings.settings, card, [&] { return std::optional<fs::path>(data); },
        [&](int m) { shown = m; });
    if (r.status != flash::Status::done || shown != r.records || !settings.complete())
        std::fprintf(stderr, "extraction: %s\n", r.message.c_str());
    return r.records;
}

// `qorvent extract --calibration CALIBRATION CARD DATA` as a child process, its output dropped.
void runProcess(const fs::path& qorvent, const fs::path& calibration, const fs::path& card,
                const fs::path& data) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(qorvent.c_str(), "qorvent", "extract", "--calibration", calibration.c_str(),
                card.c_str(), data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s extract failed\n", qorvent.c_str());
}

fs::path builtQorvent() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path().parent_path() / "cli" / "qorvent";
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--once") {
        const fs::path folder = argv[2];
        extractOnce(folder / "Calibrat.dat", folder / "flashcar.dat", folder / "out.mv");
        return 0;
    }
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("qorvent-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path card = folder / "flashcar.dat";
    const fs::path data = folder / "out.mv";
    const fs::path written = folder / "written.dat";
    const fs::path blank = folder / "blank" / "flashcar.dat";
    fs::create_directories(blank.parent_path());

    const fs::path calibration = folder / "Calibrat.dat";
    const fs::path processData = folder / "process.mv";
    const fs::path qorvent = argc > 2 ? fs::path(argv[2]) : builtQorvent();
    const bool withProcess = fs::exists(qorvent);
    writeCalibrationFile(calibration);
    writeFullCard(card);
    readAll(card);  // into the page cache
    const long rssBefore = peakKiB();

    // Reading, the extraction and the process take turns, so that all meet the same load of
    // the machine.
    Best read, extract, process, slots, decode, format;
    int records = 0;
    for (int i = 0; i < kRuns; ++i) {
        read.run([&] { readAll(card); });
        extract.run([&] { records = extractOnce(calibration, card, data); },
                    [&] { fs::remove(data); });
        if (withProcess)
            process.run([&] { runProcess(qorvent, calibration, card, processData); },
                        [&] { fs::remove(processData); });
        slots.run([&] { stages(card, Stage::slots); });
        decode.run([&] { stages(card, Stage::decode); });
        format.run([&] { stages(card, Stage::format); });
    }
    const double write = seconds([&] { writeAll(written); }, [&] { fs::remove(written); });
    const double blankCard = seconds(
        [&] {
            int pairs = 0;
            const flash::Result r = flash::writeBlankCard(blank, [&](int i) { pairs = i; });
            if (r.status != flash::Status::done || pairs != flash::kBlockPairs)
                std::fprintf(stderr, "blank card: %s\n", r.message.c_str());
        },
        [&] { fs::remove(blank); });
    const long rssAfter = peakKiB();

    std::printf("flash bulk jobs, best of %d runs, card image of %zu bytes\n", kRuns, kImageBytes);
    std::printf("  read the card image            %8.1f ms\n", read.seconds * 1e3);
    std::printf(
        "  extract the full card          %8.1f ms  %5.2f x reading  (%d records, %ju bytes "
        "written)\n",
        extract.seconds * 1e3, extract.seconds / read.seconds, records,
        static_cast<uintmax_t>(fs::file_size(data)));
    if (withProcess)
        std::printf("  qorvent extract, whole process %8.1f ms  %5.2f x the extraction above\n",
                    process.seconds * 1e3, process.seconds / extract.seconds);
    std::printf("    of which: step through the slots %6.1f ms, decode %6.1f ms, format %6.1f ms\n",
                slots.seconds * 1e3, (decode.seconds - slots.seconds) * 1e3,
                (format.seconds - decode.seconds) * 1e3);
    std::printf("  write %zu bytes           %8.1f ms\n", kImageBytes, write * 1e3);
    std::printf("  write the blank card image     %8.1f ms  %5.2f x writing\n", blankCard * 1e3,
                blankCard / write);
    std::printf("  peak resident memory           %8ld KiB before the jobs, %ld KiB after\n",
                rssBefore, rssAfter);

    if (argc <= 1) fs::remove_all(folder);
    return 0;
}
