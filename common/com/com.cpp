// Serial runtime layer over QSerialPort, driven synchronously: every call polls or waits on the
// port itself, so it works with no event loop running.
#include "common/com/com.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/com/com_platform.h"

namespace com {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using platform::LineCounters;

struct Port {
    std::unique_ptr<QSerialPort> serial;
    std::string device;
    // The input queue: bytes the tool has not read yet, however many have come.
    std::string in;
    size_t inHead = 0;
    int inputQueue = kDefaultQueue;
    int outputQueue = kDefaultQueue;
    double timeout = kDefaultTimeout;
    int xmode = 0;
    int ctsmode = 0;
    int status = 0;
    bool softFlow = false;    // XON/XOFF seen by the layer: on, and no CTS handshake
    bool remoteHeld = false;  // the device's XOFF holds output until its XON
    int lostCode = 0;         // set once the device failed for good; every later call reports it
    bool haveCounters = false;
    LineCounters counters;
    long lossesAtOpen = 0;  // counters.overrun + counters.lost when the port opened

    size_t inLen() const { return in.size() - inHead; }
};

// A device open under several numbers is one Port shared by them.
std::array<std::shared_ptr<Port>, kMaxPort + 1> g_ports;
thread_local int g_lastError = 0;
std::function<void()> g_waitHook;
std::function<bool()> g_stopCheck;
// Long enough to cost nothing, short enough that a window repaints smoothly.
constexpr int kWaitSliceMs = 20;
int g_breakOnErrors = 1;

int setError(int code) {
    g_lastError = code;
    return code;
}

// "ttyS2" < "ttyS10": digit runs compare by value, so the order does not change as ports appear.
bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && a[i2] == '0') ++i2;
            while (j2 < b.size() && b[j2] == '0') ++j2;
            size_t ie = i2, je = j2;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            if (ie - i2 != je - j2) return ie - i2 < je - j2;
            int c = a.compare(i2, ie - i2, b, j2, je - j2);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// "COM7" (any case) names port 7; 0 otherwise.
int comNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 7) return 0;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The system's ports, naturally sorted. Listing them is slow (it walks the device tree), so
// discovery lists them once for its whole run.
std::vector<std::string> systemPorts() {
    std::vector<std::string> system;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        system.push_back(info.systemLocation().toStdString());
    std::sort(system.begin(), system.end(), naturalLess);
    return system;
}
// During discovery, the system's ports once they are first needed.
std::optional<std::vector<std::string>>* g_systemPortsDuringDiscovery = nullptr;

// The device of port number `port`; empty, with `code` saying why, when there is none. A port
// map that is there but cannot be read is an error: the system's list serves only without one,
// as its n-th port may be another device than the one meant.
std::string deviceOfNumber(int port, int& code) {
    code = 0;
    if (std::string named = platform::numberedPortName(port); !named.empty()) return named;
    const fs::path mapFile = PortMapPath();
    if (!PortMapProblem(mapFile).empty()) {
        code = kErrPortMap;
        return {};
    }
    auto map = ReadPortMap(mapFile);
    if (auto it = map.find(port); it != map.end()) return it->second;
    std::vector<std::string> listed;
    const std::vector<std::string>* system = &listed;
    if (g_systemPortsDuringDiscovery != nullptr) {
        if (!*g_systemPortsDuringDiscovery) *g_systemPortsDuringDiscovery = systemPorts();
        system = &**g_systemPortsDuringDiscovery;
    } else {
        listed = systemPorts();
    }
    if (port >= 1 && static_cast<size_t>(port) <= system->size()) return (*system)[port - 1];
    code = kErrNoDevice;
    return {};
}

// The device `port` and `device` name (see PortDevice); empty, with `code`, when none.
std::string resolveDevice(int port, const std::string& device, int& code) {
    code = 0;
    if (!device.empty()) {
        if (int n = comNumber(device); n >= 1 && n <= kMaxPort) return deviceOfNumber(n, code);
        return device;
    }
    if (port < 1 || port > kMaxPort) {
        code = kErrInvalidPort;
        return {};
    }
    return deviceOfNumber(port, code);
}

int validPort(int port) {
    if (port < 1 || port > kMaxPort) return kErrInvalidPort;
    return 0;
}

// The open port, or null with the error set.
Port* openPort(int port) {
    if (validPort(port) != 0) {
        setError(kErrInvalidPort);
        return nullptr;
    }
    Port* p = g_ports[port].get();
    if (p == nullptr) {
        setError(kErrPortNotOpen);
        return nullptr;
    }
    return p;
}

// The Port that already has `device` open under some number, if any.
std::shared_ptr<Port> openDevice(const std::string& device) {
    for (const auto& p : g_ports)
        if (p && p->device == device && p->lostCode == 0) return p;
    return nullptr;
}

void callWaitHook() {
    static bool inHook = false;
    if (!g_waitHook || inHook) return;
    inHook = true;
    g_waitHook();
    inHook = false;
}

// When betweenSlices last ran.
Clock::time_point g_lastSlice;

// The wait hook, then whether the wait is to end early: 0 or kErrStopped.
int betweenSlices() {
    g_lastSlice = Clock::now();
    callWaitHook();
    return g_stopCheck && g_stopCheck() ? kErrStopped : 0;
}

int mapReadError(QSerialPort::SerialPortError e) {
    switch (e) {
        case QSerialPort::NoError:
            return 0;
        case QSerialPort::TimeoutError:
            return kErrTimeout;
        case QSerialPort::ResourceError:
            return kErrDeviceLost;
        case QSerialPort::ReadError:
            return kErrReadFailed;
        case QSerialPort::WriteError:
            return kErrWriteFailed;
        case QSerialPort::NotOpenError:
            return kErrPortNotOpen;
        default:
            return kErrSystem;
    }
}

// The error Qt holds for the port, cleared: 0 when there is none or when it was only a
// "try again" of the system.
int takeError(Port& p) {
    QSerialPort::SerialPortError e = p.serial->error();
    p.serial->clearError();
    if (e == QSerialPort::ResourceError && !platform::lineGone(*p.serial)) return 0;
    return mapReadError(e);
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
}

Clock::time_point deadlineOf(const Port& p) {
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(p.timeout * 1e6));
}

// A failure that will not go away (read of a hung-up line, vanished adapter) is kept, so every
// later call on the port reports it at once instead of waiting for the time-out again.
int failed(Port& p, int code) {
    if (code == kErrDeviceLost || code == kErrReadFailed) p.lostCode = code;
    return code;
}

// Moves what Qt has received into the input queue, all of it: the system handed it over
// intact, and a tool that reads late (a paused process, a busy machine) must still get it.
// Under XON/XOFF the device's XOFF and XON hold and resume output, and are no part of the
// input; only XON resumes, so line noise cannot defeat the instrument's XOFF.
constexpr char kXon = 0x11, kXoff = 0x13;

void takeIn(Port& p) {
    QByteArray data = p.serial->readAll();
    if (data.isEmpty()) return;
    if (p.inHead > 0 && p.inHead >= p.in.size() / 2) {
        p.in.erase(0, p.inHead);
        p.inHead = 0;
    }
    if (!p.softFlow) {
        p.in.append(data.constData(), static_cast<size_t>(data.size()));
        return;
    }
    for (const char c : data) {
        if (c != kXoff && c != kXon) {
            p.in.push_back(c);
            continue;
        }
        const bool hold = c == kXoff;
        if (hold != p.remoteHeld) platform::holdOutput(*p.serial, hold);
        p.remoteHeld = hold;
        p.status |= hold ? kStatRemoteXoff : kStatRemoteXon;
    }
}

// Output the device held stays held no longer: its XOFF meant this open, this setting.
void releaseHold(Port& p) {
    if (p.remoteHeld) platform::holdOutput(*p.serial, false);
    p.remoteHeld = false;
}

// Hands what waits in Qt's buffer to the system, without waiting; output held back by the
// instrument's XOFF stays queued. 0 or an error code.
int pushOut(Port& p) {
    if (p.serial->bytesToWrite() == 0) return 0;
    p.serial->flush();
    int code = takeError(p);
    if (code == 0 || code == kErrTimeout) return 0;
    return failed(p, code == kErrReadFailed ? kErrWriteFailed : code);
}

// Takes in whatever has arrived, without waiting. 0 or an error code.
int takeAvailable(Port& p) {
    if (p.lostCode != 0) return p.lostCode;
    // Bounded, so a device that never stops sending cannot keep the caller here.
    for (int round = 0; round < 64; ++round) {
        takeIn(p);
        if (!p.serial->waitForReadyRead(0)) {
            int code = takeError(p);
            if (code == 0 || code == kErrTimeout) break;
            takeIn(p);
            p.status |= kStatAsynch;
            return failed(p, code);
        }
    }
    takeIn(p);
    return 0;
}

// Takes in whatever has arrived, then sends what can go, without waiting: an XOFF that came
// holds what is sent after it. 0 or an error code.
int pump(Port& p) {
    if (int code = takeAvailable(p)) return code;
    return pushOut(p);
}

// Waits until something arrives or the deadline passes, in slices with the wait hook between
// them. 0, -99 or an error code.
int waitIn(Port& p, Clock::time_point deadline) {
    for (;;) {
        int ms = remainingMs(deadline);
        if (ms <= 0) return kErrTimeout;
        if (p.serial->waitForReadyRead(std::min(ms, kWaitSliceMs))) {
            takeIn(p);
            // A line that never falls quiet still gets its repaints and its stop check.
            if (Clock::now() - g_lastSlice >= std::chrono::milliseconds(kWaitSliceMs))
                return betweenSlices();
            return 0;
        }
        int code = takeError(p);
        if (code != 0 && code != kErrTimeout) return failed(p, code);
        if (int out = pushOut(p)) return out;
        if (int stop = betweenSlices()) return stop;
    }
}

// Waits up to kWaitSliceMs for output to leave, then calls the wait hook. 0 or an error code.
int waitOutSlice(Port& p, Clock::time_point deadline) {
    int ms = remainingMs(deadline);
    if (ms <= 0) return kErrTimeout;
    // The XON that lets held output go comes as input.
    if (p.softFlow) takeAvailable(p);
    if (!p.serial->waitForBytesWritten(std::min(ms, kWaitSliceMs))) {
        int code = takeError(p);
        if (code != 0 && code != kErrTimeout)
            return failed(p, code == kErrReadFailed ? kErrWriteFailed : code);
    }
    return betweenSlices();
}

// Bytes not yet on the line: Qt's buffer and the driver's queue. Under XON/XOFF the input is
// looked at first: the device's XON lets held output go.
long pendingOut(Port& p) {
    if (p.softFlow) takeAvailable(p);
    pushOut(p);
    return static_cast<long>(p.serial->bytesToWrite()) + platform::driverOutQueue(*p.serial);
}

// The line's errors since the last look, from the driver's counters where it keeps them.
void gatherLineErrors(Port& p) {
    if (!p.haveCounters) return;
    LineCounters now;
    if (!platform::readLineCounters(*p.serial, now)) return;
    if (now.parity != p.counters.parity) p.status |= kStatParity;
    if (now.overrun != p.counters.overrun) p.status |= kStatOverrun;
    if (now.lost != p.counters.lost) p.status |= kStatInputLost;
    if (now.framing != p.counters.framing) p.status |= kStatFraming;
    if (now.brk != p.counters.brk) p.status |= kStatBreak;
    p.counters = now;
}

// Flow control: the hardware handshake takes precedence. A line that cannot do it (a
// pseudo-terminal) keeps going without. XON/XOFF the layer does itself (takeIn), so that it
// sees them; the system's own would take them out of the input unseen.
void applyFlow(Port& p) {
    p.serial->setFlowControl(p.ctsmode != 0 ? QSerialPort::HardwareControl
                                            : QSerialPort::NoFlowControl);
    p.serial->clearError();
    p.softFlow = p.ctsmode == 0 && p.xmode != 0;
    if (!p.softFlow) releaseHold(p);
}

// Empties both queues: the layer's, Qt's and the driver's.
void emptyQueues(Port& p) {
    releaseHold(p);
    p.serial->clear(QSerialPort::AllDirections);
    p.serial->clearError();
    p.in.clear();
    p.inHead = 0;
    p.status = 0;
}

bool validSettings(int baud, int parity, int dataBits, int stopBits, int inq, int outq) {
    return baud > 0 && parity >= 0 && parity <= 4 && dataBits >= 5 && dataBits <= 8 &&
           (stopBits == 1 || stopBits == 2) && inq >= 1 && inq <= kMaxQueue && outq >= 1 &&
           outq <= kMaxQueue;
}

// Applies the line settings; only a refusal other than "not supported here" counts as failure.
bool applyLine(QSerialPort& s, int baud, int parity, int dataBits, int stopBits) {
    static constexpr QSerialPort::Parity parities[] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    auto ok = [&s](bool done) {
        if (done) return true;
        bool unsupported = s.error() == QSerialPort::UnsupportedOperationError;
        s.clearError();
        return unsupported;
    };
    return ok(s.setBaudRate(baud)) && ok(s.setParity(parities[parity])) &&
           ok(s.setDataBits(static_cast<QSerialPort::DataBits>(dataBits))) &&
           ok(s.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop));
}

int openErrorCode(QSerialPort::SerialPortError e, const std::string& device) {
    // A file, a folder or a pipe named where the port belongs (a wrong line in the port map,
    // swapped arguments) is no port; nor a device that is no terminal.
    std::error_code ec;
    const fs::file_status status = fs::status(device, ec);
    if (!ec && fs::exists(status) &&
        (!fs::is_character_file(status) || platform::notATerminal(device)))
        return kErrNotSerial;
    switch (e) {
        case QSerialPort::DeviceNotFoundError:
            return kErrNoDevice;
        case QSerialPort::PermissionError:
        case QSerialPort::OpenError:
            return platform::mayUse(device) ? kErrOpenFailed : kErrNoPermission;
        default:
            return kErrSystem;
    }
}

// Drops the number's hold on its device; the device closes with the last number that held it.
// A device found lost is closed at once, so that it can be opened afresh.
void releasePort(int port) {
    std::shared_ptr<Port> p = std::move(g_ports[port]);
    if (p && (p.use_count() == 1 || p->lostCode != 0) && p->serial->isOpen()) {
        // What the device's XOFF still holds would go out at the next open by anyone.
        if (p->remoteHeld && p->lostCode == 0) p->serial->clear(QSerialPort::Output);
        releaseHold(*p);
        p->serial->close();
    }
}

// Opens `device` as a new Port, or null with the error set.
std::shared_ptr<Port> openNew(const std::string& device) {
    auto fresh = std::make_shared<Port>();
    fresh->device = device;
    fresh->serial = std::make_unique<QSerialPort>();
    fresh->serial->setPortName(QString::fromStdString(device));
    if (!fresh->serial->open(QIODevice::ReadWrite)) {
        setError(openErrorCode(fresh->serial->error(), device));
        return nullptr;
    }
    // Modem-control lines do not exist on every line (a pseudo-terminal has none).
    fresh->serial->setDataTerminalReady(true);
    fresh->serial->clearError();
    // A line another program left held by an XOFF starts free.
    platform::holdOutput(*fresh->serial, false);
    // An XOFF that comes while the tool waits in its event loop holds output at once.
    Port* port = fresh.get();
    QObject::connect(
        port->serial.get(), &QSerialPort::readyRead, port->serial.get(),
        [port] {
            if (port->softFlow) takeIn(*port);
        },
        Qt::DirectConnection);
    fresh->haveCounters = platform::readLineCounters(*fresh->serial, fresh->counters);
    fresh->lossesAtOpen = fresh->counters.overrun + fresh->counters.lost;
    return fresh;
}

}  // namespace

int OpenComConfig(int port, const std::string& device, int baud, int parity, int dataBits,
                  int stopBits, int inputQueue, int outputQueue) {
    if (validPort(port) != 0) return setError(kErrInvalidPort);
    if (!validSettings(baud, parity, dataBits, stopBits, inputQueue, outputQueue))
        return setError(kErrBadParameter);
    int resolved = 0;
    std::string path = resolveDevice(port, device, resolved);
    if (path.empty()) return setError(resolved != 0 ? resolved : kErrNoDevice);

    if (g_ports[port] && (g_ports[port]->device != path || g_ports[port]->lostCode != 0))
        releasePort(port);
    // Already open, under this number or another: a fresh start on the same device.
    std::shared_ptr<Port> p = openDevice(path);
    if (p) {
        emptyQueues(*p);
    } else if (!(p = openNew(path))) {
        return g_lastError;
    }
    g_ports[port] = p;
    if (!applyLine(*p->serial, baud, parity, dataBits, stopBits)) {
        releasePort(port);
        return setError(kErrBadParameter);
    }
    p->inputQueue = inputQueue;
    p->outputQueue = outputQueue;
    p->timeout = kDefaultTimeout;
    p->xmode = 0;
    p->ctsmode = 0;
    applyFlow(*p);
    return setError(0);
}

int OpenCom(int port, const std::string& device) {
    return OpenComConfig(port, device, kDefaultBaud, 0, 8, 1, kDefaultQueue, kDefaultQueue);
}

int CloseCom(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    // Another number still using the device keeps what is queued.
    bool unsent = false;
    if (g_ports[port].use_count() == 1 && p->lostCode == 0) {
        Clock::time_point deadline = deadlineOf(*p);
        while (p->serial->bytesToWrite() > 0 && waitOutSlice(*p, deadline) == 0) {
        }
        unsent = p->serial->bytesToWrite() > 0;
    }
    releasePort(port);
    // Closed all the same; the caller learns that what was queued did not all leave.
    return setError(unsent ? kErrTimeout : 0);
}

int SetComTime(int port, double seconds) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    if (!(seconds >= 0.0) || seconds > 1e6) return setError(kErrBadParameter);
    p->timeout = seconds;
    return setError(0);
}

int SetXMode(int port, int on) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    p->xmode = on != 0;
    applyFlow(*p);
    return setError(0);
}

int SetCTSMode(int port, int mode) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    p->ctsmode = mode;
    applyFlow(*p);
    return setError(0);
}

int ComWrt(int port, const char* bytes, int n) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    if (n < 0 || (n > 0 && bytes == nullptr)) return setError(kErrBadParameter);
    // An XOFF that has come holds these bytes too.
    if (p->softFlow) takeAvailable(*p);
    if (p->lostCode != 0) return setError(p->lostCode);
    Clock::time_point deadline = deadlineOf(*p);
    int queued = 0;
    while (queued < n) {
        long room = p->outputQueue - pendingOut(*p);
        if (room > 0) {
            qint64 w = p->serial->write(bytes + queued, std::min<long>(room, n - queued));
            if (w < 0) {
                int code = takeError(*p);
                if (code == 0 || code == kErrTimeout) code = kErrWriteFailed;
                failed(*p, code);
                setError(code);
                return queued > 0 ? queued : code;
            }
            queued += static_cast<int>(w);
            continue;
        }
        int code = waitOutSlice(*p, deadline);
        if (code != 0) {
            setError(code);
            return queued > 0 ? queued : code;
        }
    }
    if (int code = pushOut(*p)) return setError(code);
    setError(0);
    return queued;
}

int ComWrt(int port, const std::string& bytes) {
    return ComWrt(port, bytes.data(), static_cast<int>(bytes.size()));
}

int ComWrtByte(int port, int byte) {
    char c = static_cast<char>(byte & 0xFF);
    int r = ComWrt(port, &c, 1);
    return r == 1 ? 1 : (r == 0 ? setError(kErrTimeout) : r);
}

int ComRdByte(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    char c = 0;
    int r = ComRd(port, &c, 1);
    if (r == 1) return static_cast<unsigned char>(c);
    return r < 0 ? r : g_lastError != 0 ? g_lastError : setError(kErrTimeout);
}

int ComRd(int port, char* buffer, int n) { return ComRdTerm(port, buffer, n, -1); }

int ComRdTerm(int port, char* buffer, int n, int terminator) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    if (n < 0 || (n > 0 && buffer == nullptr) || terminator > 255 || terminator < -1)
        return setError(kErrBadParameter);
    Clock::time_point deadline = deadlineOf(*p);
    int got = 0;
    int code = pump(*p);
    for (;;) {
        while (got < n && p->inLen() > 0) {
            char c = p->in[p->inHead++];
            if (terminator >= 0 && static_cast<unsigned char>(c) == terminator) {
                setError(0);
                return got;
            }
            buffer[got++] = c;
        }
        if (got >= n) {
            setError(0);
            return got;
        }
        if (code == 0) code = waitIn(*p, deadline);
        if (code != 0) break;
    }
    setError(code);
    return got > 0 || code == kErrTimeout ? got : code;
}

int FlushInQ(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    if (p->lostCode == 0) {
        p->serial->clear(QSerialPort::Input);
        p->serial->clearError();
        takeIn(*p);
    }
    p->in.clear();
    p->inHead = 0;
    return setError(0);
}

int DrainInQ(int port, double quiet, double limit) {
    if (int code = FlushInQ(port)) return code;
    Port* p = openPort(port);
    const auto quietFor = std::chrono::microseconds(static_cast<long long>(quiet * 1e6));
    Clock::time_point lastCame = Clock::now();
    // The limit takes one quiet span at least.
    const Clock::time_point end =
        lastCame + std::max<Clock::duration>(
                       quietFor, std::chrono::microseconds(static_cast<long long>(limit * 1e6)));
    for (;;) {
        const Clock::time_point quietAt = lastCame + quietFor;
        const Clock::time_point until = std::min(quietAt, end);
        int code = pump(*p);
        while (code == 0 && p->inLen() == 0 && Clock::now() < until) code = waitIn(*p, until);
        if (p->inLen() > 0) lastCame = Clock::now();
        p->in.clear();
        p->inHead = 0;
        if (code != 0 && code != kErrTimeout) return setError(code);
        if (Clock::now() >= lastCame + quietFor) return setError(0);
        if (Clock::now() >= end) return setError(kErrTimeout);
    }
}

int WaitInQ(int port, double seconds) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    int code = pump(*p);
    while (code == 0 && p->inLen() == 0) code = waitIn(*p, deadline);
    if (code == kErrStopped) return setError(code);
    if (p->inLen() > 0) {
        setError(0);
        return static_cast<int>(std::min<size_t>(p->inLen(), kMaxQueue));
    }
    return setError(code == kErrTimeout ? 0 : code);
}

int FlushOutQ(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    if (p->lostCode == 0) {
        p->serial->clear(QSerialPort::Output);
        p->serial->clearError();
    }
    return setError(0);
}

int GetInQLen(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    int code = pump(*p);
    if (code != 0 && p->inLen() == 0) return setError(code);
    setError(0);
    return static_cast<int>(p->inLen());
}

int GetOutQLen(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    if (p->lostCode != 0) return setError(p->lostCode);
    long n = pendingOut(*p);
    p->serial->clearError();
    setError(0);
    return static_cast<int>(std::min<long>(n, kMaxQueue));
}

int GetComStat(int port) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    pump(*p);
    gatherLineErrors(*p);
    int bits = p->status;
    p->status = 0;
    setError(0);
    return bits;
}

long InputLossCount(int port) {
    const int lastError = g_lastError;
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    pump(*p);
    gatherLineErrors(*p);
    g_lastError = lastError;
    return p->counters.overrun + p->counters.lost - p->lossesAtOpen;
}

int ReturnRS232Err() { return g_lastError; }

int PortFailure(int port) {
    if (port < 1 || port > kMaxPort) return kErrInvalidPort;
    const Port* p = g_ports[port].get();
    return p == nullptr ? kErrPortNotOpen : p->lostCode;
}

namespace {

// "COM2 (/home/ana/notes.txt) is a regular file, not a serial port: check its line in the port
// map ...": what a port that led to no serial port is, and where that came from.
std::string notSerialReason(const std::string& port) {
    const int n = comNumber(port);
    std::string device = port;
    if (n >= 1 && n <= kMaxPort) device = PortDevice(n);
    std::error_code ec;
    const fs::file_status status = fs::status(device, ec);
    const char* kind = fs::is_regular_file(status) ? "a regular file"
                       : fs::is_directory(status)  ? "a folder"
                       : fs::is_fifo(status)       ? "a pipe"
                       : fs::is_socket(status)     ? "a socket"
                                                   : "a device of another kind";
    std::string text = (device == port ? port : port + " (" + device + ")") + " is " + kind +
                       ", not a serial port";
    if (device != port && platform::numberedPortName(n).empty())
        text += ": check its line in the port map " + PortMapPath().string();
    return text;
}

}  // namespace

std::string PlainReason(int code, const std::string& port, double timeout) {
    // With a full stop whatever the user's locale, as every number the suite writes.
    char seconds[32] = {};
    std::to_chars(seconds, seconds + sizeof seconds - 1, timeout, std::chars_format::general, 6);
    switch (code) {
        case kNoError:
            return {};
        case kErrTimeout:
            return "the instrument did not answer on " + port + " within the time-out (" + seconds +
                   " s): is it switched on and the cable plugged in?";
        case kErrInvalidPort:
            return "there is no port number " + port;
        case kErrPortNotOpen:
            return "no port is open: choose and open one first";
        case kErrBadParameter:
            return port + " refused the line settings";
        case kErrNoDevice:
            return "there is no port " + port + " on this computer: is the adapter plugged in?";
        case kErrOpenFailed:
            return port +
                   " is used by another program (or another window of this one): close that "
                   "program, or choose another port";
        case kErrNoPermission:
            return "you may not use " + port +
                   ": ask whoever looks after this computer for access to its serial ports";
        case kErrStopped:
            return "stopped before " + port + " was done";
        case kErrWriteFailed:
            return port + " refused to send: is the cable plugged in?";
        case kErrReadFailed:
            return "no device answers on " + port + ": is the cable plugged in?";
        case kErrDeviceLost:
            return port + " went away: was the cable or adapter pulled out?";
        case kErrPortMap:
            return port + " is looked up in the port map, which cannot be read: " +
                   PortMapProblem(PortMapPath()) + "; make it a file this user may read";
        case kErrNotSerial:
            return notSerialReason(port);
        default:
            return "serial error " + std::to_string(code) + " on " + port;
    }
}

void SetWaitHook(std::function<void()> hook) { g_waitHook = std::move(hook); }

std::string PortLabel(int port) { return "COM" + std::to_string(port); }

std::function<bool()> SetStopCheck(std::function<bool()> check) {
    return std::exchange(g_stopCheck, std::move(check));
}

int DisableBreakOnLibraryErrors() {
    int was = g_breakOnErrors;
    g_breakOnErrors = 0;
    return was;
}

int EnableBreakOnLibraryErrors() {
    int was = g_breakOnErrors;
    g_breakOnErrors = 1;
    return was;
}

std::vector<int> DiscoverPorts(int first, int last) {
    std::vector<int> found;
    int was = DisableBreakOnLibraryErrors();
    std::optional<std::vector<std::string>> system;
    g_systemPortsDuringDiscovery = &system;
    for (int port = std::max(first, 1); port <= std::min(last, kMaxPort); ++port)
        if (OpenCom(port, "") == 0) found.push_back(port);
    g_systemPortsDuringDiscovery = nullptr;
    if (was != 0) EnableBreakOnLibraryErrors();
    return found;
}

std::string PortDevice(int port, const std::string& device) {
    int code = 0;
    return resolveDevice(port, device, code);
}

// --- Arrival notification ---

namespace {
std::array<QMetaObject::Connection, kMaxPort + 1> g_arrivals;
}  // namespace

int SetArrivalCallback(int port, std::function<void()> onArrival) {
    Port* p = openPort(port);
    if (p == nullptr) return g_lastError;
    QObject::disconnect(g_arrivals[port]);
    g_arrivals[port] = {};
    // Called at once, with no event of its own: a byte at 9600 baud is a millisecond, and a
    // queued call per byte costs a pass of the event loop more. The port's object is the
    // context, so nothing is called once it is gone.
    if (onArrival)
        g_arrivals[port] =
            QObject::connect(p->serial.get(), &QSerialPort::readyRead, p->serial.get(),
                             std::move(onArrival), Qt::DirectConnection);
    return setError(0);
}

}  // namespace com
