// The settings kept between runs: twenty values read at start in table order and written
// back at exit after "Model", then the verification choice, the assistant's options for long
// sessions and the window's size. A value is applied as the user's input would be, so check
// boxes and edits run their handlers.

#include "dialogs.h"
#include "line_control_settings.h"
#include "main_form.h"
#include "settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <functional>

namespace {

using platform::SettingsStore;

// The ISP page's "写入后校验" box.
const QString kVerifyValue = QStringLiteral("VerifyAfterWrite");

// The window's size.
const QString kWindowSizeValue = QStringLiteral("WindowGeometry");

// One row: the value's name and the control it belongs to. Exactly one member is set;
// its kind decides the value's kind (list index: integer, check box: Boolean, text: text).
struct SettingRow {
    const char* name;
    QComboBox* TMainForm::*list = nullptr;
    QCheckBox* TMainForm::*box = nullptr;
    std::function<QString(const TMainForm&)> text;
    std::function<void(TMainForm&, const QString&)> setText;
};

SettingRow listRow(const char* name, QComboBox* TMainForm::*list) {
    return SettingRow{name, list, nullptr, {}, {}};
}

SettingRow boxRow(const char* name, QCheckBox* TMainForm::*box) {
    return SettingRow{name, nullptr, box, {}, {}};
}

template <typename Widget> SettingRow textRow(const char* name, Widget* TMainForm::*member) {
    return SettingRow{
        name, nullptr, nullptr, [member](const TMainForm& form) { return (form.*member)->text(); },
        [member](TMainForm& form, const QString& value) { (form.*member)->setText(value); }};
}

const std::vector<SettingRow>& settingRows() {
    static const std::vector<SettingRow> rows = {
        listRow("Port", &TMainForm::ComboBox1),
        listRow("BaudRate", &TMainForm::ComboBox2),
        listRow("Data", &TMainForm::ComboBox3),
        listRow("Stop", &TMainForm::ComboBox4),
        listRow("Parity", &TMainForm::ComboBox5),
        boxRow("HexRXD", &TMainForm::CheckHexRXD),
        boxRow("TimeTXD_ch", &TMainForm::CheckBox5),
        textRow<QLineEdit>("TimeTXD_v", &TMainForm::Edit1),
        boxRow("HexTXD", &TMainForm::CheckHexTXD),
        boxRow("SendNewL", &TMainForm::CheckBox7),
        boxRow("KeySend", &TMainForm::CheckBox6),
        boxRow("SendClear", &TMainForm::CheckBox8),
        SettingRow{"SendStr", nullptr, nullptr,
                   [](const TMainForm& form) { return form.Memo2->toPlainText(); },
                   [](TMainForm& form, const QString& value) { form.Memo2->setPlainText(value); }},
        listRow("MCUType", &TMainForm::MCUType),
        textRow("12T", &TMainForm::BitBtn7),
        boxRow("AutoISP", &TMainForm::CheckBox1),
        boxRow("AutoRST", &TMainForm::CheckBox2),
        textRow("FileName", &TMainForm::Edit2),
        textRow("Delay", &TMainForm::Edit3),
        textRow("Delay1", &TMainForm::Edit4),
        textRow("IRCFrequency", &TMainForm::EditIRC),
    };
    return rows;
}

// Applies one stored value; false when it is absent or of the wrong kind, which ends reading.
bool applyRow(TMainForm& form, const SettingsStore& store, const SettingRow& row) {
    const QString name = QString::fromLatin1(row.name);
    if (row.list) {
        const auto value = store.readInteger(name);
        if (!value) return false;
        (form.*row.list)->setCurrentIndex(*value);
        return true;
    }
    if (row.box) {
        const auto value = store.readBool(name);
        if (!value) return false;
        (form.*row.box)->setChecked(*value);
        return true;
    }
    // An absent text reads as empty text and is applied as such.
    row.setText(form, store.readString(name).value_or(QString()));
    return true;
}

void writeRow(const TMainForm& form, SettingsStore& store, const SettingRow& row) {
    const QString name = QString::fromLatin1(row.name);
    if (row.list)
        store.writeInteger(name, (form.*row.list)->currentIndex());
    else if (row.box)
        store.writeBool(name, (form.*row.box)->isChecked());
    else
        store.writeString(name, row.text(form));
}

} // namespace

bool TMainForm::readSettings() {
    if (!SettingsStore::keyExists()) {
        if (SettingsStore::createKey()) return true;
        platform::dialogs().showMessage(
            this, platform::MessageRequest{QStringLiteral("未知的原因，创建注册信息失败！"),
                                           QStringLiteral("注册软件"),
                                           platform::MessageIcon::Warning, true});
        return false;
    }
    const SettingsStore store;
    bool allRowsRead = true;
    for (const SettingRow& row : settingRows()) {
        if (!applyRow(*this, store, row)) {
            allRowsRead = false;
            break;
        }
    }
    // Kept beside the twenty and read on its own, so that settings from before it existed,
    // or a row that stopped the reading, leave it at its default (off).
    if (const auto verify = store.readBool(kVerifyValue)) CheckVerify->setChecked(*verify);
    // The options for long sessions are read each on its own, and only from settings whose
    // twenty values all read: a file from before them, or a damaged one, leaves them off.
    if (allRowsRead) Assistant->readSessionOptions(store);
    readWindowSize(store);
    // Read here only to find values edited by hand that a download would pass over.
    LineControlSettings::read(store);
    unusableSettings_ = store.unusableValues();
    return true;
}

// "W x H", and " maximized" when the window was maximised at close (the size is then its
// size before). Anything else: the design size.
void TMainForm::readWindowSize(const SettingsStore& store) {
    const QString text = store.readString(kWindowSizeValue).value_or(QString()).simplified();
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})( maximized)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return;
    QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size.expandedTo(minimumSize()));
    if (!match.captured(3).isEmpty()) setWindowState(windowState() | Qt::WindowMaximized);
}

QString TMainForm::windowSizeText() const {
    const bool maximized = isMaximized();
    const QSize size = maximized ? normalGeometry().size() : this->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()) +
           (maximized ? QStringLiteral(" maximized") : QString());
}

void TMainForm::writeSettings() {
    if (!SettingsStore::keyExists()) return;
    SettingsStore store;
    store.writeInteger(QStringLiteral("Model"), RzPageControl1->currentIndex());
    for (const SettingRow& row : settingRows())
        writeRow(*this, store, row);
    store.writeBool(kVerifyValue, CheckVerify->isChecked());
    Assistant->writeSessionOptions(store);
    store.writeString(kWindowSizeValue, windowSizeText());
    store.sync();
}

void TMainForm::FormClose() {
    writeSettings();
    // The record file is complete when the program quits.
    Assistant->setRecordFile(QString());
}
