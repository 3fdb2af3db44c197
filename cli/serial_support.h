// What `fetch`, `delete-log` and `acquire` share: the instrument's port, named by its number in
// the port map or by its device, opened and set up for the dialogue.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace cli {

struct PortOptions {
    std::optional<int> port;
    std::optional<std::string> device;
    int baud = 9600;
    double timeout = 10.0;
    bool xonXoff = false;  // XON/XOFF flow control
};

// Adds --port and --device (exactly one of them) to a subcommand.
void addPortNameOptions(CLI::App& sub, PortOptions& options);
// Adds those, --baud and --timeout.
void addPortOptions(CLI::App& sub, PortOptions& options);

// Whether one of --port and --device was given; false after telling the user.
bool portNamed(const PortOptions& options);

// Opens the port; its number, or nothing after telling the user why.
std::optional<int> openInstrumentPort(const PortOptions& options);
// Opens the port without a word; its number, or nothing with the reason in `why` (for a port
// tried again and again).
std::optional<int> openPortQuietly(const PortOptions& options, std::string& why);

// The port as the user named it: its device, or "COMn".
std::string portName(const PortOptions& options);

// "the time-out (10 s) passed", "no port is open", ...: a port error for a message.
std::string portErrorText(int code, const PortOptions& options);

}  // namespace cli
