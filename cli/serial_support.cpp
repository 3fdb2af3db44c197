/*
 * Turns the port options of a command line into an open, configured serial port, and error codes
 * into text. The commands add the options, check with portNamed() that a port was given, and then
 * open it by one of two ways: openPortQuietly() hands the reason back, for callers that try again,
 * and openInstrumentPort() prints it. Both make sure that a Qt application object exists first. A
 * port given by device is kept under a fixed number, which callers use like any other.
 */
#include "cli/serial_support.h"

#include <QCoreApplication>
#include <cstdio>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "common/com/com.h"
#include "common/textfile.h"

namespace cli {

namespace {

// The number a --device port is kept under; the port map is not consulted for it.
constexpr int kDevicePort = 1;

// Large enough that a reply read as fast as it comes is never cut by the queue.
constexpr int kInputQueue = com::kMaxQueue;

// The serial layer runs on Qt's serial ports, which want an application object.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "qorvent";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object at a time, so one that exists already, such as that of a
    // live window, is used. Otherwise the static one is made on the first call and lasts until the
    // program ends.
    if (QCoreApplication::instance() == nullptr) {
        static QCoreApplication application(argc, argv);
        qv::keepNumbersInCLocale();  // Qt took the user's decimal comma
    }
}

}  // namespace

void addPortNameOptions(CLI::App& sub, PortOptions& options) {
    CLI::Option* port =
        sub.add_option("--port", options.port,
                       "port number: COMn on Windows; elsewhere the device that comports.txt "
                       "beside this program gives for n, else the n-th serial port found")
            ->check(CLI::Range(1, com::kMaxPort));
    CLI::Option* device =
        sub.add_option("--device", options.device, "device of the port, e.g. /dev/ttyUSB0");
    // Giving both is refused while parsing, so the code below never has to choose between them.
    port->excludes(device);
}

void addPortOptions(CLI::App& sub, PortOptions& options) {
    addPortNameOptions(sub, options);
    sub.add_option("--baud", options.baud, "line speed (default 9600)")
        ->check(CLI::Range(50, 4000000));
    sub.add_option("--timeout", options.timeout,
                   "seconds each read waits for the instrument (default 10)")
        ->check(cli::secondsUpTo(3600));
}

// Needed before opening: without it, a call with neither option would go on with the number kept
// for devices.
bool portNamed(const PortOptions& options) {
    if (options.port || options.device) return true;
    complain("name the instrument's port with --port N or --device PATH");
    return false;
}

std::optional<int> openInstrumentPort(const PortOptions& options) {
    std::string why;
    const std::optional<int> port = openPortQuietly(options, why);
    if (!port) complain(why);
    return port;
}

// Prints nothing, so a caller can repeat it while a port is lost. The result is the number to use
// in later calls to the serial layer; on failure it is empty and why holds the whole message.
std::optional<int> openPortQuietly(const PortOptions& options, std::string& why) {
    ensureApplication();
    const int port = options.port.value_or(kDevicePort);
    const std::string device = options.device.value_or("");
    const int opened =
        com::OpenComConfig(port, device, options.baud, 0, 8, 1, kInputQueue, com::kDefaultQueue);
    if (opened != 0) {
        // Without --device the message adds what the number maps to, or says that no device is
        // mapped, since a wrong mapping is a likely cause.
        const std::string where =
            device.empty() ? "port " + std::to_string(port) + " (" +
                                 (com::PortDevice(port).empty() ? std::string("no device mapped")
                                                                : com::PortDevice(port)) +
                                 ")"
                           : device;
        why = "cannot open " + where + ": " + portErrorText(opened, options);
        return std::nullopt;
    }
    // Time-out and XON/XOFF belong to the open port, so they are set again after every opening.
    com::SetComTime(port, options.timeout);
    if (options.xonXoff) com::SetXMode(port, 1);
    return port;
}

std::string portName(const PortOptions& options) {
    // The device as the user wrote it, since its number is internal and would mean nothing in a
    // message.
    return options.device ? *options.device : com::PortLabel(options.port.value_or(kDevicePort));
}

// Needs no open port, only the options, so it also serves for failures to open.
std::string portErrorText(int code, const PortOptions& options) {
    return com::PlainReason(code, portName(options), options.timeout);
}

}  // namespace cli
