// The assistant's port panel: the window's two port operations, the open button, the line
// lists, DTR and RTS, the help picture; and the open port's adapter going away and coming
// back.

#include "artwork.h"
#include "assistant_page.h"
#include "dialogs.h"
#include "port_map.h"
#include "port_refusal.h"
#include "receive_recorder.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kOpenFailure =
    QStringLiteral("当前串口号已经被占用，或其它错误 ！\r请选择其它串口，或检查串口设置是否正确。");
const QString kAdapterGone = QStringLiteral("串口设备已断开");
const QString kAdapterAwaited = QStringLiteral("串口已断开，等待重连…");
const QString kAdapterBack = QStringLiteral("串口已重新连接");

// A list without a selection (only a damaged setting can cause one) counts as its first item.
int selectedIndex(const QComboBox* list) {
    return std::max(0, list->currentIndex());
}

} // namespace

void AssistantPage::alsoDescribePortsIn(QComboBox* list) {
    portLists_.append(list);
}

void AssistantPage::refreshPortDescriptions() {
    const QList<platform::PortAssignment> ports = platform::assignPorts();
    for (int i = 0; i < platform::kPortNameCount; ++i) {
        const QString meaning = platform::portDescription(i, ports[i]);
        // A name kept for an adapter that is unplugged shows greyed in every list.
        const bool absent = ports[i].remembered && !ports[i].connected;
        for (QComboBox* list : portLists_) {
            list->setItemData(i, meaning, Qt::ToolTipRole);
            list->setItemData(i, absent ? QVariant(QColor(Qt::gray)) : QVariant(),
                              Qt::ForegroundRole);
        }
    }
    for (QComboBox* list : portLists_)
        list->setToolTip(list->itemData(selectedIndex(list), Qt::ToolTipRole).toString());
}

void AssistantPage::setPortLamp(bool open) {
    BitBtn3->setIcon(open ? artwork::greenLamp() : artwork::redLamp());
    BitBtn3->setProperty("lampOpen", open);
}

AssistantPage::PortChoice AssistantPage::listedChoice() const {
    return {selectedIndex(ComboBox1), selectedIndex(ComboBox2), selectedIndex(ComboBox3),
            selectedIndex(ComboBox4), selectedIndex(ComboBox5)};
}

bool AssistantPage::ComPort_Open() {
    return ComPort_Open(listedChoice());
}

bool AssistantPage::ComPort_Open(const PortChoice& choice) {
    if (openComDriver(choice)) return true;
    platform::showMessage(window(), platform::withPortRefusalReason(kOpenFailure, choice.port,
                                                                    ComDriver->openFailure()));
    return false;
}

bool AssistantPage::openComDriver(const PortChoice& choice) {
    PortOpened = ComDriver->IsOpen();
    ComDriver->setComPort(static_cast<TComPortNumber>(choice.port));
    ComDriver->setComPortSpeed(static_cast<TComPortBaudRate>(choice.baud));
    ComDriver->setComPortDataBits(static_cast<TComPortDataBits>(choice.dataBits));
    ComDriver->setComPortStopBits(static_cast<TComPortStopBits>(choice.stopBits));
    ComDriver->setComPortParity(static_cast<TComPortParity>(choice.parity));
    ComDriver->RxAccumCount = 0;
    refreshPortDescriptions();
    if (!ComDriver->OpenPort()) return false;
    PortOpened = true;
    setPortLamp(true);
    return true;
}

bool AssistantPage::ComPort_Close() {
    setPortLamp(false);
    window()->repaint();
    if (PortOpened) {
        PortOpened = false;
        ComDriver->ClosePort();
    }
    // The record file is complete whenever the port is closed.
    recorder_->finishLine();
    return true;
}

void AssistantPage::BitBtn3Click() {
    if (BitBtn3->text() == QStringLiteral("打开串口")) {
        if (!ComPort_Open()) return;
        BitBtn3->setText(QStringLiteral("关闭串口"));
        CheckBox3Click();
        CheckBox4Click();
        CheckBox5Click();
        SentCount = 0;
        host_.setStatusText(1, QStringLiteral("S:0"));
    } else {
        BitBtn3->setText(QStringLiteral("打开串口"));
        stopWaitingForAdapter();
        ComPort_Close();
    }
}

void AssistantPage::ComboBox1Change() {
    host_.portChoiceChanged(ComboBox1->currentIndex(), ComboBox2->currentIndex());
    refreshPortDescriptions();
    if (PortOpened) {
        ComPort_Close();
        ComPort_Open();
    }
}

void AssistantPage::CheckBox3Click() {
    if (PortOpened) ComDriver->SetDTRLine(CheckBox3->isChecked());
}

void AssistantPage::CheckBox4Click() {
    if (PortOpened) ComDriver->SetRTSLine(CheckBox4->isChecked());
}

void AssistantPage::BitBtn10Click() {
    Panel1->setVisible(!Panel1->isVisible());
    Memo1->setVisible(!Panel1->isVisible());
}

void AssistantPage::Image3Click() {
    Panel1->hide();
    Memo1->show();
}

// ---- The port's adapter going and coming back ----

void AssistantPage::portsChanged() {
    refreshPortDescriptions();
    if (assistantHoldsPort() && !QFileInfo::exists(ComDriver->devicePath())) {
        letLostAdapterGo();
        return;
    }
    tryReconnect();
}

void AssistantPage::portLineFailed() {
    // Let the device go at once rather than when the device list changes. Held open, a
    // vanished device keeps its name, and the kernel gives the replugged adapter another one.
    if (assistantHoldsPort()) letLostAdapterGo();
}

bool AssistantPage::assistantHoldsPort() const {
    // A port a download holds is the download's to give up.
    return PortOpened && ComDriver->IsOpen() && !host_.downloadRunning();
}

void AssistantPage::letLostAdapterGo() {
    lostPortIndex_ = static_cast<int>(ComDriver->ComPort());
    ComPort_Close();
    refreshPortDescriptions();
    if (ReconnectAction->isChecked()) {
        // The caption stays "关闭串口": a click gives up waiting.
        waitingForAdapter_ = true;
        host_.setStatusText(0, kAdapterAwaited);
    } else {
        BitBtn3->setText(QStringLiteral("打开串口"));
        host_.setStatusText(0, kAdapterGone);
    }
}

void AssistantPage::giveUpWaitingForAdapter() {
    if (!waitingForAdapter_) return;
    stopWaitingForAdapter();
    BitBtn3->setText(QStringLiteral("打开串口"));
    host_.setStatusText(0, kAdapterGone);
}

void AssistantPage::tryReconnect() {
    if (!waitingForAdapter_) return;
    if (selectedIndex(ComboBox1) != lostPortIndex_) {
        // The user chose another port meanwhile.
        stopWaitingForAdapter();
        BitBtn3->setText(QStringLiteral("打开串口"));
        return;
    }
    const QString device = platform::devicePathForPort(lostPortIndex_);
    if (device.isEmpty() || !QFileInfo::exists(device)) return;
    // Just plugged in, the device may not be ready for us yet (its rights come a moment later).
    if (!openComDriver(listedChoice())) {
        reconnectRetry_->start();
        return;
    }
    stopWaitingForAdapter();
    CheckBox3Click();
    CheckBox4Click();
    refreshPortDescriptions();
    host_.setStatusText(0, kAdapterBack);
}

void AssistantPage::stopWaitingForAdapter() {
    waitingForAdapter_ = false;
    if (reconnectRetry_) reconnectRetry_->stop();
}
