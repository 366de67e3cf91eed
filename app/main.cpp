#include "application_forms.h"
#include "command_line_answer.h"

#include <QApplication>
#include <QPalette>
#include <QToolTip>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // Answered before the application object exists: it needs a display, these do not.
    if (const auto answer = answerCommandLine(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fputs(answer->text.c_str(), answer->toStandardError ? stderr : stdout);
        return answer->exitCode;
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmorix"));
    ApplicationForms forms;
    // Tool tips (hints) show on the program's green.
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(11, 255, 11));
    QToolTip::setPalette(tips);
    forms.MainForm->show();
    return QApplication::exec();
}
