/*
 * Turns port status words, error results and queue lengths into the sentences the operator reads.
 * A status word is checked bit by bit against one table, an error result goes through a switch
 * with a numbered fallback, and a queue length is put into a short format. No function keeps
 * state, so they can be called in any order.
 */
#include "serial/core/serial_texts.h"

#include <cstdio>

namespace serial {

namespace {

struct StatusBitText {
    int bit;
    const char* text;
};

// Row order is report order, so a new row belongs at its bit's place. Each text ends in its own
// line break, because nothing is put between two of them.
constexpr StatusBitText kStatusTexts[] = {
    {0x0001, "Input lost: Input queue filled and characters were lost.\n"},
    {0x0002, "Asynch error: Problem determining number of characters in input queue.\n"},
    {0x0010, "Parity error.\n"},
    {0x0020, "Overrun error: Received characters were lost.\n"},
    {0x0040, "Framing error: Stop bits were not received as expected.\n"},
    {0x0080, "Break: A break signal was detected.\n"},
    {0x1000,
     "Remote XOFF: An XOFF character was received.\nIf XON/XOFF was enabled, no characters are "
     "removed from the output queue and sent to another device until that device sends an XON "
     "character.\n"},
    {0x2000, "Remote XON: An XON character was received.\nTransmisson can resume.\n"},
    {0x4000,
     "Local XOFF: An XOFF character was sent to\n the other device.  If XON/XOFF was enabled, "
     "XOFF is\n transmitted when the input queue is 50%, 75%, and 90%\n full.\n"},
    {0x8000,
     "Local XON: An XON character was sent to\n the other device.  If XON/XOFF was enabled, XON "
     "is\n transmitted when the input queue empties after XOFF\n was sent.  XON tells the other "
     "device that it can \n resume sending data.\n"},
};

}  // namespace

std::string statusText(int comStatus) {
    std::string text;
    for (const StatusBitText& s : kStatusTexts)
        if (comStatus & s.bit) text += s.text;
    // Bits outside the table add nothing: 0x0030 gives the parity and overrun texts, while 0x0100
    // alone gives the fallback.
    return text.empty() ? "No status bits are set." : text;
}

std::optional<std::string> errorText(int rs232Error) {
    switch (rs232Error) {
        case -3:
            return "No port is open.\nCheck COM Port setting in Configure.";
        case -2:
            return "Invalid port number (must be in the range 1 to 8).";
        case 0:
            return "No errors.";
        case -99:
            return "Timeout error.\n\nEither increase timeout value,\n       check COM Port "
                   "setting, or\n       check device.";
        default:
            break;
    }
    // A positive result gives no text at all, unlike zero with its "No errors."; a negative one
    // without a case, such as -5, becomes "RS232 error number -5".
    if (rs232Error > 0) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "RS232 error number %i", rs232Error);
    return std::string(buf);
}

std::string inputQueueText(int length) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Input queue length = %i", length);
    return buf;
}

std::string outputQueueText(int length) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Output queue length = %i", length);
    return buf;
}

}  // namespace serial
