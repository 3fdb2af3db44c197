// The jobs of `flash`: extraction of a card image or a logger export into a data file,
// retrieval of a card image into "retreive.dat", and the blank card image. Each streams its
// input through fixed buffers. A front-end puts its popups in through the callbacks, which
// are called at the points where the tool asks the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "flash/core/flash_decoder.h"
#include "flash/core/flash_settings.h"

namespace flash {

namespace fs = std::filesystem;

inline constexpr int kCardSlots = 120000;
inline constexpr int kSlotSize = 512;
inline constexpr int kSearchBlock = 256;
inline constexpr int kBlankSlotsEnd = 10;
inline constexpr int kRetrievalSlots = 60000;
inline constexpr int kRecordBytes = 148;        // read of a slot without a conductivity block
inline constexpr size_t kTavolexShortest = 65;  // accepted lengths: 65 + 22k, k = 0 to 4
inline constexpr size_t kTavolexLongest = 153;
inline constexpr int kTavolexOffset = 20;  // first lamp block; 18 when the line starts blank
inline constexpr int kTavolexShortOffset = 18;
inline constexpr int kBlockPairs = 60000;
// The largest slot a job may start from: far past any card (a slot's byte must fit in 64 bits).
inline constexpr uint64_t kFromSlotMost = uint64_t{1} << 40;
inline constexpr const char* kCardImageName = "flashcar.dat";
inline constexpr const char* kRetrievalName = "retreive.dat";

enum class Status {
    done,
    cancelled,           // the output popup was cancelled; nothing written
    noFirstRecord,       // no record, or no data line: nothing written
    cannotOpenInput,     // missing, unreadable, or not a regular file
    cannotCreateOutput,  // not creatable, not a file, or an input of the job: nothing written
    writeFailed,         // a write failed (a full disk): the earlier file stays as it was
    readFailed,          // the input could not be read to its end: nothing written
};

// Why a walk through a card's slots ended before the end of the file.
enum class StopReason {
    endOfFile,     // the card was read to its end
    blankSlots,    // ten blank slots in a row
    slotLimit,     // the slots a job takes: the card's 120000, retrieval's 60000
    clockSetBack,  // a record stamped earlier than the one before it
    repeatedTime,  // a record stamped as the one before it
    noRecord,      // a slot that holds no record (filled with 0xFF or 0x00, or damaged)
    otherLayout,   // a record with (or without) the conductivity block the first one lacked
    writeFailed,   // the data file could not take a record
};

// Where a job on a card stopped, and what stays on the card after it. Slots are the image's
// (slot k starts at byte 512 k).
struct Stop {
    StopReason reason = StopReason::endOfFile;
    uint64_t slot = 0;                     // the slot that ended the job (the last blank one)
    std::string time, previousTime;        // its time stamp, and the last record's written
    unsigned char firstByte = 0;           // its first byte, for a slot that holds no record
    bool withConductivity = false;         // its layout, for a record of another layout
    uint64_t firstSlot = 0, lastSlot = 0;  // the slots the job read records from
    uint64_t nextSlot = 0;                 // where the first record after the stop starts
    int recordsAfter = 0;                  // records from nextSlot to the end: not read
};

struct Result {
    Status status = Status::done;
    std::string message;              // for the user; empty when done
    int records = 0;                  // record lines written
    std::string firstTime, lastTime;  // time text of the first and last line written
    fs::path output;                  // the file put in place, when the job is done
    Stop stop;                        // on a card: where it stopped, and what follows
};

// Why a job reading `input` may not write `output`, for the user: not a regular file, one of the
// job's inputs, or named as a card image. Nothing when it may.
std::optional<std::string> outputProblem(const fs::path& output, const fs::path& input,
                                         const Settings& settings);

// What a finished job wrote, for the user: "N records written to FILE (first T, last T)".
std::string summary(const Result& r);

// When records stay on the card after the job's stop: why it stopped, where, and how many
// records follow from which slot ("The extraction stopped at slot 101 of flashcar.dat: ...
// 899 more records follow on the card from slot 102, not in run.mv."). `job` names the job
// ("extraction"); the front-end adds how to get the records.
std::optional<std::string> recordsLeftOnCard(const Result& r, std::string_view job,
                                             const fs::path& card);

// Whether `path` is named as a card image ("flashcar.dat" in any case): no data file may take
// that name, or it would replace a card image.
bool hasCardImageName(const fs::path& path);

// The conductivity a card record's line prints: none without the conductivity block or with a
// zero conductimeter gain. The live recording prints its records by the same rule.
void applyConductivityRule(DecoderState& state, const Settings& settings);

// The output popup: a path, or nothing when the user cancels.
using ChooseOutput = std::function<std::optional<fs::path>()>;
// Shown in PANEL_RECORDS: the record number after each record, or the block-pair counter.
using Progress = std::function<void(int)>;
// PANEL_BUSY on and off.
using Busy = std::function<void(bool)>;

// The extraction, on the source the logger type selects: a card image for 0 and 1, a Tavolex
// export for 2, a comma-separated export for 3. `chooseOutput` is called after the input is
// opened: on a card before the search for the first record, on a Tavolex export before its
// lines are filtered, on a comma-separated export once its first data line is found. On a
// card the search for the first record starts at slot `fromSlot` of the image, so that the
// records after a stop can be extracted into a second data file.
Result extract(DecoderState& state, const Settings& settings, const fs::path& input,
               const ChooseOutput& chooseOutput, const Progress& progress = {},
               uint64_t fromSlot = 0);
Result extractCard(DecoderState& state, const Settings& settings, const fs::path& input,
                   const ChooseOutput& chooseOutput, const Progress& progress = {},
                   uint64_t fromSlot = 0);
Result extractTavolex(DecoderState& state, const Settings& settings, const fs::path& input,
                      const ChooseOutput& chooseOutput, const Progress& progress = {});
Result extractCommaSeparated(DecoderState& state, const Settings& settings, const fs::path& input,
                             const ChooseOutput& chooseOutput, const Progress& progress = {});

// Dumps the records of at most 60000 slots of a card image from its first record (at or after
// slot `fromSlot`), in slot order and without the time-order test, into `output` (the tool's
// "retreive.dat" in the working folder).
Result retrieve(DecoderState& state, const Settings& settings, const fs::path& input,
                const fs::path& output, const Progress& progress = {}, uint64_t fromSlot = 0);

// "flashcar.dat" in the folder of the path the user accepted, whatever its file name.
fs::path cardImagePathFor(const fs::path& accepted);

inline constexpr uint64_t kCardImageBytes = uint64_t{kBlockPairs} * 2 * kSlotSize;

// Writes a blank card image: 60000 block pairs of 512 blanks, 61,440,000 bytes. Where no file
// stands at `image`, it is written under a temporary name and renamed into place once whole, so
// that an interrupted format leaves no part of an image under the card image's name. An old
// file is written over in place (a card has no room for a second image). It refuses, before
// touching anything, when the folder has no room for the whole image. `busy` is switched on
// once the file is open and off before returning.
Result writeBlankCard(const fs::path& image, const Progress& progress = {}, const Busy& busy = {});

// Why formatting cannot write at `image` whatever the user answers: a folder, a pipe or a device
// stands there (links followed). Nothing when a regular file or none does.
std::optional<std::string> notAFileForACardImage(const fs::path& image);

// What stands at a card image's name, for the user who is about to format over it.
struct CardImageContent {
    uint64_t bytes = 0;  // its size: kCardImageBytes for a whole image
    int records = 0;     // records found in it, one per slot, as the first-record search finds them
    uint64_t firstSlot = 0;  // the slot of the first of them
};

// The regular file at `image` looked through; nothing when none can be read there.
std::optional<CardImageContent> inspectCardImage(const fs::path& image);

}  // namespace flash
