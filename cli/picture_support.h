// What the subcommands that draw a picture share: the checks of the picture's name, and Qt
// started without a display.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace cli {

// Why `output` cannot take the picture of `data` (the data file itself, a folder, no .png or
// .svg), or nothing.
std::optional<std::string> pictureNameProblem(const std::filesystem::path& data,
                                              const std::filesystem::path& output);

// Qt keeps a private runtime folder and complains on standard error when XDG_RUNTIME_DIR names
// none (under cron, ssh, su or a service): without one, the picture gets a folder of its own
// for the run (made for its owner alone, and removed at the end).
class RuntimeFolder {
  public:
    RuntimeFolder();

  private:
    std::optional<QTemporaryDir> folder_;
};

// The pictures need Qt's widgets but never a screen. Call before any other thread runs: setting
// the environment is not safe beside another thread's getenv.
void setQtEnvironment();

// Qt's application for drawing, numbers kept in the C locale.
std::unique_ptr<QApplication> startQt();

}  // namespace cli
