// The assistant's options for long sessions, all in the receive area's context menu:
// long-session mode, time stamps and the quiet gap, the hex dump view, recording to a file,
// and reopening the port when its adapter returns after being unplugged. They are kept in
// the settings beside the window's twenty values.

#include "assistant_page.h"
#include "dialogs.h"
#include "receive_recorder.h"
#include "settings_store.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPlainTextEdit>
#include <memory>

namespace {

constexpr int kQuietGapChoices[] = {5, 10, 20, 50, 100, 200, 500, 1000};
constexpr int kLongestQuietGapMs = 60000;

QAction* option(QObject* owner, const char* name, const QString& text) {
    auto* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    return action;
}

// The switches of the menu by their settings values.
struct SessionOption {
    const char* name;
    QAction* AssistantPage::*action;
};
constexpr SessionOption kSessionOptions[] = {
    {"LongSession", &AssistantPage::LongSessionAction},
    {"TimeStamps", &AssistantPage::TimeStampsAction},
    {"HexDump", &AssistantPage::HexDumpAction},
    {"RecordRaw", &AssistantPage::RecordRawAction},
    {"Reconnect", &AssistantPage::ReconnectAction},
};
const QString kQuietGapValue = QStringLiteral("QuietGapMs");
const QString kRecordFileValue = QStringLiteral("RecordFile");

} // namespace

void AssistantPage::buildSessionOptions() {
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

void AssistantPage::connectSessionHandlers() {
    // Toggled, not triggered: a restored setting runs the handler as a click does.
    for (QAction* view : {LongSessionAction, TimeStampsAction, HexDumpAction})
        connect(view, &QAction::toggled, this, &AssistantPage::sessionOptionChanged);
    connect(quietGapChoices_, &QActionGroup::triggered, this,
            [this](QAction* choice) { setQuietGapMs(choice->data().toInt()); });
    connect(RecordAction, &QAction::triggered, this, &AssistantPage::RecordActionClick);
    connect(RecordRawAction, &QAction::toggled, this, [this] {
        // The file goes on in the chosen form from here.
        if (recording()) setRecordFile(RecordFile);
    });
    connect(ReconnectAction, &QAction::toggled, this, [this](bool on) {
        if (!on) giveUpWaitingForAdapter();
    });
    connect(recorder_, &ReceiveRecorder::failed, this, &AssistantPage::recordingFailed);
}

QMenu* AssistantPage::createReceiveAreaMenu() {
    // The text box's own menu speaks the toolkit's language; these two are all it offers a
    // read-only box.
    auto* menu = new QMenu(Memo1);
    QAction* copy = menu->addAction(QStringLiteral("复制"), Memo1, &QPlainTextEdit::copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(Memo1->textCursor().hasSelection());
    QAction* selectAll = menu->addAction(QStringLiteral("全选"), Memo1, &QPlainTextEdit::selectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);
    // The receive area shows the ISP page's messages too; the options belong to the assistant.
    if (!host_.assistantShown()) return menu;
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
    menu->addSeparator();
    menu->addAction(PlotViewAction);
    return menu;
}

void AssistantPage::sessionOptionChanged() {
    recorder_->setTextFormat(receiveViewFormat());
    if (host_.assistantShown()) renderReceivedLog(true);
}

void AssistantPage::setQuietGapMs(int ms) {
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

bool AssistantPage::recording() const {
    return recorder_->active();
}

void AssistantPage::flushRecording() {
    recorder_->flush(2000);
}

void AssistantPage::RecordActionClick() {
    if (!RecordAction->isChecked()) {
        setRecordFile(QString());
        return;
    }
    const QString path = platform::dialogs().appendFileName(
        window(), QStringLiteral("记录到文件（追加在文件末尾）"), RecordFile,
        QStringLiteral("Txt (*.txt);;Log (*.log);;ALL (*)"));
    if (path.isEmpty()) {
        RecordAction->setChecked(recording());
        return;
    }
    setRecordFile(path);
}

bool AssistantPage::setRecordFile(const QString& path) {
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
        platform::showMessage(window(),
                              QStringLiteral("无法打开记录文件 ！\r%1（%2）").arg(path, reason));
    return started;
}

void AssistantPage::recordingFailed(const QString& path, const QString& reason) {
    RecordFile.clear();
    RecordAction->setChecked(false);
    platform::showMessage(
        window(), QStringLiteral("写入记录文件失败，已停止记录 ！\r%1（%2）").arg(path, reason));
}

// ---- Settings ----

void AssistantPage::readSessionOptions(const platform::SettingsStore& store) {
    for (const SessionOption& option : kSessionOptions)
        if (const auto on = store.readBool(QString::fromLatin1(option.name)))
            (this->*option.action)->setChecked(*on);
    if (const auto gap = store.readInteger(kQuietGapValue)) setQuietGapMs(*gap);
    // Recording starts last, in the form the options above chose.
    const QString recordFile = store.readString(kRecordFileValue).value_or(QString());
    if (!recordFile.isEmpty()) setRecordFile(recordFile);
    // The plot's values after them, each on its own.
    readPlotOptions(store);
    readSendOptions(store);
}

void AssistantPage::writeSessionOptions(platform::SettingsStore& store) const {
    for (const SessionOption& option : kSessionOptions)
        store.writeBool(QString::fromLatin1(option.name), (this->*option.action)->isChecked());
    store.writeInteger(kQuietGapValue, QuietGapMs);
    store.writeString(kRecordFileValue, RecordFile);
    if (plotKeysWritten(store)) assistant::writePlotOptions(store, plotOptions_);
    writeSendOptions(store);
}
