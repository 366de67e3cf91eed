// The ISP download page: device and file choice, options, and the hand-over to the
// download procedure of the chosen family.

#include "dialogs.h"
#include "main_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

enum class Family { Lpc2000, Stm32, Stc89, None };

Family familyOfDevice(int index) {
    if (index >= 0 && index <= 5) return Family::Lpc2000;
    if (index == 6) return Family::Stm32;
    if (index >= 7 && index <= 10) return Family::Stc89;
    return Family::None;
}

constexpr int kBaud19200 = 8;
constexpr int kBaud57600 = 11;
constexpr int kEightDataBits = 3;
constexpr int kOneStopBit = 0;
constexpr int kNoParity = 0;
constexpr int kEvenParity = 2;

} // namespace

void TMainForm::BitBtn1Click() {
    Memo1->clear();
    switch (familyOfDevice(MCUType->currentIndex())) {
    case Family::Lpc2000:
        if (ComboBox2->currentIndex() > kBaud57600) {
            ComboBox2->setCurrentIndex(kBaud57600);
            ComboBox7->setCurrentIndex(kBaud57600);
        }
        ComboBox3->setCurrentIndex(kEightDataBits);
        ComboBox4->setCurrentIndex(kOneStopBit);
        ComboBox5->setCurrentIndex(kNoParity);
        if (lpcDownload_) lpcDownload_->BitBtn1Click();
        break;
    case Family::Stm32:
        if (ComboBox2->currentIndex() < kBaud19200) {
            ComboBox2->setCurrentIndex(kBaud19200);
            ComboBox7->setCurrentIndex(kBaud19200);
        }
        ComboBox3->setCurrentIndex(kEightDataBits);
        ComboBox4->setCurrentIndex(kOneStopBit);
        ComboBox5->setCurrentIndex(kEvenParity);
        STM32UP();
        break;
    case Family::Stc89:
        Memo1->setEnabled(false);
        BitBtn2->setEnabled(false);
        if (stcDownload_) stcDownload_->BitBtn1Click();
        BitBtn2->setEnabled(true);
        Memo1->setEnabled(true);
        break;
    case Family::None:
        break;
    }
}

void TMainForm::BitBtn2Click() {
    const QString chosen = platform::dialogs().openFileName(
        this, QString(), Edit2->text(), QStringLiteral("bin; pin; hex (*.bin *.pin *.hex)"));
    if (!chosen.isEmpty()) Edit2->setText(chosen);
}

void TMainForm::MCUTypeChange() {
    BitBtn7->setEnabled(MCUType->currentIndex() > 6);
}

void TMainForm::BitBtn7Click() {
    BitBtn7->setText(BitBtn7->text() == QStringLiteral("6T") ? QStringLiteral("12T")
                                                             : QStringLiteral("6T"));
}

void TMainForm::CheckBox2Click() {
    Edit4->setEnabled(CheckBox2->isChecked());
    Label11->setEnabled(CheckBox2->isChecked());
}

void TMainForm::Edit3KeyPress(QObject*, QChar& Key) {
    if (Key != QChar(8) && !(Key >= QLatin1Char('0') && Key <= QLatin1Char('9'))) Key = QChar(0);
}

void TMainForm::Edit3Change() {
    if (Edit3->text().isEmpty()) Edit3->setText(QStringLiteral("1"));
    if (Edit3->text() == QStringLiteral("0")) Edit3->setText(QStringLiteral("1"));
}

void TMainForm::ComboBox6Change() {
    ComboBox1->setCurrentIndex(ComboBox6->currentIndex());
}

void TMainForm::ComboBox7Change() {
    ComboBox2->setCurrentIndex(ComboBox7->currentIndex());
}
