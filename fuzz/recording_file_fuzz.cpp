// The data file a recording continues with --append: whatever the file holds, it is refused
// and left as it was, or continued after its last whole line with the next number, ending in
// whole lines.
#include "fuzz/fuzz_support.h"
#include "record/core/recording_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::bytesOf(data, size);
    const std::filesystem::path path = fuzz::writeInput("run.mv", bytes);
    flash::Settings settings;
    settings.identifier = "QV142";
    settings.title = flash::dataFileTitle("QV142");
    record::RecordingFile file;
    if (!file.open(path, settings, true)) {
        fuzz::expect(!file.error().empty(), "a refusal without a reason");
        fuzz::expect(fuzz::readBack(path) == bytes, "a refused file was changed");
        return 0;
    }
    const int number = file.nextNumber();
    fuzz::expect(number >= 1, "a record number below 1");
    flash::DecoderState state = flash::startState(1);
    fuzz::expect(file.write(state), "the record was not written");
    file.close();
    const std::string after = fuzz::readBack(path);
    fuzz::expect(after.size() >= 105 && after.ends_with("\r\n"), "no whole record at the end");
    // What stood before the new record is the old file, less a torn end or plus a line end.
    const std::string kept = after.substr(0, after.size() - 105);
    fuzz::expect(kept.empty() || kept.back() == '\n', "the record does not start a line");
    fuzz::expect(bytes.starts_with(kept.substr(0, std::min(kept.size(), bytes.size()))),
                 "the file's earlier bytes changed");
    return 0;
}
