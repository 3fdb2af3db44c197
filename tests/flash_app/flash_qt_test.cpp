// The flash window for real, offscreen: a click on Extract runs the extraction with its file
// popups answered as a person would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLCDNumber>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>

#include "flash/app/flash_tool.h"
#include "flash/app/flash_widgets.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/files.h"

namespace {

// Answers each modal dialog as it appears: message boxes are closed, file dialogs get the
// next path. The titles seen are kept.
class PopupAnswerer {
  public:
    explicit PopupAnswerer(std::deque<fs::path> files) : files_(std::move(files)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(20);
    }
    std::vector<std::string> titles;

  private:
    // A dialog that stays open after an answer is answered again on the next tick; one that
    // keeps coming back is closed, so that the test fails instead of hanging.
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (++answers_ > 200) {
            modal->close();
            return;
        }
        if (!modal->property("seen").toBool()) {
            modal->setProperty("seen", true);
            titles.push_back(modal->windowTitle().toStdString());
            if (qobject_cast<QFileDialog*>(modal) && !files_.empty()) {
                modal->setProperty("answer", QString::fromStdString(files_.front().string()));
                files_.pop_front();
            }
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            const QString path = dialog->property("answer").toString();
            if (path.isEmpty()) return dialog->reject();
            // selectFile() leaves the name field alone while it has the focus: type the name.
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(path);
            // From the event loop, not from this tick: a question the dialog asks in its own loop
            // (the save dialog's about replacing a file) is then answered by the next tick.
            QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        }
    }
    QTimer timer_;
    std::deque<fs::path> files_;
    int answers_ = 0;
};

TEST(FlashWindow, ExtractsThroughItsPanelAndFilePopups) {
    TempDir dir;
    const fs::path calibration = dir / "Calibrat.dat";
    fixtures::writeFile(calibration, fixtures::calibrationText("Q9", 10.0, 0));
    {
        fixtures::CardImageWriter card(dir / "flashcar.dat");
        fixtures::Stamp stamp;
        for (int i = 0; i < 3; ++i) {
            fixtures::CardRecord r;
            r.stamp = stamp;
            card.slot(fixtures::cardSlot(r));
            stamp = fixtures::advance(stamp, 60);
        }
        card.close();
    }

    int argc = 1;
    char name[] = "flash";
    char* argv[] = {name, nullptr};
    ui::QtRuntime runtime(argc, argv);
    ASSERT_TRUE(runtime.Started());
    flash::registerWidgets(runtime);
    flash::Tool tool(runtime);

    // The test program's folder holds no calibration file: the warning and the file popup come.
    PopupAnswerer answers({calibration, dir / "flashcar.dat", dir / "run.mv", dir / "flashcar.dat",
                           dir / "flashcar.dat"});
    ASSERT_EQ(flash::start(tool), 0);
    QWidget* panel = runtime.PanelWidget(tool.panel);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(tool.settings.identifier, "Q9");

    panel->findChild<QPushButton*>("extractButton")->click();

    EXPECT_EQ(answers.titles,
              (std::vector<std::string>{
                  "WARNING", "No CALIBRAT.DAT in default directory. Locate a valid one.",
                  "Read an existing FLASHCAR file", "Save data file as:", "Extraction"}));
    EXPECT_EQ(crlfLines(readFile(dir / "run.mv")).size(), 6u);
    QApplication::processEvents();
    EXPECT_EQ(panel->findChild<QLCDNumber*>("recordsDisplay")->intValue(), 3);

    // The card image's own name typed for the data file: refused at once, without the save
    // dialog's question about replacing it, and the card stays whole.
    const std::string card = readFile(dir / "flashcar.dat");
    answers.titles.clear();
    panel->findChild<QPushButton*>("extractButton")->click();
    EXPECT_EQ(answers.titles, (std::vector<std::string>{"Read an existing FLASHCAR file",
                                                        "Save data file as:", "Extraction"}));
    EXPECT_EQ(readFile(dir / "flashcar.dat"), card);
}

}  // namespace
