// The commands the terminal sends the instrument, built into the 2000-byte command buffer, and
// the checks a file name passes before it goes into one.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace serial {

// The command buffer holds the command and its zero byte.
inline constexpr int kCommandBufferSize = 2000;
inline constexpr int kMaxCommandLength = kCommandBufferSize - 1;
// The current file name (`copy_data`) and the file-name field.
inline constexpr int kMaxNameLength = 1999;
inline constexpr int kFileNameFieldLength = 1998;
// Most bytes one read takes.
inline constexpr int kMaxReadCount = 1999;

inline constexpr std::string_view kFetchPrefix = "up -c ";
inline constexpr std::string_view kRemovePrefix = "rm ";
inline constexpr std::string_view kLogFileName = "logrs0.txt";

enum class NameProblem { none, tooLong, controlCharacter };

// Why a name cannot go into a command, as the user is told; empty for NameProblem::none.
std::string nameProblemText(NameProblem problem, std::string_view name, int limit);

// A name with a CR, a LF or another control character would give the instrument a second
// command; a name is too long when the command it goes into would overrun the buffer.
NameProblem checkName(std::string_view name, size_t commandLengthWithoutName);

// The send terminator of a PANEL_SEND_TERM index: 0 none, 1 CR, 2 LF; any other index none.
std::string_view sendTerminator(int index);
// The read terminator of a PANEL_READ_TERM index: 0 none, 1 CR (13), 2 LF (10); any other
// index leaves `current` as it was.
int readTerminator(int index, int current);

// A command in its buffer: the zero-terminated text and its length.
struct Command {
    std::array<char, kCommandBufferSize> data{};
    int size = 0;
    std::string_view bytes() const { return {data.data(), static_cast<size_t>(size)}; }
};

// "up -c NAME" and the send terminator. NameProblem::none when `out` holds the command.
NameProblem fetchCommand(std::string_view name, int sendTermIndex, Command& out);
// The longest name fetchCommand() takes with that terminator.
int maxFetchName(int sendTermIndex);

// The five log-deletion commands, in order, each ended by a LF.
inline constexpr int kDeletionCommands = 5;
// Command `which` (0..4) for the current file name. NameProblem::none when `out` holds it.
NameProblem deletionCommand(int which, std::string_view name, Command& out);
// The longest name the first deletion command takes.
inline constexpr int kMaxDeletionName =
    kMaxCommandLength - static_cast<int>(kRemovePrefix.size()) - 1;

}  // namespace serial
