// What the assistant appends to what it sends (a checksum after hex, a line end after text),
// and the send list: its editor, its panel, F1..F12 and sending the items in order. All in
// the send area's context menu, kept in the settings beside the long-session options.

#include "assistant_page.h"
#include "dialogs.h"
#include "send_list_dialog.h"
#include "send_list_panel.h"
#include "settings_store.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QInputDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <memory>

namespace {

// Twelve shortcuts, F1 to F12; key n sends list item n, counting from 0.
constexpr int kFunctionKeys = 12;
// If any of these keys is found in the settings, the send options count as stored before, and
// writeSendOptions then writes them back even when they equal the defaults.
const QStringList kSendKeys{QStringLiteral("SendChecksum"), QStringLiteral("SendChecksumFrom"),
                            QStringLiteral("SendLineEnd"), QStringLiteral("SendListPanel")};
// Settings group that holds the send list; whether it exists decides sendListSeen_.
const QString kSendListGroup = QStringLiteral("SendList");

} // namespace

// Creates the sequence timer and the twelve F-key shortcuts, all disabled until updateFunctionKeys
// enables the ones with a list item behind them. Must run before connectSendHandlers, which
// connects the timer made here.
void AssistantPage::buildSendOptions() {
    sequenceTimer_ = new QTimer(this);
    sequenceTimer_->setSingleShot(true);
    for (int key = 0; key < kFunctionKeys; ++key) {
        // Relies on the F-key codes being consecutive: key 2 gives F3.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + key), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this, key] {
            // The shortcut works across the whole window, so it sends only while the assistant
            // page is shown.
            if (host_.assistantShown()) sendListItem(key);
        });
        functionKeys_ << shortcut;
    }
    Memo2->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Wires the send area's context menu, the "按键即发" box and the sequence timer; sequenceTimer_ must
// already exist.
void AssistantPage::connectSendHandlers() {
    connect(Memo2, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu is built afresh for each request so its checks match the current options, and
        // unique_ptr deletes it once exec returns.
        std::unique_ptr<QMenu> menu(createSendAreaMenu());
        menu->exec(Memo2->viewport()->mapToGlobal(at));
    });
    // "按键即发" sends every key, F-keys included.
    connect(CheckBox6, &QCheckBox::toggled, this, &AssistantPage::updateFunctionKeys);
    connect(sequenceTimer_, &QTimer::timeout, this, &AssistantPage::sendNextInSequence);
}

SendListPanel* AssistantPage::ensureSendListPanel() {
    if (sendListPanel_) return sendListPanel_;
    // A tool window of the main window, made when first asked for: the page's own children
    // keep their design places.
    QWidget* frame = window();
    // The panel gets a copy of the list now; setSendList passes it later changes.
    sendListPanel_ = new SendListPanel(frame);
    sendListPanel_->setItems(sendList_);
    connect(sendListPanel_, &SendListPanel::itemClicked, this,
            [this](int index) { sendListItem(index); });
    connect(sendListPanel_, &SendListPanel::sequenceRequested, this,
            &AssistantPage::startSendSequence);
    connect(sendListPanel_, &SendListPanel::stopRequested, this, &AssistantPage::stopSendSequence);
    connect(sendListPanel_, &SendListPanel::editRequested, this, &AssistantPage::SendListEditClick);
    // Shown with the window when the settings asked for it before the window was on screen.
    if (frame != this) frame->installEventFilter(this);
    return sendListPanel_;
}

// Returns a new menu that the caller owns: the edit's standard entries, then the checksum and
// line-end submenus with the current choice checked, then the send list entries.
QMenu* AssistantPage::createSendAreaMenu() {
    QMenu* menu = Memo2->createStandardContextMenu();
    menu->addSeparator();
    QMenu* checksums = menu->addMenu(QStringLiteral("HEX发送校验"));
    // The group makes the choices exclusive; it is a child of the submenu, so it goes when the
    // menu is deleted.
    auto* checksumGroup = new QActionGroup(checksums);
    const auto addChecksum = [&](sending::Checksum checksum) {
        QAction* choice =
            checksums->addAction(sending::checksumLabel(checksum), this, [this, checksum] {
                // Picking an algorithm keeps the current start byte.
                setSendChecksum(checksum, sendOptions_.checksumFrom);
            });
        choice->setCheckable(true);
        choice->setChecked(sendOptions_.checksum == checksum);
        choice->setData(sending::checksumName(checksum));
        checksumGroup->addAction(choice);
    };
    addChecksum(sending::Checksum::None);
    for (const sending::ChecksumEntry& entry : sending::checksumTable())
        addChecksum(entry.checksum);
    checksums->addSeparator();
    checksums->addAction(QStringLiteral("校验起始字节..."), this, [this] {
        bool ok = false;
        // Accepts 0 to 65535 in steps of 1; a cancelled dialog leaves ok false, and nothing
        // changes.
        const int from = QInputDialog::getInt(window(), QStringLiteral("校验起始字节"),
                                              QStringLiteral("从第几个字节开始校验（从 0 数起）："),
                                              sendOptions_.checksumFrom, 0, 65535, 1, &ok);
        if (ok) setSendChecksum(sendOptions_.checksum, from);
    });
    QMenu* lineEnds = menu->addMenu(QStringLiteral("文本发送行尾"));
    auto* lineEndGroup = new QActionGroup(lineEnds);
    const auto addLineEnd = [&](sending::LineEnd lineEnd) {
        QAction* choice = lineEnds->addAction(sending::lineEndLabel(lineEnd), this,
                                              [this, lineEnd] { setSendLineEnd(lineEnd); });
        choice->setCheckable(true);
        choice->setChecked(sendOptions_.lineEnd == lineEnd);
        lineEndGroup->addAction(choice);
    };
    addLineEnd(sending::LineEnd::None);
    for (const sending::LineEndEntry& entry : sending::lineEndTable())
        addLineEnd(entry.lineEnd);
    menu->addSeparator();
    menu->addAction(QStringLiteral("多条发送…"), this, &AssistantPage::SendListEditClick);
    QAction* panel = menu->addAction(QStringLiteral("多条发送面板"), this,
                                     [this](bool on) { setSendListPanelShown(on); });
    panel->setCheckable(true);
    panel->setChecked(sendOptions_.listPanel);
    return menu;
}

void AssistantPage::setSendChecksum(sending::Checksum checksum, int from) {
    sendOptions_.checksum = checksum;
    // A negative start is stored as 0.
    sendOptions_.checksumFrom = std::max(from, 0);
}

void AssistantPage::setSendLineEnd(sending::LineEnd lineEnd) {
    sendOptions_.lineEnd = lineEnd;
}

// ---- The list ----

void AssistantPage::setSendList(std::vector<sending::ListItem> items) {
    // The items past kMaxListItems are dropped from the end.
    if (static_cast<int>(items.size()) > sending::kMaxListItems)
        items.resize(sending::kMaxListItems);
    // A running sequence stops first, since its next index could point past the new list.
    stopSendSequence();
    sendList_ = std::move(items);
    if (sendListPanel_) sendListPanel_->setItems(sendList_);
    updateFunctionKeys();
}

void AssistantPage::updateFunctionKeys() {
    // With "按键即发" checked every F-key is off; otherwise a list of 3 items enables F1 to F3 only.
    for (int key = 0; key < functionKeys_.size(); ++key)
        functionKeys_[key]->setEnabled(key < static_cast<int>(sendList_.size()) &&
                                       !CheckBox6->isChecked());
}

void AssistantPage::SendListEditClick() {
    SendListDialog dialog(sendList_, window());
    // A rejected dialog leaves the list as it was.
    if (dialog.exec() == QDialog::Accepted) setSendList(dialog.items());
}

void AssistantPage::setSendListPanelShown(bool shown) {
    // Kept even while the panel is hidden, so the choice is written to the settings.
    sendOptions_.listPanel = shown;
    if (!shown) {
        if (sendListPanel_) sendListPanel_->hide();
        return;
    }
    SendListPanel* panel = ensureSendListPanel();
    // The event filter that ensureSendListPanel installed shows the panel once the window appears.
    if (!window()->isVisible()) return; // shown with the window
    // Beside the window, where it hides nothing of it.
    if (!panel->isVisible()) panel->move(window()->frameGeometry().topRight() + QPoint(8, 0));
    panel->show();
}

bool AssistantPage::sendListItem(int index) {
    // Nothing is sent when the port is closed or the index lies outside the list.
    if (!PortOpened || index < 0 || index >= static_cast<int>(sendList_.size())) return false;
    const sending::ListItem& item = sendList_[static_cast<std::size_t>(index)];
    const QByteArray bytes = sending::itemBytes(item);
    const bool written =
        item.hex ? sendBytes(bytes)
                 : ComDriver->WriteText(bytes) != TNoxCommDriver::kPortStoppedTakingData;
    SentCount += static_cast<std::int32_t>(bytes.size());
    host_.setStatusText(1, QStringLiteral("S:%1").arg(SentCount));
    if (!written) {
        stopSendSequence();
        // The sequence is stopped before the port is closed.
        closeAfterWriteFailure();
    }
    return written;
}

void AssistantPage::startSendSequence(bool loop) {
    // With an empty list or a closed port nothing starts, and the panel is not marked as running.
    if (sendList_.empty() || !PortOpened) return;
    sequenceNext_ = 0;
    sequenceLoop_ = loop;
    if (sendListPanel_) sendListPanel_->setSequenceRunning(true);
    // The first item goes out at once, and each later one follows on the single-shot timer.
    sendNextInSequence();
}

void AssistantPage::stopSendSequence() {
    sequenceTimer_->stop();
    if (sendListPanel_) sendListPanel_->setSequenceRunning(false);
}

bool AssistantPage::sendSequenceRunning() const {
    return sequenceTimer_->isActive();
}

void AssistantPage::sendNextInSequence() {
    // Ends when the index has passed the list's end or a send fails.
    if (sequenceNext_ >= static_cast<int>(sendList_.size()) || !sendListItem(sequenceNext_)) {
        stopSendSequence();
        return;
    }
    // The delay belongs to the item just sent: it is the wait before the next item.
    const int delayMs = sendList_[static_cast<std::size_t>(sequenceNext_)].delayMs;
    // With 3 items, after sending index 2 the index becomes 3, the list size: without looping the
    // sequence stops, and with looping it wraps to 0 and waits item 2's delay.
    if (++sequenceNext_ == static_cast<int>(sendList_.size())) {
        if (!sequenceLoop_) {
            stopSendSequence();
            return;
        }
        sequenceNext_ = 0;
    }
    // A loop without delays still lets the window breathe between items.
    sequenceTimer_->start(std::max(delayMs, 1));
}

// ---- Settings ----

void AssistantPage::readSendOptions(const platform::SettingsStore& store) {
    // Finding any one of the keys is enough.
    sendOptionsSeen_ = std::any_of(kSendKeys.begin(), kSendKeys.end(), [&](const QString& key) {
        return store.readString(key).has_value();
    });
    sendOptions_ = assistant::readSendOptions(store, sendOptions_);
    // The list is read through a separate QSettings on the same ini file.
    QSettings settings(platform::SettingsStore::filePath(), QSettings::IniFormat);
    sendListSeen_ = settings.childGroups().contains(kSendListGroup);
    // Without the group, the current list stays as it is.
    if (sendListSeen_) setSendList(sending::readList(settings));
    // Applies the stored panel choice; the panel is created if asked for, and shown only once the
    // window is visible.
    setSendListPanelShown(sendOptions_.listPanel);
}

void AssistantPage::writeSendOptions(platform::SettingsStore& store) const {
    // A file that never held them keeps not holding them while they are left alone.
    if (sendOptionsSeen_ || sendOptions_ != assistant::SendOptions{})
        assistant::writeSendOptions(store, sendOptions_);
    // The list follows the same rule: it is written once it was seen in the file or once it holds
    // items.
    if (sendListSeen_ || !sendList_.empty()) {
        QSettings settings(platform::SettingsStore::filePath(), QSettings::IniFormat);
        sending::writeList(settings, sendList_);
    }
}
