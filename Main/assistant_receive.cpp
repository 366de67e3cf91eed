// The assistant's receive display: the log of received bytes, its rendering into the receive
// area as text, hex or a hex dump, the received counter, emptying and saving.

#include "artwork.h"
#include "assistant_page.h"
#include "dialogs.h"
#include "receive_area.h"
#include "receive_recorder.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <limits>

namespace {

constexpr qsizetype kReceivedLogLimit = 9999;
// Long-session mode: the newest bytes kept to draw the view again (when its form changes),
// and the most text the view holds; each is cut back by its slack at once, not byte by byte.
constexpr qsizetype kLongLogBytes = 1024 * 1024;
constexpr qsizetype kLongLogSlack = 64 * 1024;
constexpr qsizetype kViewChars = 1024 * 1024;
constexpr qsizetype kViewSlack = 32 * 1024;

} // namespace

void AssistantPage::ComDriverReceiveData(TNoxCommDriver*, const void* DataPtr,
                                         std::int32_t DataSize) {
    if (!host_.assistantShown() || DataSize <= 0) return;
    takeReceived(static_cast<const char*>(DataPtr), DataSize, receiveClock_());
}

void AssistantPage::takeReceived(const char* bytes, qsizetype count, qint64 arrivalMs) {
    // The record file takes every byte before the log may be emptied below.
    recorder_->take(bytes, count, arrivalMs);
    feedPlot(bytes, count, arrivalMs);
    arrivals_.push_back({logStart_ + ReceivedLog.size(), arrivalMs});
    ReceivedLog.append(bytes, count);
    ReceivedCount += count;
    if (LongSessionAction->isChecked())
        keepNewestReceived();
    else if (ReceivedCount > kReceivedLogLimit)
        BitBtn5Click();
    host_.setStatusText(2, QStringLiteral("R:%1").arg(ReceivedCount));
    // Laying out text costs far more than logging bytes: blocks that arrive close together
    // are shown by one refresh, so a fast stream cannot keep the window busy.
    if (!receiveRefresh_->isActive()) receiveRefresh_->start();
}

void AssistantPage::keepNewestReceived() {
    if (ReceivedLog.size() <= kLongLogBytes + kLongLogSlack) return;
    const qsizetype drop = ReceivedLog.size() - kLongLogBytes;
    ReceivedLog.remove(0, drop);
    logStart_ += drop;
    while (arrivals_.size() > 1 && arrivals_[1].at <= logStart_)
        arrivals_.pop_front();
}

bool AssistantPage::receiveRefreshPending() const {
    return receiveRefresh_->isActive();
}

void AssistantPage::CheckHexRXDClick() {
    recorder_->setTextFormat(receiveViewFormat());
    renderReceivedLog(true);
}

void AssistantPage::showReceivePlaceholder() {
    Memo1->setPlainText(QStringLiteral("接收区\r\n"));
}

receive::ViewFormat AssistantPage::receiveViewFormat() const {
    receive::ViewFormat format;
    format.form = HexDumpAction->isChecked() ? receive::ViewForm::HexDump
                  : CheckHexRXD->isChecked() ? receive::ViewForm::Hex
                                             : receive::ViewForm::Text;
    format.timeStamps = TimeStampsAction->isChecked();
    format.quietGapMs = QuietGapMs;
    format.zeroMark = LongSessionAction->isChecked();
    return format;
}

// Where a rendering from scratch begins: the whole log, or in long-session mode as much of
// its end as the view keeps, from a point where a line or a row begins.
qint64 AssistantPage::renderStart(const receive::ViewFormat& format) const {
    const qint64 logEnd = logStart_ + ReceivedLog.size();
    if (!format.zeroMark) return logStart_;
    static constexpr double kCharsPerByte[] = {1.0, 3.0, 5.0}; // text, hex, hex dump
    const double perByte =
        kCharsPerByte[static_cast<int>(format.form)] + (format.timeStamps ? 1 : 0);
    qint64 from =
        std::max(logStart_, logEnd - static_cast<qint64>((kViewChars - kViewSlack) / perByte));
    if (from == logStart_) return from;
    if (format.form == receive::ViewForm::HexDump) return std::min(logEnd, (from + 15) / 16 * 16);
    if (format.form == receive::ViewForm::Text) {
        const qsizetype lineEnd = ReceivedLog.indexOf('\n', from - logStart_);
        if (lineEnd >= 0 && lineEnd - (from - logStart_) < 4096) return logStart_ + lineEnd + 1;
        return from;
    }
    for (const Arrival& arrival : arrivals_)
        if (arrival.at >= from) return arrival.at;
    return from;
}

void AssistantPage::renderReceivedLog(bool fromScratch) {
    const receive::ViewFormat format = receiveViewFormat();
    QTextDocument* document = Memo1->document();
    const qint64 logEnd = logStart_ + ReceivedLog.size();
    const bool canAppend = !fromScratch && rendering_.valid && rendering_.format == format &&
                           rendering_.documentRevision == document->revision() &&
                           rendering_.shownUpTo >= logStart_ && rendering_.shownUpTo <= logEnd;
    if (!canAppend) {
        const qint64 from = renderStart(format);
        rendering_ = ReceiveRendering{};
        rendering_.format = format;
        rendering_.shownUpTo = from;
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
        rows = {std::max(1, Memo1->viewport()->width() / cell) * 3, true};
    } else if (format.form == receive::ViewForm::HexDump) {
        rows = {std::numeric_limits<int>::max(), false}; // a dump row is short
    }
    receive_area::apply(Memo1, edit, rows);
    if (format.zeroMark) receive_area::keepNewest(Memo1, kViewChars, kViewSlack);
    rendering_.valid = true;
    rendering_.documentRevision = document->revision();
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

QString AssistantPage::receiveAreaText() const {
    return receive_area::text(Memo1);
}

void AssistantPage::BitBtn5Click() {
    receiveRefresh_->stop();
    ReceivedLog.clear();
    arrivals_.clear();
    logStart_ = 0;
    Memo1->clear();
    rendering_ = ReceiveRendering{};
    ReceivedCount = 0;
    host_.setStatusText(2, QStringLiteral("R:0"));
}

void AssistantPage::BitBtn9Click() {
    QString path = platform::dialogs().saveFileName(window(), QString(), QString(),
                                                    QStringLiteral("Txt (*.Txt)"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".Txt");
    QFile file(path);
    const QByteArray bytes = crlfBytes(receiveAreaText());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        platform::showMessage(window(), QStringLiteral("无法创建文件 “%1” ！").arg(path));
    }
}
