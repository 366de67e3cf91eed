// The ISP download page: device and file choice and options; "下载" goes to the window's
// download controller (window_download.h).

#include "device_table.h"
#include "dialogs.h"
#include "family_capabilities.h"
#include "form_controls.h"
#include "main_form.h"
#include "window_download.h"

#include "line_control_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using devices::Family;

void TMainForm::BitBtn1Click() {
    download_->start();
}

void TMainForm::BitBtn2Click() {
    const QString chosen = platform::dialogs().openFileName(
        this, QString(), Edit2->text(), QStringLiteral("bin; pin; hex (*.bin *.pin *.hex)"));
    if (!chosen.isEmpty()) Edit2->setText(chosen);
}

void TMainForm::MCUTypeChange() {
    const devices::Device* device = devices::deviceAt(MCUType->currentIndex());
    // The 6T/12T clock mode is an STC89 option.
    BitBtn7->setEnabled(core::anySeriesCan(device, &core::FamilyCapabilities::hasClockMode));
    // The models that trim their RC oscillator take a frequency in the verify box's place:
    // their boot loaders cannot read the flash back.
    const bool trims = core::anySeriesCan(device, &core::FamilyCapabilities::trimsClock);
    CheckVerify->setVisible(!trims);
    LabelIRC->setVisible(trims);
    EditIRC->setVisible(trims);
}

void TMainForm::BitBtn7Click() {
    BitBtn7->setText(BitBtn7->text() == QStringLiteral("6T") ? QStringLiteral("12T")
                                                             : QStringLiteral("6T"));
}

void TMainForm::BtnLineControlClick() {
    auto* dialog = new TLineControlDialog(LineControlSettings::load(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [dialog] { dialog->settings().save(); });
    dialog->open();
}

bool TMainForm::verifyAfterWrite() const {
    return CheckVerify->isChecked();
}

void TMainForm::CheckBox2Click() {
    Edit4->setEnabled(CheckBox2->isChecked());
    Label11->setEnabled(CheckBox2->isChecked());
}

void TMainForm::Edit3KeyPress(QObject*, QChar& Key) {
    if (!form_controls::acceptsKey(Key)) Key = QChar(0);
}

void TMainForm::Edit3Change() {
    form_controls::keepAtLeastOne(Edit3);
}

void TMainForm::ComboBox6Change() {
    ComboBox1->setCurrentIndex(ComboBox6->currentIndex());
}

void TMainForm::ComboBox7Change() {
    ComboBox2->setCurrentIndex(ComboBox7->currentIndex());
}
