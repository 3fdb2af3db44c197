#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/com/com_platform.h"

namespace com::platform {

// Ports are devices of the port map or of the system's list, never named by their number.
std::string numberedPortName(int) { return {}; }

bool lineGone(QSerialPort& serial) {
    pollfd fd{static_cast<int>(serial.handle()), 0, 0};
    if (poll(&fd, 1, 0) < 0) return true;
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void holdOutput(QSerialPort& serial, bool hold) {
    tcflow(static_cast<int>(serial.handle()), hold ? TCOOFF : TCOON);
}

bool notATerminal(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    return !terminal;
}

bool mayUse(const std::string& device) { return ::access(device.c_str(), R_OK | W_OK) == 0; }

}  // namespace com::platform
