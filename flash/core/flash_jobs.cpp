#include "flash_jobs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "flash_datafile.h"
#include "flash_input.h"
#include "textfile.h"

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

// The steps every job takes around its own loop: the input opened, the output chosen and
// checked, the data file written under a temporary name, the lines counted, and at the end the
// data file put in place, or nothing changed when the job failed or wrote no record.
class Job {
  public:
    Job(const Settings& settings, const fs::path& input) : settings_(settings), input_(input) {}

    InputFile& file() { return file_; }
    const Result& failed() const { return result_; }

    bool openInput() { return file_.open(input_) || fail(Status::cannotOpenInput, file_.error()); }
    bool chooseOutput(const ChooseOutput& choose) {
        std::optional<fs::path> chosen = choose ? choose() : std::nullopt;
        if (!chosen) return fail(Status::cancelled, "cancelled");
        output_ = std::move(*chosen);
        return true;
    }
    void setOutput(const fs::path& output) { output_ = output; }

    // Refuses an output that would destroy an input, then creates the data file.
    bool createDataFile() {
        if (auto problem = qv::outputFileProblem(output_))
            return fail(Status::cannotCreateOutput, *problem);
        if (qv::sameFile(output_, input_))
            return refuse(output_.string() + " is the input file " + input_.string());
        if (!settings_.calibrationFile.empty() && qv::sameFile(output_, settings_.calibrationFile))
            return refuse(output_.string() + " is the calibration file");
        if (!out_.open(output_, settings_.title))
            return fail(Status::cannotCreateOutput, out_.error());
        return true;
    }

    // Writes record line `m`; false when the write failed and the job must stop.
    bool write(int m, const DecoderState& s) {
        out_.record(m, s);
        if (result_.records++ == 0) result_.firstTime.assign(s.timeString());
        last_ = s.timeText;
        return out_.ok();
    }

    // Puts the data file in place when every record was read and written; otherwise the
    // earlier file stays as it was and the result says why.
    Result finish(const char* noRecord) {
        if (!out_.ok()) return failure(Status::writeFailed, out_.error());
        if (file_.readFailed()) return failure(Status::readFailed, file_.error());
        if (result_.records == 0)
            return failure(Status::noFirstRecord, std::string(noRecord) + " in " + input_.string() +
                                                      "; no data file written.");
        if (!out_.commit()) return failure(Status::writeFailed, out_.error());
        result_.lastTime.assign(last_.data());
        result_.output = output_;
        return result_;
    }

    bool fail(Status status, std::string message) {
        result_ = failure(status, std::move(message));
        return false;
    }

  private:
    bool refuse(const std::string& why) {
        return fail(Status::cannotCreateOutput,
                    why + "; choose another name. Nothing was written.");
    }

    const Settings& settings_;
    fs::path input_, output_;
    InputFile file_;
    DataFileWriter out_;
    Result result_;
    decltype(DecoderState::timeText) last_{};
};

constexpr const char* kNoRecord = "No record found";
constexpr const char* kNoDataLine = "No data line found";

// Where the first record of a card image starts: the first 256-byte block whose first byte
// is a lamp pattern and whose check character is "1" or "2". Sets the lamp set and the
// conductivity-block flag from that block.
std::optional<uint64_t> findFirstRecord(CardReader& in, DecoderState& s) {
    s.blockOffset = 0;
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

// Steps through the slots of a card from the first record at `start`: slot 0 is read with
// `firstBytes`, later ones with the record length. A blank slot is passed over and ten in a
// row end the walk; any other slot gives the decoder its lamp set and goes to `onRecord`, which
// returns false to end the walk. The walk also ends at the end of the file and after `limit`
// slots.
template <class OnRecord>
void walkSlots(CardReader& in, uint64_t start, DecoderState& s, size_t firstBytes, int limit,
               OnRecord onRecord) {
    const size_t recordBytes = kRecordBytes + 22 * (s.conductivityBlock ? 1 : 0);
    int blanks = 0;
    for (int slot = 0; slot < limit; ++slot) {
        const std::string_view record = in.view(start + static_cast<uint64_t>(slot) * kSlotSize,
                                                slot == 0 ? firstBytes : recordBytes);
        if (record.empty()) return;
        const unsigned char first = byteAt(record, 0);
        if (first == ' ') {
            if (++blanks == kBlankSlotsEnd) return;
            continue;
        }
        blanks = 0;
        s.lamps = lampSetFrom(first);
        if (!onRecord(slot, record)) return;
    }
}

// The conductivity printed: none without the block or with a zero gain.
void applyConductivityRule(DecoderState& s, const Settings& settings) {
    if (!s.conductivityBlock || settings.gain == 0.0f) s.conductivity = 0.0f;
}

}  // namespace

Result extract(DecoderState& state, const Settings& settings, const fs::path& input,
               const ChooseOutput& chooseOutput, const Progress& progress) {
    switch (sourceOf(settings.loggerType)) {
        case Source::commaSeparated:
            return extractCommaSeparated(state, settings, input, chooseOutput, progress);
        case Source::tavolex:
            return extractTavolex(state, settings, input, chooseOutput, progress);
        case Source::card:
            break;
    }
    return extractCard(state, settings, input, chooseOutput, progress);
}

Result extractCard(DecoderState& state, const Settings& settings, const fs::path& input,
                   const ChooseOutput& chooseOutput, const Progress& progress) {
    Job job(settings, input);
    if (!job.openInput() || !job.chooseOutput(chooseOutput)) return job.failed();
    CardReader in(job.file());
    const std::optional<uint64_t> start = findFirstRecord(in, state);
    if (!start) return job.finish(kNoRecord);
    if (!job.createDataFile()) return job.failed();

    decode(state, in.view(*start, kSearchBlock), Stamp::card);
    int32_t previous = static_cast<int32_t>(static_cast<uint32_t>(secondsCount(state)) - 1u);
    int m = 1;
    // Only a written record counts towards the card's slot limit, as the logger's reader had it.
    walkSlots(in, *start, state, kRecordBytes + 22 * static_cast<size_t>(state.conductivityBlock),
              INT_MAX, [&](int slot, std::string_view record) {
                  decode(state, record, Stamp::card);
                  const int32_t seconds = secondsCount(state);
                  if (seconds <= previous) return false;
                  previous = seconds;
                  applyConductivityRule(state, settings);
                  if (!job.write(m, state)) return false;
                  if (progress) progress(m);
                  ++m;
                  return slot + 1 < kCardSlots;
              });
    return job.finish(kNoRecord);
}

Result extractTavolex(DecoderState& state, const Settings& settings, const fs::path& input,
                      const ChooseOutput& chooseOutput, const Progress& progress) {
    Job job(settings, input);
    if (!job.openInput() || !job.chooseOutput(chooseOutput) || !job.createDataFile())
        return job.failed();
    // The export's bytes as its size gives them, without carriage returns, tabs, other control
    // characters or codes above 127; filtered on the way in, not through a temporary copy.
    TextLines lines(job.file(), true, job.file().size());
    std::string_view line;
    int m = 1;
    while (lines.next(line)) {
        const size_t length = TextLines::contentLength(line);
        if (length < kTavolexShortest || length > kTavolexLongest ||
            (length - kTavolexShortest) % kLampBlock != 0)
            continue;
        state.blockOffset = line[0] == ' ' ? kTavolexShortOffset : kTavolexOffset;
        const unsigned char pattern = byteAt(line, static_cast<size_t>(state.blockOffset));
        if (isPattern(pattern)) state.lamps = lampSetFrom(pattern);
        decode(state, line, Stamp::tavolex);
        if (settings.gain == 0.0f) state.conductivity = 0.0f;
        // The first accepted line only primes the decoder.
        if (m > 1 && !job.write(m, state)) break;
        if (progress) progress(m);
        ++m;
    }
    return job.finish(kNoDataLine);
}

Result extractCommaSeparated(DecoderState& state, const Settings& settings, const fs::path& input,
                             const ChooseOutput& chooseOutput, const Progress& progress) {
    Job job(settings, input);
    if (!job.openInput()) return job.failed();
    TextLines lines(job.file(), false, UINT64_MAX);
    std::string_view line;
    bool found = false;
    while (!found && lines.next(line)) found = line.size() >= 3 && line[1] == '2' && line[2] == '0';
    if (!found) return job.finish(kNoDataLine);
    if (!job.chooseOutput(chooseOutput) || !job.createDataFile()) return job.failed();
    // Every line after the first data line is a record, whatever it holds.
    for (int m = 1;; ++m) {
        parsecsv(state, line);
        if (!job.write(m, state)) break;
        if (progress) progress(m);
        if (!lines.next(line)) break;
    }
    return job.finish(kNoDataLine);
}

Result retrieve(DecoderState& state, const Settings& settings, const fs::path& input,
                const fs::path& output, const Progress& progress) {
    Job job(settings, input);
    if (!job.openInput()) return job.failed();
    job.setOutput(output);
    CardReader in(job.file());
    const std::optional<uint64_t> start = findFirstRecord(in, state);
    if (!start) return job.finish(kNoRecord);
    if (!job.createDataFile()) return job.failed();
    int m = 0;
    // The found slot is read in full; a slot that holds no lamp pattern gives no line.
    walkSlots(in, *start, state, kSlotSize, kRetrievalSlots, [&](int, std::string_view record) {
        if (!isPattern(byteAt(record, 0))) return true;
        decode(state, record, Stamp::card);
        ++m;
        applyConductivityRule(state, settings);
        if (!job.write(m, state)) return false;
        if (progress) progress(m);
        return true;
    });
    return job.finish(kNoRecord);
}

fs::path cardImagePathFor(const fs::path& accepted) {
    return accepted.parent_path() / kCardImageName;
}

namespace {

constexpr uint64_t kCardImageBytes = uint64_t{kBlockPairs} * 2 * kSlotSize;

// Why a card image cannot be written at `image`: not a file, or no room for all of it (free
// space plus what the old image holds, and the largest file this process may write). Checked
// before the old image is touched, since it is overwritten in place.
std::optional<std::string> cardImageProblem(const fs::path& image) {
    if (auto problem = qv::outputFileProblem(image)) return *problem;
    const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
    struct statvfs fsinfo {};
    if (::statvfs(folder.c_str(), &fsinfo) != 0)
        return qv::describeError("cannot create", image, errno);
    uint64_t room = static_cast<uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    struct stat old {};
    if (::stat(image.c_str(), &old) == 0) {
        const uint64_t held = static_cast<uint64_t>(old.st_blocks) * 512;
        room += held < static_cast<uint64_t>(old.st_size) ? held : old.st_size;
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < room)
        room = limit.rlim_cur;
    if (room >= kCardImageBytes) return std::nullopt;
    return "Not enough room for a card image in " + folder.string() + ": " +
           std::to_string(kCardImageBytes) + " bytes are needed, " + std::to_string(room) +
           " are available. The card was not touched.";
}

}  // namespace

Result writeBlankCard(const fs::path& image, const Progress& progress, const Busy& busy) {
    // 64 block pairs of blanks per write.
    static constexpr int kPairsPerWrite = 64;
    static const std::array<char, 2 * kSlotSize* kPairsPerWrite> blanks = [] {
        std::array<char, 2 * kSlotSize * kPairsPerWrite> b;
        b.fill(' ');
        return b;
    }();

    if (auto problem = cardImageProblem(image))
        return failure(Status::cannotCreateOutput, *problem);
    // Overwritten in place and cut to size at the end: a card has no room for a second image,
    // and nothing is spent freeing the old one's blocks first.
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return failure(Status::cannotCreateOutput,
                       qv::describeError("cannot create", image, errno));
    if (busy) busy(true);
    Result result;
    result.output = image;
    auto failed = [&](const char* what) {
        result.status = Status::writeFailed;
        result.message = qv::describeError(what, image, errno);
    };
    for (int i = 1; i <= kBlockPairs;) {
        const int pairs =
            kBlockPairs - i + 1 < kPairsPerWrite ? kBlockPairs - i + 1 : kPairsPerWrite;
        const size_t bytes = static_cast<size_t>(pairs) * 2 * kSlotSize;
        size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::write(fd, blanks.data() + done, bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done < bytes) {
            if (errno == 0) errno = ENOSPC;
            failed("cannot write");
            break;
        }
        if (progress)
            for (int k = 0; k < pairs; ++k) progress(i + k);
        i += pairs;
    }
    if (result.status == Status::done && ::ftruncate(fd, static_cast<off_t>(kCardImageBytes)) != 0)
        failed("cannot write");
    if (::close(fd) != 0 && result.status == Status::done) failed("cannot write");
    if (busy) busy(false);
    return result;
}

}  // namespace flash
