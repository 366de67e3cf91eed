#pragma once
// Modal message boxes and file dialogs go through this seam, so that tests can read a
// message's text and answer a dialog without a blocking window.

#include <QString>

class QWidget;

namespace platform {

enum class MessageIcon { Information, Warning, Critical };

struct MessageRequest {
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::Information;
    bool topmost = false;
};

class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    virtual void showMessage(QWidget* parent, const MessageRequest& request) = 0;
    // A question with the buttons Yes and No (No is the default); true for Yes.
    virtual bool askYesNo(QWidget* parent, const MessageRequest& request) = 0;
    // Empty text when the user cancels.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& directory,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                 const QString& filter) = 0;
    // A file to append to: chosen like a file to save, without the question whether an
    // existing one may be replaced.
    virtual QString appendFileName(QWidget* parent, const QString& caption,
                                   const QString& directory, const QString& filter) {
        return saveFileName(parent, caption, directory, filter);
    }
};

// The seam in use: the real dialogs unless a test installed its own.
DialogSeam& dialogs();
// Installs a replacement (nullptr restores the real dialogs). Not owned.
void setDialogs(DialogSeam* replacement);

// The common case: empty caption, information icon, OK button.
void showMessage(QWidget* parent, const QString& text);
// A warning question with an empty caption and the buttons Yes and No; true for Yes.
bool askYesNo(QWidget* parent, const QString& text);

} // namespace platform
