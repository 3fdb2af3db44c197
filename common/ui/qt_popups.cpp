// Popups: messages, questions and the file dialog. Each counts as open while it runs its own
// event loop, in which no callback is delivered.
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

#include "common/ui/qt_runtime.h"

namespace ui {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Counts the popups open: their event loops deliver no callbacks.
struct PopupScope {
    // Refers to the runtime's own counter. It is a count and not a flag, so closing an inner popup
    // leaves an outer one counted as open.
    explicit PopupScope(int& depth) : depth_(depth) { ++depth_; }
    ~PopupScope() { --depth_; }
    // A copy would lower the counter a second time when destroyed.
    PopupScope(const PopupScope&) = delete;
    PopupScope& operator=(const PopupScope&) = delete;
    int& depth_;
};

// Over `window`, where the person looks, not in the middle of the screen. The popup stays a
// window of its own: as a child it would vanish with its window and be deleted by it.
void placeOver(QWidget* popup, const QWidget* window) {
    if (!window) return;
    popup->adjustSize();
    QPoint at = window->frameGeometry().center() - popup->rect().center();
    // Whole on the screen, for a window smaller than its popup near the screen's edge.
    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - popup->width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - popup->height())));
    }
    popup->move(at);
}

}  // namespace

int QtRuntime::MessagePopup(const std::string& title, const std::string& message) {
    if (!started_) return -1;
    flush();
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(message), QMessageBox::Ok);
    placeOver(&box, popupParent());
    PopupScope scope(popupDepth_);
    box.exec();
    return 0;
}

int QtRuntime::ConfirmPopup(const std::string& title, const std::string& question,
                            ConfirmDefault preset) {
    if (!started_) return 0;
    flush();
    QMessageBox box(QMessageBox::Question, qs(title), qs(question),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(preset == CONFIRM_DEFAULT_NO ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    placeOver(&box, popupParent());
    PopupScope scope(popupDepth_);
    return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int QtRuntime::FileSelectPopup(const FileSelect& request, std::filesystem::path& chosen) {
    if (!started_) return VAL_NO_FILE_SELECTED;
    flush();
    QFileDialog dlg(nullptr, qs(request.title));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (!request.directory.empty())
        dlg.setDirectory(QString::fromStdU16String(request.directory.u16string()));
    if (!request.allowMakeDirectory) dlg.setOption(QFileDialog::ReadOnly);
    switch (request.button) {
        case VAL_LOAD_BUTTON:
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setFileMode(QFileDialog::ExistingFile);
            break;
        case VAL_SAVE_BUTTON:
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            dlg.setFileMode(QFileDialog::AnyFile);
            dlg.setOption(QFileDialog::DontConfirmOverwrite);
            break;
        case VAL_SELECT_BUTTON:
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setFileMode(QFileDialog::AnyFile);
            dlg.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
            break;
    }
    // A default name with wildcards is a filter; without, it is the name offered.
    auto patterns = [](const std::string& filter) {
        QString p = qs(filter);
        p.replace(';', ' ');
        return p.simplified();
    };
    QStringList filters;
    const bool isPattern = request.defaultFile.find_first_of("*?") != std::string::npos;
    if (isPattern) filters << patterns(request.defaultFile);
    if (!request.typeList.empty() && patterns(request.typeList) != filters.value(0))
        filters << patterns(request.typeList);
    if (!request.restrictExtension || filters.isEmpty()) filters << QStringLiteral("*");
    QStringList named;
    for (const QString& f : filters)
        named << (f == QLatin1String("*") ? QStringLiteral("All files (*)")
                                          : QStringLiteral("%1 (%1)").arg(f));
    dlg.setNameFilters(named);
    if (!isPattern && !request.defaultFile.empty()) dlg.selectFile(qs(request.defaultFile));
    placeOver(&dlg, popupParent());

    PopupScope scope(popupDepth_);
    for (;;) {
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) break;
        // Without a cancel the popup only ends with a choice.
        if (request.allowCancel) return VAL_NO_FILE_SELECTED;
    }
    chosen = std::filesystem::path(dlg.selectedFiles().first().toStdU16String());
    std::error_code ec;
    return std::filesystem::exists(chosen, ec) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}

}  // namespace ui
