/*
 * Asks the driver behind Qt's handle, by ioctl, for its unsent bytes and its running error counts.
 */
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "common/com/com_platform.h"

namespace com::platform {

long driverOutQueue(QSerialPort& serial) {
    int n = 0;
    // A failed query reads as an empty queue, not an error.
    if (ioctl(static_cast<int>(serial.handle()), TIOCOUTQ, &n) == 0 && n > 0) return n;
    return 0;
}

bool readLineCounters(QSerialPort& serial, LineCounters& counters) {
    serial_icounter_struct ic{};
    // Leaves counters untouched on failure.
    if (ioctl(static_cast<int>(serial.handle()), TIOCGICOUNT, &ic) != 0) return false;
    counters.parity = ic.parity;
    counters.overrun = ic.overrun;
    counters.lost = ic.buf_overrun;
    counters.framing = ic.frame;
    counters.brk = ic.brk;
    return true;
}

}  // namespace com::platform
