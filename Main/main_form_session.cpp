// The assistant's options for long sessions, all in the receive area's context menu:
// long-session mode, time stamps and the quiet gap, the hex dump view, recording to a file,
// and reopening the port when its adapter returns after being unplugged.

#include "dialogs.h"
#include "main_form.h"
#include "port_map.h"
#include "port_watcher.h"
#include "receive_recorder.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace {

constexpr int kAssistantPage = 1;
constexpr int kQuietGapChoices[] = {5, 10, 20, 50, 100, 200, 500, 1000};
constexpr int kLongestQuietGapMs = 60000;
constexpr int kReconnectRetryMs = 1000;

const QString kAdapterGone = QStringLiteral("串口设备已断开");
const QString kAdapterAwaited = QStringLiteral("串口已断开，等待重连…");
const QString kAdapterBack = QStringLiteral("串口已重新连接");

QAction* option(QObject* owner, const char* name, const QString& text) {
    auto* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    return action;
}

} // namespace

void TMainForm::buildSessionOptions() {
    receiveClock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    recorder_ = new ReceiveRecorder(this);

    LongSessionAction = option(this, "LongSessionAction", QStringLiteral("长时间接收模式"));
    TimeStampsAction = option(this, "TimeStampsAction", QStringLiteral("显示时间戳"));
    HexDumpAction = option(this, "HexDumpAction", QStringLiteral("HEX转储视图"));
    RecordAction = option(this, "RecordAction", QStringLiteral("记录到文件..."));
    RecordRawAction = option(this, "RecordRawAction", QStringLiteral("记录原始字节"));
    ReconnectAction = option(this, "ReconnectAction", QStringLiteral("断线后自动重连"));

    QuietGapMenu = new QMenu(QStringLiteral("HEX分行间隔"), this);
    QuietGapMenu->setObjectName(QStringLiteral("QuietGapMenu"));
    quietGapChoices_ = new QActionGroup(this);
    for (const int ms : kQuietGapChoices) {
        QAction* choice = QuietGapMenu->addAction(QStringLiteral("%1 ms").arg(ms));
        choice->setCheckable(true);
        choice->setData(ms);
        quietGapChoices_->addAction(choice);
    }
    setQuietGapMs(QuietGapMs);

    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(createReceiveAreaMenu());
        menu->exec(Memo1->viewport()->mapToGlobal(at));
    });
}

void TMainForm::connectSessionHandlers() {
    // Toggled, not triggered: a restored setting runs the handler as a click does.
    for (QAction* view : {LongSessionAction, TimeStampsAction, HexDumpAction})
        connect(view, &QAction::toggled, this, &TMainForm::sessionOptionChanged);
    connect(quietGapChoices_, &QActionGroup::triggered, this,
            [this](QAction* choice) { setQuietGapMs(choice->data().toInt()); });
    connect(RecordAction, &QAction::triggered, this, &TMainForm::RecordActionClick);
    connect(RecordRawAction, &QAction::toggled, this, [this] {
        // The file goes on in the chosen form from here.
        if (recording()) setRecordFile(RecordFile);
    });
    connect(ReconnectAction, &QAction::toggled, this, [this](bool on) {
        if (on || !waitingForAdapter_) return;
        stopWaitingForAdapter();
        BitBtn3->setText(QStringLiteral("打开串口"));
        setStatusText(0, kAdapterGone);
    });
    connect(recorder_, &ReceiveRecorder::failed, this, &TMainForm::recordingFailed);
    reconnectRetry_ = new QTimer(this);
    reconnectRetry_->setSingleShot(true);
    reconnectRetry_->setInterval(kReconnectRetryMs);
    connect(reconnectRetry_, &QTimer::timeout, this, &TMainForm::tryReconnect);
}

QMenu* TMainForm::createReceiveAreaMenu() {
    // The text box's own menu speaks the toolkit's language; these two are all it offers a
    // read-only box.
    auto* menu = new QMenu(Memo1);
    QAction* copy = menu->addAction(QStringLiteral("复制"), Memo1, &QPlainTextEdit::copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(Memo1->textCursor().hasSelection());
    QAction* selectAll = menu->addAction(QStringLiteral("全选"), Memo1, &QPlainTextEdit::selectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);
    // The receive area shows the ISP page's messages too; the options belong to the assistant.
    if (RzPageControl1->currentIndex() != kAssistantPage) return menu;
    menu->addSeparator();
    menu->addAction(LongSessionAction);
    menu->addAction(TimeStampsAction);
    menu->addMenu(QuietGapMenu);
    menu->addAction(HexDumpAction);
    menu->addSeparator();
    menu->addAction(RecordAction);
    menu->addAction(RecordRawAction);
    menu->addSeparator();
    menu->addAction(ReconnectAction);
    return menu;
}

void TMainForm::sessionOptionChanged() {
    recorder_->setTextFormat(receiveViewFormat());
    if (RzPageControl1->currentIndex() == kAssistantPage) renderReceivedLog(true);
}

void TMainForm::setQuietGapMs(int ms) {
    ms = std::clamp(ms, 1, kLongestQuietGapMs);
    const auto choices = quietGapChoices_->actions();
    const auto found = std::find_if(choices.begin(), choices.end(),
                                    [ms](QAction* choice) { return choice->data().toInt() == ms; });
    QAction* chosen = found != choices.end() ? *found : nullptr;
    if (!chosen) {
        // A gap set in the settings file that the menu does not offer joins the menu.
        chosen = QuietGapMenu->addAction(QStringLiteral("%1 ms").arg(ms));
        chosen->setCheckable(true);
        chosen->setData(ms);
        quietGapChoices_->addAction(chosen);
    }
    chosen->setChecked(true);
    if (ms == QuietGapMs) return;
    QuietGapMs = ms;
    sessionOptionChanged();
}

// ---- Recording ----

bool TMainForm::recording() const {
    return recorder_->active();
}

void TMainForm::flushRecording() {
    recorder_->flush(2000);
}

void TMainForm::RecordActionClick() {
    if (!RecordAction->isChecked()) {
        setRecordFile(QString());
        return;
    }
    const QString path = platform::dialogs().appendFileName(
        this, QStringLiteral("记录到文件（追加在文件末尾）"), RecordFile,
        QStringLiteral("Txt (*.txt);;Log (*.log);;ALL (*)"));
    if (path.isEmpty()) {
        RecordAction->setChecked(recording());
        return;
    }
    setRecordFile(path);
}

bool TMainForm::setRecordFile(const QString& path) {
    if (path.isEmpty()) {
        recorder_->stop();
        RecordFile.clear();
        RecordAction->setChecked(false);
        return true;
    }
    QString reason;
    const bool started =
        recorder_->start(path, RecordRawAction->isChecked(), receiveViewFormat(), &reason);
    RecordFile = started ? path : QString();
    RecordAction->setChecked(started);
    if (!started)
        platform::showMessage(this,
                              QStringLiteral("无法打开记录文件 ！\r%1（%2）").arg(path, reason));
    return started;
}

void TMainForm::recordingFailed(const QString& path, const QString& reason) {
    RecordFile.clear();
    RecordAction->setChecked(false);
    platform::showMessage(
        this, QStringLiteral("写入记录文件失败，已停止记录 ！\r%1（%2）").arg(path, reason));
}

// ---- The port's adapter going and coming back ----

void TMainForm::portsChanged() {
    refreshPortDescriptions();
    if (assistantHoldsPort() && !QFileInfo::exists(ComDriver->devicePath())) {
        letLostAdapterGo();
        return;
    }
    tryReconnect();
}

void TMainForm::assistantLineFailed() {
    // The device failed under the open port (pulled out, hung up): let it go at once rather
    // than when the device list changes. Held open, a vanished device keeps its name, and the
    // kernel gives the replugged adapter another one.
    if (assistantHoldsPort()) letLostAdapterGo();
}

bool TMainForm::assistantHoldsPort() const {
    // A port a download holds is the download's to give up.
    return PortOpened && ComDriver->IsOpen() && BitBtn1->isEnabled();
}

void TMainForm::letLostAdapterGo() {
    lostPortIndex_ = static_cast<int>(ComDriver->ComPort());
    ComPort_Close();
    refreshPortDescriptions();
    if (ReconnectAction->isChecked()) {
        // The caption stays "关闭串口": a click gives up waiting.
        waitingForAdapter_ = true;
        setStatusText(0, kAdapterAwaited);
    } else {
        BitBtn3->setText(QStringLiteral("打开串口"));
        setStatusText(0, kAdapterGone);
    }
}

void TMainForm::tryReconnect() {
    if (!waitingForAdapter_) return;
    if (std::max(0, ComboBox1->currentIndex()) != lostPortIndex_) {
        // The user chose another port meanwhile.
        stopWaitingForAdapter();
        BitBtn3->setText(QStringLiteral("打开串口"));
        return;
    }
    const QString device = platform::devicePathForPort(lostPortIndex_);
    if (device.isEmpty() || !QFileInfo::exists(device)) return;
    // Just plugged in, the device may not be ready for us yet (its rights come a moment later).
    if (!openComDriver()) {
        reconnectRetry_->start();
        return;
    }
    stopWaitingForAdapter();
    CheckBox3Click();
    CheckBox4Click();
    refreshPortDescriptions();
    setStatusText(0, kAdapterBack);
}

void TMainForm::stopWaitingForAdapter() {
    waitingForAdapter_ = false;
    if (reconnectRetry_) reconnectRetry_->stop();
}
