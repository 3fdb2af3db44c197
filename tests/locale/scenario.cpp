// The windowed tools' part of a run under whatever locale the environment gives: in FOLDER
// (which holds "Calibrat.dat" and "flashcar.dat") the Qt panel runtime starts as in every tool,
// the calibrator reads the calibration file and stores it as "calibrat.new", and flash reads its
// settings and extracts the card into "out.mv". test_locale compares what two runs wrote.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "calibrator_tool.h"
#include "calibrator_widgets.h"
#include "flash_jobs.h"
#include "flash_tool.h"
#include "flash_widgets.h"

namespace fs = std::filesystem;

namespace {

class RuntimeInFolder : public ui::QtRuntime {
  public:
    RuntimeInFolder(int& argc, char** argv, fs::path folder)
        : QtRuntime(argc, argv), folder_(std::move(folder)) {}
    fs::path GetProjectDir() override { return folder_; }

  private:
    fs::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: locale_scenario FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    int qtArgc = 1;
    RuntimeInFolder runtime(qtArgc, argv, folder);
    if (!runtime.Started()) return 3;
    // A popup would wait for a person: each is closed as it comes.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    closer.start(20);

    calibrator::registerWidgets(runtime);
    calibrator::Tool calibrator(runtime);
    if (calibrator::start(calibrator) != 0 || !calibrator::writeNewCalibration(calibrator))
        return 4;

    flash::registerWidgets(runtime);
    flash::Tool flash(runtime);
    if (flash::start(flash) != 0) return 5;
    const flash::Result extracted = flash::extract(
        flash.decoder, flash.settings, folder / "flashcar.dat",
        [&] { return std::optional<fs::path>(folder / "out.mv"); });
    if (extracted.status != flash::Status::done) {
        std::fprintf(stderr, "%s\n", extracted.message.c_str());
        return 6;
    }
    return 0;
}
