// The live window of `qorvent record --show`: Qt started for it, the window over the plot's
// chart, and the recording's sinks fed into it, in the one thread the recording runs on.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "flash/core/flash_settings.h"
#include "record/core/recording.h"

class QApplication;

namespace record {
class LiveWindow;
}

namespace cli {

class RuntimeFolder;

class RecordWindow {
  public:
    ~RecordWindow();

    // Opens the window of a recording into `output` for the instrument of `settings`. With
    // `calibration` the tracers are shown in ppb through its conversion (in mV, with the reason,
    // when it cannot serve); with `injection` (seconds since 2000 of the records' clock) first
    // arrivals are marked. Nothing, with `why`, when no window can show.
    static std::unique_ptr<RecordWindow> open(
        const flash::Settings& settings, const std::filesystem::path& output,
        const std::optional<std::filesystem::path>& calibration, std::optional<int64_t> injection,
        std::string& why);

    // Adds the window to the sinks: each record, event and count goes to it too, the waits
    // between requests keep it alive, and its Stop ends the recording.
    void feed(record::Sinks& sinks);

  private:
    RecordWindow() = default;

    std::unique_ptr<RuntimeFolder> runtime_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<record::LiveWindow> window_;
    std::string records_, event_;
};

}  // namespace cli
