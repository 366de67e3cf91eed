/*
 * Routes every modal message box and file dialog through one replaceable DialogSeam. A file-scope
 * pointer starts at the Qt-backed implementation, and setDialogs swaps in another or restores the
 * real one on nullptr. The two free helpers build a request with an empty caption and pass it to
 * whichever seam is current. The real boxes run exec(), so each call blocks until the window
 * closes.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace platform {

namespace {

class RealDialogs final : public DialogSeam {
public:
    void showMessage(QWidget* parent, const MessageRequest& request) override {
        QMessageBox box(parent);
        box.setWindowTitle(request.caption);
        // Two-line texts are separated by a lone carriage return; show it as a line break.
        QString shown = request.text;
        shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        box.setText(shown);
        box.setStandardButtons(QMessageBox::Ok);
        switch (request.icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        if (request.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.exec();
    }
    bool askYesNo(QWidget* parent, const MessageRequest& request) override {
        QMessageBox box(parent);
        box.setWindowTitle(request.caption);
        QString shown = request.text;
        shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        box.setText(shown);
        // Information has no yes/no form here, so it falls back to the question icon.
        box.setIcon(request.icon == MessageIcon::Critical  ? QMessageBox::Critical
                    : request.icon == MessageIcon::Warning ? QMessageBox::Warning
                                                           : QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A careless Enter must not answer yes.
        box.setDefaultButton(QMessageBox::No);
        if (request.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Any answer other than Yes, including closing the box, gives false.
        return box.exec() == QMessageBox::Yes;
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& directory,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, directory, filter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& directory,
                         const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, directory, filter);
    }
    QString appendFileName(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter) override {
        // Without DontConfirmOverwrite the dialog would ask whether to replace an existing file,
        // which appending does not need.
        return QFileDialog::getSaveFileName(parent, caption, directory, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
};

RealDialogs g_realDialogs;
// Starts at the real dialogs, so code shows real windows until a test installs its own seam.
DialogSeam* g_dialogs = &g_realDialogs;

} // namespace

DialogSeam& dialogs() {
    return *g_dialogs;
}

void setDialogs(DialogSeam* replacement) {
    // The pointer is never null, so dialogs() dereferences it without checking.
    g_dialogs = replacement ? replacement : &g_realDialogs;
}

void showMessage(QWidget* parent, const QString& text) {
    dialogs().showMessage(parent, MessageRequest{text, QString(), MessageIcon::Information, false});
}

bool askYesNo(QWidget* parent, const QString& text) {
    // The real box shows this question with a warning icon rather than a question mark.
    return dialogs().askYesNo(parent, MessageRequest{text, QString(), MessageIcon::Warning, false});
}

} // namespace platform
