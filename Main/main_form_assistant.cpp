// The serial debugging assistant: port panel, transmit path and receive display.

#include "artwork.h"
#include "dialogs.h"
#include "gbk.h"
#include "main_form.h"
#include "port_map.h"
#include "port_refusal.h"
#include "port_watcher.h"
#include "receive_area.h"
#include "receive_recorder.h"
#include "virtual_keys.h"
#include "widgets/status_line.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <limits>

namespace {

// Index of the assistant tab in RzPageControl1; received data and timed sends are acted on only
// while this tab is current.
constexpr int kAssistantPage = 1;
// In normal mode, once the received count passes this many bytes, the log and the view are cleared
// whole through BitBtn5Click.
constexpr qsizetype kReceivedLogLimit = 9999;
// Long-session mode: the newest bytes kept to draw the view again (when its form changes),
// and the most text the view holds; each is cut back by its slack at once, not byte by byte.
constexpr qsizetype kLongLogBytes = 1024 * 1024;
// With these values the log grows to 1,114,112 bytes and is then cut back to 1,048,576, so a cut
// happens once every 65,536 bytes at most.
constexpr qsizetype kLongLogSlack = 64 * 1024;
constexpr qsizetype kViewChars = 1024 * 1024;
constexpr qsizetype kViewSlack = 32 * 1024;
// SendHex writes its bytes in slices of this size: 120,000 bytes go out as 50,000, 50,000 and
// 20,000.
constexpr qsizetype kHexPieceBytes = 50000;
// The send area holds text a person reads and edits; larger files are refused.
constexpr qint64 kSendAreaFileLimit = 1024 * 1024;

const QString kOpenFailure =
    QStringLiteral("当前串口号已经被占用，或其它错误 ！\r请选择其它串口，或检查串口设置是否正确。");
const QString kWriteFailure =
    QStringLiteral("当前串口号操作错误 ！\r请选择其它串口，或检查串口是否已经无效。");

// A list without a selection (only a damaged setting can cause one) counts as its first item.
int selectedIndex(const QComboBox* list) {
    // currentIndex is -1 with no selection; clamping it keeps the enum casts and item lookups at
    // index 0 or above.
    return std::max(0, list->currentIndex());
}

// Returns -1 for any character that is not a hex digit, which SendHex then skips.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of an edit box as the byte string a Windows control hands out: CR LF line ends.
QByteArray crlfBytes(const QString& text) {
    // For example, "ab\ncd" becomes "ab\r\ncd" before it is converted to GBK bytes.
    QString withCrLf = text;
    withCrLf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return platform::toGbk(withCrLf);
}

} // namespace

void TMainForm::connectAssistantHandlers() {
    connect(BitBtn3, &QPushButton::clicked, this, &TMainForm::BitBtn3Click);
    // All five port-setting lists share one handler, which reopens an open port with the new
    // settings.
    for (QComboBox* list : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5})
        connect(list, &QComboBox::activated, this, &TMainForm::ComboBox1Change);
    connect(CheckBox3, &QCheckBox::toggled, this, &TMainForm::CheckBox3Click);
    connect(CheckBox4, &QCheckBox::toggled, this, &TMainForm::CheckBox4Click);
    connect(BitBtn10, &QPushButton::clicked, this, &TMainForm::BitBtn10Click);

    connect(BitBtn4, &QPushButton::clicked, this, &TMainForm::BitBtn4Click);
    connect(CheckHexTXD, &QCheckBox::toggled, this, &TMainForm::CheckHexTXDClick);
    connect(CheckBox5, &QCheckBox::toggled, this, &TMainForm::CheckBox5Click);
    // Timer1 drives the repeated send that CheckBox5 and Edit1 set up.
    connect(Timer1, &platform::FormTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(Edit1); });
    connect(BitBtn6, &QPushButton::clicked, this, &TMainForm::BitBtn6Click);
    connect(BitBtn8, &QPushButton::clicked, this, &TMainForm::BitBtn8Click);
    // Memo2's key presses go to the window's event filter.
    Memo2->installEventFilter(this);

    connect(CheckHexRXD, &QCheckBox::toggled, this, &TMainForm::CheckHexRXDClick);
    connect(BitBtn5, &QPushButton::clicked, this, &TMainForm::BitBtn5Click);
    connect(BitBtn9, &QPushButton::clicked, this, &TMainForm::BitBtn9Click);
    // Assigning OnReceiveData replaces whatever handler it held before.
    ComDriver->OnReceiveData = [this](TNoxCommDriver* sender, const void* bytes,
                                      std::int32_t size) {
        ComDriverReceiveData(sender, bytes, size);
    };
    refreshPortDescriptions();
    // Adapters plugged in or out: the lists' meanings change; an open port stays open unless
    // its own adapter went away (main_form_session.cpp).
    portWatcher_ = new platform::PortWatcher(this);
    connect(portWatcher_, &platform::PortWatcher::portsChanged, this, &TMainForm::portsChanged);
    connect(ComDriver, &TNoxCommDriver::lineFailed, this, &TMainForm::assistantLineFailed);

    // A single-shot refresh: the first block to arrive starts it, and later blocks that arrive
    // before it fires are drawn by the same refresh.
    receiveRefresh_ = new QTimer(this);
    receiveRefresh_->setSingleShot(true);
    receiveRefresh_->setInterval(kReceiveRefreshMs);
    connect(receiveRefresh_, &QTimer::timeout, this, [this] { renderReceivedLog(false); });
    connectSessionHandlers();
}

bool TMainForm::receiveRefreshPending() const {
    return receiveRefresh_->isActive();
}

// ---- Port panel ----

void TMainForm::refreshPortDescriptions() {
    // ports is indexed by list position, so assignPorts must return at least kPortNameCount
    // entries.
    const QList<platform::PortAssignment> ports = platform::assignPorts();
    for (int i = 0; i < platform::kPortNameCount; ++i) {
        const QString meaning = platform::portDescription(i, ports[i]);
        // A name kept for an adapter that is unplugged shows greyed in both lists.
        const bool absent = ports[i].remembered && !ports[i].connected;
        for (QComboBox* list : {ComboBox1, ComboBox6}) {
            list->setItemData(i, meaning, Qt::ToolTipRole);
            // An empty QVariant clears the grey, so a reconnected adapter returns to the normal
            // colour.
            list->setItemData(i, absent ? QVariant(QColor(Qt::gray)) : QVariant(),
                              Qt::ForegroundRole);
        }
    }
    // Each list's own tooltip shows the meaning of the port it has selected.
    for (QComboBox* list : {ComboBox1, ComboBox6})
        list->setToolTip(list->itemData(selectedIndex(list), Qt::ToolTipRole).toString());
}

bool TMainForm::ComPort_Open() {
    if (openComDriver()) return true;
    // The message adds the driver's reason for refusing the selected port.
    platform::showMessage(this,
                          platform::withPortRefusalReason(kOpenFailure, selectedIndex(ComboBox1),
                                                          ComDriver->openFailure()));
    return false;
}

bool TMainForm::openComDriver() {
    // PortOpened is first taken from the driver, so after a failed OpenPort it still tells whether
    // the driver holds a port.
    PortOpened = ComDriver->IsOpen();
    // List positions map straight onto the driver's enums, so the item order of each list must
    // match its enum's order.
    ComDriver->setComPort(static_cast<TComPortNumber>(selectedIndex(ComboBox1)));
    ComDriver->setComPortSpeed(static_cast<TComPortBaudRate>(selectedIndex(ComboBox2)));
    ComDriver->setComPortDataBits(static_cast<TComPortDataBits>(selectedIndex(ComboBox3)));
    ComDriver->setComPortStopBits(static_cast<TComPortStopBits>(selectedIndex(ComboBox4)));
    ComDriver->setComPortParity(static_cast<TComPortParity>(selectedIndex(ComboBox5)));
    ComDriver->RxAccumCount = 0;
    refreshPortDescriptions();
    // All settings are applied before opening, so OpenPort uses the lists' current choice.
    if (!ComDriver->OpenPort()) return false;
    PortOpened = true;
    setPortLamp(true);
    return true;
}

bool TMainForm::ComPort_Close() {
    setPortLamp(false);
    // repaint draws the red lamp at once, before ClosePort runs.
    repaint();
    // Only a port this window opened is closed; the recorder's line is finished either way.
    if (PortOpened) {
        PortOpened = false;
        ComDriver->ClosePort();
    }
    // The record file is complete whenever the port is closed.
    recorder_->finishLine();
    return true;
}

void TMainForm::BitBtn3Click() {
    // The caption holds the port state: "打开串口" means the port is closed.
    if (BitBtn3->text() == QStringLiteral("打开串口")) {
        if (!ComPort_Open()) return;
        BitBtn3->setText(QStringLiteral("关闭串口"));
        // After opening, the DTR and RTS boxes are applied to the new port, the timed send is set
        // up again, and the sent count restarts.
        CheckBox3Click();
        CheckBox4Click();
        CheckBox5Click();
        SentCount = 0;
        setStatusText(1, QStringLiteral("S:0"));
    } else {
        BitBtn3->setText(QStringLiteral("打开串口"));
        stopWaitingForAdapter();
        ComPort_Close();
    }
}

void TMainForm::ComboBox1Change() {
    // Mirrors the choice to the ISP page; setCurrentIndex fires no activated handler there.
    ComboBox6->setCurrentIndex(ComboBox1->currentIndex());
    ComboBox7->setCurrentIndex(ComboBox2->currentIndex());
    refreshPortDescriptions();
    if (PortOpened) {
        // Closing and then opening applies the changed settings to the port that is already in
        // use.
        ComPort_Close();
        ComPort_Open();
    }
}

void TMainForm::CheckBox3Click() {
    // Lines are set only on an open port; BitBtn3Click applies them again right after opening.
    if (PortOpened) ComDriver->SetDTRLine(CheckBox3->isChecked());
}

void TMainForm::CheckBox4Click() {
    if (PortOpened) ComDriver->SetRTSLine(CheckBox4->isChecked());
}

void TMainForm::BitBtn10Click() {
    // Panel1 and Memo1 swap visibility, so exactly one of them shows afterwards.
    Panel1->setVisible(!Panel1->isVisible());
    Memo1->setVisible(!Panel1->isVisible());
}

// ---- Transmit path ----

void TMainForm::closeAfterWriteFailure() {
    // Closing before the message means the user already sees the port closed and the button reset.
    ComPort_Close();
    BitBtn3->setText(QStringLiteral("打开串口"));
    platform::showMessage(this, kWriteFailure);
}

bool TMainForm::sendBytes(const QByteArray& bytes) {
    const std::int32_t result =
        ComDriver->WriteBytes(bytes.constData(), static_cast<std::int32_t>(bytes.size()));
    // Only the driver's stopped result counts as a failure; any other result is taken as sent.
    return result != TNoxCommDriver::kPortStoppedTakingData;
}

void TMainForm::BitBtn4Click() {
    if (!PortOpened) return;
    if (CheckHexTXD->isChecked()) {
        // In hex mode, CR LF and every other non-hex character are dropped by SendHex, and
        // CheckBox7's line end is not added.
        SendHex(crlfBytes(Memo2->toPlainText()));
    } else {
        QByteArray text = crlfBytes(Memo2->toPlainText());
        if (CheckBox7->isChecked()) text += "\r\n";
        if (ComDriver->WriteText(text) == TNoxCommDriver::kPortStoppedTakingData)
            closeAfterWriteFailure();
        // The count is taken from the area's text alone, so the two bytes CheckBox7 adds are not
        // counted.
        SentCount += static_cast<std::int32_t>(crlfBytes(Memo2->toPlainText()).size());
        setStatusText(1, QStringLiteral("S:%1").arg(SentCount));
    }
    // CheckBox8 empties the send area after each send, in either mode.
    if (CheckBox8->isChecked()) Memo2->clear();
}

void TMainForm::SendHex(const QByteArray& Text) {
    QByteArray bytes;
    bytes.reserve(Text.size() / 2);
    // high holds a pair's first digit, or -1 when none is waiting. Digits pair up across any
    // separators, so "4 1" and "41" both send 0x41, and a final unpaired digit is dropped.
    int high = -1;
    for (const char c : Text) {
        const int value = hexValue(c);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.append(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    // Long texts go out in pieces of the send buffer's size, in order, until one fails.
    for (qsizetype at = 0; at < bytes.size(); at += kHexPieceBytes) {
        if (!sendBytes(bytes.mid(at, kHexPieceBytes))) {
            closeAfterWriteFailure();
            break;
        }
    }
    SentCount += static_cast<std::int32_t>(bytes.size());
    setStatusText(1, QStringLiteral("S:%1").arg(SentCount));
}

void TMainForm::CheckHexTXDClick() {
    // Hex sends use neither key echo nor the added line end, so those boxes are greyed out.
    CheckBox6->setEnabled(!CheckHexTXD->isChecked());
    CheckBox7->setEnabled(!CheckHexTXD->isChecked());
}

void TMainForm::CheckBox5Click() {
    Edit1->setEnabled(!CheckBox5->isChecked());
    Label8->setEnabled(!CheckBox5->isChecked());
    if (CheckBox5->isChecked()) {
        bool ok = false;
        // A value that is not a number keeps Timer1's previous interval; Edit1Change keeps the
        // field from being empty or "0".
        const int period = Edit1->text().toInt(&ok);
        if (ok) Timer1->setInterval(period);
        Timer1->setEnabled(true);
    } else {
        Timer1->setEnabled(false);
    }
}

void TMainForm::Timer1Timer() {
    // Timed sends pause while another page is shown, though the timer keeps running.
    if (RzPageControl1->currentIndex() == kAssistantPage) BitBtn4Click();
}

void TMainForm::Edit1Change(QLineEdit* Sender) {
    // An empty field or "0" becomes "1", so the repeat period is never zero.
    if (Sender->text().isEmpty()) Sender->setText(QStringLiteral("1"));
    if (Sender->text() == QStringLiteral("0")) Sender->setText(QStringLiteral("1"));
}

void TMainForm::Memo2KeyDown(int Key) {
    if (CheckBox6->isChecked()) {
        // Each key sends only the low byte of its key code, while CheckBox6 is ticked; the sent
        // count is not changed.
        const char code = static_cast<char>(Key & 0xFF);
        ComDriver->WriteText(QByteArray(1, code));
    }
    if (CheckBox8->isChecked()) Memo2->clear();
}

void TMainForm::BitBtn6Click() {
    const QString path = platform::dialogs().openFileName(this, QString(), QString(),
                                                          QStringLiteral("TXT (*.TXT);;ALL (*.*)"));
    if (path.isEmpty()) return;
    QFile file(path);
    // The size is checked before opening; QFile::size gives 0 for a missing file, so the open
    // below reports that case.
    if (file.size() > kSendAreaFileLimit) {
        platform::showMessage(this, QStringLiteral("文件太大，发送区最多读入 1 MB ！\r") + path);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        platform::showMessage(this, QStringLiteral("无法读取文件 ！\r") + path);
        return;
    }
    QByteArray content = file.readAll();
    // The text stops at the first zero byte.
    const qsizetype zero = content.indexOf('\0');
    if (zero >= 0) content.truncate(zero);
    // CR, LF and CR LF all end a line; the area keeps one kind of line break.
    QString text = platform::fromGbk(content);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Memo2->setToolTip(QFileInfo(path).absoluteFilePath());
    Memo2->setPlainText(text);
}

void TMainForm::BitBtn8Click() {
    Memo2->clear();
    SentCount = 0;
    setStatusText(1, QStringLiteral("S:0"));
}

// ---- Receive display ----

void TMainForm::ComDriverReceiveData(TNoxCommDriver*, const void* DataPtr, std::int32_t DataSize) {
    // Bytes that arrive while another page is shown are dropped: they are neither logged nor
    // recorded.
    if (RzPageControl1->currentIndex() != kAssistantPage || DataSize <= 0) return;
    const auto* bytes = static_cast<const char*>(DataPtr);
    // receiveClock_ can be replaced through setReceiveClock, so the times stamped here come from
    // whatever clock is set.
    const qint64 now = receiveClock_();
    // The record file takes every byte before the log may be emptied below.
    recorder_->take(bytes, DataSize, now);
    // Each arrival records where its bytes begin in the whole stream and when they came. With
    // logStart_ at 100 and 20 bytes logged, this block begins at 120.
    arrivals_.push_back({logStart_ + ReceivedLog.size(), now});
    ReceivedLog.append(bytes, DataSize);
    ReceivedCount += DataSize;
    // Long-session mode trims the log; otherwise passing the limit clears everything, including
    // the block just added.
    if (LongSessionAction->isChecked())
        keepNewestReceived();
    else if (ReceivedCount > kReceivedLogLimit)
        BitBtn5Click();
    setStatusText(2, QStringLiteral("R:%1").arg(ReceivedCount));
    // Laying out text costs far more than logging bytes: blocks that arrive close together
    // are shown by one refresh, so a fast stream cannot keep the window busy.
    if (!receiveRefresh_->isActive()) receiveRefresh_->start();
}

void TMainForm::keepNewestReceived() {
    // For example, a log of 1,114,113 bytes drops 65,537 and keeps 1,048,576. logStart_ advances
    // by the same amount, so the stream positions in arrivals_ stay valid.
    if (ReceivedLog.size() <= kLongLogBytes + kLongLogSlack) return;
    const qsizetype drop = ReceivedLog.size() - kLongLogBytes;
    ReceivedLog.remove(0, drop);
    logStart_ += drop;
    // An arrival goes only when the next one also begins at or before the new start, so the first
    // kept arrival still covers the log's first byte.
    while (arrivals_.size() > 1 && arrivals_[1].at <= logStart_)
        arrivals_.pop_front();
}

void TMainForm::CheckHexRXDClick() {
    // The recorder's format follows the view, and the view is drawn again from scratch in the new
    // form.
    recorder_->setTextFormat(receiveViewFormat());
    renderReceivedLog(true);
}

receive::ViewFormat TMainForm::receiveViewFormat() const {
    receive::ViewFormat format;
    // The hex-dump action wins over the hex box.
    format.form = HexDumpAction->isChecked() ? receive::ViewForm::HexDump
                  : CheckHexRXD->isChecked() ? receive::ViewForm::Hex
                                             : receive::ViewForm::Text;
    format.timeStamps = TimeStampsAction->isChecked();
    format.quietGapMs = QuietGapMs;
    // zeroMark carries long-session mode in the format, so switching the mode also forces a new
    // rendering.
    format.zeroMark = LongSessionAction->isChecked();
    return format;
}

// Where a rendering from scratch begins: the whole log, or in long-session mode as much of
// its end as the view keeps, from a point where a line or a row begins.
qint64 TMainForm::renderStart(const receive::ViewFormat& format) const {
    const qint64 logEnd = logStart_ + ReceivedLog.size();
    if (!format.zeroMark) return logStart_;
    // Estimated view characters per received byte for each form, indexed by the enum's value; time
    // stamps add one per byte.
    static constexpr double kCharsPerByte[] = {1.0, 3.0, 5.0}; // text, hex, hex dump
    const double perByte =
        kCharsPerByte[static_cast<int>(format.form)] + (format.timeStamps ? 1 : 0);
    // In text form without stamps, the start is 1,015,808 bytes back from the end. In hex with
    // stamps it is a quarter of that, 253,952 bytes.
    qint64 from =
        std::max(logStart_, logEnd - static_cast<qint64>((kViewChars - kViewSlack) / perByte));
    if (from == logStart_) return from;
    // Rounds up to a multiple of 16 so a dump row begins there; 1,000 becomes 1,008.
    if (format.form == receive::ViewForm::HexDump) return std::min(logEnd, (from + 15) / 16 * 16);
    if (format.form == receive::ViewForm::Text) {
        const qsizetype lineEnd = ReceivedLog.indexOf('\n', from - logStart_);
        // Starts just after the next line end if it lies within 4,096 bytes; otherwise the view
        // begins mid-line.
        if (lineEnd >= 0 && lineEnd - (from - logStart_) < 4096) return logStart_ + lineEnd + 1;
        return from;
    }
    // Hex form starts where a received piece begins; if no piece begins past the cut, it starts at
    // the cut itself.
    for (const Arrival& arrival : arrivals_)
        if (arrival.at >= from) return arrival.at;
    return from;
}

void TMainForm::renderReceivedLog(bool fromScratch) {
    const receive::ViewFormat format = receiveViewFormat();
    QTextDocument* document = Memo1->document();
    const qint64 logEnd = logStart_ + ReceivedLog.size();
    // Appending goes on only if nothing else changed the view: the same format, the same document
    // revision and a shown position still inside the log. Anything else redraws from renderStart.
    const bool canAppend = !fromScratch && rendering_.valid && rendering_.format == format &&
                           rendering_.documentRevision == document->revision() &&
                           rendering_.shownUpTo >= logStart_ && rendering_.shownUpTo <= logEnd;
    if (!canAppend) {
        const qint64 from = renderStart(format);
        rendering_ = ReceiveRendering{};
        rendering_.format = format;
        rendering_.shownUpTo = from;
        // The formatter's state carries across refreshes, so appended pieces continue where the
        // last refresh stopped.
        viewFormatter_ = receive::Formatter(format, from);
        Memo1->clear();
        // The dump's columns line up only in a font of equal widths.
        const QFont font = format.form == receive::ViewForm::HexDump ? artwork::fixedFont(14)
                                                                     : artwork::windowFont(14);
        if (Memo1->font() != font) Memo1->setFont(font);
    }
    receive::TextEdit edit;
    // Each piece goes in with the time it arrived.
    for (std::size_t i = 0; i < arrivals_.size(); ++i) {
        // Each piece ends where the next arrival begins, and the last at the log's end; the part
        // already shown is skipped through shownUpTo.
        const qint64 pieceEnd = i + 1 < arrivals_.size() ? arrivals_[i + 1].at : logEnd;
        const qint64 from = std::max(arrivals_[i].at, rendering_.shownUpTo);
        if (from >= pieceEnd) continue;
        viewFormatter_.feed(ReceivedLog.constData() + (from - logStart_), pieceEnd - from,
                            arrivals_[i].ms, edit);
    }
    rendering_.shownUpTo = logEnd;

    receive_area::Rows rows;
    if (format.form == receive::ViewForm::Hex) {
        // One long paragraph would be laid out again whole at every refresh; rows of the
        // box's width look the same and cost only the last row.
        const int cell = std::max(1, Memo1->fontMetrics().horizontalAdvance(QStringLiteral("00 ")));
        // For a viewport 600 pixels wide and 24-pixel cells, a row holds 25 cells, which is 75
        // characters.
        rows = {std::max(1, Memo1->viewport()->width() / cell) * 3, true};
    } else if (format.form == receive::ViewForm::HexDump) {
        rows = {std::numeric_limits<int>::max(), false}; // a dump row is short
    }
    receive_area::apply(Memo1, edit, rows);
    // Long-session mode also caps the document's text.
    if (format.zeroMark) receive_area::keepNewest(Memo1, kViewChars, kViewSlack);
    rendering_.valid = true;
    // The revision is taken after all edits, so the next refresh can tell whether anything else
    // has touched Memo1.
    rendering_.documentRevision = document->revision();
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

QString TMainForm::receiveAreaText() const {
    return receive_area::text(Memo1);
}

void TMainForm::BitBtn5Click() {
    // Stops a pending refresh that would otherwise draw from the emptied log.
    receiveRefresh_->stop();
    ReceivedLog.clear();
    arrivals_.clear();
    // With the log and arrivals empty, stream positions start again from 0.
    logStart_ = 0;
    Memo1->clear();
    rendering_ = ReceiveRendering{};
    ReceivedCount = 0;
    setStatusText(2, QStringLiteral("R:0"));
}

void TMainForm::BitBtn9Click() {
    QString path =
        platform::dialogs().saveFileName(this, QString(), QString(), QStringLiteral("Txt (*.Txt)"));
    if (path.isEmpty()) return;
    // ".Txt" is added only when the chosen name has no suffix.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".Txt");
    QFile file(path);
    // Saves the view's text, not the raw bytes, as GBK with CR LF line ends.
    const QByteArray bytes = crlfBytes(receiveAreaText());
    // A failure to open, to write every byte or to flush gives the same message.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        platform::showMessage(this, QStringLiteral("无法创建文件 “%1” ！").arg(path));
    }
}
