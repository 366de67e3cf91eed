#include "stc_form.h"

#include "dialogs.h"

TSTCFrm::TSTCFrm(TMainForm& mainForm, QObject* parent) : QObject(parent), main_(mainForm) {}

void TSTCFrm::BitBtn1Click() {
    platform::showMessage(&main_, QStringLiteral("STC89 下载功能尚未提供。"));
}
