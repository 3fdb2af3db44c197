// Writes the seed corpora of the fuzz targets, one folder per target, from the test fixture
// generators and the bundled examples:
//   make_fuzz_seeds <seed folder> <examples folder>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "flash/core/flash_datafile.h"
#include "flash/core/flash_jobs.h"
#include "simulator/instrument.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Reads in blocks of 16 KiB and stops once `limit` is reached, which can overshoot by part of a
// block, so the final substr cuts to the exact size. With a limit of 8192 one read may bring 16384
// bytes, of which half are returned. A shorter file comes back whole; one that cannot be opened
// throws.
std::string readFile(const fs::path& path, size_t limit = SIZE_MAX) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot read " + path.string());
    char buffer[1 << 14];
    for (size_t n; bytes.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes.substr(0, limit);
}

// Each object numbers its files from 1, as seed-1, seed-2. Two objects with the same target and
// prefix would produce the same names, so a second set for one target needs its own prefix, as
// "live-" for flash_decode.
class Seeds {
  public:
    // `prefix` keeps the seeds apart from another set's for the same target.
    Seeds(const fs::path& root, const std::string& target, std::string prefix = "seed-")
        : dir_(root / target), prefix_(std::move(prefix)) {
        // Creates the root folder too when it is absent; the functions that put a working file in
        // the root rely on having built their Seeds first.
        fs::create_directories(dir_);
    }
    void add(const std::string& bytes) {
        fixtures::writeFile(dir_ / (prefix_ + std::to_string(++count_)), bytes);
    }

  private:
    fs::path dir_;
    std::string prefix_;
    int count_ = 0;
};

// `minute` makes the records of one card differ: at 3 the lamp blocks are built from 303, `r` is
// '*' and the stamp moves on by 180 seconds.
fixtures::CardRecord cardRecord(char pattern, bool conductivity, int minute) {
    fixtures::CardRecord r;
    r.pattern = pattern;
    for (auto& lamp : r.lamps) lamp = fixtures::lampBlockOf(40.0, 300.0 + minute);
    r.conductivityBlock = conductivity;
    r.r = minute % 2 ? '*' : ' ';
    r.stamp = fixtures::advance(r.stamp, 60L * minute);
    return r;
}

// One slot for each character of `patterns`, whose index serves as the minute. The blank slot in
// front keeps the first record away from the start of the image, and ten more follow the last:
// "OOOO" gives 1 + 4 + 10 = 15 slots.
std::string cardImage(bool conductivity, const std::string& patterns) {
    std::string image = fixtures::blankSlot();
    for (size_t i = 0; i < patterns.size(); ++i)
        image += fixtures::cardSlot(cardRecord(patterns[i], conductivity, static_cast<int>(i)));
    for (int i = 0; i < 10; ++i) image += fixtures::blankSlot();
    return image;
}

// The last line gets its CR LF as well, so callers pass lines without an end.
std::string lines(const std::vector<std::string>& each) {
    std::string text;
    for (const std::string& line : each) text += line + "\r\n";
    return text;
}

void flashSeeds(const fs::path& root, const fs::path& examples) {
    Seeds card(root, "flash_card"), decode(root, "flash_decode");
    card.add(cardImage(false, "OOOO"));
    card.add(cardImage(true, "OGEK@O"));
    // Only the first 8192 bytes of the example, to keep the seed small.
    card.add(readFile(examples / "flashcar.dat", 16 * 512));
    for (char pattern : {'O', 'G', 'A', '@', '_'})
        for (bool conductivity : {false, true})
            decode.add(fixtures::cardRecord(cardRecord(pattern, conductivity, 3)));

    Seeds tavolex(root, "flash_tavolex");
    // The trailing underscore is needed because `export` is a C++ keyword.
    std::vector<std::string> export_;
    for (int i = 0; i < 4; ++i) {
        fixtures::TavolexLine line;
        line.pattern = "OGEK"[i];
        line.shortPrefix = i % 2 == 1;
        line.stamp = fixtures::advance(line.stamp, 600L * i);
        export_.push_back(fixtures::tavolexLine(line));
        // Each line also goes alone to flash_decode, which decodes its input with the Tavolex
        // stamp as well as the card's.
        decode.add(export_.back());
    }
    tavolex.add(lines(export_));

    Seeds csv(root, "flash_parsecsv");
    std::vector<std::string> rows = {"Date,Tracer 1,Tracer 2,Tracer 3,Turbidity"};
    for (int i = 0; i < 3; ++i) {
        fixtures::CsvLine line;
        line.stamp = fixtures::advance(line.stamp, 600L * i);
        line.net = {100.5 + i, 20.25, 3.0, 0.5 * i};
        rows.push_back(fixtures::csvLine(line));
        // A single row suits the direct `parsecsv` call; the whole export with its heading, added
        // after the loop, suits the extraction. The target runs both on every seed.
        csv.add(rows.back());
    }
    csv.add(lines(rows));
}

void calibrationSeeds(const fs::path& root, const fs::path& examples) {
    for (const char* target : {"flash_settings", "fieldsetup", "calfile_reader"}) {
        Seeds seeds(root, target);
        seeds.add(readFile(examples / "Calibrat.dat"));
        seeds.add(fixtures::calibrationText("QV7", 0.0, 2));
        // The identifier has 24 characters, so from column 48 of the title it would reach column
        // 71, one past the 70 that are kept. "QV7" is the opposite case, shorter than the field of
        // five.
        seeds.add(fixtures::calibrationText("a-much-longer-identifier", 12.5, 3));
    }
}

// A data file extracted from the example card, as thinout reads it.
void thinoutSeeds(const fs::path& root, const fs::path& examples) {
    Seeds seeds(root, "thinout");
    const fs::path mv = root / "example.mv";
    flash::Settings settings;
    settings.gain = 10.0f;
    flash::DecoderState state = flash::startState(0);
    const flash::Result r = flash::extractCard(state, settings, examples / "flashcar.dat",
                                               [&] { return std::optional<fs::path>(mv); });
    // Without a finished data file there is nothing to cut a seed from; the job's own message
    // reaches the user through the handler in main.
    if (r.status != flash::Status::done) throw std::runtime_error(r.message);
    // Room for 40 lines of 105 bytes, a record line of 103 and its CR LF. The title line is
    // shorter, so the cut can fall inside a record.
    const std::string head = readFile(mv, 40 * 105);
    seeds.add(head);
    Seeds plot(root, "plot_datafile");
    plot.add(head);
    // The .mv file was only a working copy in the root, outside the target folders.
    fs::remove(mv);
}

// Short tracer tests for the breakthrough analysis: a fast curve 100 m from the injection, in
// five-minute records, year first and day first.
void breakthroughSeeds(const fs::path& root) {
    Seeds seeds(root, "breakthrough");
    const fs::path file = root / "tracer.ppb";
    for (bool dayFirst : {false, true}) {
        fixtures::TracerFile f;
        f.records = 70;
        // In seconds: 20 records of 300 s make 6000 s, which leaves some 50 of the 70 records for
        // the curve.
        f.injection = 20 * 300;
        f.dayFirst = dayFirst;
        fixtures::AdvectionDispersion curve;
        curve.distance = 100;
        // Turns 50 per hour into about 0.0139 per second, since times here are in seconds.
        curve.dispersion = 50.0 / 3600;
        // The third column has no curve, so the target also meets a column without a tracer.
        f.tracers = {curve, curve, std::nullopt};
        fixtures::writeTracerFile(file, f);
        seeds.add(readFile(file));
    }
    fs::remove(file);
}

// A calibration file's text behind its length in two bytes, then a tracer test in mV through it,
// with a turbidity event: the example calibration, and one with neither turbidity nor decades.
void concentrationSeeds(const fs::path& root) {
    Seeds seeds(root, "concentration");
    const fs::path file = root / "tracer.mv";
    for (const qv::Calibration& cal :
         {fixtures::exampleCalibration(), fixtures::randomCalibration(5, false, 3)}) {
        fixtures::TracerFile f;
        f.records = 70;
        f.injection = 20 * 300;
        fixtures::AdvectionDispersion curve;
        curve.distance = 100;
        curve.dispersion = 50.0 / 3600;
        f.tracers = {curve, std::nullopt, curve};
        // The signals are made with the same calibration that is put in front of them, so the
        // conversion meets data that belong to its model.
        f.calibration = cal;
        f.turbidity = {{30 * 300, 100, 600, 3000}};
        f.unit = "mV";
        fixtures::writeTracerFile(file, f);
        const std::string text = qv::formatCalibration(cal, {2026, 6, 1});
        // Low byte first, as the target reads it: a text of 1500 bytes gives 0xdc, 0x05. The
        // braces matter, since parentheses would mean a count and a fill character. Two bytes can
        // express lengths up to 65535.
        seeds.add(std::string{static_cast<char>(text.size() & 0xff),
                              static_cast<char>(text.size() >> 8)} +
                  text + readFile(file));
    }
    fs::remove(file);
}

void portMapSeeds(const fs::path& root) {
    Seeds seeds(root, "portmap");
    seeds.add("1 /dev/ttyUSB0\n2 /dev/pts/3\n");
    // Against the plain map above, this one has a remark, CR LF ends, a tab, blanks around an
    // entry, an empty line and a three-digit number.
    seeds.add("# written by hand\r\n  3\t/dev/ttyS1  \r\n\r\n256 COM256\r\n");
}

// Serial seeds: "serial.txt", and replies of the instrument behind the two capture bytes.
void serialSeeds(const fs::path& root) {
    Seeds settings(root, "serial_settings");
    settings.add("3 data.txt\r\n");
    settings.add("  12\tlogs/run 7.txt\n");

    Seeds capture(root, "serial_capture");
    const std::string reply = "up -c data.txt\n" + sim::replyBlock("Line one") +
                              sim::replyBlock("Line two") + sim::replyBlock("EOF");
    // The four captures vary one thing at a time: the first byte, then the reply, then the second
    // byte. Neither leading byte is zero, so building the string from a literal keeps both.
    capture.add(std::string("\x02\x0a") + reply);
    capture.add(std::string("\x03\x0a") + reply);
    capture.add(std::string("\x02\x0a") + "up -c none.txt\n?\n");
    capture.add(std::string("\x02\xff") + reply);
}

// Measurement lines of the simulated instrument behind the logger-type byte.
void calibratorSeeds(const fs::path& root) {
    Seeds seeds(root, "calibrator_lines");
    for (int loggerType = 0; loggerType < 3; ++loggerType) {
        sim::Settings settings;
        settings.loggerType = loggerType;
        settings.noiseMv = 2.0;
        sim::Instrument instrument(settings);
        std::string bytes(1, static_cast<char>(loggerType));
        for (int i = 0; i < 3; ++i) bytes += instrument.measurementLine();
        // Switched on in the running instrument after three ordinary lines, so only the fourth is
        // long and the assembler meets a change of length within one stream.
        instrument.settings().longLine = true;
        bytes += instrument.measurementLine();
        seeds.add(bytes);
    }
    // Built by count because a "\0" literal would convert to an empty string and the logger-type
    // byte would be lost.
    seeds.add(std::string(1, '\0') + std::string(sim::kFaultLine) + "\r\n");
}

// The scanner's target: a count byte, two bytes a step (kind plus eight times the width, then
// the literal or the set's members) and the text.
void scanSeeds(const fs::path& root) {
    // The order is the code: integer is 0 and literal 7, so a kind fills the low three bits and
    // the width sits above them. `real + 8 * 5` is 42, a real of width 5. Reordering the names
    // changes the seeds' meaning.
    enum : char { integer, longInteger, real, word, chars, set, negatedSet, literal };
    Seeds seeds(root, "scan");
    // The count byte is one less than the steps that follow: 7 for these eight reals, 5 for the
    // six steps of the next seed, 3 for the four of the last.
    seeds.add(
        std::string{7, real, 0, real, 0, real, 0, real, 0, real, 0, real, 0, real, 0, real, 0} +
        " 1.5e3 -0x1.8p3 inf nan 0x.p 1e+ -.5 INFINITY");
    seeds.add(std::string{5, integer, 0, literal, ',', real + 8 * 5, 0, word, 0, set, 0x0c,
                          chars + 8 * 3, 0} +
              "12,3.25e-7 abc;1 x\r\n");
    // The width of 4 ends inside a number of far more digits.
    seeds.add(
        std::string{3, longInteger + 8 * 4, 0, longInteger, 0, negatedSet, 0x04, literal, ' '} +
        "-99999999999999999999 +7\t\v12,a");
}

}  // namespace

// Data files a recording continues: flash's header and records, whole, torn and of another
// instrument; and the live measurement lines of each logger type for the decoder.
void recordingSeeds(const fs::path& root) {
    Seeds seeds(root, "recording_file"), decode(root, "flash_decode", "live-");
    const std::string header = flash::dataFileTitle("QV142") + "\r\n" + flash::underline() +
                               "\r\n" + std::string(flash::kColumnsLine) + "\r\n";
    flash::DecoderState state = flash::startState(1);
    std::string records;
    for (int m = 1; m <= 3; ++m) {
        // Nothing is decoded here: the records keep the values of the start state, and only their
        // number and time change.
        flash::setRecordTime(state, {26, 6, 1, 10, 0, m});
        records += flash::recordLine(flash::recordValues(m, state)) + "\r\n";
    }
    seeds.add(header);
    seeds.add(header + records);
    // Losing 30 bytes tears the third record in the middle of its line; the next seed loses only
    // the final CR LF, so its last record is complete but unended.
    seeds.add(header + records.substr(0, records.size() - 30));
    seeds.add(header + records.substr(0, records.size() - 2));
    seeds.add(flash::dataFileTitle("QV7") + header.substr(header.find('\n')) + records);
    for (int loggerType = 0; loggerType < 3; ++loggerType)
        for (bool longLine : {false, true}) {
            sim::Settings settings;
            settings.loggerType = loggerType;
            settings.longLine = longLine;
            // A new instrument for each of the six combinations, so every seed is the first line
            // it sends.
            decode.add(sim::Instrument(settings).measurementLine());
        }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <seed folder> <examples folder>\n");
        return 2;
    }
    // A failure in one set ends the run with status 1: the seeds already written stay and the
    // later sets are skipped. Status 2 is kept for a wrong call.
    try {
        const fs::path root = argv[1], examples = argv[2];
        flashSeeds(root, examples);
        calibrationSeeds(root, examples);
        thinoutSeeds(root, examples);
        breakthroughSeeds(root);
        concentrationSeeds(root);
        portMapSeeds(root);
        serialSeeds(root);
        calibratorSeeds(root);
        scanSeeds(root);
        recordingSeeds(root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
