#include "lpc_form.h"

#include "dialogs.h"

TLPCFrm::TLPCFrm(TMainForm& mainForm, QObject* parent) : QObject(parent), main_(mainForm) {}

void TLPCFrm::BitBtn1Click() {
    platform::showMessage(&main_, QStringLiteral("LPC2000 下载功能尚未提供。"));
}
