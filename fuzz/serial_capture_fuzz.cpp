// The capture's block rules on whatever the instrument sends. The first two bytes choose the
// capture (kind, read count, terminator); the rest is the byte stream of the port, read as
// ComRdTerm reads it, and a time-out once it runs dry. The file gets, line by line, what the
// console got less its last byte (a fetch's reply) or the same (the fixed file).
#include <vector>

#include "fuzz/fuzz_support.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_commands.h"

namespace {

constexpr int kTimeout = -99;

struct Port {
    std::string_view stream;
    int error = 0;

    int read(char* buffer, int count, int terminator) {
        int n = 0;
        error = 0;
        while (n < count) {
            if (stream.empty()) {
                error = kTimeout;
                break;
            }
            const char c = stream.front();
            stream.remove_prefix(1);
            if (terminator != 0 && static_cast<unsigned char>(c) == terminator) break;
            buffer[n++] = c;
        }
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    serial::CaptureRequest request;
    request.kind = data[0] & 1 ? serial::CaptureKind::fixedFile : serial::CaptureKind::afterSend;
    request.readCount = data[0] & 2 ? serial::kMaxReadCount : 1 + (data[0] >> 2) * 8;
    request.terminator = data[1] == 0xff ? 0 : data[1] == 0xfe ? '\r' : '\n';
    Port port{fuzz::bytesOf(data + 2, size - 2)};

    const fuzz::fs::path path = fuzz::scratch() / "capture.txt";
    std::error_code ec;
    fuzz::fs::remove(path, ec);
    serial::CaptureFile file;
    fuzz::expect(file.open(path), "cannot open the capture file");
    std::vector<std::string> shown;
    serial::CaptureSinks sinks;
    sinks.console = [&](std::string_view line) { shown.emplace_back(line); };
    sinks.file = &file;

    const serial::CaptureResult r = serial::capture(
        request, [&](char* b, int n, int t) { return port.read(b, n, t); },
        [&] { return port.error; }, sinks);
    fuzz::expect(file.close(), "capture file not written");
    fuzz::expect(static_cast<size_t>(r.lines) == shown.size(), "lines != console lines");
    fuzz::expect(r.lastBlock.size() <= size, "a block longer than what came");

    std::string expected;
    for (const std::string& line : shown) {
        const bool cutLast = request.kind == serial::CaptureKind::afterSend && !line.empty();
        expected.append(line, 0, cutLast ? line.size() - 1 : line.size());
        expected += "\r\n";
    }
    fuzz::expect(fuzz::readBack(path) == expected, "capture file differs from the console");
    (void)serial::textBoxText(r);
    return 0;
}
