#include "flash_jobs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flash_datafile.h"
#include "flash_input.h"
#include "textfile.h"

namespace flash {

namespace {

bool isPattern(unsigned char c) { return c >= 64 && c <= 95; }

unsigned char byteAt(std::string_view block, size_t pos) {
    return pos < block.size() ? static_cast<unsigned char>(block[pos]) : 0;
}

// Where the first record of a card image starts: the first 256-byte block whose first byte
// is a lamp pattern and whose check character is "1" or "2". Sets the lamp set and the
// conductivity-block flag from that block.
std::optional<uint64_t> findFirstRecord(CardReader& in, DecoderState& s) {
    for (uint64_t pos = 0;; pos += kSearchBlock) {
        const std::string_view block = in.view(pos, kSearchBlock);
        if (block.empty()) return std::nullopt;
        const unsigned char first = byteAt(block, 0);
        if (!isPattern(first)) continue;
        s.lamps = lampSetFrom(first);
        const size_t n = static_cast<size_t>(s.lamps.count);
        const size_t u = byteAt(block, 22 * n + 82) == '\r' ? 1 : 0;
        s.conductivityBlock = static_cast<int>(u);
        const bool twin = block.size() >= 2 && block[0] == block[1];
        const unsigned char check = byteAt(block, 22 * n + 29 + 22 * u + (twin ? 1 : 0));
        if (check == '1' || check == '2') return pos;
    }
}

std::string noRecordMessage(const fs::path& input) {
    return "No record found in " + input.string() + "; no data file written.";
}

Result failure(Status status, std::string message) {
    Result r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// The first record of a card image; when there is none, `failed` says why.
std::optional<uint64_t> firstRecordOrFailure(CardReader& in, const InputFile& file,
                                             DecoderState& state, const fs::path& input,
                                             Result& failed) {
    state.blockOffset = 0;
    const std::optional<uint64_t> start = findFirstRecord(in, state);
    if (!start)
        failed = file.readFailed() ? failure(Status::readFailed, file.error())
                                   : failure(Status::noFirstRecord, noRecordMessage(input));
    return start;
}

// Keeps the count and the first and last time text of the lines written. The last one is
// kept as the decoder holds it and turned into a string once, at the end.
struct Tally {
    Result& result;
    decltype(DecoderState::timeText) last{};
    void written(const DecoderState& s) {
        if (result.records++ == 0) result.firstTime.assign(s.timeString());
        last = s.timeText;
    }
};

// Closes the data file and settles the status: a failed write, then a failed read.
void finish(Result& r, Tally& tally, DataFileWriter& out, const InputFile& in) {
    if (r.records > 0) r.lastTime.assign(tally.last.data());
    if (!out.close()) {
        r.status = Status::writeFailed;
        r.message = out.error();
    } else if (in.readFailed()) {
        r.status = Status::readFailed;
        r.message = in.error();
    }
}

}  // namespace

const char* statusName(Status status) {
    switch (status) {
        case Status::done:
            return "done";
        case Status::cancelled:
            return "cancelled";
        case Status::noFirstRecord:
            return "no first record";
        case Status::cannotOpenInput:
            return "cannot open input";
        case Status::cannotCreateOutput:
            return "cannot create output";
        case Status::writeFailed:
            return "write failed";
        case Status::readFailed:
            return "read failed";
    }
    return "?";
}

Result extract(DecoderState& state, const Settings& settings, const fs::path& input,
               const ChooseOutput& chooseOutput, const Progress& progress) {
    switch (settings.loggerType) {
        case kCommaSeparated:
            return extractCommaSeparated(state, settings, input, chooseOutput, progress);
        case kTavolex:
            return extractTavolex(state, settings, input, chooseOutput, progress);
        default:
            return extractCard(state, settings, input, chooseOutput, progress);
    }
}

Result extractCard(DecoderState& state, const Settings& settings, const fs::path& input,
                   const ChooseOutput& chooseOutput, const Progress& progress) {
    InputFile file;
    if (!file.open(input)) return failure(Status::cannotOpenInput, file.error());
    const std::optional<fs::path> output = chooseOutput ? chooseOutput() : std::nullopt;
    if (!output) return failure(Status::cancelled, "cancelled");

    CardReader in(file);
    Result failed;
    const std::optional<uint64_t> start = firstRecordOrFailure(in, file, state, input, failed);
    if (!start) return failed;
    const size_t u = state.conductivityBlock ? 1 : 0;

    DataFileWriter out;
    if (!out.open(*output, settings.title)) return failure(Status::cannotCreateOutput, out.error());
    Result result;
    result.output = *output;
    Tally tally{result};

    decode(state, in.view(*start, kSearchBlock), Stamp::card);
    int32_t previous = static_cast<int32_t>(static_cast<uint32_t>(secondsCount(state)) - 1u);
    int m = 1;
    int blanks = 0;
    const size_t recordBytes = 148 + 22 * u;
    for (int slot = 1;; ++slot) {
        const std::string_view record =
            in.view(*start + static_cast<uint64_t>(slot - 1) * kSlotSize, recordBytes);
        if (record.empty()) break;  // end of the file: no later time stamp can follow
        const unsigned char first = byteAt(record, 0);
        if (first == ' ') {
            if (++blanks == kBlankSlotsEnd) break;
            continue;
        }
        blanks = 0;
        state.lamps = lampSetFrom(first);
        decode(state, record, Stamp::card);
        const int32_t seconds = secondsCount(state);
        if (seconds <= previous) break;
        previous = seconds;
        if (u == 0 || settings.gain == 0.0f) state.conductivity = 0.0f;
        out.record(m, state);
        tally.written(state);
        if (!out.ok()) break;
        if (progress) progress(m);
        ++m;
        if (slot == kCardSlots) break;
    }
    finish(result, tally, out, file);
    return result;
}

Result extractTavolex(DecoderState& state, const Settings& settings, const fs::path& input,
                      const ChooseOutput& chooseOutput, const Progress& progress) {
    InputFile file;
    if (!file.open(input)) return failure(Status::cannotOpenInput, file.error());
    const std::optional<fs::path> output = chooseOutput ? chooseOutput() : std::nullopt;
    if (!output) return failure(Status::cancelled, "cancelled");
    DataFileWriter out;
    if (!out.open(*output, settings.title)) return failure(Status::cannotCreateOutput, out.error());
    Result result;
    result.output = *output;
    Tally tally{result};

    // The export's bytes as its size gives them, without carriage returns, tabs, other control
    // characters or codes above 127; filtered on the way in, not through a temporary copy.
    TextLines lines(file, true, file.size());
    std::string_view line;
    int m = 1;
    while (lines.next(line)) {
        const size_t length = TextLines::contentLength(line);
        if (length < 65 || length > 153 || (length - 65) % 22 != 0) continue;
        state.blockOffset = line[0] == ' ' ? 18 : 20;
        const unsigned char pattern = byteAt(line, static_cast<size_t>(state.blockOffset));
        if (isPattern(pattern)) state.lamps = lampSetFrom(pattern);
        decode(state, line, Stamp::tavolex);
        if (settings.gain == 0.0f) state.conductivity = 0.0f;
        // The first accepted line only primes the decoder.
        if (m > 1) {
            out.record(m, state);
            tally.written(state);
            if (!out.ok()) break;
        }
        if (progress) progress(m);
        ++m;
    }
    finish(result, tally, out, file);
    return result;
}

Result extractCommaSeparated(DecoderState& state, const Settings& settings, const fs::path& input,
                             const ChooseOutput& chooseOutput, const Progress& progress) {
    InputFile file;
    if (!file.open(input)) return failure(Status::cannotOpenInput, file.error());
    TextLines lines(file, false, UINT64_MAX);
    std::string_view line;
    bool found = false;
    while (!found && lines.next(line)) found = line.size() >= 3 && line[1] == '2' && line[2] == '0';
    if (!found) {
        if (file.readFailed()) return failure(Status::readFailed, file.error());
        return failure(Status::noFirstRecord,
                       "No data line found in " + input.string() + "; no data file written.");
    }
    const std::optional<fs::path> output = chooseOutput ? chooseOutput() : std::nullopt;
    if (!output) return failure(Status::cancelled, "cancelled");
    DataFileWriter out;
    if (!out.open(*output, settings.title)) return failure(Status::cannotCreateOutput, out.error());
    Result result;
    result.output = *output;
    Tally tally{result};

    // Every line after the first data line is a record, whatever it holds.
    for (int m = 1;; ++m) {
        parsecsv(state, line);
        out.record(m, state);
        tally.written(state);
        if (!out.ok()) break;
        if (progress) progress(m);
        if (!lines.next(line)) break;
    }
    finish(result, tally, out, file);
    return result;
}

Result retrieve(DecoderState& state, const Settings& settings, const fs::path& input,
                const fs::path& output, const Progress& progress) {
    InputFile file;
    if (!file.open(input)) return failure(Status::cannotOpenInput, file.error());
    CardReader in(file);
    Result failed;
    const std::optional<uint64_t> start = firstRecordOrFailure(in, file, state, input, failed);
    if (!start) return failed;
    const size_t u = state.conductivityBlock ? 1 : 0;
    DataFileWriter out;
    if (!out.open(output, settings.title)) return failure(Status::cannotCreateOutput, out.error());
    Result result;
    result.output = output;
    Tally tally{result};

    std::string_view record = in.view(*start, kSlotSize);
    int m = 0;
    int blanks = 0;
    for (int slot = 0; slot < kRetrievalSlots; ++slot) {
        if (isPattern(byteAt(record, 0))) {
            decode(state, record, Stamp::card);
            ++m;
            if (u == 0 || settings.gain == 0.0f) state.conductivity = 0.0f;
            out.record(m, state);
            tally.written(state);
            if (!out.ok()) break;
            if (progress) progress(m);
        }
        if (slot + 1 == kRetrievalSlots) break;
        record = in.view(*start + static_cast<uint64_t>(slot + 1) * kSlotSize, 148 + 22 * u);
        if (record.empty()) break;
        if (byteAt(record, 0) == ' ') {
            if (++blanks == kBlankSlotsEnd) break;
        } else {
            blanks = 0;
        }
        state.lamps = lampSetFrom(byteAt(record, 0));
    }
    finish(result, tally, out, file);
    return result;
}

fs::path cardImagePathFor(const fs::path& accepted) {
    return accepted.parent_path() / kCardImageName;
}

Result writeBlankCard(const fs::path& image, const Progress& progress, const Busy& busy) {
    // 64 block pairs of blanks per write.
    static constexpr int kPairsPerWrite = 64;
    static const std::array<char, 2 * kSlotSize* kPairsPerWrite> blanks = [] {
        std::array<char, 2 * kSlotSize * kPairsPerWrite> b;
        b.fill(' ');
        return b;
    }();

    std::FILE* file = std::fopen(image.c_str(), "wb");
    if (!file)
        return failure(Status::cannotCreateOutput,
                       qv::describeError("cannot create", image, errno));
    std::setvbuf(file, nullptr, _IONBF, 0);
    if (busy) busy(true);
    Result result;
    result.output = image;
    for (int i = 1; i <= kBlockPairs;) {
        const int pairs =
            kBlockPairs - i + 1 < kPairsPerWrite ? kBlockPairs - i + 1 : kPairsPerWrite;
        const size_t bytes = static_cast<size_t>(pairs) * 2 * kSlotSize;
        if (std::fwrite(blanks.data(), 1, bytes, file) != bytes) {
            result.status = Status::writeFailed;
            result.message = qv::describeError("cannot write", image, errno);
            break;
        }
        if (progress)
            for (int k = 0; k < pairs; ++k) progress(i + k);
        i += pairs;
    }
    if (std::fclose(file) != 0 && result.status == Status::done) {
        result.status = Status::writeFailed;
        result.message = qv::describeError("cannot write", image, errno);
    }
    if (busy) busy(false);
    return result;
}

}  // namespace flash
