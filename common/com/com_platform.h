// What the serial layer needs of the system beyond Qt SerialPort. One file per system:
// com_posix.cpp on every UNIX, with com_linux.cpp for the counters and queue of Linux's serial
// drivers; com_windows.cpp; com_no_counters.cpp where the driver keeps none the layer can read.
#pragma once

#include <QSerialPort>
#include <string>

namespace com::platform {

// The driver's error counters of a line since its driver started.
struct LineCounters {
    long parity = 0, overrun = 0, lost = 0, framing = 0, brk = 0;
};

// Port n's device where the system names its ports by number ("COM7" on Windows); empty where
// the port map and the system's list of ports name them.
std::string numberedPortName(int port);

// Whether the line of an open port is gone (hung up, adapter pulled out), as opposed to a call
// that only has to be tried again, such as a write while the instrument holds the line by
// XOFF; true where the system cannot tell.
bool lineGone(QSerialPort& serial);

// Bytes the driver still holds for sending; 0 where the system does not tell.
long driverOutQueue(QSerialPort& serial);

// The driver's counters; false where it keeps none.
bool readLineCounters(QSerialPort& serial, LineCounters& counters);

// Holds output back in the driver (the device sent XOFF) or lets it go again (XON), as the
// system's own XON/XOFF handling would, which the layer does itself so as to see them.
void holdOutput(QSerialPort& serial, bool hold);

// Whether `device`, which exists and will not open as a serial port, is no terminal at all (a
// device of another kind); false where the system cannot tell.
bool notATerminal(const std::string& device);

// Whether this user may read and write `device`; true where the system cannot tell. A refused
// open of a device the user may use means that someone else has it.
bool mayUse(const std::string& device);

}  // namespace com::platform
