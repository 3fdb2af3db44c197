#include <windows.h>

#include "common/com/com.h"
#include "common/com/com_platform.h"

namespace com::platform {

std::string numberedPortName(int port) { return PortLabel(port); }

// Qt reports a pulled adapter as a resource error, and nothing here tells it from a retry.
bool lineGone(QSerialPort&) { return true; }

void holdOutput(QSerialPort& serial, bool hold) {
    EscapeCommFunction(static_cast<HANDLE>(serial.handle()), hold ? SETXOFF : SETXON);
}

// A COMn name that opens no port says nothing more here.
bool notATerminal(const std::string&) { return false; }

// Windows refuses a port in use by another program and one the user may not use alike.
bool mayUse(const std::string&) { return true; }

}  // namespace com::platform
