/*
 * Answers every query with nothing queued and no counters, touching neither argument.
 */
#include "common/com/com_platform.h"

namespace com::platform {

long driverOutQueue(QSerialPort&) { return 0; }

bool readLineCounters(QSerialPort&, LineCounters&) { return false; }

}  // namespace com::platform
