// The assistant's transmit path: the send area sent as text or as the bytes its hex digits
// spell, once, on the timer or key by key; loading a file into it; the sent counter.

#include "assistant_page.h"
#include "dialogs.h"
#include "form_controls.h"
#include "form_timer.h"
#include "gbk.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

constexpr qsizetype kHexPieceBytes = 50000;
// The send area holds text a person reads and edits; larger files are refused.
constexpr qint64 kSendAreaFileLimit = 1024 * 1024;

const QString kWriteFailure =
    QStringLiteral("当前串口号操作错误 ！\r请选择其它串口，或检查串口是否已经无效。");

} // namespace

QByteArray AssistantPage::crlfBytes(const QString& text) {
    QString withCrLf = text;
    withCrLf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return platform::toGbk(withCrLf);
}

void AssistantPage::closeAfterWriteFailure() {
    ComPort_Close();
    BitBtn3->setText(QStringLiteral("打开串口"));
    platform::showMessage(window(), kWriteFailure);
}

bool AssistantPage::sendBytes(const QByteArray& bytes) {
    const std::int32_t result =
        ComDriver->WriteBytes(bytes.constData(), static_cast<std::int32_t>(bytes.size()));
    return result != TNoxCommDriver::kPortStoppedTakingData;
}

void AssistantPage::BitBtn4Click() {
    if (!PortOpened) return;
    if (CheckHexTXD->isChecked()) {
        SendHex(crlfBytes(Memo2->toPlainText()));
    } else {
        QByteArray text = crlfBytes(Memo2->toPlainText());
        if (CheckBox7->isChecked()) text += "\r\n";
        // Like the CR LF of "发送新行", not counted as sent.
        text += sending::lineEndBytes(sendOptions_.lineEnd);
        if (ComDriver->WriteText(text) == TNoxCommDriver::kPortStoppedTakingData)
            closeAfterWriteFailure();
        SentCount += static_cast<std::int32_t>(crlfBytes(Memo2->toPlainText()).size());
        host_.setStatusText(1, QStringLiteral("S:%1").arg(SentCount));
    }
    if (CheckBox8->isChecked()) Memo2->clear();
}

void AssistantPage::SendHex(const QByteArray& Text) {
    const QByteArray bytes = sending::withChecksum(
        sendOptions_.checksum, sending::hexDigitBytes(Text), sendOptions_.checksumFrom);
    // Long texts go out in pieces of the send buffer's size, in order, until one fails.
    for (qsizetype at = 0; at < bytes.size(); at += kHexPieceBytes) {
        if (!sendBytes(bytes.mid(at, kHexPieceBytes))) {
            closeAfterWriteFailure();
            break;
        }
    }
    SentCount += static_cast<std::int32_t>(bytes.size());
    host_.setStatusText(1, QStringLiteral("S:%1").arg(SentCount));
}

void AssistantPage::CheckHexTXDClick() {
    CheckBox6->setEnabled(!CheckHexTXD->isChecked());
    CheckBox7->setEnabled(!CheckHexTXD->isChecked());
}

void AssistantPage::CheckBox5Click() {
    Edit1->setEnabled(!CheckBox5->isChecked());
    Label8->setEnabled(!CheckBox5->isChecked());
    if (CheckBox5->isChecked()) {
        bool ok = false;
        const int period = Edit1->text().toInt(&ok);
        if (ok) Timer1->setInterval(period);
        Timer1->setEnabled(true);
    } else {
        Timer1->setEnabled(false);
    }
}

void AssistantPage::Timer1Timer() {
    if (host_.assistantShown()) BitBtn4Click();
}

void AssistantPage::Edit1Change(QLineEdit* Sender) {
    form_controls::keepAtLeastOne(Sender);
}

void AssistantPage::Memo2KeyDown(int Key) {
    if (CheckBox6->isChecked()) {
        const char code = static_cast<char>(Key & 0xFF);
        ComDriver->WriteText(QByteArray(1, code));
    }
    if (CheckBox8->isChecked()) Memo2->clear();
}

void AssistantPage::BitBtn6Click() {
    const QString path = platform::dialogs().openFileName(window(), QString(), QString(),
                                                          QStringLiteral("TXT (*.TXT);;ALL (*.*)"));
    if (path.isEmpty()) return;
    QFile file(path);
    if (file.size() > kSendAreaFileLimit) {
        platform::showMessage(window(),
                              QStringLiteral("文件太大，发送区最多读入 1 MB ！\r") + path);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        platform::showMessage(window(), QStringLiteral("无法读取文件 ！\r") + path);
        return;
    }
    QByteArray content = file.readAll();
    const qsizetype zero = content.indexOf('\0');
    if (zero >= 0) content.truncate(zero);
    // CR, LF and CR LF all end a line; the area keeps one kind of line break.
    QString text = platform::fromGbk(content);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Memo2->setToolTip(QFileInfo(path).absoluteFilePath());
    Memo2->setPlainText(text);
}

void AssistantPage::BitBtn8Click() {
    Memo2->clear();
    SentCount = 0;
    host_.setStatusText(1, QStringLiteral("S:0"));
}
