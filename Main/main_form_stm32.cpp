// The STM32 download of the main window.

#include "dialogs.h"
#include "main_form.h"

void TMainForm::STM32UP() {
    platform::showMessage(this, QStringLiteral("STM32 下载功能尚未提供。"));
}
