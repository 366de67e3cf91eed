// The ISP download page: device and file choice, options, and the hand-over to the
// download procedure of the chosen family.

#include "device_table.h"
#include "dialogs.h"
#include "family_capabilities.h"
#include "form_controls.h"
#include "main_form.h"
#include "network_address.h"
#include "port_map.h"
#include "serial_line.h"

#include "line_control_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <iterator>
#include <optional>

namespace {

using devices::Family;

// The family of the device chosen in the list; nothing when no item is chosen.
std::optional<Family> familyOfDevice(int index) {
    const devices::Device* device = devices::deviceAt(index);
    return device ? std::optional(device->family) : std::nullopt;
}

// The index of `baud` in the rate lists; -1 when it is none of them.
int baudIndex(std::uint32_t baud) {
    const auto* found =
        std::find(std::begin(platform::kBaudRates), std::end(platform::kBaudRates), baud);
    return found == std::end(platform::kBaudRates) ? -1
                                                   : int(found - std::begin(platform::kBaudRates));
}

constexpr int kEightDataBits = 3;
constexpr int kOneStopBit = 0;
constexpr int kNoParity = 0;
constexpr int kEvenParity = 2;

// A raw TCP port (socket://) carries no DTR/RTS: a download asked to pulse them is refused
// before it starts. Empty when the port may be used.
QString rawPortResetRefusal(int portIndex, bool resetPulse) {
    if (!resetPulse) return {};
    const QString mapped = platform::devicePathForPort(portIndex);
    const auto address = platform::parseNetworkAddress(mapped);
    if (!address || address->kind != platform::NetworkPortKind::RawSocket) return {};
    return QStringLiteral("%1 是不带线路控制的原始 TCP 端口，无法发出 DTR/RTS 复位脉冲：\r"
                          "请改用 rfc2217://，或不选复位。")
        .arg(mapped);
}

} // namespace

void TMainForm::BitBtn1Click() {
    Memo1->clear();
    const std::optional<Family> family = familyOfDevice(MCUType->currentIndex());
    if (!family) return;
    if (*family != Family::Stc89) {
        const QString refusal =
            rawPortResetRefusal(ComboBox1->currentIndex(), CheckBox2->isChecked());
        if (!refusal.isEmpty()) {
            platform::showMessage(this, refusal);
            return;
        }
    }
    switch (*family) {
    case Family::Lpc2000: {
        const int fastest =
            baudIndex(core::fastestBaudFor(devices::deviceAt(MCUType->currentIndex())));
        if (fastest >= 0 && ComboBox2->currentIndex() > fastest) {
            ComboBox2->setCurrentIndex(fastest);
            ComboBox7->setCurrentIndex(fastest);
        }
        ComboBox3->setCurrentIndex(kEightDataBits);
        ComboBox4->setCurrentIndex(kOneStopBit);
        ComboBox5->setCurrentIndex(kNoParity);
        if (lpcDownload_) lpcDownload_->BitBtn1Click();
        break;
    }
    case Family::Stm32: {
        const int slowest = baudIndex(core::capabilitiesOf(core::Series::Stm32).slowestBaud);
        if (slowest >= 0 && ComboBox2->currentIndex() < slowest) {
            ComboBox2->setCurrentIndex(slowest);
            ComboBox7->setCurrentIndex(slowest);
        }
        ComboBox3->setCurrentIndex(kEightDataBits);
        ComboBox4->setCurrentIndex(kOneStopBit);
        ComboBox5->setCurrentIndex(kEvenParity);
        STM32UP();
        break;
    }
    case Family::Stc89:
        Memo1->setEnabled(false);
        BitBtn2->setEnabled(false);
        if (stcDownload_) stcDownload_->BitBtn1Click();
        // A download under way gives them back when it ends.
        if (!stcDownload_ || !stcDownload_->downloadRunning()) {
            BitBtn2->setEnabled(true);
            Memo1->setEnabled(true);
        }
        break;
    }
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
