#include "output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace cli {

namespace {

constexpr int kBarWidth = 24;

QString resultName(const BoardOutcome& state) {
    return state.result ? resultWord(*state.result) : QStringLiteral("running");
}

} // namespace

qsizetype columnsOf(const QString& text) {
    qsizetype columns = 0;
    for (const QChar c : text)
        columns += c.unicode() >= 0x1100 ? 2 : 1;
    return columns;
}

QString padColumns(const QString& text, qsizetype width) {
    return text + QString(std::max<qsizetype>(1, width - columnsOf(text)), QLatin1Char(' '));
}

namespace {

QString padded(const QString& text, qsizetype width) {
    return padColumns(text, width);
}

class PlainOutput : public Output {
public:
    PlainOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void started(int, const BoardOutcome& s) override {
        line(s, QStringLiteral("%1 on %2").arg(s.chip, s.devicePath));
    }
    // The engines often show a stage and log it in the same words: say it once.
    void status(int board, const BoardOutcome& s, const QString& text) override {
        onceInARow(board, s, text);
    }
    void logLine(int board, const BoardOutcome& s, const QString& text) override {
        onceInARow(board, s, text);
    }
    void progress(int board, const BoardOutcome& s, double rate) override {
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
    void note(const QString& text) override { writeText(err_, text + QLatin1Char('\n')); }

protected:
    void onceInARow(int board, const BoardOutcome& s, const QString& text) {
        if (size_t(board) >= lastText_.size()) lastText_.resize(size_t(board) + 1);
        if (lastText_[size_t(board)] == text) return;
        lastText_[size_t(board)] = text;
        line(s, text);
    }
    void line(const BoardOutcome& s, const QString& text) {
        writeText(out_, s.port + QStringLiteral(": ") + text + QLatin1Char('\n'));
    }
    std::FILE* out_;
    std::FILE* err_;
    std::vector<int> lastTenth_;
    std::vector<QString> lastText_;
};

// One bar per board, redrawn in place; log lines scroll above the bars.
class TerminalOutput : public Output {
public:
    TerminalOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void started(int board, const BoardOutcome& s) override {
        bars_.resize(std::max(bars_.size(), size_t(board) + 1));
        rates_.resize(bars_.size(), 0);
        bars_[size_t(board)] = s;
        redraw();
    }
    void status(int board, const BoardOutcome& s, const QString&) override { update(board, s); }
    void logLine(int board, const BoardOutcome& s, const QString& text) override {
        bars_[size_t(board)] = s;
        above(s.port + QStringLiteral(": ") + text);
    }
    void progress(int board, const BoardOutcome& s, double rate) override {
        rates_[size_t(board)] = rate;
        update(board, s);
    }
    void finished(int board, const BoardOutcome& s) override {
        bars_[size_t(board)] = s;
        above(s.port + QStringLiteral(": ") + endingText(s));
    }
    void summary(const std::vector<BoardOutcome>& boards, int) override {
        if (boards.size() > 1) writeText(out_, QStringLiteral("\n") + summaryTable(boards));
    }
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
    void above(const QString& text) {
        clear();
        writeText(out_, text + QLatin1Char('\n'));
        redraw();
    }
    // Moves up over the bars drawn last and erases them.
    void clear() {
        if (drawn_ > 0) writeText(out_, QStringLiteral("\x1b[%1F\x1b[J").arg(drawn_));
        drawn_ = 0;
    }
    void redraw() {
        clear();
        QString text;
        for (size_t i = 0; i < bars_.size(); ++i) {
            const BoardOutcome& s = bars_[i];
            if (s.port.isEmpty()) continue;
            const int filled = std::clamp(s.percent, 0, 100) * kBarWidth / 100;
            text += padded(s.port, 12) + QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                    QString(kBarWidth - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                    QStringLiteral("%1%").arg(s.percent, 3) + QStringLiteral("  ") +
                    (s.result ? resultName(s) : s.stage);
            if (!s.result && rates_[i] > 0) text += QStringLiteral("  ") + rateText(rates_[i]);
            text += QLatin1Char('\n');
            ++drawn_;
        }
        writeText(out_, text);
    }

    std::FILE* out_;
    std::FILE* err_;
    std::vector<BoardOutcome> bars_;
    std::vector<double> rates_;
    int drawn_ = 0;
};

class JsonOutput : public Output {
public:
    explicit JsonOutput(std::FILE* out) : out_(out) {}

    void started(int, const BoardOutcome& s) override {
        QJsonObject o = base(QStringLiteral("start"), s);
        o[QStringLiteral("device")] = s.devicePath;
        o[QStringLiteral("chip")] = s.chip;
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
    void progress(int, const BoardOutcome& s, double rate) override {
        QJsonObject o = base(QStringLiteral("progress"), s);
        o[QStringLiteral("percent")] = s.percent;
        o[QStringLiteral("bytesPerSecond")] = qRound64(rate);
        emitObject(o);
    }
    void identified(int, const BoardOutcome& s) override {
        QJsonObject o = base(QStringLiteral("identified"), s);
        o[QStringLiteral("part")] = part(*s.identity);
        emitObject(o);
    }
    void finished(int, const BoardOutcome& s) override { emitObject(describe(s, true)); }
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
    static QJsonObject base(const QString& event, const BoardOutcome& s) {
        QJsonObject o;
        o[QStringLiteral("event")] = event;
        o[QStringLiteral("port")] = s.port;
        return o;
    }
    static QJsonObject part(const core::ChipIdentity& identity) {
        QJsonObject o;
        o[QStringLiteral("id")] = identity.partId;
        o[QStringLiteral("name")] = identity.partName;
        o[QStringLiteral("bootLoaderVersion")] = identity.bootLoaderVersion;
        return o;
    }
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
        if (s.identity) o[QStringLiteral("part")] = part(*s.identity);
        return o;
    }
    void emitObject(const QJsonObject& o) {
        writeText(out_, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) +
                            QLatin1Char('\n'));
    }
    std::FILE* out_;
};

} // namespace

void writeText(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

QString secondsText(qint64 ms) {
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', ms < 10000 ? 2 : 1);
}

QString rateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1024.0)
        return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(qRound64(bytesPerSecond));
}

QString endingText(const BoardOutcome& s) {
    if (!s.result) return QStringLiteral("still running");
    const QString time = secondsText(s.elapsedMs);
    if (*s.result == core::DownloadResult::Programmed)
        return QStringLiteral("programmed in %1").arg(time);
    QString text = *s.result == core::DownloadResult::Cancelled
                       ? QStringLiteral("cancelled at %1%").arg(s.percent)
                       : QStringLiteral("failed (%1)").arg(resultWord(*s.result));
    if (!s.stage.isEmpty()) text += QStringLiteral(" during \u201c%1\u201d").arg(s.stage);
    text += QStringLiteral(" after ") + time;
    if (!s.message.isEmpty()) text += QStringLiteral(": ") + s.message;
    return text;
}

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

std::unique_ptr<Output> makeOutput(OutputStyle style, std::FILE* out, std::FILE* err) {
    switch (style) {
    case OutputStyle::Terminal:
        return std::make_unique<TerminalOutput>(out, err);
    case OutputStyle::Plain:
        return std::make_unique<PlainOutput>(out, err);
    case OutputStyle::Json:
        return std::make_unique<JsonOutput>(out);
    }
    return std::make_unique<PlainOutput>(out, err);
}

} // namespace cli
