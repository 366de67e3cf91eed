/*
 * Stands between an engine and both its transport and its reporter for one download. begin()
 * resets the state and attaches the WatchedTransport, whose watcher callbacks feed the trace and,
 * until connected(), the kept search bytes. The reporter overrides note most messages in the trace
 * before passing them to the outer reporter. The entry and exit sequences come from the request or
 * the family default, adapted to the wiring, and play on the watched line.
 */
#include "line_session.h"

#include <array>

namespace core {

namespace {

// The search for the chip is kept up to this much each way; a diagnosis needs far less.
constexpr qsizetype kSearchKeptBytes = 64 * 1024;

constexpr std::array kBothLines = {platform::ModemLine::Dtr, platform::ModemLine::Rts};

// Appends only up to kSearchKeptBytes in total and drops the rest, so the start of the search is
// what stays.
void keep(QByteArray& record, const QByteArray& bytes) {
    if (record.size() < kSearchKeptBytes) record += bytes.left(kSearchKeptBytes - record.size());
}

const char* resultName(DownloadResult result) {
    switch (result) {
    case DownloadResult::Programmed:
        return "done";
    case DownloadResult::ChipFailed:
        return "chip failed";
    case DownloadResult::FileError:
        return "file error";
    case DownloadResult::PortError:
        return "port error";
    case DownloadResult::Cancelled:
        return "cancelled";
    case DownloadResult::VerifyFailed:
        return "verify failed";
    }
    return "";
}

} // namespace

LineSession::LineSession() : watched_(*this) {}

LineSession::~LineSession() = default;

void LineSession::begin(const DownloadRequest& request, devices::Family family,
                        Transport& transport, DownloadReporter& reporter) {
    // Stopping the runner and ending the trace first drops anything left from a previous download
    // on this session.
    runner_.stop();
    trace_.end();
    request_ = request;
    family_ = family;
    outer_ = &reporter;
    watched_.attach(transport);
    connected_ = false;
    searchSent_.clear();
    searchReceived_.clear();
}

LineSequence LineSession::entrySequence(const LineSequence& familyDefault) const {
    // Without the reset pulse there is no entry sequence, even when the request names one.
    if (!request_.reset.pulse) return {};
    return adaptedToWiring(request_.lines.entry.value_or(familyDefault), request_.lines.swapLines,
                           request_.lines.invertLines);
}

LineSequence LineSession::exitSequence(const LineSequence& familyDefault) const {
    // The request's own exit sequence wins. Failing that, a go request runs no exit sequence at
    // all, and only then is the family default used.
    const LineSequence chosen = request_.lines.exit ? *request_.lines.exit
                                : request_.lines.go ? LineSequence{}
                                                    : familyDefault;
    return adaptedToWiring(chosen, request_.lines.swapLines, request_.lines.invertLines);
}

void LineSession::settleLines(const LineSequence& entry, bool lowerAll) {
    // "Lowered" is the level that leaves the board alone: with inverted lines, raised.
    for (const platform::ModemLine line : kBothLines)
        if (lowerAll || !entry.sets(line)) watched_.setModemLine(line, request_.lines.invertLines);
}

void LineSession::runEntry(const LineSequence& familyDefault, std::function<void()> next) {
    runner_.run(entrySequence(familyDefault), watched_, std::move(next));
}

void LineSession::runExit(const LineSequence& familyDefault, std::function<void()> next) {
    runner_.run(exitSequence(familyDefault), watched_, std::move(next));
}

ConnectDiagnosis LineSession::diagnosis() const {
    return diagnoseConnect(family_, searchSent_, searchReceived_);
}

// ---- LineWatcher ----

void LineSession::opened(const QString& port, const platform::LineSettings& settings) {
    // The trace file is created only when it is not already active, so a later open in the same
    // download keeps writing to it. A failure to create it is logged, and the download goes on
    // untraced.
    if (!request_.tracePath.isEmpty() && !trace_.active()) {
        QString why;
        if (!trace_.begin(request_.tracePath, &why) && outer_)
            outer_->logLine(QStringLiteral("无法写入跟踪文件 %1：%2").arg(request_.tracePath, why));
    }
    trace_.opened(port, settings);
}

void LineSession::closed() {
    trace_.closed();
}

void LineSession::sent(const QByteArray& bytes) {
    trace_.sent(bytes);
    // Bytes count toward the search only until connected(); after that only the trace sees them.
    if (!connected_) keep(searchSent_, bytes);
}

void LineSession::received(const QByteArray& bytes) {
    trace_.received(bytes);
    if (!connected_) keep(searchReceived_, bytes);
}

void LineSession::modemLine(platform::ModemLine line, bool raised) {
    trace_.modemLine(line, raised);
}

void LineSession::baudRate(std::uint32_t baud) {
    trace_.baudRate(baud);
}

void LineSession::parity(platform::Parity parity) {
    trace_.parity(parity);
}

void LineSession::purged(bool input, bool output) {
    trace_.purged(input, output);
}

// ---- DownloadReporter ----

void LineSession::status(const QString& text) {
    outer_->status(text);
}

void LineSession::logLine(const QString& line) {
    trace_.note(line);
    outer_->logLine(line);
}

void LineSession::progress(int percent) {
    outer_->progress(percent);
}

void LineSession::identified(const ChipIdentity& identity) {
    outer_->identified(identity);
}

void LineSession::traceLine(const QString& line) {
    trace_.note(line);
    outer_->traceLine(line);
}

void LineSession::blockStatus(const QString& text) {
    trace_.note(text);
    outer_->blockStatus(text);
}

void LineSession::diagnosis(const QString& text) {
    trace_.note(text);
    outer_->diagnosis(text);
}

void LineSession::failedStep(const QString& step) {
    outer_->failedStep(step);
}

void LineSession::finished(DownloadResult result, const QString& message) {
    runner_.stop();
    // Only a ChipFailed result before the chip connected gets the diagnosis. It goes through
    // diagnosis(text), so it reaches the trace before the END note.
    if (result == DownloadResult::ChipFailed && !connected_) diagnosis(diagnosis().text);
    trace_.note(QStringLiteral("END %1: %2").arg(QLatin1String(resultName(result)), message));
    // Activity is read before end() closes the file; the trace path is logged only for results
    // other than Programmed.
    const bool traced = trace_.active();
    trace_.end();
    if (traced && result != DownloadResult::Programmed)
        outer_->logLine(QStringLiteral("跟踪文件：%1").arg(request_.tracePath));
    DownloadReporter* outer = outer_;
    outer->finished(result, message);
}

} // namespace core
