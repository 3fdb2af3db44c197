/*
 * Puts together the command texts for the instrument in a fixed buffer and refuses a name that
 * would break one. A builder first passes checkName() the length of everything around the name,
 * and only a clean result lets the pieces be copied. A refused name leaves the Command untouched,
 * so the caller has to go by the returned NameProblem before sending.
 */
#include "serial/core/serial_commands.h"

#include <cstring>

namespace serial {

namespace {

// Copies the parts into the command buffer; false when they would overrun it.
bool assemble(Command& out, std::initializer_list<std::string_view> parts) {
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    // The sum is tested before the first byte is copied: 1999 bytes still fit, and the 2000th is
    // kept for the zero.
    if (n > static_cast<size_t>(kMaxCommandLength)) return false;
    char* at = out.data.data();
    for (std::string_view p : parts) {
        if (!p.empty()) std::memcpy(at, p.data(), p.size());  // an empty view may be null
        at += p.size();
    }
    *at = '\0';
    out.size = static_cast<int>(n);
    return true;
}

}  // namespace

std::string nameProblemText(NameProblem problem, std::string_view name, int limit) {
    switch (problem) {
        case NameProblem::none:
            return {};
        case NameProblem::tooLong:
            return "The file name is " + std::to_string(name.size()) +
                   " characters long; this command takes at most " + std::to_string(limit) +
                   ".\nNothing was sent.";
        case NameProblem::controlCharacter:
            return "The file name holds a control character (a line end, a tab or the like), "
                   "which would send the instrument a second command.\nNothing was sent.";
    }
    return {};
}

NameProblem checkName(std::string_view name, size_t commandLengthWithoutName) {
    for (char c : name) {
        // Where char is signed, a byte from 0x80 up would be negative and fall below 0x20, so an
        // accented letter would count as a control character.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return NameProblem::controlCharacter;
    }
    if (commandLengthWithoutName + name.size() > static_cast<size_t>(kMaxCommandLength))
        return NameProblem::tooLong;
    return NameProblem::none;
}

std::string_view sendTerminator(int index) {
    if (index == 1) return "\r";
    if (index == 2) return "\n";
    return {};
}

int readTerminator(int index, int current) {
    switch (index) {
        case 0:
            return 0;
        case 1:
            return 13;
        case 2:
            return 10;
        default:
            return current;
    }
}

NameProblem fetchCommand(std::string_view name, int sendTermIndex, Command& out) {
    const std::string_view term = sendTerminator(sendTermIndex);
    const NameProblem problem = checkName(name, kFetchPrefix.size() + term.size());
    if (problem == NameProblem::none) assemble(out, {kFetchPrefix, name, term});
    return problem;
}

int maxFetchName(int sendTermIndex) {
    // Mirrors the sum in checkName(): 1999 - 6 for "up -c " leaves 1993, or 1992 with a CR or LF.
    return kMaxCommandLength - static_cast<int>(kFetchPrefix.size()) -
           static_cast<int>(sendTerminator(sendTermIndex).size());
}

NameProblem deletionCommand(int which, std::string_view name, Command& out) {
    switch (which) {
        case 0: {
            // The 1 stands for the LF, so a name of up to 1995 characters fits.
            const NameProblem problem = checkName(name, kRemovePrefix.size() + 1);
            if (problem == NameProblem::none) assemble(out, {kRemovePrefix, name, "\n"});
            return problem;
        }
        case 1:
            // From here on the text is fixed and ignores `name`, so only command 0 can report a
            // problem.
            assemble(out, {kRemovePrefix, kLogFileName, "\n"});
            return NameProblem::none;
        case 2:
            assemble(out, {"uc\n"});
            return NameProblem::none;
        case 3:
            assemble(out, {"zc\n"});
            return NameProblem::none;
        default:
            assemble(out, {"rs0=d,9600,", kLogFileName, ",300,0\n"});
            return NameProblem::none;
    }
}

}  // namespace serial
