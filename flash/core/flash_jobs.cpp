#include "flash/core/flash_jobs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "common/medium.h"
#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"
#include "flash/core/flash_datafile.h"
#include "flash/core/flash_input.h"

namespace flash {

namespace {

bool isPattern(unsigned char c) { return c >= kFirstPattern && c <= kLastPattern; }

unsigned char byteAt(std::string_view block, size_t pos) {
    return pos < block.size() ? static_cast<unsigned char>(block[pos]) : 0;
}

Result failure(Status status, std::string message) {
    Result r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// When a job asks for its output: before it searches its input for the first record (a card,
// a Tavolex export), or once it has found it (a comma-separated export, and retrieval, whose
// output is fixed).
enum class Ask { beforeSearch, afterSearch };

// What a job writes into: each record line, counted, and whether the job must stop.
class RecordSink {
  public:
    RecordSink(DataFileWriter& out, Result& result) : out_(out), result_(result) {}

    // Writes record line `m`; false when the write failed and the job must stop.
    bool write(int m, const DecoderState& s) {
        out_.record(m, s);
        if (result_.records++ == 0) result_.firstTime.assign(s.timeString());
        last_ = s.timeText;
        return out_.ok();
    }
    const char* lastTime() const { return last_.data(); }

  private:
    DataFileWriter& out_;
    Result& result_;
    decltype(DecoderState::timeText) last_{};
};

// The steps every job takes around its own loop: the input opened, the output chosen, the
// search for the first record, the output checked and the data file written under a temporary
// name, the lines counted, and at the end the data file put in place, or nothing changed when
// the job failed or wrote no record. `search(InputFile&)` returns whether the input holds a
// first record; `walk(RecordSink&)` writes the records and returns where it stopped.
template <class Search, class Walk>
Result runJob(const Settings& settings, const fs::path& input, const ChooseOutput& choose, Ask ask,
              const std::string& noRecord, Search search, Walk walk) {
    InputFile file;
    if (!file.open(input)) return failure(Status::cannotOpenInput, file.error());
    std::optional<fs::path> output;
    std::optional<std::string> problem;
    // An output that may not be written is refused as soon as it is named.
    auto chosen = [&] {
        output = choose ? choose() : std::nullopt;
        if (output) problem = outputProblem(*output, input, settings);
        return output.has_value();
    };
    if (ask == Ask::beforeSearch && !chosen()) return failure(Status::cancelled, "cancelled");
    if (problem) return failure(Status::cannotCreateOutput, *problem);
    auto nothingFound = [&] {
        if (file.readFailed()) return failure(Status::readFailed, file.error());
        return failure(Status::noFirstRecord,
                       noRecord + " in " + input.string() + "; no data file written.");
    };
    // The search for the first record comes before the data file is staged.
    std::optional<qv::InterruptNote> interrupted;
    if (output && !problem) interrupted.emplace(qv::notWrittenWords(*output));
    if (!search(file)) return nothingFound();
    if (ask == Ask::afterSearch && !chosen()) return failure(Status::cancelled, "cancelled");
    if (problem) return failure(Status::cannotCreateOutput, *problem);

    DataFileWriter out;
    if (!out.open(*output, settings.title)) return failure(Status::cannotCreateOutput, out.error());
    Result result;
    RecordSink sink(out, result);
    result.stop = walk(sink);
    if (!out.ok()) return failure(Status::writeFailed, out.error());
    if (file.readFailed()) return failure(Status::readFailed, file.error());
    if (result.records == 0) return nothingFound();
    if (!out.commit()) return failure(Status::writeFailed, out.error());
    result.lastTime = sink.lastTime();
    result.output = *output;
    return result;
}

const std::string kNoRecord = "No record found";
const std::string kNoDataLine = "No data line found";

std::string noRecordFrom(uint64_t fromSlot) {
    return fromSlot == 0 ? kNoRecord : kNoRecord + " from slot " + std::to_string(fromSlot) + " on";
}

uint64_t slotOf(uint64_t pos) { return pos / kSlotSize; }

// What a block that starts with a lamp pattern shows of its layout: the lamps, whether a
// conductivity block follows them (a carriage return at 22n + 82), and whether the check
// character stands where that layout puts it ("1" or "2"), as in a record the logger wrote.
struct BlockLayout {
    LampSet lamps;
    int conductivityBlock = 0;
    bool isRecord = false;
};

std::optional<BlockLayout> layoutOf(std::string_view block) {
    const unsigned char first = byteAt(block, 0);
    if (!isPattern(first)) return std::nullopt;
    BlockLayout layout;
    layout.lamps = lampSetFrom(first);
    const size_t n = static_cast<size_t>(layout.lamps.count);
    const size_t u = byteAt(block, qv::kLampBlockLength * n + 82) == '\r' ? 1 : 0;
    layout.conductivityBlock = static_cast<int>(u);
    const bool twin = block.size() >= 2 && block[0] == block[1];
    const unsigned char check =
        byteAt(block, qv::kLampBlockLength * n + 29 + qv::kLampBlockLength * u + (twin ? 1 : 0));
    layout.isRecord = check == '1' || check == '2';
    return layout;
}

// Where the first record of a card image at or after byte `from` starts: the first 256-byte
// block whose first byte is a lamp pattern and whose check character is "1" or "2". Sets the
// lamp set and the conductivity-block flag from that block.
std::optional<uint64_t> findFirstRecord(CardReader& in, DecoderState& s, uint64_t from) {
    s.blockOffset = 0;
    for (uint64_t pos = from;; pos += kSearchBlock) {
        const std::string_view block = in.view(pos, kSearchBlock);
        if (block.empty()) return std::nullopt;
        const std::optional<BlockLayout> layout = layoutOf(block);
        if (!layout) continue;
        s.lamps = layout->lamps;
        s.conductivityBlock = layout->conductivityBlock;
        if (layout->isRecord) return pos;
    }
}

// The records of a card from byte `from` to its end, which a job that stopped did not read:
// where the first starts, and how many there are, one per slot.
void countRecordsFrom(CardReader& in, uint64_t from, Stop& stop) {
    for (uint64_t pos = from;;) {
        const std::string_view block = in.view(pos, kSearchBlock);
        if (block.empty()) return;
        const std::optional<BlockLayout> layout = layoutOf(block);
        if (!layout || !layout->isRecord) {
            pos += kSearchBlock;
            continue;
        }
        if (stop.recordsAfter++ == 0) stop.nextSlot = slotOf(pos);
        pos += kSlotSize;
    }
}

// A card image read from its first record on.
struct CardStart {
    std::optional<CardReader> in;
    uint64_t start = 0;

    // False when the card holds no record at or after slot `fromSlot`.
    bool find(InputFile& file, DecoderState& s, uint64_t fromSlot) {
        in.emplace(file);
        if (fromSlot > kFromSlotMost) return false;  // its byte would wrap round to an early one
        const std::optional<uint64_t> found = findFirstRecord(*in, s, fromSlot * kSlotSize);
        start = found.value_or(0);
        return found.has_value();
    }
    uint64_t posOf(int slot) const { return start + static_cast<uint64_t>(slot) * kSlotSize; }
};

// The bytes of a slot read as a record: more with a conductivity block.
size_t recordBytes(const DecoderState& s) {
    return kRecordBytes + (s.conductivityBlock ? qv::kLampBlockLength : 0);
}

// How a walk through the slots ended: by itself (the end of the file, ten blank slots, the
// limit), or because `onRecord` ended it; and at which slot, counted from the first record.
struct WalkEnd {
    enum Kind { endOfFile, blankSlots, slotLimit, byRecord } kind = endOfFile;
    int slot = 0;
};

// Steps through the slots of a card from the first record at `start`: slot 0 is read with
// `firstBytes`, later ones with the record length. A blank slot is passed over and ten in a
// row end the walk; any other slot gives the decoder its lamp set and goes to `onRecord`, which
// returns false to end the walk. The walk also ends at the end of the file and after `limit`
// slots.
template <class OnRecord>
WalkEnd walkSlots(CardReader& in, uint64_t start, DecoderState& s, size_t firstBytes, int limit,
                  OnRecord onRecord) {
    const size_t later = recordBytes(s);
    int blanks = 0;
    for (int slot = 0; slot < limit; ++slot) {
        const std::string_view record = in.view(start + static_cast<uint64_t>(slot) * kSlotSize,
                                                slot == 0 ? firstBytes : later);
        if (record.empty()) return {WalkEnd::endOfFile, slot};
        const unsigned char first = byteAt(record, 0);
        if (first == ' ') {
            if (++blanks == kBlankSlotsEnd) return {WalkEnd::blankSlots, slot};
            continue;
        }
        blanks = 0;
        s.lamps = lampSetFrom(first);
        if (!onRecord(slot, record)) return {WalkEnd::byRecord, slot};
    }
    return {WalkEnd::slotLimit, limit - 1};
}

// Where a walk through `card` stopped, and the records after it that no job read. `stop`
// holds what the record that ended the walk showed (its reason, its time stamp, ...), which
// counts when `onRecord` ended the walk. The records that stay on the card start at the
// stopping slot when it holds a record, else after it.
Stop stopAfterWalk(CardStart& card, const WalkEnd& end, Stop stop, int lastWritten) {
    switch (end.kind) {
        case WalkEnd::endOfFile:
            stop.reason = StopReason::endOfFile;
            break;
        case WalkEnd::blankSlots:
            stop.reason = StopReason::blankSlots;
            break;
        case WalkEnd::slotLimit:
            stop.reason = StopReason::slotLimit;
            break;
        case WalkEnd::byRecord:
            break;
    }
    stop.slot = slotOf(card.posOf(end.slot));
    stop.firstSlot = slotOf(card.start);
    stop.lastSlot = slotOf(card.posOf(lastWritten));
    if (stop.reason == StopReason::endOfFile || stop.reason == StopReason::writeFailed) return stop;
    // A record that ended the walk is the first that stays on the card.
    const bool holdsRecord = stop.reason == StopReason::clockSetBack ||
                             stop.reason == StopReason::repeatedTime ||
                             stop.reason == StopReason::otherLayout;
    countRecordsFrom(*card.in, card.posOf(end.slot + (holdsRecord ? 0 : 1)), stop);
    return stop;
}

// A line of blanks, tabs and line ends alone.
bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

void applyConductivityRule(DecoderState& s, const Settings& settings) {
    if (!s.conductivityBlock || settings.gain == 0.0f) s.conductivity = 0.0f;
}

Result extract(DecoderState& state, const Settings& settings, const fs::path& input,
               const ChooseOutput& chooseOutput, const Progress& progress, uint64_t fromSlot) {
    switch (sourceOf(settings.loggerType)) {
        case Source::commaSeparated:
            return extractCommaSeparated(state, settings, input, chooseOutput, progress);
        case Source::tavolex:
            return extractTavolex(state, settings, input, chooseOutput, progress);
        case Source::card:
            break;
    }
    return extractCard(state, settings, input, chooseOutput, progress, fromSlot);
}

Result extractCard(DecoderState& state, const Settings& settings, const fs::path& input,
                   const ChooseOutput& chooseOutput, const Progress& progress, uint64_t fromSlot) {
    CardStart card;
    auto search = [&](InputFile& file) { return card.find(file, state, fromSlot); };
    auto walk = [&](RecordSink& out) {
        decode(state, card.in->view(card.start, kSearchBlock), Stamp::card);
        int32_t previous = static_cast<int32_t>(static_cast<uint32_t>(secondsCount(state)) - 1u);
        int m = 1;
        int lastWritten = 0;
        // What the slot that ended the extraction holds, told to the user.
        Stop told;
        // Only a written record counts towards the card's slot limit, as the logger's reader
        // had it.
        const WalkEnd end = walkSlots(
            *card.in, card.start, state, recordBytes(state), INT_MAX,
            [&](int slot, std::string_view record) {
                // A record of the other layout has its fields elsewhere: read in the
                // first record's layout it would give a line of misplaced numbers. It
                // ends the extraction, as its time stamp would, before it is written.
                const std::string_view wide = card.in->view(card.posOf(slot), kSearchBlock);
                record = wide.substr(0, record.size());
                const std::optional<BlockLayout> layout = layoutOf(wide);
                if (layout && layout->isRecord &&
                    layout->conductivityBlock != state.conductivityBlock) {
                    told.reason = StopReason::otherLayout;
                    told.withConductivity = layout->conductivityBlock == 1;
                    DecoderState own = state;
                    own.conductivityBlock = layout->conductivityBlock;
                    decode(own, wide.substr(0, recordBytes(own)), Stamp::card);
                    told.time = own.timeString();
                    told.previousTime = out.lastTime();
                    return false;
                }
                decode(state, record, Stamp::card);
                const int32_t seconds = secondsCount(state);
                if (seconds <= previous) {
                    told.firstByte = byteAt(record, 0);
                    told.previousTime = out.lastTime();
                    if (!layout || !layout->isRecord) {
                        told.reason = StopReason::noRecord;
                    } else {
                        told.reason = seconds == previous ? StopReason::repeatedTime
                                                          : StopReason::clockSetBack;
                        told.time = state.timeString();
                    }
                    return false;
                }
                previous = seconds;
                applyConductivityRule(state, settings);
                if (!out.write(m, state)) {
                    told.reason = StopReason::writeFailed;
                    return false;
                }
                lastWritten = slot;
                if (progress) progress(m);
                ++m;
                if (slot + 1 < kCardSlots) return true;
                told.reason = StopReason::slotLimit;
                return false;
            });
        return stopAfterWalk(card, end, told, lastWritten);
    };
    return runJob(settings, input, chooseOutput, Ask::beforeSearch, noRecordFrom(fromSlot), search,
                  walk);
}

Result extractTavolex(DecoderState& state, const Settings& settings, const fs::path& input,
                      const ChooseOutput& chooseOutput, const Progress& progress) {
    std::optional<TextLines> lines;
    auto search = [&](InputFile& file) {
        // The export's bytes as its size gives them, without carriage returns, tabs, other
        // control characters or codes above 127; filtered on the way in, not through a
        // temporary copy. Its lines are tried in the walk.
        lines.emplace(file, true, file.size());
        return true;
    };
    auto walk = [&](RecordSink& out) {
        std::string_view line;
        int m = 1;
        while (lines->next(line)) {
            const size_t length = TextLines::contentLength(line);
            if (length < kTavolexShortest || length > kTavolexLongest ||
                (length - kTavolexShortest) % qv::kLampBlockLength != 0)
                continue;
            state.blockOffset = line[0] == ' ' ? kTavolexShortOffset : kTavolexOffset;
            const unsigned char pattern = byteAt(line, static_cast<size_t>(state.blockOffset));
            if (isPattern(pattern)) state.lamps = lampSetFrom(pattern);
            decode(state, line, Stamp::tavolex);
            if (settings.gain == 0.0f) state.conductivity = 0.0f;
            // The first accepted line only primes the decoder.
            if (m > 1 && !out.write(m, state)) break;
            if (progress) progress(m);
            ++m;
        }
        return Stop{};
    };
    return runJob(settings, input, chooseOutput, Ask::beforeSearch, kNoDataLine, search, walk);
}

Result extractCommaSeparated(DecoderState& state, const Settings& settings, const fs::path& input,
                             const ChooseOutput& chooseOutput, const Progress& progress) {
    std::optional<TextLines> lines;
    std::string_view line;
    auto search = [&](InputFile& file) {
        lines.emplace(file, false, UINT64_MAX, true);
        while (lines->next(line))
            if (line.size() >= 3 && line[1] == '2' && line[2] == '0') return true;
        return false;
    };
    auto walk = [&](RecordSink& out) {
        // Every line after the first data line is a record, whatever it holds, but a blank one
        // (a spreadsheet's trailing empty rows), which would be a record of no time.
        for (int m = 1;; ++m) {
            parsecsv(state, line);
            if (!out.write(m, state)) break;
            if (progress) progress(m);
            do {
                if (!lines->next(line)) return Stop{};
            } while (isBlankLine(line));
        }
        return Stop{};
    };
    return runJob(settings, input, chooseOutput, Ask::afterSearch, kNoDataLine, search, walk);
}

Result retrieve(DecoderState& state, const Settings& settings, const fs::path& input,
                const fs::path& output, const Progress& progress, uint64_t fromSlot) {
    CardStart card;
    auto search = [&](InputFile& file) { return card.find(file, state, fromSlot); };
    auto walk = [&](RecordSink& out) {
        int m = 0;
        int lastWritten = 0;
        Stop told;
        // The found slot is read in full; a slot that holds no lamp pattern gives no line.
        const WalkEnd end = walkSlots(*card.in, card.start, state, kSlotSize, kRetrievalSlots,
                                      [&](int slot, std::string_view record) {
                                          if (!isPattern(byteAt(record, 0))) return true;
                                          decode(state, record, Stamp::card);
                                          ++m;
                                          applyConductivityRule(state, settings);
                                          if (!out.write(m, state)) {
                                              told.reason = StopReason::writeFailed;
                                              return false;
                                          }
                                          lastWritten = slot;
                                          if (progress) progress(m);
                                          return true;
                                      });
        return stopAfterWalk(card, end, told, lastWritten);
    };
    return runJob(
        settings, input, [&] { return std::optional<fs::path>(output); }, Ask::afterSearch,
        noRecordFrom(fromSlot), search, walk);
}

// A job's input or the calibration file would be destroyed, and a card image lost among data
// files.
std::optional<std::string> outputProblem(const fs::path& output, const fs::path& input,
                                         const Settings& settings) {
    if (auto problem = qv::outputFileProblem(output)) return problem;
    auto refuse = [](const std::string& why) {
        return why + "; choose another name. Nothing was written.";
    };
    if (hasCardImageName(output))
        return refuse(output.string() + " is named as a card image, not a data file (.mv)");
    if (qv::sameFile(output, input))
        return refuse(output.string() + " is the input file " + input.string());
    if (!settings.calibrationFile.empty() && qv::sameFile(output, settings.calibrationFile))
        return refuse(output.string() + " is the calibration file");
    return std::nullopt;
}

std::string summary(const Result& r) {
    return std::to_string(r.records) + (r.records == 1 ? " record" : " records") + " written to " +
           r.output.string() + " (first " + r.firstTime + ", last " + r.lastTime + ")";
}

namespace {

// Why the job stopped at the slot it names, in words that go after "stopped at slot N".
std::string stopCause(const Stop& stop) {
    switch (stop.reason) {
        case StopReason::clockSetBack:
            return "the record there is stamped " + stop.time + ", before the " +
                   stop.previousTime + " of the record before it (the logger's clock was set back)";
        case StopReason::repeatedTime:
            return "the record there repeats the time stamp " + stop.time +
                   " of the record before it";
        case StopReason::noRecord: {
            if (isPattern(stop.firstByte)) return "it holds a damaged record";
            char byte[48];
            std::snprintf(byte, sizeof byte, "it holds no record (its first byte is 0x%02X)",
                          stop.firstByte);
            return byte;
        }
        case StopReason::otherLayout:
            return std::string("the record there (stamped ") + stop.time + ") is laid out " +
                   (stop.withConductivity ? "with" : "without") +
                   " a conductivity block, the records before it " +
                   (stop.withConductivity ? "without" : "with") +
                   " one (the logger's settings were changed)";
        case StopReason::blankSlots:
            return "ten blank slots in a row end the records there";
        case StopReason::slotLimit:
            return "one job reads at most " + std::to_string(stop.slot - stop.firstSlot + 1) +
                   " slots from its first record (slots " + std::to_string(stop.firstSlot) +
                   " to " + std::to_string(stop.slot) + ")";
        case StopReason::endOfFile:
        case StopReason::writeFailed:
            break;
    }
    return {};
}

}  // namespace

std::optional<std::string> recordsLeftOnCard(const Result& r, std::string_view job,
                                             const fs::path& card) {
    if (r.status != Status::done || r.stop.recordsAfter == 0) return std::nullopt;
    const Stop& stop = r.stop;
    const int n = stop.recordsAfter;
    return "The " + std::string(job) + " stopped at slot " + std::to_string(stop.slot) + " of " +
           qv::pathText(card.filename()) + ": " + stopCause(stop) + ". " + std::to_string(n) +
           (n == 1 ? " more record follows" : " more records follow") + " on the card from slot " +
           std::to_string(stop.nextSlot) + ", not in " + qv::pathText(r.output.filename()) + ".";
}

bool hasCardImageName(const fs::path& path) {
    return qv::equalsIgnoringCase(path.filename().string(), kCardImageName);
}

fs::path cardImagePathFor(const fs::path& accepted) {
    return accepted.parent_path() / kCardImageName;
}

namespace {

// Why a card image cannot be written at `image`: not a file, or no room for all of it (free
// space plus what the old image holds, and the largest file this process may write). Checked
// before the old image is touched, since it is overwritten in place.
std::optional<std::string> cardImageProblem(const fs::path& image) {
    if (auto problem = notAFileForACardImage(image)) return *problem;
    const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return qv::describeError("cannot create", image, ec.value());
    const uint64_t room = space.available + qv::sys::bytesHeld(image);
    // The largest file this program may write (ulimit -f) is no want of room on the card.
    if (const auto limit = qv::sys::fileSizeLimit(); limit && *limit < kCardImageBytes)
        return "A card image of " + std::to_string(kCardImageBytes) +
               " bytes is larger than the largest file this program may write, " +
               std::to_string(*limit) +
               " bytes (the file-size limit, ulimit -f); raise the limit and format again. The "
               "card was not touched.";
    if (room >= kCardImageBytes) return std::nullopt;
    return "Not enough room for a card image in " + folder.string() + ": " +
           std::to_string(kCardImageBytes) + " bytes are needed, " + std::to_string(room) +
           " are available. The card was not touched.";
}

}  // namespace

std::optional<std::string> notAFileForACardImage(const fs::path& image) {
    if (!qv::outputFileProblem(image)) return std::nullopt;
    std::error_code ec;
    const fs::file_status status = fs::status(image, ec);
    const char* kind = fs::is_directory(status) ? "a folder"
                       : fs::is_fifo(status)    ? "a pipe"
                                                : "a device";
    return qv::pathText(image) + " is " + kind +
           ", not a card image, and stands where formatting writes one; remove it, or format "
           "another folder";
}

namespace {

// 64 block pairs of blanks per write.
constexpr int kPairsPerWrite = 64;
using BlankChunk = std::array<char, 2 * kSlotSize * kPairsPerWrite>;

const BlankChunk& blankChunk() {
    static const BlankChunk blanks = [] {
        BlankChunk b;
        b.fill(' ');
        return b;
    }();
    return blanks;
}

// Writes the image's blanks with `write(bytes, n)`, which returns false when a write failed;
// the block pairs are counted on `progress`. False when a write failed.
template <class Write>
bool writeBlanks(const Progress& progress, Write write) {
    for (int i = 1; i <= kBlockPairs;) {
        const int pairs =
            kBlockPairs - i + 1 < kPairsPerWrite ? kBlockPairs - i + 1 : kPairsPerWrite;
        if (!write(blankChunk().data(), static_cast<size_t>(pairs) * 2 * kSlotSize)) return false;
        if (progress)
            for (int k = 0; k < pairs; ++k) progress(i + k);
        i += pairs;
    }
    return true;
}

// No file stood there: the image is made under a temporary name and put in place once whole.
Result writeNewBlankCard(const fs::path& image, const Progress& progress, const Busy& busy) {
    qv::StagedFile staged;
    if (!staged.open(image)) return failure(Status::cannotCreateOutput, staged.out().error());
    if (busy) busy(true);
    writeBlanks(progress, [&](const char* bytes, size_t n) {
        staged.out().write(std::string_view(bytes, n));
        return staged.out().ok();
    });
    const qv::FileResult done = staged.commit();
    if (busy) busy(false);
    if (!done) return failure(Status::writeFailed, done.error);
    Result result;
    result.output = image;
    return result;
}

}  // namespace

Result writeBlankCard(const fs::path& image, const Progress& progress, const Busy& busy) {
    if (auto problem = cardImageProblem(image))
        return failure(Status::cannotCreateOutput, *problem);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(image, ec))) return writeNewBlankCard(image, progress, busy);
    // Overwritten in place and cut to size at the end: a card has no room for a second image,
    // and nothing is spent freeing the old one's blocks first.
    std::FILE* const file = qv::sys::openForWritingInPlace(image);
    if (!file)
        return failure(Status::cannotCreateOutput,
                       qv::describeError("cannot create", image, errno));
    std::setvbuf(file, nullptr, _IONBF, 0);  // the blanks go to the system as they stand
    if (busy) busy(true);
    const qv::InterruptNote note("interrupted: " + image.string() +
                                 " is only partly blank, and old records may still be read from "
                                 "it; format it again before it goes into the logger.");
    Result result;
    result.output = image;
    auto failed = [&](const char* what) {
        result.status = Status::writeFailed;
        result.message = qv::describeError(what, image, errno);
    };
    writeBlanks(progress, [&](const char* bytes, size_t n) {
        if (std::fwrite(bytes, 1, n, file) == n) return true;
        if (errno == 0) errno = ENOSPC;
        failed("cannot write");
        return false;
    });
    if (result.status == Status::done) {
        fs::resize_file(image, kCardImageBytes, ec);
        if (ec) {
            errno = ec.value();
            failed("cannot write");
        }
    }
    // "Formatted" means on the card, not in the system's memory, when the card is pulled.
    if (result.status == Status::done) {
        if (const int err = qv::flushFileToMedium(file)) {
            errno = err;
            failed("cannot write");
        }
    }
    if (std::fclose(file) != 0 && result.status == Status::done) failed("cannot write");
    if (busy) busy(false);
    return result;
}

std::optional<CardImageContent> inspectCardImage(const fs::path& image) {
    InputFile file;
    if (!file.open(image)) return std::nullopt;
    CardImageContent content;
    content.bytes = file.size();
    CardReader in(file);
    Stop found;
    countRecordsFrom(in, 0, found);
    if (file.readFailed()) return std::nullopt;
    content.records = found.recordsAfter;
    content.firstSlot = found.nextSlot;
    return content;
}

}  // namespace flash
