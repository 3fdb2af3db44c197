// The windowed tools' part of a run under whatever locale the environment gives: in FOLDER
// (which holds the calibration file in any letter case, "flashcar.dat" and "serial.txt") the Qt
// panel runtime starts as in every tool, the calibration file is found and refused as a capture
// target, the calibrator reads it and stores it as "calibrat.new", flash reads its settings and
// extracts the card into "out.mv", serial reads its settings and remembers them again as a send
// does, and fieldsetup writes the logger type into the calibration file. test_locale compares
// what the runs wrote.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "calibrator/app/calibrator_tool.h"
#include "calibrator/app/calibrator_widgets.h"
#include "common/com/com.h"
#include "common/textfile.h"
#include "fieldsetup/app/fieldsetup_tool.h"
#include "fieldsetup/app/fieldsetup_widgets.h"
#include "flash/app/flash_tool.h"
#include "flash/app/flash_widgets.h"
#include "flash/core/flash_jobs.h"
#include "serial/app/serial_tool.h"
#include "serial/app/serial_widgets.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_settings.h"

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
    // A popup would wait for a person: each is closed as it comes, a file dialog cancelled.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
        else if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start(20);

    // The calibration file, in whatever letter case it is stored, is found in every locale, and
    // a fetch of a file of that name is never appended to it.
    const std::optional<fs::path> calibration = qv::findCalibrationFile(folder);
    if (!calibration) {
        std::fprintf(stderr, "no calibration file found in %s\n", folder.c_str());
        return 11;
    }
    if (!serial::captureTargetProblem(*calibration, {folder}).calibrationFile) {
        std::fprintf(stderr, "%s would take a capture\n", calibration->c_str());
        return 12;
    }

    calibrator::registerWidgets(runtime);
    calibrator::Tool calibrator(runtime);
    int month = 0, day = 0, year = 0;
    runtime.GetSystemDate(month, day, year);
    if (calibrator::start(calibrator) != 0 ||
        !calibrator::writeNewCalibration(calibrator, {year, month, day}))
        return 4;

    flash::registerWidgets(runtime);
    flash::Tool flash(runtime);
    if (flash::start(flash) != 0) return 5;
    const flash::Result extracted =
        flash::extract(flash.decoder, flash.settings, folder / "flashcar.dat",
                       [&] { return std::optional<fs::path>(folder / "out.mv"); });
    if (extracted.status != flash::Status::done) {
        std::fprintf(stderr, "%s\n", extracted.message.c_str());
        return 6;
    }

    serial::registerWidgets(runtime);
    serial::Tool terminal(runtime);
    if (serial::start(terminal) != 0 || terminal.port.comport == 0) return 7;
    if (auto saved = serial::writeSettingsFile(folder / serial::kSettingsFileName,
                                               terminal.port.comport, terminal.copy_data);
        !saved) {
        std::fprintf(stderr, "%s\n", saved.error.c_str());
        return 8;
    }

    // The probed ports name no device, so the probe never reaches the machine's own.
    std::string ports;
    for (int port = com::kFirstProbedPort; port <= com::kLastProbedPort; ++port)
        ports += std::to_string(port) + " " + (folder / "no-such-port").string() + "\n";
    if (!qv::replaceFile(folder / "comports.txt", ports)) return 9;
    com::SetPortMapDir(folder);
    fieldsetup::registerWidgets(runtime);
    fieldsetup::Tool setup(runtime);
    if (fieldsetup::start(setup) != 0) return 10;
    runtime.SetCtrlVal(setup.panel, fieldsetup::PANEL_LOGGER_TYPE, 2);
    fieldsetup::select(setup.panel, fieldsetup::PANEL_SELECT, ui::EVENT_COMMIT, &setup, 0, 0);
    return 0;
}
