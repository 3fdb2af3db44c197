// The subcommands of `qorvent`. Each adds itself to the application with its options and a
// callback that runs the job and leaves the process's exit status in `exitCode`.
#pragma once

#include <string_view>

namespace CLI {
class App;
}

// The jobs on files, which `qorvent` runs itself, and the jobs that need Qt (the serial port,
// pictures), which it hands to `qorvent-qt` with the same arguments: loading Qt's libraries
// costs more than extracting a whole card.
void registerFileCommands(CLI::App& app, int& exitCode);
void registerQtCommands(CLI::App& app, int& exitCode);
// Whether `qorvent` runs the command of these arguments itself: a job on files, and
// breakthrough unless it draws a picture (-o, --output).
bool isFileCommand(int argc, char** argv);
// Whether the arguments name a job that needs Qt, which only `qorvent-qt` runs.
bool isQtCommand(int argc, char** argv);
// Parses the arguments and runs the subcommand chosen; the process's exit status.
int runCommands(CLI::App& app, int argc, char** argv, const int& exitCode);
// runCommands() on the jobs on files alone, for `qorvent`.
int runFileCommands(int argc, char** argv);
// The same where `qorvent-qt` cannot be started: the help says which jobs need it.
int runFileCommandsAlone(int argc, char** argv);

inline constexpr const char* kDescription =
    "qorvent: the QORVENT suite's jobs that need no window.";

void registerExtract(CLI::App& app, int& exitCode);
void registerRetrieve(CLI::App& app, int& exitCode);
void registerFormat(CLI::App& app, int& exitCode);
void registerSetup(CLI::App& app, int& exitCode);
void registerFetch(CLI::App& app, int& exitCode);
void registerDeleteLog(CLI::App& app, int& exitCode);
void registerCalibration(CLI::App& app, int& exitCode);
void registerAcquire(CLI::App& app, int& exitCode);
void registerRecord(CLI::App& app, int& exitCode);
void registerPlot(CLI::App& app, int& exitCode);
void registerThin(CLI::App& app, int& exitCode);
void registerConvert(CLI::App& app, int& exitCode);
void registerExport(CLI::App& app, int& exitCode);
void registerBreakthrough(CLI::App& app, int& exitCode);
