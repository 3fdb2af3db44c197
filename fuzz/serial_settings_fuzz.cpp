// "serial.txt": the port number and the remembered name, read as "%d %s" would, and written
// back so that the next start reads the same.
#include "fuzz/fuzz_support.h"
#include "serial/core/serial_commands.h"
#include "serial/core/serial_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path file = fuzz::writeInput("serial.txt", fuzz::bytesOf(data, size));
    const serial::RememberedSettings read = serial::readSettingsFile(file);
    if (!read.havePort || !read.haveName) return 0;
    fuzz::expect(!read.name.empty() && read.name.size() <= size_t{serial::kMaxNameLength},
                 "a remembered name longer than its buffer");
    fuzz::expect(read.problem.empty(), "a name taken with a problem");

    const fuzz::fs::path again = fuzz::scratch() / "serial-again.txt";
    fuzz::expect(bool(serial::writeSettingsFile(again, read.port, read.name)), "cannot write back");
    const serial::RememberedSettings reread = serial::readSettingsFile(again);
    fuzz::expect(reread.havePort && reread.port == read.port, "port changed on the way back");
    fuzz::expect(reread.haveName && reread.name == read.name, "name changed on the way back");
    return 0;
}
