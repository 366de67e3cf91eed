/*
 * Shows the events of one or more board downloads in one of three styles chosen by makeOutput:
 * plain prefixed lines for logs, progress bars redrawn in place on a terminal, or one JSON object
 * per line. Each style implements the same Output callbacks keyed by board index, and grows its
 * per-board vectors as boards appear. All text goes through writeText, which stops writing to a
 * stream once that stream's reader has gone. Free helpers measure columns, prefix lines, and
 * format durations, rates, ending sentences and the multi-board summary table that the styles
 * share.
 */
#include "output.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {

// Bar length in characters; filled cells are percent * 24 / 100, so 50% fills 12 cells.
constexpr int kBarWidth = 24;
// Columns a bar keeps for the stage before it shortens the port's name, and the fewest a
// shortened name keeps.
constexpr qsizetype kStageRoom = 16;
constexpr qsizetype kShortestName = 10;

// Boards without a result yet show as "running" in the summary and in JSON.
QString resultName(const BoardOutcome& state) {
    return state.result ? resultWord(*state.result) : QStringLiteral("running");
}

} // namespace

// Each UTF-16 unit at or above U+1100 counts as two columns, as CJK text takes on a terminal.
// "正在写RAM数据" measures 6 * 2 + 3 = 15 columns.
qsizetype columnsOf(const QString& text) {
    qsizetype columns = 0;
    for (const QChar c : text)
        columns += c.unicode() >= 0x1100 ? 2 : 1;
    return columns;
}

// At least one blank is always added, so a cell wider than its column still stays apart from the
// next one. "COM3" padded to 6 gets two blanks; "COM12345" gets one.
QString padColumns(const QString& text, qsizetype width) {
    return text + QString(std::max<qsizetype>(1, width - columnsOf(text)), QLatin1Char(' '));
}

namespace {

QString padded(const QString& text, qsizetype width) {
    return padColumns(text, width);
}

// Builds "chip: ID (name), boot loader V, clock X MHz (asked Y MHz)", leaving out each part the
// identity lacks. 11059200 Hz prints as "11.059". Without an identity the text is empty.
QString identityText(const BoardOutcome& s) {
    if (!s.identity) return {};
    QString text = QStringLiteral("chip: ") + s.identity->partId;
    if (!s.identity->partName.isEmpty()) text += QStringLiteral(" (%1)").arg(s.identity->partName);
    if (!s.identity->bootLoaderVersion.isEmpty())
        text += QStringLiteral(", boot loader %1").arg(s.identity->bootLoaderVersion);
    if (s.identity->reachedClockHz && s.identity->requestedClockHz)
        text += QStringLiteral(", clock %1 MHz (asked %2 MHz)")
                    .arg(*s.identity->reachedClockHz / 1e6, 0, 'f', 3)
                    .arg(*s.identity->requestedClockHz / 1e6, 0, 'f', 3);
    else if (s.identity->reachedClockHz) // a crystal, read from the chip's counts
        text += QStringLiteral(", clock %1 MHz").arg(*s.identity->reachedClockHz / 1e6, 0, 'f', 3);
    return text;
}

// Writes one prefixed line per event, for logs and pipes. It drops repeats so that a long download
// does not flood the output.
class PlainOutput : public Output {
public:
    PlainOutput(std::FILE* out, std::FILE* err, OutputOptions options)
        : out_(out), err_(err), options_(options) {}

    // quiet silences most events, but finished and summary still write, so each board's ending is
    // always recorded.
    void started(int, const BoardOutcome& s) override {
        if (options_.quiet) return;
        // A port name that means no device has no "on": the refusal says why next.
        line(s, s.devicePath.isEmpty() ? s.chip
                                       : QStringLiteral("%1 on %2").arg(s.chip, s.devicePath));
    }
    // The engines often show a stage and log it in the same words: say it once. A status
    // is what a bar would show: in a log each one is said once, without the dots some
    // engines animate it with every block, or a long download would fill the log with them.
    void status(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.quiet) return;
        // shownStatuses_ keeps every status a board has shown for the whole run, not only the last
        // one. A status that comes back later is therefore not written again.
        const QString still = withoutSpinner(text);
        if (size_t(board) >= shownStatuses_.size()) shownStatuses_.resize(size_t(board) + 1);
        if (shownStatuses_[size_t(board)].insert(still).second) onceInARow(board, s, still);
    }
    void logLine(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.quiet) return;
        onceInARow(board, s, text);
    }
    void identified(int board, const BoardOutcome& s) override {
        if (options_.quiet) return;
        onceInARow(board, s, identityText(s));
    }
    void blockStatus(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.trace) onceInARow(board, s, text);
    }
    void trace(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.trace) onceInARow(board, s, text);
    }
    void progress(int board, const BoardOutcome& s, double rate) override {
        if (options_.quiet) return;
        // lastTenth_ starts at -1, so the first positive percent is always written. After that, 5%
        // writes, 9% is skipped as the same tenth, and 10% writes again.
        if (s.percent <= 0) return; // the drop back to 0 as an engine ends says nothing
        // Every tenth of the way is enough in a log file.
        if (size_t(board) >= lastTenth_.size()) lastTenth_.resize(size_t(board) + 1, -1);
        const int tenth = s.percent / 10;
        if (tenth == lastTenth_[size_t(board)]) return;
        lastTenth_[size_t(board)] = tenth;
        QString text = QStringLiteral("%1%").arg(s.percent);
        if (rate > 0) text += QStringLiteral("  ") + rateText(rate);
        line(s, text);
    }
    void finished(int, const BoardOutcome& s) override { line(s, endingText(s)); }
    void summary(const std::vector<BoardOutcome>& boards, int) override {
        if (boards.size() > 1) writeText(out_, QStringLiteral("\n") + summaryTable(boards));
    }
    // Notes go to the error stream, apart from the per-board lines on out_.
    void note(const QString& text) override { writeText(err_, text + QLatin1Char('\n')); }

protected:
    // "正在写RAM数据 。。" -> "正在写RAM数据"
    static QString withoutSpinner(const QString& text) {
        // Strips trailing runs of ideographic full stops (U+3002), together with the blanks before
        // them. A text made only of such dots is kept as it is, so the line is never left empty.
        static const QRegularExpression spinner(QStringLiteral("(\\s*\u3002)+$"));
        QString still = text;
        still.remove(spinner);
        return still.isEmpty() ? text : still;
    }
    // A text equal to the last line written for this board is skipped, whichever callback it came
    // from.
    void onceInARow(int board, const BoardOutcome& s, const QString& text) {
        if (size_t(board) >= lastText_.size()) lastText_.resize(size_t(board) + 1);
        if (lastText_[size_t(board)] == text) return;
        lastText_[size_t(board)] = text;
        line(s, text);
    }
    void line(const BoardOutcome& s, const QString& text) {
        writeText(out_, prefixedLines(s.port + QStringLiteral(": "), text));
    }
    std::FILE* out_;
    std::FILE* err_;
    OutputOptions options_;
    std::vector<int> lastTenth_;
    std::vector<QString> lastText_;
    std::vector<std::set<QString>> shownStatuses_;
};

// One bar per board, redrawn in place; log lines scroll above the bars.
class TerminalOutput : public Output {
public:
    TerminalOutput(std::FILE* out, std::FILE* err, OutputOptions options)
        : out_(out), err_(err), options_(options) {}

    void started(int board, const BoardOutcome& s) override {
        bars_.resize(std::max(bars_.size(), size_t(board) + 1));
        rates_.resize(bars_.size(), 0);
        bars_[size_t(board)] = s;
        redraw();
    }
    void status(int board, const BoardOutcome& s, const QString&) override { update(board, s); }
    void logLine(int board, const BoardOutcome& s, const QString& text) override {
        bars_[size_t(board)] = s;
        // In quiet mode log lines are not printed, but the bar still takes the new state.
        if (options_.quiet)
            redraw();
        else
            above(prefixedLines(s.port + QStringLiteral(": "), text));
    }
    void identified(int board, const BoardOutcome& s) override {
        logLine(board, s, identityText(s));
    }
    void blockStatus(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.trace)
            logLine(board, s, text);
        else
            update(board, s);
    }
    void trace(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.trace) logLine(board, s, text);
    }
    void progress(int board, const BoardOutcome& s, double rate) override {
        rates_[size_t(board)] = rate;
        update(board, s);
    }
    void finished(int board, const BoardOutcome& s) override {
        bars_[size_t(board)] = s;
        above(prefixedLines(s.port + QStringLiteral(": "), endingText(s)));
    }
    void summary(const std::vector<BoardOutcome>& boards, int) override {
        if (boards.size() > 1) writeText(out_, QStringLiteral("\n") + summaryTable(boards));
    }
    // The bars are cleared first, so the note is written where they stood and the bars are drawn
    // again below it.
    void note(const QString& text) override {
        clear();
        writeText(err_, text + QLatin1Char('\n'));
        redraw();
    }

private:
    void update(int board, const BoardOutcome& s) {
        bars_[size_t(board)] = s;
        redraw();
    }
    // `text` ends with its line end already (prefixedLines).
    void above(const QString& text) {
        clear();
        writeText(out_, text);
        redraw();
    }
    // Moves up over the bars drawn last and erases them.
    void clear() {
        // ESC[nF moves the cursor to the start of the line n lines up, and ESC[J erases from there
        // to the end of the screen. With 3 bars drawn, it climbs 3 lines and wipes them.
        if (drawn_ > 0) writeText(out_, QStringLiteral("\x1b[%1F\x1b[J").arg(drawn_));
        drawn_ = 0;
    }
    void redraw() {
        clear();
        QString text;
        const qsizetype width = terminalColumns();
        // Boards whose state has no port yet are not drawn. drawn_ counts the lines actually
        // written, so the next clear climbs exactly that many.
        for (size_t i = 0; i < bars_.size(); ++i) {
            const BoardOutcome& s = bars_[i];
            if (s.port.isEmpty()) continue;
            // percent is clamped only for the bar: 37% fills 37 * 24 / 100 = 8 cells and leaves 16
            // dashes, and the figure is printed right-aligned in 3 columns.
            const int filled = std::clamp(s.percent, 0, 100) * kBarWidth / 100;
            const QString figures = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                                    QString(kBarWidth - filled, QLatin1Char('-')) +
                                    QStringLiteral("] ") + QStringLiteral("%1%").arg(s.percent, 3);
            // The rate is shown only while the board is still running.
            const QString rate =
                !s.result && rates_[i] > 0 ? QStringLiteral("  ") + rateText(rates_[i]) : QString();
            // A bar that wraps would take two lines, and the next redraw would move up over
            // one only, leaving stale bars behind: each bar stays within one line. What gives
            // way is the port's name, then the stage; never the figures.
            const qsizetype room = width - 1 - columnsOf(figures) - columnsOf(rate);
            const QString port = padded(shortenedName(s.port, room - kStageRoom - 1), 12);
            const QString stage =
                fitColumns(QStringLiteral("  ") + (s.result ? resultName(s) : s.stage),
                           std::max<qsizetype>(0, room - columnsOf(port)));
            text += fitColumns(port + figures + stage + rate, width - 1) + QLatin1Char('\n');
            ++drawn_;
        }
        writeText(out_, text);
    }
    qsizetype terminalColumns() const {
        winsize size{};
        // The width is asked of the output's own descriptor. Output that is not a terminal, or a
        // width of 0, falls back to 80.
        if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }
    // The end of a long name tells adapters apart (".../usb-FTDI_..._A50285BI-if00-port0"):
    // its start gives way.
    static QString shortenedName(const QString& name, qsizetype columns) {
        // Characters are taken from the end while tail + 2 still fits, then an ellipsis is put in
        // front. With columns 10 and a 30-character name, this gives "…" and 9 characters, 10
        // columns in all.
        columns = std::max<qsizetype>(columns, kShortestName);
        if (columnsOf(name) <= columns) return name;
        QString tail;
        for (qsizetype i = name.size() - 1; i >= 0 && columnsOf(tail) + 2 <= columns; --i)
            tail.prepend(name[i]);
        return QStringLiteral("\u2026") + tail;
    }
    // Stops at the first line break, and before any character that would go past width. A wide
    // character is therefore dropped whole, never split.
    static QString fitColumns(const QString& text, qsizetype width) {
        QString fitted;
        qsizetype columns = 0;
        for (const QChar c : text) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) break;
            const qsizetype w = c.unicode() >= 0x1100 ? 2 : 1;
            if (columns + w > width) break;
            fitted += c;
            columns += w;
        }
        return fitted;
    }

    std::FILE* out_;
    std::FILE* err_;
    OutputOptions options_;
    std::vector<BoardOutcome> bars_;
    std::vector<double> rates_;
    int drawn_ = 0;
};

class JsonOutput : public Output {
public:
    // Writes JSON Lines to out_ only. There is no error stream here, so notes become "note" events
    // in the same stream.
    JsonOutput(std::FILE* out, OutputOptions options) : out_(out), options_(options) {}

    void started(int, const BoardOutcome& s) override {
        QJsonObject o = base(QStringLiteral("start"), s);
        o[QStringLiteral("device")] = s.devicePath;
        o[QStringLiteral("chip")] = s.chip;
        if (s.imageBytes >= 0) {
            o[QStringLiteral("imageBytes")] = s.imageBytes;
            o[QStringLiteral("imageSha256")] = s.imageSha256;
        }
        emitObject(o);
    }
    // Some chips tell more after trimming their clock (the frequency reached): the event
    // waits for the transfer or the ending, so it comes once, with all it can tell.
    void identified(int board, const BoardOutcome& s) override {
        if (!s.identity) return;
        Identification& mine = identification(board);
        if (mine.told) return;
        mine.pending = s;
    }
    // Emits the pending identity at most once per board. Both progress and finished call it, so
    // the event always comes before the board's first progress or its ending.
    void tellIdentity(int board) {
        Identification& mine = identification(board);
        if (mine.told || !mine.pending) return;
        mine.told = true;
        const BoardOutcome& s = *mine.pending;
        QJsonObject o = base(QStringLiteral("identified"), s);
        o[QStringLiteral("partId")] = s.identity->partId;
        o[QStringLiteral("partName")] = s.identity->partName;
        o[QStringLiteral("bootLoaderVersion")] = s.identity->bootLoaderVersion;
        addClock(o, *s.identity);
        emitObject(o);
    }
    void blockStatus(int board, const BoardOutcome& s, const QString& text) override {
        if (options_.trace) status(board, s, text);
    }
    void trace(int, const BoardOutcome& s, const QString& text) override {
        if (!options_.trace) return;
        QJsonObject o = base(QStringLiteral("trace"), s);
        o[QStringLiteral("text")] = text;
        emitObject(o);
    }
    void status(int, const BoardOutcome& s, const QString& text) override {
        QJsonObject o = base(QStringLiteral("status"), s);
        o[QStringLiteral("text")] = text;
        emitObject(o);
    }
    void logLine(int, const BoardOutcome& s, const QString& text) override {
        QJsonObject o = base(QStringLiteral("log"), s);
        o[QStringLiteral("text")] = text;
        emitObject(o);
    }
    void progress(int board, const BoardOutcome& s, double rate) override {
        tellIdentity(board);
        QJsonObject o = base(QStringLiteral("progress"), s);
        o[QStringLiteral("percent")] = s.percent;
        // A rate not yet known is left out, not told as 0.
        if (qRound64(rate) > 0) o[QStringLiteral("bytesPerSecond")] = qRound64(rate);
        emitObject(o);
    }
    void finished(int board, const BoardOutcome& s) override {
        tellIdentity(board);
        emitObject(describe(s, true));
    }
    void summary(const std::vector<BoardOutcome>& boards, int exitCode) override {
        QJsonArray list;
        for (const BoardOutcome& s : boards)
            list.append(describe(s, false));
        QJsonObject o;
        o[QStringLiteral("event")] = QStringLiteral("summary");
        o[QStringLiteral("boards")] = list;
        o[QStringLiteral("exitCode")] = exitCode;
        emitObject(o);
    }
    void note(const QString& text) override {
        QJsonObject o;
        o[QStringLiteral("event")] = QStringLiteral("note");
        o[QStringLiteral("text")] = text;
        emitObject(o);
    }

private:
    struct Identification {
        std::optional<BoardOutcome> pending;
        bool told = false;
    };
    Identification& identification(int board) {
        if (size_t(board) >= identifications_.size()) identifications_.resize(size_t(board) + 1);
        return identifications_[size_t(board)];
    }
    // The STC15 and STC8: the frequency asked for and the one the trim reached.
    static void addClock(QJsonObject& o, const core::ChipIdentity& identity) {
        if (identity.requestedClockHz)
            o[QStringLiteral("clockRequestedHz")] = qRound64(*identity.requestedClockHz);
        if (identity.reachedClockHz)
            o[QStringLiteral("clockReachedHz")] = qRound64(*identity.reachedClockHz);
    }
    static QJsonObject base(const QString& event, const BoardOutcome& s) {
        QJsonObject o;
        o[QStringLiteral("event")] = event;
        o[QStringLiteral("port")] = s.port;
        return o;
    }
    // The finished event carries only the port from base, because device and chip went out in its
    // start event. A summary entry has no event of its own, so it names all three. exitCode is -1
    // while the board has no result.
    static QJsonObject describe(const BoardOutcome& s, bool asEvent) {
        QJsonObject o = asEvent ? base(QStringLiteral("finished"), s) : QJsonObject();
        if (!asEvent) {
            o[QStringLiteral("port")] = s.port;
            o[QStringLiteral("device")] = s.devicePath;
            o[QStringLiteral("chip")] = s.chip;
        }
        o[QStringLiteral("result")] = resultName(s);
        o[QStringLiteral("exitCode")] = s.result ? exitCodeFor(*s.result) : -1;
        o[QStringLiteral("message")] = s.message;
        o[QStringLiteral("stage")] = s.stage;
        o[QStringLiteral("percent")] = s.percent;
        o[QStringLiteral("elapsedMs")] = s.elapsedMs;
        if (s.identity) {
            o[QStringLiteral("partId")] = s.identity->partId;
            o[QStringLiteral("partName")] = s.identity->partName;
            o[QStringLiteral("bootLoaderVersion")] = s.identity->bootLoaderVersion;
            addClock(o, *s.identity);
        }
        if (s.imageBytes >= 0) {
            o[QStringLiteral("imageBytes")] = s.imageBytes;
            o[QStringLiteral("imageSha256")] = s.imageSha256;
        }
        if (s.identity && !s.identity->chipUid.isEmpty())
            o[QStringLiteral("chipUid")] = s.identity->chipUid;
        if (!s.serialNumber.isEmpty()) o[QStringLiteral("serialNumber")] = s.serialNumber;
        return o;
    }
    // The object is taken by value, so adding the time leaves the caller's copy unchanged. Compact
    // JSON plus '\n' puts exactly one object on each line.
    void emitObject(QJsonObject o) {
        // When it happened, in UTC to the millisecond.
        o[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        writeText(out_, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) +
                            QLatin1Char('\n'));
    }
    std::FILE* out_;
    OutputOptions options_;
    std::vector<Identification> identifications_;
};

} // namespace

// The gone set is shared by every output and stream of the process. errno is reset first, so an
// EPIPE left over from earlier is not taken as this write's failure. Only EPIPE marks a stream as
// gone; after other errors the next write tries again. clearerr resets the stream's error flag
// once it is marked.
void writeText(std::FILE* to, const QString& text) {
    static std::set<std::FILE*> gone; // streams whose reader has gone away
    if (gone.count(to) != 0) return;
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    const size_t put = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    if (std::fflush(to) != 0 || put != size_t(bytes.size())) {
        if (errno == EPIPE) {
            gone.insert(to);
            std::clearerr(to);
        }
    }
}

// "\r\n" and a lone "\r" both become line breaks, then trailing breaks are cut. With prefix "COM3:
// ", the text "a\r\nb\r\n" becomes "COM3: a\nCOM3: b\n". An empty text still gives one prefixed
// line.
QString prefixedLines(const QString& prefix, const QString& text) {
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A text that ends its own line (a message box's "...\r\n") would leave an empty one.
    while (normal.size() > 1 && normal.endsWith(QLatin1Char('\n')))
        normal.chop(1);
    QString result;
    for (const QString& line : normal.split(QLatin1Char('\n')))
        result += prefix + line + QLatin1Char('\n');
    return result;
}

// Two decimals below 10 s, one from 10 s up: 1234 ms gives "1.23 s" and 12345 ms gives "12.3 s".
QString secondsText(qint64 ms) {
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', ms < 10000 ? 2 : 1);
}

// 1536 bytes/s gives "1.5 KB/s", while 900.6 gives "901 B/s".
QString rateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1024.0)
        return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(qRound64(bytesPerSecond));
}

QString endingText(const BoardOutcome& s) {
    if (!s.result) return QStringLiteral("still running");
    const QString time = secondsText(s.elapsedMs);
    if (*s.result == core::DownloadResult::Programmed) {
        // What the run did, in the words of its operation.
        struct Done {
            core::DownloadOperation operation;
            const char* word;
        };
        static constexpr Done kDone[] = {{core::DownloadOperation::Program, "programmed"},
                                         {core::DownloadOperation::Read, "read"},
                                         {core::DownloadOperation::EraseOnly, "erased"}};
        for (const Done& done : kDone)
            if (done.operation == s.operation)
                return QStringLiteral("%1 in %2").arg(QLatin1String(done.word), time);
    }
    // A failure reads like "failed (WORD) during “stage” after 3.20 s: message". The stage and
    // message parts are left out when they are empty.
    QString text = *s.result == core::DownloadResult::Cancelled
                       ? QStringLiteral("cancelled at %1%").arg(s.percent)
                       : QStringLiteral("failed (%1)").arg(resultWord(*s.result));
    if (!s.stage.isEmpty()) text += QStringLiteral(" during \u201c%1\u201d").arg(s.stage);
    text += QStringLiteral(" after ") + time;
    if (!s.message.isEmpty()) text += QStringLiteral(": ") + s.message;
    return text;
}

// Columns start 6 wide and grow to the longest entry plus 2. The port width counts characters and
// the chip width counts columns; RESULT is a fixed 13 and TIME comes last.
QString summaryTable(const std::vector<BoardOutcome>& boards) {
    qsizetype portWidth = 6, chipWidth = 6;
    for (const BoardOutcome& s : boards) {
        portWidth = std::max(portWidth, s.port.size() + 2);
        chipWidth = std::max(chipWidth, columnsOf(s.chip) + 2);
    }
    QString text = padded(QStringLiteral("PORT"), portWidth) +
                   padded(QStringLiteral("CHIP"), chipWidth) +
                   padded(QStringLiteral("RESULT"), 13) + QStringLiteral("TIME\n");
    for (const BoardOutcome& s : boards)
        text += padded(s.port, portWidth) + padded(s.chip, chipWidth) + padded(resultName(s), 13) +
                secondsText(s.elapsedMs) + QLatin1Char('\n');
    return text;
}

// The return after the switch covers a style value outside the enumerators.
std::unique_ptr<Output> makeOutput(OutputStyle style, std::FILE* out, std::FILE* err,
                                   OutputOptions options) {
    switch (style) {
    case OutputStyle::Terminal:
        return std::make_unique<TerminalOutput>(out, err, options);
    case OutputStyle::Plain:
        return std::make_unique<PlainOutput>(out, err, options);
    case OutputStyle::Json:
        return std::make_unique<JsonOutput>(out, options);
    }
    return std::make_unique<PlainOutput>(out, err, options);
}

} // namespace cli
