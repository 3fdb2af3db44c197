// The port map "comports.txt": every entry names a port in range and a device without blanks
// around it.
#include "common/com/com.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path map = fuzz::writeInput("comports.txt", fuzz::bytesOf(data, size));
    for (const auto& [port, device] : com::ReadPortMap(map)) {
        fuzz::expect(port >= 1 && port <= com::kMaxPort, "port outside 1..256");
        fuzz::expect(!device.empty(), "empty device");
        fuzz::expect(device.front() != ' ' && device.front() != '\t' && device.back() != ' ' &&
                         device.back() != '\t' && device.back() != '\r',
                     "blanks around a device");
    }
    return 0;
}
