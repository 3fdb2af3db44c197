// The texts of the terminal's reports and popups, exactly as the operator sees them.
#pragma once

#include <optional>
#include <string>

namespace serial {

inline constexpr const char* kMessageTitle = "RS232 Message";

// The line-status report: the texts of the set bits, in bit order, joined without separators;
// "No status bits are set." when none of the known bits is set.
std::string statusText(int comStatus);

// The error report of a port result: nothing for a positive value.
std::optional<std::string> errorText(int rs232Error);

inline constexpr const char* kInputFlushed = "Input queue flushed.";
inline constexpr const char* kOutputFlushed = "Output queue flushed.";
std::string inputQueueText(int length);
std::string outputQueueText(int length);
inline constexpr const char* kQuitRefused =
    "The output queue has\ndata in it. Wait for device to receive\nthe data or flush the queue.\n";
inline constexpr const char* kNoSuchFile = "No such file";

inline constexpr const char* kQuitHelpTitle = "Quit Help";
inline constexpr const char* kQuitHelp =
    "The Quit button closes the current COM port,\nchecks and displays any error messages, \nand "
    "then exits this program.";
inline constexpr const char* kInputQueueHelpTitle = "Input Queue Help";
inline constexpr const char* kInputQueueHelp =
    "Specifies the size of the input queue for the selected port.\nDefault Value:  512\nValid "
    "Range:    28 to 65516";

inline constexpr const char* kDeleteQuestion = "Delete flash file?";
inline constexpr const char* kRestartMessage = "Restart the fluorometer";

}  // namespace serial
