#include "application_forms.h"

#include <QApplication>
#include <QPalette>
#include <QToolTip>

int main(int argc, char* argv[]) {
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
