// The subcommands of `qorvent`. Each adds itself to the application with its options and a
// callback that runs the job and leaves the process's exit status in `exitCode`.
#pragma once

namespace CLI {
class App;
}

void registerExtract(CLI::App& app, int& exitCode);
void registerRetrieve(CLI::App& app, int& exitCode);
void registerFormat(CLI::App& app, int& exitCode);
void registerSetup(CLI::App& app, int& exitCode);
void registerFetch(CLI::App& app, int& exitCode);
void registerDeleteLog(CLI::App& app, int& exitCode);
void registerCalibration(CLI::App& app, int& exitCode);
void registerAcquire(CLI::App& app, int& exitCode);
void registerPlot(CLI::App& app, int& exitCode);
